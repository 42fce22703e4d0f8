#pragma once
// Number, date and time text of the runtime library: format settings taken from the user's
// locale, date arithmetic on TDateTime (days since 30 December 1899, the time of day as the
// fraction), Format, FormatDateTime and the locale-following conversions. All formatting is
// our own code; no caller text ever reaches printf or strftime.
//
//   TFormatSettings fs = ProcessFormatSettings();         // the user's locale, read once
//   std::u16string s = FormatDateTime(u"yyyy-mm-dd hh:nn", Now(), fs);
//   std::u16string t = Format(u"%d files, %.1f%%", {Variant(int32_t{3}), Variant(99.5)}, fs);
//   double d;  if (!TryStrToFloat(u"2,5", d, fs)) ...     // follows fs.DecimalSeparator
//
// Failures raise EConvertError (a reelwink::Exception) with a message in the usual form
// ("'x' is not a valid integer value", "Format '%d' invalid or incompatible with argument").

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

namespace reelwink {

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

using TDateTime = double;

// Formats and separators of number and date text. In date formats "/" stands for
// DateSeparator and ":" for TimeSeparator.
struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  std::u16string ShortDateFormat = u"M/d/yyyy";
  std::u16string LongDateFormat = u"dddd, MMMM d, yyyy";
  std::u16string ShortTimeFormat = u"h:nn AMPM";
  std::u16string LongTimeFormat = u"h:nn:ss AMPM";
  std::u16string TimeAMString = u"AM";
  std::u16string TimePMString = u"PM";
  std::u16string CurrencyString = u"$";
  uint8_t CurrencyFormat = 0;     // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 1;      // 0 "($1)", 1 "-$1", 5 "-1$", 8 "-1 $", 9 "-$ 1" (the common ones)
  uint8_t CurrencyDecimals = 2;
  std::array<std::u16string, 12> ShortMonthNames{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                 u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  std::array<std::u16string, 12> LongMonthNames{u"January", u"February", u"March",     u"April",
                                                u"May",     u"June",     u"July",      u"August",
                                                u"September", u"October", u"November", u"December"};
  std::array<std::u16string, 7> ShortDayNames{u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  std::array<std::u16string, 7> LongDayNames{u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                             u"Thursday", u"Friday", u"Saturday"};
  uint8_t TwoDigitYearCenturyWindow = 50;
};

// The settings of a locale ("" for the user's own, from LANG/LC_*); the defaults above when
// the locale cannot be loaded.
TFormatSettings FormatSettingsFromLocale(const char* localeName);
// The user's settings, read once on first use and never changed afterwards.
const TFormatSettings& ProcessFormatSettings();

}  // namespace reelwink
