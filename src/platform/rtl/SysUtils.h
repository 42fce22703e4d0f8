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

// Case mapping and comparison by the user's locale over all letters (the "Ansi" routines).
// Comparisons give -1, 0 or 1.
std::u16string AnsiUpperCase(std::u16string_view s);
std::u16string AnsiLowerCase(std::u16string_view s);
int AnsiCompareStr(std::u16string_view a, std::u16string_view b);
int AnsiCompareText(std::u16string_view a, std::u16string_view b);

// ---- dates and times
constexpr double kUnixDateDelta = 25569.0;  // TDateTime of 1 January 1970
struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // days since 1 January 0001, plus one
};
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
// Raise EConvertError on values out of range.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// The time of day is taken to the nearest millisecond; the parts of negative values count
// backwards for the date and forwards for the time, as TDateTime defines them.
TTimeStamp DateTimeToTimeStamp(TDateTime d);
TDateTime TimeStampToDateTime(const TTimeStamp& t);  // raises on a date of 0 or less
void DecodeDate(TDateTime d, int& year, int& month, int& day);
void DecodeTime(TDateTime d, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime d);  // 1 Sunday .. 7 Saturday
TDateTime IncMonth(TDateTime d, int months);
TDateTime ReplaceTime(TDateTime d, TDateTime newTime);
TDateTime ReplaceDate(TDateTime d, TDateTime newDate);
int64_t DateTimeToUnix(TDateTime d);
TDateTime UnixToDateTime(int64_t u);
TDateTime Now();  // local time
TDateTime Date();
TDateTime Time();

std::u16string FormatDateTime(std::u16string_view format, TDateTime d, const TFormatSettings& fs);
std::u16string DateToStr(TDateTime d, const TFormatSettings& fs);
std::u16string TimeToStr(TDateTime d, const TFormatSettings& fs);
std::u16string DateTimeToStr(TDateTime d, const TFormatSettings& fs);
bool TryStrToDate(std::u16string_view s, TDateTime& out, const TFormatSettings& fs);
bool TryStrToTime(std::u16string_view s, TDateTime& out, const TFormatSettings& fs);
bool TryStrToDateTime(std::u16string_view s, TDateTime& out, const TFormatSettings& fs);
TDateTime StrToDate(std::u16string_view s, const TFormatSettings& fs);      // raise EConvertError
TDateTime StrToTime(std::u16string_view s, const TFormatSettings& fs);
TDateTime StrToDateTime(std::u16string_view s, const TFormatSettings& fs);

// ---- numbers
enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
std::u16string FloatToStrF(double v, TFloatFormat format, int precision, int digits, const TFormatSettings& fs);
std::u16string FloatToStr(double v, const TFormatSettings& fs);   // general, 15 digits
bool TryStrToFloat(std::u16string_view s, double& out, const TFormatSettings& fs);
double StrToFloat(std::u16string_view s, const TFormatSettings& fs);  // raises EConvertError
std::u16string CurrToStr(double v, const TFormatSettings& fs);    // at most four decimals
double StrToCurr(std::u16string_view s, const TFormatSettings& fs);
int32_t StrToInt(std::u16string_view s);      // decimal or $/0x hexadecimal; raises EConvertError
int64_t StrToInt64(std::u16string_view s);
std::u16string IntToHex(int64_t v, int digits);  // upper case, at least DIGITS digits

// Format with "%[index:][-][width][.precision]type", type one of d u e f g n m p s x (any
// case), "*" taking width or precision from the arguments, "%%" for "%". Raises
// EConvertError for a bad pattern or an argument of the wrong kind or a missing one.
std::u16string Format(std::u16string_view format, const std::vector<Variant>& args, const TFormatSettings& fs);

}  // namespace reelwink
