#include "platform/rtl/SysUtils.h"

#include <langinfo.h>
#include <locale.h>

#include "platform/rtl/WideString.h"

namespace reelwink {

namespace {

std::u16string langText(nl_item item, locale_t loc) {
  const char* s = nl_langinfo_l(item, loc);
  return s ? Utf8ToUtf16(s) : std::u16string();
}

// A C-library date or time pattern ("%d.%m.%Y", "%H:%M:%S") in our format letters. The first
// separator found becomes the date or time separator; the pattern then uses "/" or ":".
std::u16string convertPattern(const std::u16string& p, bool date, char16_t& sep, bool& ampm) {
  std::u16string r;
  bool sepSet = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char16_t c = p[i];
    if (c != u'%') {
      if (c == u'.' || c == u'/' || c == u'-' || c == u':') {
        if (!sepSet) {
          sep = c;
          sepSet = true;
        }
        r += date ? u'/' : u':';
      } else if (c == u' ') {
        r += c;
      } else {
        r += u'"';
        r += c;
        r += u'"';
      }
      continue;
    }
    if (++i >= p.size()) break;
    char16_t f = p[i];
    if ((f == u'E' || f == u'O') && i + 1 < p.size()) f = p[++i];
    switch (f) {
      case u'd': r += u"dd"; break;
      case u'e': r += u"d"; break;
      case u'm': r += u"mm"; break;
      case u'b': case u'h': r += u"mmm"; break;
      case u'B': r += u"mmmm"; break;
      case u'y': r += u"yy"; break;
      case u'Y': r += u"yyyy"; break;
      case u'a': r += u"ddd"; break;
      case u'A': r += u"dddd"; break;
      case u'H': r += u"hh"; break;
      case u'k': r += u"h"; break;
      case u'I': r += u"hh"; ampm = true; break;
      case u'l': r += u"h"; ampm = true; break;
      case u'M': r += u"nn"; break;
      case u'S': r += u"ss"; break;
      case u'p': case u'P': r += u"AMPM"; ampm = true; break;
      case u'T': r += u"hh:nn:ss"; break;
      case u'R': r += u"hh:nn"; break;
      case u'D': r += u"mm/dd/yy"; break;
      case u'F': r += u"yyyy/mm/dd"; break;
      case u'r': r += u"hh:nn:ss AMPM"; ampm = true; break;
      case u'%': r += u"'%'"; break;
      default: break;
    }
  }
  while (!r.empty() && r.back() == u' ') r.pop_back();
  return r;
}

}  // namespace

TFormatSettings FormatSettingsFromLocale(const char* localeName) {
  TFormatSettings fs;
  locale_t loc = newlocale(LC_ALL_MASK, localeName, static_cast<locale_t>(0));
  if (!loc) return fs;
  const std::u16string radix = langText(RADIXCHAR, loc);
  if (radix.size() == 1) fs.DecimalSeparator = radix[0];
  const std::u16string thou = langText(THOUSEP, loc);
  if (thou.size() == 1 && thou[0] != fs.DecimalSeparator) fs.ThousandSeparator = thou[0];
  else fs.ThousandSeparator = fs.DecimalSeparator == u',' ? u'.' : u',';
  if (thou.empty() && fs.DecimalSeparator == u',') fs.ThousandSeparator = u' ';

  bool ampm = false;
  fs.ShortDateFormat = convertPattern(langText(D_FMT, loc), true, fs.DateSeparator, ampm);
  if (fs.ShortDateFormat.empty()) fs.ShortDateFormat = u"mm/dd/yy";
  fs.LongDateFormat = fs.ShortDateFormat;
  ampm = false;
  const std::u16string t = langText(T_FMT, loc);
  fs.LongTimeFormat = convertPattern(t, false, fs.TimeSeparator, ampm);
  if (fs.LongTimeFormat.empty()) fs.LongTimeFormat = u"hh:nn:ss";
  // The short time form is the long one without its seconds.
  std::u16string shortT = fs.LongTimeFormat;
  const size_t sec = shortT.find(u":ss");
  if (sec != std::u16string::npos) shortT.erase(sec, 3);
  fs.ShortTimeFormat = shortT;
  fs.TimeAMString = langText(AM_STR, loc);
  fs.TimePMString = langText(PM_STR, loc);

  static const nl_item abmon[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4, ABMON_5, ABMON_6,
                                    ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  static const nl_item mon[12] = {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6,
                                  MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static const nl_item abday[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
  static const nl_item day[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  for (int i = 0; i < 12; ++i) {
    fs.ShortMonthNames[i] = langText(abmon[i], loc);
    fs.LongMonthNames[i] = langText(mon[i], loc);
  }
  for (int i = 0; i < 7; ++i) {
    fs.ShortDayNames[i] = langText(abday[i], loc);
    fs.LongDayNames[i] = langText(day[i], loc);
  }

  // CRNCYSTR is the symbol with "-" (before the number), "+" (after) or "." (in place of the
  // decimal separator) in front.
  const std::u16string cur = langText(CRNCYSTR, loc);
  if (cur.size() > 1) {
    fs.CurrencyString = cur.substr(1);
    fs.CurrencyFormat = cur[0] == u'+' ? 3 : 0;
    fs.NegCurrFormat = cur[0] == u'+' ? 8 : 1;
  }
  freelocale(loc);
  return fs;
}

const TFormatSettings& ProcessFormatSettings() {
  static const TFormatSettings fs = FormatSettingsFromLocale("");
  return fs;
}

}  // namespace reelwink
