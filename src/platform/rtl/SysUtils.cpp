/*
 * Provides the locale-aware conversions that scripts call: format settings read from a C library
 * locale, case mapping and collation, TDateTime dates as day counts with the time of day as a
 * fraction, formatting and parsing of dates and numbers, and a printf-like Format over Variant
 * arguments. Text is UTF-16 throughout and is widened to wchar_t only for the C library's case and
 * collation calls. Date code goes through DateTimeToTimeStamp, which splits a TDateTime into a day
 * number from 1 January 0001 and a millisecond of the day. Conversion failures throw EConvertError
 * with the offending input quoted in the message.
 */
#include "platform/rtl/SysUtils.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/rtl/WideString.h"

namespace reelwink {

namespace {

// Reads one locale item. A null result becomes an empty string, which callers treat as the item
// being absent.
std::u16string langText(nl_item item, locale_t loc) {
  const char* s = nl_langinfo_l(item, loc);
  return s ? Utf8ToUtf16(s) : std::u16string();
}

// A C-library date or time pattern ("%d.%m.%Y", "%H:%M:%S") in our format letters. The first
// separator found becomes the date or time separator; the pattern then uses "/" or ":".
std::u16string convertPattern(const std::u16string& p, bool date, char16_t& sep, bool& ampm) {
  // Builds the converted pattern character by character. Each conversion adds its format letters,
  // blanks are kept, and trailing blanks are trimmed at the end.
  std::u16string r;
  bool sepSet = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char16_t c = p[i];
    // Literal characters other than separators and blanks are wrapped in double quotes, so the
    // formatter copies them instead of reading them as format letters.
    if (c != u'%') {
      // Example: "%d.%m.%Y" sets sep to '.' and yields "dd/mm/yyyy".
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
    // A lone '%' at the end of the pattern ends it.
    if (++i >= p.size()) break;
    char16_t f = p[i];
    // The E and O modifiers are skipped, and the letter after them is converted.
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
      // ampm records that a 12-hour field or an am/pm marker appeared.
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
      // A literal percent sign is quoted so the formatter copies it unchanged.
      case u'%': r += u"'%'"; break;
      // Conversions without a mapping here are dropped from the result.
      default: break;
    }
  }
  while (!r.empty() && r.back() == u' ') r.pop_back();
  return r;
}

}  // namespace

// Starts from the TFormatSettings defaults and overrides only what the locale supplies. An unknown
// locale name returns the defaults untouched.
TFormatSettings FormatSettingsFromLocale(const char* localeName) {
  TFormatSettings fs;
  locale_t loc = newlocale(LC_ALL_MASK, localeName, static_cast<locale_t>(0));
  if (!loc) return fs;
  const std::u16string radix = langText(RADIXCHAR, loc);
  if (radix.size() == 1) fs.DecimalSeparator = radix[0];
  const std::u16string thou = langText(THOUSEP, loc);
  // The thousands separator must be one character that differs from the decimal one; otherwise it
  // becomes whichever of '.' and ',' the decimal separator is not. A decimal comma with an empty
  // THOUSEP then gets a blank instead.
  if (thou.size() == 1 && thou[0] != fs.DecimalSeparator) fs.ThousandSeparator = thou[0];
  else fs.ThousandSeparator = fs.DecimalSeparator == u',' ? u'.' : u',';
  if (thou.empty() && fs.DecimalSeparator == u',') fs.ThousandSeparator = u' ';

  bool ampm = false;
  // The long date form is copied from the short one; a pattern that converts to nothing falls back
  // to "mm/dd/yy".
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
  // Only the first ":ss" is removed, so "hh:nn:ss" becomes "hh:nn".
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
  // Index 0 holds January and the C library's DAY_1, Sunday. This matches DayOfWeek returning 1
  // for Sunday, which appendFormat uses as dow - 1.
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
  // Example: "-$" gives CurrencyString "$" with formats 0 and 1, which put the symbol before the
  // number. A '+' prefix picks 3 and 8 ("1 $", "-1 $"), and a '.' prefix keeps the symbol-first
  // patterns.
  if (cur.size() > 1) {
    fs.CurrencyString = cur.substr(1);
    fs.CurrencyFormat = cur[0] == u'+' ? 3 : 0;
    fs.NegCurrFormat = cur[0] == u'+' ? 8 : 1;
  }
  freelocale(loc);
  return fs;
}

// Built once, on the first call, from the environment's locale (the empty name). Locale changes
// made after that call are not seen.
const TFormatSettings& ProcessFormatSettings() {
  static const TFormatSettings fs = FormatSettingsFromLocale("");
  return fs;
}

// ======================================================================= locale text
namespace {

// The user's locale for case and collation; when it has no case rules beyond ASCII (the C
// locale) the UTF-8 variant of C stands in, so letters such as "e" with an accent still map.
locale_t textLocale() {
  // Built once per process. If the user's locale leaves an accented lowercase letter unchanged
  // when uppercasing, it is dropped for C.UTF-8. If that locale is missing too, loc stays null and
  // the callers fall back to ASCII-only mapping and wcscmp.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (l && towupper_l(0xE9, l) == 0xE9) {
      freelocale(l);
      l = static_cast<locale_t>(0);
    }
    if (!l) l = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Joins each valid surrogate pair into one code point, relying on a 32-bit wchar_t; a lone
// surrogate passes through as its own value. Example: D83D DE00 gives 0x1F600.
std::wstring toWide(std::u16string_view s) {
  std::wstring w;
  w.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    w.push_back(static_cast<wchar_t>(c));
  }
  return w;
}

// The reverse of toWide: code points from 0x10000 up are split into a pair again, so 0x1F600 gives
// D83D DE00.
std::u16string fromWide(const std::wstring& w) {
  std::u16string r;
  r.reserve(w.size());
  for (wchar_t wc : w) {
    const auto c = static_cast<char32_t>(wc);
    if (c >= 0x10000) {
      r.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      r.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      r.push_back(static_cast<char16_t>(c));
    }
  }
  return r;
}

// Maps one code point at a time, so each character keeps a single-character case form. Without a
// locale only ASCII letters change.
std::u16string mapCase(std::u16string_view s, bool up) {
  const locale_t loc = textLocale();
  std::wstring w = toWide(s);
  for (auto& c : w) {
    if (loc) c = static_cast<wchar_t>(up ? towupper_l(static_cast<wint_t>(c), loc) : towlower_l(static_cast<wint_t>(c), loc));
    else if (up && c >= L'a' && c <= L'z') c -= 32;
    else if (!up && c >= L'A' && c <= L'Z') c += 32;
  }
  return fromWide(w);
}

// Normalizes the C library's result, whose sign alone matters, to exactly -1, 0 or 1.
int collate(const std::wstring& a, const std::wstring& b) {
  const locale_t loc = textLocale();
  const int r = loc ? wcscoll_l(a.c_str(), b.c_str(), loc) : wcscmp(a.c_str(), b.c_str());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace

std::u16string AnsiUpperCase(std::u16string_view s) { return mapCase(s, true); }
std::u16string AnsiLowerCase(std::u16string_view s) { return mapCase(s, false); }
int AnsiCompareStr(std::u16string_view a, std::u16string_view b) { return collate(toWide(a), toWide(b)); }
// Case-insensitive because both sides are lowered before collating.
int AnsiCompareText(std::u16string_view a, std::u16string_view b) {
  return collate(toWide(AnsiLowerCase(a)), toWide(AnsiLowerCase(b)));
}

// ======================================================================= dates
namespace {

constexpr int32_t kDateDelta = 693594;  // days from 1 January 0001 to 30 December 1899
constexpr int64_t kMSecsPerDay = 86400000;

// Replaces the first "%s" in the message with the UTF-8 form of arg and throws; the pattern is not
// a printf format.
[[noreturn]] void convertError(const char* pattern, std::u16string_view arg) {
  std::string m = pattern;
  const size_t p = m.find("%s");
  if (p != std::string::npos) m.replace(p, 2, Utf16ToUtf8(arg));
  throw EConvertError(m);
}

}  // namespace

bool IsLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Returns 0 for months outside 1 to 12.
int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Counts days with 1 January 0001 as day 1 and subtracts kDateDelta, so 30 December 1899 encodes
// as 0. Example: 1 January 1900 gives 1 + 1899*365 + 474 - 18 + 4 - 693594 = 2.
bool TryEncodeDate(int y, int m, int d, TDateTime& out) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  int64_t days = d;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  const int64_t p = y - 1;
  days += p * 365 + p / 4 - p / 100 + p / 400 - kDateDelta;
  out = static_cast<double>(days);
  return true;
}

// The time of day as a fraction of a day: 12:00:00.000 gives 43200000 / 86400000 = 0.5. The int
// product stays below 86400000.
bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& out) {
  if (h < 0 || h >= 24 || n < 0 || n >= 60 || s < 0 || s >= 60 || ms < 0 || ms >= 1000) return false;
  out = static_cast<double>(((h * 60 + n) * 60 + s) * 1000 + ms) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime r;
  if (!TryEncodeDate(y, m, d, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int h, int n, int s, int ms) {
  TDateTime r;
  if (!TryEncodeTime(h, n, s, ms, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

// Rounds to whole milliseconds, then gives Date as kDateDelta plus the whole days and Time as the
// millisecond of the day. Negative values count days backward but the time forward, so Time comes
// from the magnitude. Example: -1.25 gives Date kDateDelta - 1 and Time 21600000 (six hours).
TTimeStamp DateTimeToTimeStamp(TDateTime d) {
  // NaN and infinities fail the range test that follows and raise.
  const double ms = std::nearbyint(d * kMSecsPerDay);
  // Beyond every representable date the parts lose meaning; keep them defined.
  if (!(std::fabs(ms) < 9.0e17)) throw EConvertError("Invalid date and time value");
  const auto t = static_cast<int64_t>(ms);
  TTimeStamp r;
  const int64_t days = t / kMSecsPerDay + kDateDelta;
  if (days < INT32_MIN || days > INT32_MAX) throw EConvertError("Invalid date and time value");
  r.Date = static_cast<int32_t>(days);
  r.Time = static_cast<int32_t>((t < 0 ? -t : t) % kMSecsPerDay);
  return r;
}

// The inverse of DateTimeToTimeStamp. Before day 0 the fraction is subtracted, keeping the
// negative-day convention, so Date kDateDelta - 1 with six hours gives -1.25.
TDateTime TimeStampToDateTime(const TTimeStamp& t) {
  if (t.Time < 0 || t.Date <= 0) throw EConvertError("Invalid argument to time stamp conversion");
  const double date = static_cast<double>(t.Date) - kDateDelta;
  const double time = static_cast<double>(t.Time) / kMSecsPerDay;
  return date < 0 ? date - time : date + time;
}

// Splits the day number into 400-, 100-, 4- and 1-year cycles of 146097, 36524, 1461 and 365 days.
// A quotient of 4 occurs only on the last day of a 400-year or 4-year cycle; it is folded back
// into the third cycle, so that day lands on 31 December of a leap year.
void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  int64_t t = DateTimeToTimeStamp(dt).Date;
  // A day number of 0 or less (before 1 January 0001) gives year, month and day 0, which
  // FormatDateTime rejects.
  if (t <= 0) {
    year = month = day = 0;
    return;
  }
  // Shifts to a zero-based day count, so 1 January 0001 becomes 0.
  --t;
  int64_t y = 1;
  y += (t / 146097) * 400;
  t %= 146097;
  int64_t i = t / 36524, d = t % 36524;
  if (i == 4) {
    --i;
    d += 36524;
  }
  y += i * 100;
  i = d / 1461;
  d %= 1461;
  y += i * 4;
  i = d / 365;
  d %= 365;
  if (i == 4) {
    --i;
    d += 365;
  }
  y += i;
  year = static_cast<int>(y);
  // Subtracts whole months while the remaining days cover them. Example: day 59 (zero-based) of a
  // leap year leaves February and day 29.
  int m = 1;
  while (d >= DaysInMonth(year, m)) d -= DaysInMonth(year, m++);
  month = m;
  day = static_cast<int>(d) + 1;
}

// Splits the millisecond of the day: 45296789 gives 12:34:56.789.
void DecodeTime(TDateTime dt, int& h, int& n, int& s, int& ms) {
  int32_t t = DateTimeToTimeStamp(dt).Time;
  h = t / 3600000;
  t %= 3600000;
  n = t / 60000;
  t %= 60000;
  s = t / 1000;
  ms = t % 1000;
}

// Timestamp day 1 is a Monday, so 1 is Sunday and 7 is Saturday. The double modulo keeps the
// result in range for negative day numbers.
int DayOfWeek(TDateTime d) {
  const int32_t t = DateTimeToTimeStamp(d).Date;
  return (t % 7 + 7) % 7 + 1;
}

// Keeps the whole days of d and the magnitude of newTime's fraction, which is subtracted for
// negative days. Example: d = -2.0 and newTime = 0.25 give -2.25.
TDateTime ReplaceTime(TDateTime d, TDateTime newTime) {
  const double day = std::trunc(d);
  const double frac = std::fabs(newTime - std::trunc(newTime));
  return day >= 0 ? day + frac : day - frac;
}

// Swaps the roles: newDate supplies the day and d the time.
TDateTime ReplaceDate(TDateTime d, TDateTime newDate) { return ReplaceTime(newDate, d); }

// Counts months from year 0, adds months and splits the total with floor division. The day is
// clamped to the target month and the time is kept. Example: 31 January 2024 plus 1 gives 29
// February 2024.
TDateTime IncMonth(TDateTime d, int months) {
  int y, m, day;
  DecodeDate(d, y, m, day);
  const int64_t total = int64_t{y} * 12 + (m - 1) + months;
  const int64_t ny = total >= 0 ? total / 12 : -((-total + 11) / 12);
  const int nm = static_cast<int>(total - ny * 12) + 1;
  if (ny < 1 || ny > 9999) throw EConvertError("Invalid argument to date encode");
  const int yy = static_cast<int>(ny);
  day = std::min(day, DaysInMonth(yy, nm));
  return ReplaceTime(EncodeDate(yy, nm, day), d);
}

int64_t DateTimeToUnix(TDateTime d) {
  // 25569 is what TryEncodeDate gives for 1 January 1970, so 25569.5 gives 43200 seconds. Results
  // outside int64, NaN included, fail the check below.
  const long double v = (static_cast<long double>(d) - 25569.0L) * 86400.0L;
  const long double r = std::nearbyintl(v);  // the default rounding: a half goes to even
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) throw EConvertError("Invalid date and time value");
  return static_cast<int64_t>(r);
}

// The inverse of DateTimeToUnix, computed in long double and rounded to double once.
TDateTime UnixToDateTime(int64_t u) {
  return static_cast<double>(static_cast<long double>(u) / 86400.0L + 25569.0L);
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt{};
  localtime_r(&ts.tv_sec, &lt);
  TDateTime d = 0, t = 0;
  TryEncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, d);
  // A leap second (tm_sec 60) is clamped to 59 so TryEncodeTime accepts it. The fraction is the
  // nanoseconds truncated to milliseconds.
  TryEncodeTime(lt.tm_hour, lt.tm_min, std::min(lt.tm_sec, 59), static_cast<int>(ts.tv_nsec / 1000000), t);
  return d + t;
}

// trunc drops the time of day; Time keeps only the fraction.
TDateTime Date() { return std::trunc(Now()); }
TDateTime Time() {
  const TDateTime n = Now();
  return n - std::trunc(n);
}

// ----------------------------------------------------------------------- FormatDateTime
namespace {

// Uppercases ASCII letters only, for matching format letters.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool startsWithNoCase(std::u16string_view s, size_t i, std::u16string_view w) {
  if (i + w.size() > s.size()) return false;
  for (size_t k = 0; k < w.size(); ++k)
    if (upper(s[i + k]) != upper(w[k])) return false;
  return true;
}

// Zero-pads the magnitude to width digits and then prefixes the sign: num(-5, 3) gives "-005".
std::u16string num(int64_t v, int width) {
  std::u16string r = Ascii16(std::to_string(v < 0 ? -v : v));
  while (static_cast<int>(r.size()) < width) r.insert(r.begin(), u'0');
  if (v < 0) r.insert(r.begin(), u'-');
  return r;
}

// Filled once by FormatDateTime; dow runs from 1 (Sunday) to 7.
struct DateParts {
  int y, m, d, h, n, s, ms, dow;
  bool hasTime;
};

// Walks the format left to right, consuming each run of one format letter at once and copying
// anything else. level stops the c, ddddd, dddddd and t forms from expanding settings formats more
// than two levels deep, so a settings format that names itself cannot recurse without end.
void appendFormat(std::u16string& out, std::u16string_view f, const DateParts& p, const TFormatSettings& fs, int level) {
  char16_t last = 0;
  size_t i = 0;
  // count measures the run of the same letter, in either case, starting at i: at "yyyy" it gives
  // 4.
  auto count = [&](char16_t u) {
    size_t n = 1;
    while (i + n < f.size() && upper(f[i + n]) == u) ++n;
    return n;
  };
  while (i < f.size()) {
    const char16_t c = f[i];
    char16_t tok = upper(c);
    if (tok >= u'A' && tok <= u'Z') {
      // An m whose previous letter was h means minutes; non-letters such as ':' do not reset last,
      // so "hh:mm" prints minutes.
      if (tok == u'M' && last == u'H') tok = u'N';
      last = tok;
    }
    switch (tok) {
      case u'Y': {
        const size_t n = count(u'Y');
        // "y" and "yy" give the last two digits of the year; three or more y's give four digits.
        out += n <= 2 ? num(p.y % 100, 2) : num(p.y, 4);
        i += n;
        break;
      }
      // m, mm, mmm and mmmm give the number, the padded number, the short name and the long name;
      // five or more m's also give the long name.
      case u'M': {
        const size_t n = count(u'M');
        if (n == 1) out += num(p.m, 0);
        else if (n == 2) out += num(p.m, 2);
        else if (n == 3) out += fs.ShortMonthNames[static_cast<size_t>(p.m - 1)];
        else out += fs.LongMonthNames[static_cast<size_t>(p.m - 1)];
        i += n;
        break;
      }
      case u'D': {
        const size_t n = count(u'D');
        // d to dddd work as for months, using day names; ddddd expands ShortDateFormat and six or
        // more d's LongDateFormat.
        if (n == 1) out += num(p.d, 0);
        else if (n == 2) out += num(p.d, 2);
        else if (n == 3) out += fs.ShortDayNames[static_cast<size_t>(p.dow - 1)];
        else if (n == 4) out += fs.LongDayNames[static_cast<size_t>(p.dow - 1)];
        else if (level < 2) appendFormat(out, n == 5 ? fs.ShortDateFormat : fs.LongDateFormat, p, fs, level + 1);
        i += n;
        break;
      }
      case u'H': {
        const size_t n = count(u'H');
        // A 12-hour clock when an am/pm marker follows before the next hour.
        bool twelve = false, quoted = false;
        // Skips quoted text and stops at the next h. So "hh:nn AMPM" gives a 12-hour hour, while
        // "hh 'AMPM'" does not.
        for (size_t k = i + n; k < f.size(); ++k) {
          const char16_t q = f[k];
          if (q == u'\'' || q == u'"') quoted = !quoted;
          else if (!quoted && upper(q) == u'H') break;
          else if (!quoted && upper(q) == u'A' &&
                   (startsWithNoCase(f, k, u"AM/PM") || startsWithNoCase(f, k, u"A/P") || startsWithNoCase(f, k, u"AMPM"))) {
            twelve = true;
            break;
          }
        }
        int h = p.h;
        if (twelve) {
          // Noon and midnight both show 12: 0 becomes 12 and 13 becomes 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        out += num(h, n == 1 ? 0 : 2);
        i += n;
        break;
      }
      case u'N': {
        const size_t n = count(upper(c));  // "n" or an "m" taken as minutes
        out += num(p.n, n == 1 ? 0 : 2);
        i += n;
        break;
      }
      case u'S': {
        const size_t n = count(u'S');
        out += num(p.s, n == 1 ? 0 : 2);
        i += n;
        break;
      }
      case u'Z': {
        const size_t n = count(u'Z');
        // z gives milliseconds unpadded; zzz or more pads them to three digits.
        out += num(p.ms, n < 3 ? 0 : 3);
        i += n;
        break;
      }
      case u'T': {
        const size_t n = count(u'T');
        // t expands ShortTimeFormat; tt or more expands LongTimeFormat.
        if (level < 2) appendFormat(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, level + 1);
        i += n;
        break;
      }
      case u'A':
        // AM/PM and A/P copy the format's own letters in the case written, taking the part before
        // or after the slash by hour: "am/pm" at 15:00 gives "pm".
        if (startsWithNoCase(f, i, u"AM/PM")) {
          out += p.h >= 12 ? f.substr(i + 3, 2) : f.substr(i, 2);
          i += 5;
        } else if (startsWithNoCase(f, i, u"A/P")) {
          out += p.h >= 12 ? f[i + 2] : f[i];
          i += 3;
        } else if (startsWithNoCase(f, i, u"AMPM")) {
          out += p.h >= 12 ? fs.TimePMString : fs.TimeAMString;
          i += 4;
        } else {
          // An A that starts no marker is copied literally.
          out += c;
          ++i;
        }
        break;
      case u'C':
        // c adds the long time only when the time is not exactly midnight.
        if (level < 2) {
          appendFormat(out, fs.ShortDateFormat, p, fs, level + 1);
          if (p.hasTime) {
            out += u' ';
            appendFormat(out, fs.LongTimeFormat, p, fs, level + 1);
          }
        }
        i += count(u'C');
        break;
      case u'/':
        // '/' and ':' stand for the settings' separators, which convertPattern put in place of the
        // locale's own.
        out += fs.DateSeparator;
        ++i;
        break;
      case u':':
        out += fs.TimeSeparator;
        ++i;
        break;
      case u'\'':
      case u'"': {
        // Quoted text is copied without its quotes; an unclosed quote runs to the end of the
        // format.
        const size_t e = f.find(c, i + 1);
        const size_t stop = e == std::u16string_view::npos ? f.size() : e;
        out += f.substr(i + 1, stop - i - 1);
        i = stop + 1;
        break;
      }
      default:
        out += c;
        ++i;
        break;
    }
  }
}

}  // namespace

// Decodes every part up front. A date before year 1 raises because DecodeDate reports year 0, and
// an empty format means "c".
std::u16string FormatDateTime(std::u16string_view format, TDateTime d, const TFormatSettings& fs) {
  DateParts p{};
  DecodeDate(d, p.y, p.m, p.d);
  if (p.y == 0) throw EConvertError("Invalid date and time value");
  DecodeTime(d, p.h, p.n, p.s, p.ms);
  p.dow = DayOfWeek(d);
  p.hasTime = DateTimeToTimeStamp(d).Time != 0;
  std::u16string out;
  appendFormat(out, format.empty() ? std::u16string_view(u"c") : format, p, fs, 0);
  return out;
}

// ddddd means ShortDateFormat, tt means LongTimeFormat and c the combined date and time.
std::u16string DateToStr(TDateTime d, const TFormatSettings& fs) { return FormatDateTime(u"ddddd", d, fs); }
std::u16string TimeToStr(TDateTime d, const TFormatSettings& fs) { return FormatDateTime(u"tt", d, fs); }
std::u16string DateTimeToStr(TDateTime d, const TFormatSettings& fs) { return FormatDateTime(u"c", d, fs); }

// ----------------------------------------------------------------------- parsing dates
namespace {

// A cursor over the input. Every read skips blanks first, so blanks are accepted around numbers
// and separators.
struct Scanner {
  std::u16string_view s;
  size_t i = 0;
  void blanks() {
    while (i < s.size() && s[i] == u' ') ++i;
  }
  // Accepts 1 to 9 digits; a tenth digit makes it fail, so the value always fits in int. Example:
  // "012345678" gives 12345678 with 9 digits, while "0123456789" fails.
  bool number(int& v, int& digits) {
    blanks();
    size_t k = i;
    int64_t acc = 0;
    while (k < s.size() && s[k] >= u'0' && s[k] <= u'9' && k - i < 9) acc = acc * 10 + (s[k++] - u'0');
    if (k == i || (k < s.size() && s[k] >= u'0' && s[k] <= u'9')) return false;
    digits = static_cast<int>(k - i);
    v = static_cast<int>(acc);
    i = k;
    return true;
  }
  bool ch(char16_t c) {
    blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool end() {
    blanks();
    return i == s.size();
  }
};

// Decoded from Now on each call.
int currentYear() {
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

// The field order comes from whichever of d, y or m appears first in ShortDateFormat; m first, or
// none of them, gives month-day-year.
bool scanDate(Scanner& sc, TDateTime& out, const TFormatSettings& fs) {
  enum { MDY, DMY, YMD } order = MDY;
  for (char16_t c : fs.ShortDateFormat) {
    const char16_t u = upper(c);
    if (u == u'D') { order = DMY; break; }
    if (u == u'Y') { order = YMD; break; }
    if (u == u'M') break;
  }
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  if (!sc.number(n1, l1) || !sc.ch(fs.DateSeparator) || !sc.number(n2, l2)) return false;
  int y, m, d, yLen;
  // Three numbers follow the order found above. With two, they are day and month of the current
  // year.
  if (sc.ch(fs.DateSeparator)) {
    if (!sc.number(n3, l3)) return false;
    switch (order) {
      case MDY: y = n3; yLen = l3; m = n1; d = n2; break;
      case DMY: y = n3; yLen = l3; m = n2; d = n1; break;
      default: y = n1; yLen = l1; m = n2; d = n3; break;
    }
  } else {
    y = currentYear();
    yLen = 4;
    if (order == DMY) { d = n1; m = n2; } else { m = n1; d = n2; }
  }
  // A year of one or two digits goes into the century of base (the current year minus
  // TwoDigitYearCenturyWindow). With a positive window, a year below base moves a century on.
  // Example: in 2025 with window 50, "30" gives base 1975, then 1930, then 2030.
  if (yLen <= 2 && y <= 99) {
    const int base = currentYear() - fs.TwoDigitYearCenturyWindow;
    y += base / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
  }
  return TryEncodeDate(y, m, d, out);
}

// Tries the settings' am and pm strings before plain AM and PM, case-insensitively, skipping empty
// ones. pm becomes 0 for am and 1 for pm.
bool scanAmPm(Scanner& sc, const TFormatSettings& fs, int& pm) {
  sc.blanks();
  const std::u16string_view rest = sc.s.substr(sc.i);
  const std::u16string_view words[4] = {fs.TimeAMString, fs.TimePMString, u"AM", u"PM"};
  for (int k = 0; k < 4; ++k) {
    if (!words[k].empty() && startsWithNoCase(rest, 0, words[k])) {
      pm = k % 2;
      sc.i += words[k].size();
      return true;
    }
  }
  return false;
}

// The marker may come before or after the numbers, and only one is read. Minutes and seconds are
// optional, so "7 PM" gives 19:00, and a number after the decimal separator is taken as
// milliseconds.
bool scanTime(Scanner& sc, TDateTime& out, const TFormatSettings& fs) {
  int pm = -1;
  scanAmPm(sc, fs, pm);
  int h, n = 0, s = 0, ms = 0, len;
  if (!sc.number(h, len)) return false;
  if (sc.ch(fs.TimeSeparator)) {
    if (!sc.number(n, len)) return false;
    if (sc.ch(fs.TimeSeparator)) {
      if (!sc.number(s, len)) return false;
      if (sc.ch(fs.DecimalSeparator) && !sc.number(ms, len)) return false;
    }
  }
  if (pm < 0) scanAmPm(sc, fs, pm);
  if (pm >= 0) {
    // With a marker the hour must be 0 to 12, and 12 starts the half-day: "12 AM" is 0:00 and "12
    // PM" is 12:00.
    if (h > 12) return false;
    if (h == 12) h = 0;
    if (pm == 1) h += 12;
  }
  return TryEncodeTime(h, n, s, ms, out);
}

}  // namespace

bool TryStrToDate(std::u16string_view s, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime d;
  // The whole input must be consumed, trailing blanks aside.
  if (!scanDate(sc, d, fs) || !sc.end()) return false;
  out = d;
  return true;
}

bool TryStrToTime(std::u16string_view s, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime t;
  if (!scanTime(sc, t, fs) || !sc.end()) return false;
  out = t;
  return true;
}

bool TryStrToDateTime(std::u16string_view s, TDateTime& out, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime d, t = 0;
  if (scanDate(sc, d, fs)) {
    // After the date there must be nothing or a complete time. For days before day 0 the time is
    // subtracted, matching the negative-day convention.
    if (!sc.end() && (!scanTime(sc, t, fs) || !sc.end())) return false;
    out = d >= 0 ? d + t : d - t;
    return true;
  }
  // Only when no date is found at the start is the input read as a time alone; a date followed by
  // other text fails outright.
  return TryStrToTime(s, out, fs);
}

TDateTime StrToDate(std::u16string_view s, const TFormatSettings& fs) {
  TDateTime r;
  if (!TryStrToDate(s, r, fs)) convertError("'%s' is not a valid date", s);
  return r;
}

TDateTime StrToTime(std::u16string_view s, const TFormatSettings& fs) {
  TDateTime r;
  if (!TryStrToTime(s, r, fs)) convertError("'%s' is not a valid time", s);
  return r;
}

TDateTime StrToDateTime(std::u16string_view s, const TFormatSettings& fs) {
  TDateTime r;
  if (!TryStrToDateTime(s, r, fs)) convertError("'%s' is not a valid date and time", s);
  return r;
}

// ======================================================================= numbers
namespace {

// value = 0.digits x 10^exp; digits holds no trailing zeros and is empty for zero.
struct Decimal {
  bool neg = false;
  std::string digits;
  // Example: 123.45 is digits "12345" with exp 3, and 0.05 is "5" with exp -1.
  int exp = 0;
};

// Zero has no digits and exponent 0, keeping each value's form unique.
void trimZeros(Decimal& x) {
  while (!x.digits.empty() && x.digits.back() == '0') x.digits.pop_back();
  if (x.digits.empty()) x.exp = 0;
}

// to_chars rounds to precision significant digits in scientific form; the mantissa digits are kept
// and exp becomes the printed exponent plus 1. signbit keeps -0 negative. Example: 1234.5 with
// precision 3 prints "1.23e+03", giving "123" and exp 4.
Decimal decompose(double v, int precision) {
  Decimal x;
  x.neg = std::signbit(v);
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, precision - 1);
  const std::string_view t(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = t.find('e');
  for (char c : t.substr(0, e))
    if (c != '.') x.digits += c;
  x.exp = std::atoi(std::string(t.substr(e + 1)).c_str()) + 1;
  trimZeros(x);
  return x;
}

// Keeps KEEP significant digits, rounding half away from zero on the decimal digits.
void roundTo(Decimal& x, int keep) {
  // Nothing to do when the digits already fit. A keep below zero means the value rounds to zero at
  // that position.
  if (static_cast<int>(x.digits.size()) <= keep) return;
  if (keep < 0) {
    x.digits.clear();
    x.exp = 0;
    return;
  }
  // Example: 0.005 kept to 2 decimals has digits "5", exp -2 and keep 0. The dropped '5' rounds
  // up, and the carry past the first digit inserts '1' and raises exp, giving 0.01.
  const bool up = x.digits[static_cast<size_t>(keep)] >= '5';
  x.digits.resize(static_cast<size_t>(keep));
  if (up) {
    int k = keep - 1;
    while (k >= 0 && x.digits[static_cast<size_t>(k)] == '9') x.digits[static_cast<size_t>(k--)] = '0';
    if (k < 0) {
      x.digits.insert(x.digits.begin(), '1');
      ++x.exp;
    } else {
      ++x.digits[static_cast<size_t>(k)];
    }
  }
  trimZeros(x);
}

char16_t digitAt(const Decimal& x, int k) {
  return k >= 0 && k < static_cast<int>(x.digits.size()) ? static_cast<char16_t>(x.digits[static_cast<size_t>(k)]) : u'0';
}

// Fixed text of X with DECIMALS decimals (no sign), thousands grouped when SEP is set.
std::u16string fixedText(const Decimal& x, int decimals, char16_t dec, char16_t sep) {
  // The integer part is the first exp digits, padded with zeros past the stored ones, or "0" when
  // exp is 0 or less. With sep set, "1234567" becomes "1,234,567".
  std::u16string ip;
  if (x.exp <= 0) ip = u"0";
  else
    for (int k = 0; k < x.exp; ++k) ip += digitAt(x, k);
  if (sep) {
    std::u16string g;
    const int n = static_cast<int>(ip.size());
    for (int k = 0; k < n; ++k) {
      if (k > 0 && (n - k) % 3 == 0) g += sep;
      g += ip[static_cast<size_t>(k)];
    }
    ip = g;
  }
  if (decimals > 0) {
    ip += dec;
    // Decimals continue from digit exp on: with digits "5" and exp -1, two decimals read positions
    // -1 and 0 and give "05".
    for (int k = 0; k < decimals; ++k) ip += digitAt(x, x.exp + k);
  }
  return ip;
}

// Writes E, then a minus, or a plus when plus is set, then the magnitude padded to minDigits:
// expText(5, 3, true) gives "E+005".
std::u16string expText(int e, int minDigits, bool plus) {
  std::u16string r = u"E";
  if (e < 0) r += u'-';
  else if (plus) r += u'+';
  r += num(e < 0 ? -e : e, minDigits);
  return r;
}

// Fills the pattern chosen by CurrencyFormat or NegCurrFormat, with '$' standing for
// CurrencyString and '1' for the number text. The modulo keeps out-of-range settings inside the
// tables.
std::u16string currencyText(const std::u16string& n, bool neg, const TFormatSettings& fs) {
  static const char16_t* const pos[4] = {u"$1", u"1$", u"$ 1", u"1 $"};
  static const char16_t* const negs[16] = {u"($1)", u"-$1", u"$-1", u"$1-", u"(1$)", u"-1$", u"1-$", u"1$-",
                                           u"-1 $", u"-$ 1", u"1 $-", u"$ 1-", u"$ -1", u"1- $", u"($ 1)", u"(1 $)"};
  const std::u16string_view pattern = neg ? negs[fs.NegCurrFormat % 16] : pos[fs.CurrencyFormat % 4];
  std::u16string r;
  for (char16_t c : pattern) {
    if (c == u'$') r += fs.CurrencyString;
    else if (c == u'1') r += n;
    else r += c;
  }
  return r;
}

}  // namespace

// NaN and infinities give fixed words. Otherwise precision is clamped to 1..18 significant digits
// and digits to 0..18, and v is rounded to precision digits.
std::u16string FloatToStrF(double v, TFloatFormat format, int precision, int digits, const TFormatSettings& fs) {
  if (std::isnan(v)) return u"NAN";
  if (std::isinf(v)) return v > 0 ? u"INF" : u"-INF";
  precision = std::clamp(precision, 1, 18);
  digits = std::clamp(digits, 0, 18);
  Decimal x = decompose(v, precision);
  const bool zero = x.digits.empty();
  switch (format) {
    case TFloatFormat::ffGeneral: {
      if (zero) return u"0";
      std::u16string r = x.neg ? u"-" : u"";
      // Switches to exponent form when the integer part needs more than precision digits or the
      // value is below 0.0001; digits is then the exponent's minimum width.
      if (x.exp > precision || x.exp < -3) {
        r += digitAt(x, 0);
        if (x.digits.size() > 1) {
          r += fs.DecimalSeparator;
          for (size_t k = 1; k < x.digits.size(); ++k) r += static_cast<char16_t>(x.digits[k]);
        }
        return r + expText(x.exp - 1, digits, false);
      }
      // Shows exactly the stored digits: 1.5 has digits "15" and exp 1, so one decimal.
      const int decimals = std::max(0, static_cast<int>(x.digits.size()) - x.exp);
      return r + fixedText(x, decimals, fs.DecimalSeparator, 0);
    }
    case TFloatFormat::ffExponent: {
      // The mantissa always has precision digits, filled with zeros, and zero prints with exponent
      // 0. Example: 0 with precision 3 and digits 3 gives "0.00E+000".
      std::u16string r = x.neg && !zero ? u"-" : u"";
      r += digitAt(x, 0);
      if (precision > 1) {
        r += fs.DecimalSeparator;
        for (int k = 1; k < precision; ++k) r += digitAt(x, k);
      }
      return r + expText(zero ? 0 : x.exp - 1, digits, true);
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: {
      // When the integer part needs more than precision digits, the value is printed in exponent
      // form with three exponent digits.
      if (x.exp > precision) return FloatToStrF(v, TFloatFormat::ffExponent, precision, 3, fs);
      // Rounds at the requested decimal, since keep is the integer digits plus the decimals. The
      // sign is dropped when the result is zero, so -0.001 with 2 decimals gives "0.00".
      roundTo(x, x.exp + digits);
      const bool neg = x.neg && !x.digits.empty();
      const std::u16string n =
          fixedText(x, digits, fs.DecimalSeparator, format == TFloatFormat::ffFixed ? 0 : fs.ThousandSeparator);
      if (format == TFloatFormat::ffCurrency) return currencyText(n, neg, fs);
      return neg ? u"-" + n : n;
    }
  }
  return u"";
}

std::u16string FloatToStr(double v, const TFormatSettings& fs) {
  return FloatToStrF(v, TFloatFormat::ffGeneral, 15, 0, fs);
}

// Accepts blanks around the number, an optional sign, digits with at most one settings decimal
// separator, and an optional exponent with at least one digit. At least one mantissa digit is
// required. The text is rebuilt with '.' for from_chars, which does not accept a leading '+', so
// that sign is skipped.
bool TryStrToFloat(std::u16string_view s, double& out, const TFormatSettings& fs) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == u' ') ++b;
  while (e > b && s[e - 1] == u' ') --e;
  std::string a;
  size_t i = b;
  if (i < e && (s[i] == u'+' || s[i] == u'-')) a += static_cast<char>(s[i++]);
  size_t mant = 0;
  while (i < e && s[i] >= u'0' && s[i] <= u'9') { a += static_cast<char>(s[i++]); ++mant; }
  if (i < e && s[i] == fs.DecimalSeparator) {
    a += '.';
    ++i;
    while (i < e && s[i] >= u'0' && s[i] <= u'9') { a += static_cast<char>(s[i++]); ++mant; }
  }
  if (mant == 0) return false;
  if (i < e && (s[i] == u'e' || s[i] == u'E')) {
    a += 'e';
    ++i;
    if (i < e && (s[i] == u'+' || s[i] == u'-')) a += static_cast<char>(s[i++]);
    size_t ed = 0;
    while (i < e && s[i] >= u'0' && s[i] <= u'9') { a += static_cast<char>(s[i++]); ++ed; }
    if (ed == 0) return false;
  }
  if (i != e) return false;
  const char* first = a.data() + (a[0] == '+' ? 1 : 0);
  double v;
  const auto res = std::from_chars(first, a.data() + a.size(), v);
  // Results out of range, and anything not finite, are refused.
  if (res.ec != std::errc() || res.ptr != a.data() + a.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

double StrToFloat(std::u16string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) convertError("'%s' is not a valid floating point value", s);
  return v;
}

// Rounds to four decimals in a scaled int64, falling back to FloatToStr beyond that range. The
// fraction is printed via a value plus 10000 to keep leading zeros, and its trailing zeros are
// trimmed. Example: 1.23456 gives "1.2346" and 2 gives "2".
std::u16string CurrToStr(double v, const TFormatSettings& fs) {
  const double scaled = std::nearbyint(v * 10000.0);
  if (!(std::fabs(scaled) < 9.2e18)) return FloatToStr(v, fs);
  const auto c = static_cast<int64_t>(scaled);
  const uint64_t a = c < 0 ? uint64_t{0} - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
  std::u16string r = Ascii16(std::to_string(a / 10000));
  std::string frac = std::to_string(a % 10000 + 10000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) r += fs.DecimalSeparator + Ascii16(frac);
  return c < 0 ? u"-" + r : r;
}

double StrToCurr(std::u16string_view s, const TFormatSettings& fs) {
  double v;
  // The limit keeps v * 10000 below the int64 maximum; the result is rounded to four decimals.
  if (!TryStrToFloat(s, v, fs) || !(std::fabs(v) < 922337203685477.0)) convertError("'%s' is not a valid floating point value", s);
  return std::nearbyint(v * 10000.0) / 10000.0;
}

int64_t StrToInt64(std::u16string_view s) {
  int64_t v;
  if (!TextToInt64(s, v)) convertError("'%s' is not a valid integer value", s);
  return v;
}

int32_t StrToInt(std::u16string_view s) {
  int64_t v;
  // Parsed as int64, then range-checked to int32.
  if (!TextToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) convertError("'%s' is not a valid integer value", s);
  return static_cast<int32_t>(v);
}

// Negative values print their 64-bit two's-complement form: IntToHex(-1, 0) gives
// "FFFFFFFFFFFFFFFF". Padding is capped at 32 digits and never shortens the result.
std::u16string IntToHex(int64_t v, int digits) {
  static const char hex[] = "0123456789ABCDEF";
  uint64_t u = static_cast<uint64_t>(v);
  std::u16string r;
  do {
    r.insert(r.begin(), static_cast<char16_t>(hex[u & 15]));
    u >>= 4;
  } while (u);
  digits = std::min(digits, 32);
  while (static_cast<int>(r.size()) < digits) r.insert(r.begin(), u'0');
  return r;
}

// ----------------------------------------------------------------------- Format
std::u16string Format(std::u16string_view f, const std::vector<Variant>& args, const TFormatSettings& fs) {
  // Every malformed directive or mismatched argument raises with the whole format quoted.
  auto invalid = [&]() { convertError("Format '%s' invalid or incompatible with argument", f); };
  std::u16string out;
  // next is the index of the argument the next directive takes. An index prefix "n:" resets it,
  // and later directives continue from there.
  size_t next = 0;
  size_t i = 0;
  while (i < f.size()) {
    const size_t pct = f.find(u'%', i);
    if (pct == std::u16string_view::npos) {
      out += f.substr(i);
      break;
    }
    out += f.substr(i, pct - i);
    i = pct + 1;
    // A '%' at the very end is invalid; "%%" gives one percent sign.
    if (i >= f.size()) invalid();
    if (f[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    auto argAt = [&](size_t k) -> const Variant& {
      if (k >= args.size()) convertError("No argument for format '%s'", f);
      return args[k];
    };
    // A number or "*" (taken from the arguments); -1 when there is none.
    auto readNum = [&]() -> int64_t {
      // '*' takes the next argument, which must be ordinal, as the number.
      if (i < f.size() && f[i] == u'*') {
        ++i;
        const Variant& a = argAt(next++);
        if (!a.isOrdinal()) invalid();
        return a.AsInt64();
      }
      if (i >= f.size() || f[i] < u'0' || f[i] > u'9') return -1;
      int64_t n = 0;
      while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') {
        n = n * 10 + (f[i++] - u'0');
        // Literal numbers are capped at 100000, so widths and precisions stay bounded.
        if (n > 100000) invalid();
      }
      return n;
    };
    bool left = false;
    // The syntax is %[index:][-][width][.prec]type. The first number is the index when ':' follows
    // it and the width otherwise, in which case no '-' is read. Example: "%1:-5d" takes argument
    // 1, left-justified in 5 columns.
    int64_t width = readNum();
    if (i < f.size() && f[i] == u':') {
      if (width < 0) invalid();
      next = static_cast<size_t>(width);
      ++i;
      width = -1;
    }
    if (width < 0) {
      if (i < f.size() && f[i] == u'-') {
        left = true;
        ++i;
      }
      width = readNum();
    }
    int64_t prec = -1;
    if (i < f.size() && f[i] == u'.') {
      ++i;
      prec = readNum();
      // A '.' with no digits after it means precision 0.
      if (prec < 0) prec = 0;
    }
    if (i >= f.size()) invalid();
    const char16_t type = upper(f[i++]);
    const Variant& a = argAt(next++);
    std::u16string piece;
    switch (type) {
      case u'D':
      case u'U':
      case u'X':
      case u'P': {
        if (!a.isOrdinal()) invalid();
        int64_t v = a.AsInt64();
        const bool wide = a.type() == VarType::Int64;
        if (type == u'D') {
          // For D, the precision is a minimum digit count capped at 64: "%.3d" of 7 gives "007".
          piece = num(v, static_cast<int>(std::min<int64_t>(prec, 64)));
          break;
        }
        // Int64 arguments keep all 64 bits; other ordinals are read as 32-bit unsigned, so -1 with
        // U prints 4294967295.
        uint64_t u = wide ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v);
        if (type == u'U') {
          std::u16string d = Ascii16(std::to_string(u));
          while (static_cast<int64_t>(d.size()) < std::min<int64_t>(prec, 64)) d.insert(d.begin(), u'0');
          piece = d;
        } else {
          // P always pads to eight hex digits; X pads to the precision, capped at 32.
          piece = IntToHex(static_cast<int64_t>(u), type == u'P' ? 8 : static_cast<int>(std::min<int64_t>(prec, 32)));
        }
        break;
      }
      case u'E':
      case u'F':
      case u'G':
      case u'N':
      case u'M': {
        if (!a.isFloat()) invalid();
        const double v = a.AsDouble();
        // Without a precision, E and G use 15 significant digits, F and N 2 decimals, and M the
        // settings' CurrencyDecimals.
        const int p = static_cast<int>(std::min<int64_t>(prec, 18));
        switch (type) {
          case u'E': piece = FloatToStrF(v, TFloatFormat::ffExponent, p < 0 ? 15 : p, 3, fs); break;
          case u'G': piece = FloatToStrF(v, TFloatFormat::ffGeneral, p < 0 ? 15 : p, 3, fs); break;
          case u'F': piece = FloatToStrF(v, TFloatFormat::ffFixed, 18, p < 0 ? 2 : p, fs); break;
          case u'N': piece = FloatToStrF(v, TFloatFormat::ffNumber, 18, p < 0 ? 2 : p, fs); break;
          default: piece = FloatToStrF(v, TFloatFormat::ffCurrency, 18, p < 0 ? fs.CurrencyDecimals : p, fs); break;
        }
        break;
      }
      case u'S': {
        if (!a.isText()) invalid();
        piece = a.AsString();
        // A precision cuts the string to at most that many UTF-16 units.
        if (prec >= 0 && static_cast<size_t>(prec) < piece.size()) piece.resize(static_cast<size_t>(prec));
        break;
      }
      default:
        invalid();
    }
    // Width pads with blanks on the left, or on the right after '-'; a wider piece is never cut.
    if (width > static_cast<int64_t>(piece.size())) {
      const std::u16string pad(static_cast<size_t>(width) - piece.size(), u' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

}  // namespace reelwink
