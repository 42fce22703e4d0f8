#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/StringUtils.h"
#include "platform/rtl/Streams.h"

using namespace reelwink;
using namespace std::string_literals;

namespace {

// The decimal code form written out independently of the code under test.
std::string CodeForm(std::string_view bytes)
{
    std::string out;
    for (unsigned char b : bytes)
        out += "~" + std::to_string(b) + "~";
    return out;
}

// SpecialCharactersReplace done literally: 256 replace-all passes from 255 down to 0.
std::string LiteralSpecialCharactersReplace(std::string s)
{
    for (int n = 255; n >= 0; --n)
    {
        const std::string needle = "~" + std::to_string(n) + "~";
        std::string out;
        std::size_t from = 0;
        for (std::size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, from))
        {
            out += s.substr(from, p - from);
            out += char(n);
            from = p + needle.size();
        }
        s = out + s.substr(from);
    }
    return s;
}

}  // namespace

// ---- Pattern extraction -------------------------------------------------------------------

TEST(ParseFromString, ExtractionTable)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"id=%PARAM%&", "x=1&id=42&y=2", true, "42"},
        {"id=%PARAM%&", "X=1&ID=42&y=2", true, "42"},       // prefix found in any case
        {"<I>%PARAM%</I>", "<i>MiXed</i>", true, "MiXed"},  // value keeps the text's case
        {"%PARAM%", "Whole Text", true, "Whole Text"},
        {"%param%", "Whole Text", true, "Whole Text"},  // placeholder found in any case
        {"%PARAM%.", "a.b.c", true, "a"},                // empty prefix: from the start
        {"<b>%PARAM%", "x<b>tail", true, "tail"},        // empty suffix: to the end
        {"<i>%PARAM%</i>", "</i>...<i>abc", true, "abc"},  // suffix only before the prefix
        {"<i>%PARAM%</i>", "<i>abc", false, ""},           // suffix nowhere
        {"<i>%PARAM%</i>", "abc</i>", false, ""},          // prefix nowhere
        {"[%PARAM%]", "[]", true, ""},
        {"a%PARAM%b%PARAM%c", "xa1b%param%cz", true, "1"},  // a second placeholder is text
        {"no placeholder", "no placeholder", false, ""},
        {"%PARAM", "%PARAM", false, ""},
        {"x%PARAM%", "", false, ""},
        {"%PARAM%", "", true, ""},
    };
    for (const Case& c : cases)
    {
        std::string value = "untouched";
        EXPECT_EQ(ParseFromString(c.pattern, c.text, value), c.found)
            << c.pattern << " on " << c.text;
        EXPECT_EQ(value, c.found ? c.value : "untouched") << c.pattern << " on " << c.text;
    }
}

TEST(ParseFromStrings, FirstMatchingLineAndTheDifferencesToTheSingleText)
{
    const std::vector<std::string> lines = {"a=1", "b=2", "b=3"};
    struct Case
    {
        const char* pattern;
        std::vector<std::string> lines;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"b=%PARAM%", lines, true, "2"},
        {"B=%PARAM%;", {"x", "a=1;b=Two;"}, true, "Two"},
        // A line whose suffix is missing is passed over.
        {"<i>%PARAM%</i>", {"<i>abc", "z</i><i>def</i>"}, true, "def"},
        {"<i>%PARAM%</i>", {"x</i><i>tail"}, true, "tail"},
        // Unlike the single-text form, an empty prefix never matches.
        {"%PARAM%", lines, false, ""},
        {"%PARAM%.", {"a.b.c"}, false, ""},
        {"c=%PARAM%", lines, false, ""},
        {"b=%PARAM%", {}, false, ""},
        {"no placeholder", lines, false, ""},
    };
    for (const Case& c : cases)
    {
        std::string value = "untouched";
        EXPECT_EQ(ParseFromStrings(c.pattern, c.lines, value), c.found) << c.pattern;
        EXPECT_EQ(value, c.found ? c.value : "untouched") << c.pattern;
    }

    std::string value = "untouched";
    EXPECT_FALSE(ParseFromStrings("b=%PARAM%", nullptr, value));
    EXPECT_FALSE(ParseFromStrings("no placeholder", nullptr, value));
    EXPECT_EQ(value, "untouched");
}

TEST(Split, PiecesTable)
{
    struct Case
    {
        const char* delimiter;
        const char* text;
        TStringArray pieces;
    };
    const Case cases[] = {
        {",", "a,,b,", {"a", "", "b", ""}},
        {",", "", {""}},
        {"", "abc", {"abc"}},
        {";", "abc", {"abc"}},
        {"::", "a::b:c", {"a", "b:c"}},
        {"x", "aXb", {"aXb"}},  // exact case
        {",", ",", {"", ""}},
    };
    for (const Case& c : cases)
    {
        TStringArray pieces = {"stale"};
        Split(c.delimiter, c.text, pieces);
        EXPECT_EQ(pieces, c.pieces) << '"' << c.text << "\" at \"" << c.delimiter << '"';
    }
}

// ---- Decimal code form --------------------------------------------------------------------

TEST(DecimalCodeForm, StrToASCIIKeepsTheFirstPlaceholderOnly)
{
    EXPECT_EQ(StrToASCII("a%PARAM%b"), "~97~%PARAM%~98~");
    EXPECT_EQ(StrToASCII("A\n\r"), "~65~~10~~13~");
    EXPECT_EQ(StrToASCII(""), "");
    EXPECT_EQ(StrToASCII("%PARAM%%PARAM%"), "%PARAM%" + CodeForm("%PARAM%"));
    EXPECT_EQ(StrToASCII("%param%"), CodeForm("%param%"));  // exact case only
    EXPECT_EQ(StrToASCII("\0\xff"s), "~0~~255~");
}

TEST(DecimalCodeForm, SpecialCharactersReplaceTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"~72~~105~", "Hi"},
        {"~256~", "~256~"},  // out of range
        {"~065~", "~065~"},  // leading zero
        {"~1~2~", "~1\x02"},  // ~2~ goes before ~1~ is looked for
        {"~126~65~", "A"},    // the "~" put in forms ~65~
        {"~1~50~~", "\x0c"},  // the "2" put in forms ~12~
        {"~~50~00~", "~200~"},  // a group formed above the current code stays
        {"~0~", "\0"s},
        {"~233~", "\xe9"},            // a byte, not a character
        {"~195~~169~", "\xc3\xa9"},  // UTF-8 bytes come back as text
        {"~9~~49~~50~~9~", "~9\x0c" "9~"},  // the lossy case the strict decoder avoids
        {"plain ~ text~", "plain ~ text~"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SpecialCharactersReplace(in), out) << in;
}

// The shortcut that skips absent codes must behave as 256 literal passes, including chains.
TEST(DecimalCodeForm, SpecialCharactersReplaceMatchesLiteralPasses)
{
    std::mt19937 random(12345);
    const std::string alphabet = "~~~0112255669x";
    for (int i = 0; i < 20000; ++i)
    {
        std::string s(random() % 14, ' ');
        for (char& c : s)
            c = alphabet[random() % alphabet.size()];
        ASSERT_EQ(SpecialCharactersReplace(s), LiteralSpecialCharactersReplace(s)) << s;
    }
}

TEST(DecimalCodeForm, StrictDecoderTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"~9~~49~~50~~9~", "\t12\t"},
        {"~126~~54~~53~~126~", "~65~"},  // decoded bytes never form new groups
        {"~1~2~", "\x01" "2~"},
        {"~256~", "~256~"},
        {"~065~", "~065~"},
        {"~1234~", "~1234~"},
        {"~~65~~", "~A~"},
        {"~97~%PARAM%~98~", "a%PARAM%b"},
        {"~0~", "\0"s},
        {"~", "~"},
        {"~12", "~12"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DecodeDecimalForm(in), out) << in;
}

// Every byte sequence of length 0 to 3 over an alphabet with the troublesome characters
// survives encoding and strict decoding, also when it is cut out of a page the way the
// resolver does it: page and pattern in code form, extraction, decoding.
TEST(DecimalCodeForm, StrictRoundTripOfShortSequences)
{
    const std::string alphabet = "\t\n0125~A\xff";
    std::vector<std::string> sequences = {""};
    for (std::size_t length = 1, first = 0; length <= 3; ++length)
    {
        const std::size_t end = sequences.size();
        for (std::size_t i = first; i < end; ++i)
            for (char c : alphabet)
                sequences.push_back(sequences[i] + c);
        first = end;
    }
    ASSERT_EQ(sequences.size(), 1u + 9u + 81u + 729u);

    const std::string pattern = StrToASCII("<%PARAM%>");
    int lossy = 0;
    for (const std::string& s : sequences)
    {
        const std::string code = StrToASCII(s);
        ASSERT_EQ(code, CodeForm(s));
        ASSERT_EQ(DecodeDecimalForm(code), s) << CodeForm(s);

        const TStringArray page = FromBytesToTStringsInDecimal("x<" + s + ">y");
        std::string value;
        ASSERT_TRUE(ParseFromStrings(pattern, page, value)) << CodeForm(s);
        ASSERT_EQ(DecodeDecimalForm(value), s) << CodeForm(s);
        lossy += SpecialCharactersReplace(value) != s;
    }
    // SpecialCharactersReplace, which site scripts call, reads some of them back wrongly (what one
    // replacement makes takes part in the later ones): the page scan decodes with
    // DecodeDecimalForm, its strict inverse, for that reason.
    EXPECT_GT(lossy, 0);
}

TEST(DecimalCodeForm, StreamIsReadWholeAcrossBlockBoundaries)
{
    std::mt19937 random(7);
    for (std::size_t size : {0u, 1u, 2047u, 2048u, 2049u, 4096u, 5000u})
    {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = char(random());
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), std::int64_t(size));
        stream.SetPosition(std::int64_t(size / 2));  // read from the start whatever the position

        const std::unique_ptr<TStringArray> lines = FromTMemoryStreamToTStringsInDecimal(&stream);
        ASSERT_NE(lines, nullptr);
        if (size == 0)
            EXPECT_TRUE(lines->empty());
        else
        {
            ASSERT_EQ(lines->size(), 1u) << size;
            EXPECT_EQ(lines->front(), CodeForm(bytes)) << size;
        }
        EXPECT_EQ(stream.Position(), std::int64_t(size));
        EXPECT_EQ(FromBytesToTStringsInDecimal(bytes), *lines) << size;
    }
    EXPECT_EQ(FromTMemoryStreamToTStringsInDecimal(nullptr), nullptr);
}

// ---- Time texts ---------------------------------------------------------------------------

TEST(TimeTexts, SecondsAndMilliseconds)
{
    const std::pair<std::int32_t, const char*> seconds[] = {
        {0, "0:00"}, {9, "0:09"}, {59, "0:59"}, {65, "1:05"}, {600, "10:00"}, {3725, "62:05"},
        {INT_MAX, "35791394:07"},
    };
    for (const auto& [in, out] : seconds)
        EXPECT_EQ(SecondsToTimeStr(in), out) << in;

    const std::pair<std::int64_t, const char*> milliseconds[] = {
        {0, "00:00:00"},         {999, "00:00:00"},         {59999, "00:00:59"},
        {3725000, "01:02:05"},   {86399999, "23:59:59"},    {360000000, "100:00:00"},
        {2147483647000, "596523:14:07"},
    };
    for (const auto& [in, out] : milliseconds)
        EXPECT_EQ(MillisecondsToTimeStr(in), out) << in;

    // Beyond 2^31 seconds the count wraps as a 32-bit number; no overflow on the way.
    EXPECT_EQ(MillisecondsToTimeStr(2147483648000), MillisecondsToTimeStr(-2147483648000));
    EXPECT_FALSE(MillisecondsToTimeStr(INT64_MAX).empty());
    EXPECT_FALSE(MillisecondsToTimeStr(INT64_MIN).empty());
}

// ---- Number converters at their extremes ----------------------------------------------------

TEST(NumberTexts, HexToInt)
{
    const std::pair<const char*, std::int32_t> cases[] = {
        {"ff", 255},          {"FF", 255},           {"0", 0},
        {"7FFFFFFF", INT_MAX}, {"80000000", INT_MIN}, {"FFFFFFFF", -1},
        {"00000001", 1},      {"100000000", 0},      {"000000001", 0},  // more than 8 digits
        {"", 0},              {"zz", 0},             {"0x1F", 0},
        {"$1F", 0},           {"-1", 0},             {" 1", 0},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(HexToInt(in), out) << '"' << in << '"';
}

TEST(NumberTexts, BinToInt)
{
    const std::pair<std::string, std::int32_t> cases[] = {
        {"101", 5},
        {"1x1", 5},
        {"", 0},
        {"0000", 0},
        {std::string(31, '1'), INT_MAX},
        {"1" + std::string(31, '0'), INT_MIN},
        {std::string(32, '1'), -1},
        {std::string(40, '1'), -1},                  // only the last 32 positions count
        {"1" + std::string(39, '0'), 0},
        {std::string(8, '1') + std::string(32, '0'), 0},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(BinToInt(in), out) << in;
}

TEST(NumberTexts, IntToHexAndIntToBin)
{
    struct Case
    {
        std::int32_t value;
        std::int32_t digits;
        const char* text;
    };
    const Case hex[] = {
        {255, 4, "00FF"},        {255, 1, "FF"},         {0, 0, "0"},
        {0, -5, "0"},            {-1, 1, "FFFFFFFF"},    {INT_MIN, 0, "80000000"},
        {INT_MAX, 10, "007FFFFFFF"}, {1, INT_MIN, "1"},  {0xABCDEF, 2, "ABCDEF"},
    };
    for (const Case& c : hex)
        EXPECT_EQ(IntToHex(c.value, c.digits), c.text) << c.value << ", " << c.digits;

    const Case bin[] = {
        {5, 8, "00000101"},   {-3, 4, "0000"},      {255, 4, "1111"},  // lowest bits kept
        {6, 0, ""},           {6, INT_MIN, ""},     {INT_MIN, 8, "00000000"},
        {1, 1, "1"},
    };
    for (const Case& c : bin)
        EXPECT_EQ(IntToBin(c.value, c.digits), c.text) << c.value << ", " << c.digits;
    EXPECT_EQ(IntToBin(INT_MAX, 31), std::string(31, '1'));
    EXPECT_EQ(IntToBin(INT_MAX, 40), std::string(9, '0') + std::string(31, '1'));

    // Converting back gives the value again for every bit pattern.
    for (std::int32_t v : {0, 1, 255, 65536, INT_MAX, INT_MIN, -1, -123456})
    {
        EXPECT_EQ(HexToInt(IntToHex(v, 8)), v);
        if (v > 0)
        {
            EXPECT_EQ(BinToInt(IntToBin(v, 32)), v);
        }
    }
}

// ---- URL decoding -------------------------------------------------------------------------

TEST(URLDecode, BytesTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a+b", "a b"},
        {"%41%4a%4A", "AJJ"},
        {"100%%", "100%"},
        {"%%41", "%41"},
        {"%E9", "\xe9"},
        {"a%00b", "a\0b"s},
        {"ab\0cd"s, "ab"},  // decoding stops at a zero byte
        {"%2B+", "+ "},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(urldecode(in), out) << in;
}

TEST(URLDecode, MalformedEscapesRaise)
{
    for (const std::string& bad : {"%"s, "%4"s, "a%"s, "%4g"s, "%g4"s, "%%%"s, "%+1"s, "%4\0001"s})
        EXPECT_THROW(urldecode(bad), EURLDecodeError) << bad;
    try
    {
        urldecode("ab%4g");
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.Message(), "urldecode: malformed escape at position 3");
    }
}

TEST(URLDecode, TextFormAlwaysGivesValidUTF8)
{
    EXPECT_EQ(urldecodeText("caf%C3%A9"), "caf\xc3\xa9");
    EXPECT_EQ(urldecodeText("caf%E9"), "caf\xc3\xa9");  // a lone byte is read as Latin-1
    EXPECT_EQ(urldecodeText("%E2%82%AC+%FF"), "\xe2\x82\xac \xc3\xbf");
    EXPECT_EQ(urldecodeText("%C3"), "\xc3\x83");
    EXPECT_THROW(urldecodeText("%zz"), EURLDecodeError);
}

// ---- Characters, prefixes and small helpers -------------------------------------------------

TEST(CharacterTests, NumericAlphabeticAndInvalidCharacters)
{
    for (char16_t c = 0; c < 0x300; ++c)
    {
        EXPECT_EQ(IsNumeric(c), c >= u'0' && c <= u'9') << int(c);
        EXPECT_EQ(IsAlphaBettic(c), (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
            << int(c);
    }

    struct Case
    {
        std::string text, invalid;
        bool valid;
    };
    const Case cases[] = {
        {"abc", "xyz", true},
        {"abc", "zc", false},
        {"abc", "", true},
        {"", "a", true},
        {"a/b", "\\/:*?\"<>|", false},
        {"\xc3\xa0", "\xc3\xa9", true},    // a and e with accents share their first byte
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9", false},
        {"\xc3\xa9", "\xc3", true},        // a stray byte is a character of its own
        {"a\xe9", "\xe9", false},
        {"ABC", "b", true},                // exact case
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidateStringForInvalidChars(c.text, c.invalid), c.valid)
            << c.text << " / " << c.invalid;
}

TEST(SmallHelpers, PrefixesAmpersandsPairsAndVariants)
{
    EXPECT_TRUE(StrStartsWith("HTTP://x", {"http://"}));
    EXPECT_TRUE(StrStartsWith("mmsh://x", {"mms://", "MMSH://"}));
    EXPECT_FALSE(StrStartsWith("x", {""}));
    EXPECT_TRUE(StrStartsWith("x", {"", "X"}));
    EXPECT_FALSE(StrStartsWith("ht", {"http"}));
    EXPECT_FALSE(StrStartsWith(" http://", {"http://"}));

    EXPECT_EQ(RemoveAmpersand("&&File &Open&"), "File Open");

    const auto pair = StrWVal("English", "en");
    EXPECT_EQ(pair->DisplayName(), "English");
    EXPECT_EQ(pair->Value(), "en");

    EXPECT_EQ(MD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(LowerCaseASCII("AbC\xc3\x89Z"), "abc\xc3\x89z");
    EXPECT_EQ(UpperCaseASCII("aBc\xc3\xa9z"), "ABC\xc3\xa9Z");

    EXPECT_EQ(IfThen(true, Variant(1), Variant::FromUtf8("no")), Variant(1));
    EXPECT_EQ(IfThen(false, Variant(1), Variant::FromUtf8("no")), Variant::FromUtf8("no"));
    EXPECT_EQ(IsNull(Variant::Null(), Variant(2)), Variant(2));
    EXPECT_EQ(IsNull(Variant(0), Variant(2)), Variant(0));
    EXPECT_TRUE(IsNull(Variant(), Variant(2)).isEmpty());  // unassigned is not null
}
