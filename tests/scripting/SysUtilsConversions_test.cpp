// Date, time, number and Format routines of the script library, run through the engine.
#include <gtest/gtest.h>

#include "scripting/ScriptCallContext.h"
#include "support/LibraryRunner.h"

namespace reelwink::test {
namespace {

// Fixed settings so that the tables do not depend on the machine's locale.
TFormatSettings pointSettings() { return TFormatSettings{}; }

// Builds the second locale for the tables. It uses a comma for decimals, dots for thousands and
// dates, day-first short dates, 24-hour times and a EUR currency string. Every locale-dependent
// routine is then checked against settings that differ from pointSettings() in each field the
// tests read.
TFormatSettings commaSettings() {
  TFormatSettings fs;
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u'.';
  fs.DateSeparator = u'.';
  fs.TimeSeparator = u':';
  fs.ShortDateFormat = u"dd/mm/yyyy";
  fs.LongTimeFormat = u"hh:nn:ss";
  fs.ShortTimeFormat = u"hh:nn";
  fs.CurrencyString = u"EUR";
  // These two codes decide where the currency string and the minus sign go. With them, the comma
  // table in ScriptFormat.Patterns expects '%m' of -3.0 to print as '-3,00 EUR'.
  fs.CurrencyFormat = 3;
  fs.NegCurrFormat = 8;
  return fs;
}

// The lambda captures fs by value, so a temporary such as pointSettings() outlives this call. The
// hook writes the settings into the engine's ScriptCallContext, so the script sees them instead of
// the machine's locale.
std::function<void(pascalscript::TPSExec&)> with(const TFormatSettings& fs) {
  return [fs](pascalscript::TPSExec& e) { ScriptCallContext::Of(e).FormatSettings = fs; };
}

// One settings object covers a whole table. Tests that check both locales therefore call this
// twice, once for each table.
void runTable(const std::vector<EvalCase>& cases, const TFormatSettings& fs) { ExpectEvals(cases, with(fs)); }

// Serial dates count days from 1899-12-30 as 0, with the fraction as time of day. So 25569.5 gives
// 43200 Unix seconds and 25568.5 gives -43200. For negative serials the fraction still moves
// forward in time: -1.25 is day -1 (1899-12-29) plus a quarter day, so 06:00. DayOfWeek counts
// Sunday as 1, so serial 0 (a Saturday) gives 7 and 2024-01-01 (a Monday) gives 2.
TEST(ScriptDates, EncodingDecodingAndCalendarEdges) {
  // IncMonth clamps to the last day of the target month: 31 January plus one month gives 29
  // February in 2012 and 28 February in 2011, and keeps the time part. Timestamp dates are the
  // serial plus 693594, so 1.5 gives Date 693595 and Time 43200000 ms, half a day.
  runTable({
      {"Int64", "DateTimeToUnix(25569.0)", "0"},
      {"Int64", "DateTimeToUnix(25569.5)", "43200"},
      {"Int64", "DateTimeToUnix(25568.5)", "-43200"},
      {"Int64", "DateTimeToUnix(UnixToDateTime(1000000000))", "1000000000"},
      {"Double", "UnixToDateTime(86400)", "25570"},
      {"Double", "EncodeDate(1899, 12, 30)", "0"},
      {"Double", "EncodeDate(1, 1, 1)", "-693593"},
      {"Double", "EncodeDate(9999, 12, 31)", "2958465"},
      {"Double", "EncodeTime(12, 0, 0, 0)", "0.5"},
      {"Boolean", "IsLeapYear(1900)", "False"},
      {"Boolean", "IsLeapYear(2000)", "True"},
      {"Boolean", "IsLeapYear(2024)", "True"},
      {"Word", "DayOfWeek(EncodeDate(2024, 1, 1))", "2"},
      {"Word", "DayOfWeek(0)", "7"},
      {"Word", "DayOfWeek(-1)", "6"},
      {"string", "FormatDateTime('yyyy-mm-dd hh:nn', -1.25)", "1899-12-29 06:00"},
      {"string", "FormatDateTime('yyyy-mm-dd', MinDateTime)", "0100-01-01"},
      {"string", "FormatDateTime('yyyy-mm-dd hh:nn:ss.zzz', MaxDateTime)", "9999-12-31 23:59:59.136"},
      {"string", "FormatDateTime('yyyy-mm-dd', IncMonth(EncodeDate(2012, 1, 31), 1))", "2012-02-29"},
      {"string", "FormatDateTime('yyyy-mm-dd', IncMonth(EncodeDate(2011, 1, 31), 1))", "2011-02-28"},
      {"string", "FormatDateTime('yyyy-mm-dd', IncMonth(EncodeDate(2012, 3, 31), -13))", "2011-02-28"},
      {"string", "FormatDateTime('yyyy-mm-dd hh:nn', IncMonth(EncodeDate(2012, 12, 15) + 0.25, 1))", "2013-01-15 06:00"},
      {"Integer", "DateTimeToTimeStamp(1.5).Time", "43200000"},
      {"Integer", "DateTimeToTimeStamp(1.5).Date", "693595"},
      {"Double", "TimeStampToDateTime(DateTimeToTimeStamp(-2.75))", "-2.75"},
      // 23:59:59.9996 is taken to the nearest millisecond, which is the next day.
      {"string", "FormatDateTime('yyyy-mm-dd hh:nn:ss.zzz', EncodeDate(2012, 2, 28) + 0.9999999954)", "2012-02-29 00:00:00.000"},
  }, pointSettings());
}

// The Try forms return False and leave their out parameter as it was. So T is seeded with 123 or
// 7, and a 'no' result must still print that seed. EncodeDate raises instead, and its message
// reaches ExceptionParam.
TEST(ScriptDates, TryEncodeLeavesItsOutValueOnFailure) {
  const char* src = R"(
    function Probe(Y, M, D: Integer): string;
    var T: TDateTime;
    begin
      T := 123;
      if TryEncodeDate(Y, M, D, T) then Result := 'yes ' + FloatToStr(T) else Result := 'no ' + FloatToStr(T);
    end;
    function ProbeTime(H, N, S, Z: Integer): string;
    var T: TDateTime;
    begin
      T := 7;
      if TryEncodeTime(H, N, S, Z, T) then Result := 'yes ' + FloatToStr(T) else Result := 'no ' + FloatToStr(T);
    end;
    function Strict: string;
    begin
      try
        EncodeDate(2011, 2, 29);
        Result := 'no exception';
      except
        Result := 'caught: ' + ExceptionParam;
      end;
    end;
    begin end.)";
  // One Probe input and the exact text Probe must return for it.
  struct DateCase {
    int y, m, d;
    const char* expected;
  };
  // Each failing row breaks one rule: 2011 and 1900 are not leap years, years 0 and 10000 fall
  // outside 1..9999, and month 13, 31 April and day 0 are out of range. The two passing rows give
  // 2012-02-29 as serial 40968 and 2000-02-29 as 36585.
  const DateCase dates[] = {{2011, 2, 29, "no 123"}, {2012, 2, 29, "yes 40968"}, {1900, 2, 29, "no 123"},
                            {2000, 2, 29, "yes 36585"}, {0, 1, 1, "no 123"}, {2012, 13, 1, "no 123"},
                            {2012, 4, 31, "no 123"}, {2012, 1, 0, "no 123"}, {10000, 1, 1, "no 123"}};
  for (const auto& c : dates) {
    // The fields go in as 32-bit Variants to match the script's Integer parameters. Point settings
    // keep FloatToStr's output free of comma separators.
    auto o = RunLibraryScript(src, "Probe", {Variant(int32_t{c.y}), Variant(int32_t{c.m}), Variant(int32_t{c.d})}, with(pointSettings()));
    // Stops at the first row whose script did not run, and prints all three error texts.
    ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
    // The streamed y-m-d identifies the row that failed.
    EXPECT_EQ(VarToUtf8(o.result), c.expected) << c.y << "-" << c.m << "-" << c.d;
  }
  // Hour 24 is out of range, so T keeps its seed. 'no 7' has no decimal separator, so this call
  // needs no settings hook.
  auto t = RunLibraryScript(src, "ProbeTime", {Variant(int32_t{24}), Variant(int32_t{0}), Variant(int32_t{0}), Variant(int32_t{0})});
  EXPECT_EQ(VarToUtf8(t.result), "no 7");
  // 18:00 is 18/24 = 0.75 of a day. Point settings make it print as '0.75'.
  t = RunLibraryScript(src, "ProbeTime", {Variant(int32_t{18}), Variant(int32_t{0}), Variant(int32_t{0}), Variant(int32_t{0})}, with(pointSettings()));
  EXPECT_EQ(VarToUtf8(t.result), "yes 0.75");
  // Milliseconds must stay below 1000, so this fails even though the hour, minute and second are
  // valid.
  t = RunLibraryScript(src, "ProbeTime", {Variant(int32_t{1}), Variant(int32_t{2}), Variant(int32_t{3}), Variant(int32_t{1000})});
  EXPECT_EQ(VarToUtf8(t.result), "no 7");
  // 29 February 2011 does not exist, so EncodeDate raises. The except block turns the message into
  // the result.
  t = RunLibraryScript(src, "Strict");
  EXPECT_EQ(VarToUtf8(t.result), "caught: Invalid argument to date encode");
}

// ReplaceTime swaps only the fraction and ReplaceDate only the whole-day part. After both, D holds
// 1999-01-02 with the 23:15:01.002 time. Format's unpadded %d prints '5' and '1.2', while
// FormatDateTime pads to '01.002'.
TEST(ScriptDates, ReplaceAndDecode) {
  const char* src = R"(
    function F: string;
    var D: TDateTime; Y, M, Dd, H, N, S, Z: Word;
    begin
      D := EncodeDate(2020, 5, 17) + EncodeTime(8, 30, 0, 0);
      ReplaceTime(D, EncodeTime(23, 15, 1, 2));
      DecodeDate(D, Y, M, Dd);
      DecodeTime(D, H, N, S, Z);
      Result := Format('%d-%d-%d %d:%d:%d.%d', [Y, M, Dd, H, N, S, Z]);
      ReplaceDate(D, EncodeDate(1999, 1, 2));
      Result := Result + ' ' + FormatDateTime('yyyy-mm-dd hh:nn:ss.zzz', D);
    end;
    begin end.)";
  auto o = RunLibraryScript(src, "F");
  ASSERT_TRUE(o.ran) << o.compileError << o.loadError << o.runError;
  EXPECT_EQ(VarToUtf8(o.result), "2020-5-17 23:15:1.2 1999-01-02 23:15:01.002");
}

// The midnight value is really 00:30. It checks that 12-hour patterns print hour 0 as 12 and
// 24-hour patterns print it as 00.
TEST(ScriptDates, FormatDateTimePatterns) {
  // Wednesday 29 February 2012, 13:05:07.089
  const std::string d = "(EncodeDate(2012, 2, 29) + EncodeTime(13, 5, 7, 89))";
  const std::string midnight = "(EncodeDate(2012, 2, 29) + EncodeTime(0, 30, 0, 0))";
  // A format pattern, a script expression for the value, and the text expected.
  struct P {
    std::string fmt, value, expected;
  };
  // Double-quoted text and doubled single quotes (one quote inside the Pascal literal) are copied
  // as they stand. 'z' prints 89 unpadded where 'zzz' gives 089. 'ddddd', 'c', 't' and 'tt' use
  // the settings' short date and time formats. 'c' drops the time when the value has no fraction.
  const P point[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", d, "2012-02-29 13:05:07.089"},
      {"d/m/yy", d, "29/2/12"},
      {"ddd dddd mmm mmmm", d, "Wed Wednesday Feb February"},
      {"h:mm am/pm", d, "1:05 pm"},
      {"hh:nn A/P", d, "01:05 P"},
      {"h AMPM", d, "1 PM"},
      {"h:nn am/pm", midnight, "12:30 am"},
      {"hh:nn", midnight, "00:30"},
      {"\"yyyy\" yyyy ''mm'' z", d, "yyyy 2012 mm 89"},
      {"ddddd", d, "2/29/2012"},
      {"c", d, "2/29/2012 1:05:07 PM"},
      {"c", "EncodeDate(2012, 2, 29)", "2/29/2012"},
      {"t|tt", d, "1:05 PM|1:05:07 PM"},
      {"s ss n nn", d, "7 07 5 05"},
  };
  // Each pattern is spliced unchanged into a single-quoted script literal, so any quote it
  // contains must already be doubled. The streamed pattern names the failing row.
  for (const auto& p : point)
    EXPECT_EQ(Eval("string", "FormatDateTime('" + p.fmt + "', " + p.value + ")", with(pointSettings())), p.expected) << p.fmt;
  // Under comma settings a '/' in a pattern prints the '.' DateSeparator. 'c' combines dd/mm/yyyy
  // with the 24-hour LongTimeFormat.
  const P comma[] = {
      {"dd/mm/yyyy hh:nn", d, "29.02.2012 13:05"},
      {"c", d, "29.02.2012 13:05:07"},
  };
  for (const auto& p : comma)
    EXPECT_EQ(Eval("string", "FormatDateTime('" + p.fmt + "', " + p.value + ")", with(commaSettings())), p.expected) << p.fmt;
  // DateTimeToString writes through its first parameter, so passing Result checks that
  // out-parameter form.
  std::string src = "function F: string; begin DateTimeToString(Result, 'yyyy', " + d + "); end; begin end.";
  EXPECT_EQ(VarToUtf8(RunLibraryScript(src, "F").result), "2012");
}

// Point settings read dates month first and accept 12-hour times. '12:00 AM' is midnight, and text
// around a date-only string is trimmed, giving 00:00. In '23:59:58.5' the digits after the dot are
// read as a whole millisecond count, so 5 ms, not half a second.
TEST(ScriptDates, TextConversionsFollowTheSettings) {
  runTable({
      {"string", "DateToStr(EncodeDate(2012, 2, 29))", "2/29/2012"},
      {"string", "TimeToStr(EncodeTime(13, 5, 7, 0))", "1:05:07 PM"},
      {"string", "DateTimeToStr(StrToDateTime('2/29/2012 1:05:07 PM'))", "2/29/2012 1:05:07 PM"},
      {"string", "FormatDateTime('yyyy-mm-dd', StrToDate('12/31/1999'))", "1999-12-31"},
      {"string", "FormatDateTime('hh:nn:ss', StrToTime('1:02:03 pm'))", "13:02:03"},
      {"string", "FormatDateTime('hh:nn:ss', StrToTime('12:00 AM'))", "00:00:00"},
      {"string", "FormatDateTime('hh:nn:ss.zzz', StrToTime('23:59:58.5'))", "23:59:58.005"},
      {"string", "FormatDateTime('yyyy-mm-dd hh:nn', StrToDateTime('  3/4/2020  '))", "2020-03-04 00:00"},
  }, pointSettings());
  // With comma settings, '1.3.2000' is day 1 of month 3.
  runTable({
      {"string", "DateToStr(EncodeDate(2012, 2, 29))", "29.02.2012"},
      {"string", "FormatDateTime('yyyy-mm-dd', StrToDate('29.02.2012'))", "2012-02-29"},
      {"string", "FormatDateTime('yyyy-mm-dd hh:nn:ss', StrToDateTime('1.3.2000 7:08:09'))", "2000-03-01 07:08:09"},
  }, commaSettings());
  // Text that does not parse raises inside the script, where it can be caught.
  const char* bad[] = {"StrToDate('29.02.2011')", "StrToDate('2/29/2011')", "StrToDate('1/2/3/4')", "StrToDate('')",
                       "StrToTime('25:00')", "StrToTime('1:60')", "StrToTime('13:00 PM')", "StrToDateTime('x')"};
  // An expression that raises comes back from Eval as text starting with 'ERROR: ', and rfind at
  // position 0 tests only that prefix. The rows cover a missing 29 February, too many fields,
  // empty text, hour 25, minute 60 and 13 PM.
  for (const char* b : bad) EXPECT_EQ(Eval("TDateTime", b, with(pointSettings())).rfind("ERROR: ", 0), 0u) << b;
  // '28.02' has no year and still parses. Only the month is compared, so whichever year is filled
  // in does not matter here.
  EXPECT_EQ(Eval("string", "FormatDateTime('mm-dd', StrToDate('28.02'))", with(commaSettings())).substr(0, 2), "02");
  // A two-digit year lands within fifty years of today.
  const std::string y = Eval("string", "FormatDateTime('yyyy', StrToDate('1/2/05'))", with(pointSettings()));
  // The century depends on the current date, so only the length and the last two digits are fixed.
  EXPECT_EQ(y.size(), 4u);
  EXPECT_EQ(y.substr(2), "05");
}

TEST(ScriptFormat, Patterns) {
  // %f defaults to two decimals and rounds halves away from zero: 2.5 gives 3 and 0.25 gives 0.3.
  // An index like '%1:s' moves the argument pointer, so the following plain '%s' reads 'b' again.
  // Each '*' takes the next argument as width or precision: 5, then 1 for 2.25, giving 2.3. The
  // Int64 row is above 2^53 and still prints exactly.
  runTable({
      {"string", "Format('%d|%5d|%-5d|%.4d|%.3d', [42, 42, 42, 42, -7])", "42|   42|42   |0042|-007"},
      {"string", "Format('%x %.4x %x %X', [255, 255, -1, 171])", "FF 00FF FFFFFFFF AB"},
      {"string", "Format('%u %u', [-1, 7])", "4294967295 7"},
      {"string", "Format('%s|%.2s|%5s|%-5s|', ['abc', 'abc', 'abc', 'abc'])", "abc|ab|  abc|abc  |"},
      {"string", "Format('%f %.3f %.0f %.1f %.1f', [1.5, 2.0, 2.5, 0.25, -0.04])", "1.50 2.000 3 0.3 0.0"},
      {"string", "Format('%e', [1234.5])", "1.23450000000000E+003"},
      {"string", "Format('%.3e', [-0.000123])", "-1.23E-004"},
      {"string", "Format('%g %g %.3g', [1234.5, 0.5, 3.14159])", "1234.5 0.5 3.14"},
      {"string", "Format('%n', [1234567.891])", "1,234,567.89"},
      {"string", "Format('%m|%m', [1234.5, -2.0])", "$1,234.50|-$2.00"},
      {"string", "Format('100%% %s', ['sure'])", "100% sure"},
      {"string", "Format('%1:s %0:s %s', ['a', 'b'])", "b a b"},
      {"string", "Format('%*d|%.*f', [5, 42, 1, 2.25])", "   42|2.3"},
      {"string", "Format('%p', [255])", "000000FF"},
      {"string", "Format('%s%s', ['x', #65])", "xA"},
      {"string", "Format('%d', [Int64(9007199254740993)])", "9007199254740993"},
      {"string", "Format('no args', [])", "no args"},
  }, pointSettings());
  // The same specifiers take the DecimalSeparator, ThousandSeparator and currency layout from the
  // comma settings.
  runTable({
      {"string", "Format('%.2f|%n|%m', [1.5, 1234.5, -3.0])", "1,50|1.234,50|-3,00 EUR"},
      {"string", "Format('%g', [0.25])", "0,25"},
  }, commaSettings());
  // The rows cover an argument of the wrong type for its specifier, too few arguments, an unknown
  // letter, a lone '%', and a width with no letter after it.
  const char* bad[] = {"Format('%d', ['x'])", "Format('%d', [1.5])", "Format('%f', [1])", "Format('%s', [1])",
                       "Format('%d %d', [1])", "Format('%q', [1])", "Format('%', [1])", "Format('%5', [1])"};
  for (const char* b : bad) {
    const std::string r = Eval("string", b, with(pointSettings()));
    // The returned text is streamed so the actual message shows when a row does not raise.
    EXPECT_EQ(r.rfind("ERROR: ", 0), 0u) << b << " gave " << r;
  }
  // Checks that a Format error is an ordinary script exception that try/except can catch.
  const char* src = R"(
    function F: string;
    begin
      try
        Result := Format('%d', ['text']);
      except
        Result := 'caught: ' + ExceptionParam;
      end;
    end;
    begin end.)";
  // The message quotes the offending specifier as it appears in the pattern.
  EXPECT_EQ(VarToUtf8(RunLibraryScript(src, "F").result), "caught: Format '%d' invalid or incompatible with argument");
}

// FloatToStr prints the shortest form: 0.1 + 0.2 gives 0.3. It switches to an exponent at 1E15,
// which has 16 integer digits, while the 15-digit 123456789012345 stays plain. 0.0001 stays plain
// but 0.00001 becomes 1E-5. StrToFloat trims spaces and accepts an exponent. StrToCurr keeps four
// decimals, so 2.123456 becomes 2.1235.
TEST(ScriptNumbers, FloatTextFollowsTheLocale) {
  runTable({
      {"string", "FloatToStr(2.5)", "2.5"},
      {"string", "FloatToStr(StrToFloat('2.5') * 2)", "5"},
      {"string", "FloatToStr(StrToFloat(' -1.25E3 '))", "-1250"},
      {"string", "FloatToStr(0.1 + 0.2)", "0.3"},
      {"string", "FloatToStr(1E20)", "1E20"},
      {"string", "FloatToStr(1E15)", "1E15"},
      {"string", "FloatToStr(123456789012345)", "123456789012345"},
      {"string", "FloatToStr(1.5E-10)", "1.5E-10"},
      {"string", "FloatToStr(0.0001)", "0.0001"},
      {"string", "FloatToStr(0.00001)", "1E-5"},
      {"string", "FloatToStr(-0.5)", "-0.5"},
      {"string", "FloatToStr(0)", "0"},
      {"string", "CurrToStr(1.5)", "1.5"},
      {"string", "CurrToStr(StrToCurr('2.123456'))", "2.1235"},
      {"string", "CurrToStr(-3)", "-3"},
  }, pointSettings());
  // The comma locale swaps the separator in both directions, including inside exponent output.
  runTable({
      {"string", "FloatToStr(2.5)", "2,5"},
      {"string", "FloatToStr(StrToFloat('2,5'))", "2,5"},
      {"string", "FloatToStr(1.5E-10)", "1,5E-10"},
      {"string", "CurrToStr(StrToCurr('1,25'))", "1,25"},
  }, commaSettings());
  // Each locale refuses the other's separator, and neither takes a thousands separator.
  EXPECT_EQ(Eval("Extended", "StrToFloat('1.5')", with(commaSettings())), "ERROR: '1.5' is not a valid floating point value");
  EXPECT_EQ(Eval("Extended", "StrToFloat('2,5')", with(pointSettings())), "ERROR: '2,5' is not a valid floating point value");
  // Rejected here: empty text, any thousands separator, an exponent without digits, a lone dot,
  // hex, a value past the Extended range, 'nan', and non-numeric currency text.
  const char* bad[] = {"StrToFloat('')", "StrToFloat('1,000.5')", "StrToFloat('1e')", "StrToFloat('.')",
                       "StrToFloat('0x10')", "StrToFloat('1E999')", "StrToFloat('nan')", "StrToCurr('abc')"};
  for (const char* b : bad) EXPECT_EQ(Eval("Extended", b, with(pointSettings())).rfind("ERROR: ", 0), 0u) << b;
}

// StrToInt trims a leading space, reads '$' as hex and accepts the Int32 minimum. 2147483648 is
// one past the Int32 maximum, so StrToIntDef returns its default 7. IntToHex's width is a minimum:
// -1 still prints eight digits.
TEST(ScriptNumbers, IntegerText) {
  runTable({
      {"Integer", "StrToInt(' 12')", "12"},
      {"Integer", "StrToInt('-2147483648')", "-2147483648"},
      {"Integer", "StrToInt('$FF')", "255"},
      {"Integer", "StrToIntDef('x', 7)", "7"},
      {"Integer", "StrToIntDef('2147483648', 7)", "7"},
      {"Int64", "StrToInt64('9223372036854775807')", "9223372036854775807"},
      {"Int64", "StrToInt64Def('', -1)", "-1"},
      {"string", "IntToHex(255, 4) + ' ' + IntToHex(-1, 2)", "00FF FFFFFFFF"},
  }, pointSettings());
  // The library's StrToInt raises where the engine's own would give -1.
  const char* bad[] = {"StrToInt('x')", "StrToInt('12a')", "StrToInt('2147483648')", "StrToInt('')", "StrToInt64('1.5')"};
  // These rows test parsing only, so Eval runs without a settings hook.
  for (const char* b : bad) EXPECT_EQ(Eval("Int64", b).rfind("ERROR: ", 0), 0u) << b;
  // A failing TryStrToInt leaves V at its seed 99. StrToInt on the same text then raises. So '4x'
  // gives 'no 99 raised', while '41' gets no suffix.
  const char* src = R"(
    function F(const S: string): string;
    var V: Integer;
    begin
      V := 99;
      if TryStrToInt(S, V) then Result := 'ok ' + IntToStr(V) else Result := 'no ' + IntToStr(V);
      try
        V := StrToInt(S);
      except
        Result := Result + ' raised';
      end;
    end;
    begin end.)";
  EXPECT_EQ(VarToUtf8(RunLibraryScript(src, "F", {Variant(u"41")}).result), "ok 41");
  EXPECT_EQ(VarToUtf8(RunLibraryScript(src, "F", {Variant(u"4x")}).result), "no 99 raised");
}

}  // namespace
}  // namespace reelwink::test
