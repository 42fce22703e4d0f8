/*
 * Text helpers for scripts and the program: ASCII case folding, value extraction around a
 * placeholder, URL decoding, number and text conversions, and a decimal code form in which each
 * byte becomes a group "~N~". The code form is written from the constexpr table kCodes and read
 * back through ReadCodeGroup, in both DecodeDecimalForm and SpecialCharactersReplace. Extraction
 * splits a pattern at its placeholder, folds pattern and text to lower-case ASCII, and cuts the
 * value from the unfolded text at the same offsets. UTF-8 is walked by NextChar, which reports
 * bytes that start no valid sequence as values above U+10FFFF.
 */
#include "foundation/StringUtils.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>

#include "foundation/MD5.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/WideString.h"
#include "platform/rtl/TextSearch.h"

namespace reelwink {

namespace {

constexpr char ToLowerASCII(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

constexpr char ToUpperASCII(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns -1 for anything that is not a hexadecimal digit, which callers treat as rejection.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Finds needle in haystack from pos; an empty needle is never found.
std::size_t FindNonEmpty(std::string_view haystack, std::string_view needle, std::size_t pos = 0)
{
    if (needle.empty())
        return std::string_view::npos;
    return FindText(haystack, needle, pos);
}

// ---- Decimal code form --------------------------------------------------------------------

struct TCode
{
    char text[6];  // "~255~" at most
    std::uint8_t length;
};

// Byte 7 gives "~7~" (length 3), 65 gives "~65~" (4) and 255 gives "~255~" (5); text carries no
// terminator, so length is its only bound.
constexpr std::array<TCode, 256> MakeCodeTable()
{
    std::array<TCode, 256> table{};
    for (int b = 0; b < 256; ++b)
    {
        TCode& code = table[b];
        std::uint8_t n = 0;
        code.text[n++] = '~';
        if (b >= 100)
            code.text[n++] = char('0' + b / 100);
        if (b >= 10)
            code.text[n++] = char('0' + b / 10 % 10);
        code.text[n++] = char('0' + b % 10);
        code.text[n++] = '~';
        code.length = n;
    }
    return table;
}

constexpr std::array<TCode, 256> kCodes = MakeCodeTable();

// Output grows by three to five bytes per input byte.
void AppendCodeForm(std::string& out, std::string_view bytes)
{
    for (unsigned char b : bytes)
        out.append(kCodes[b].text, kCodes[b].length);
}

// Reads a well-formed group "~N~" (N = 0..255 without leading zeros) at s[pos], which must
// be "~". Returns the group's length, or 0 when none starts there.
std::size_t ReadCodeGroup(std::string_view s, std::size_t pos, unsigned& value)
{
    std::size_t i = pos + 1;
    // Digits are read only up to pos+4, then v over 255 or a leading zero rejects: "~65~" gives 65
    // with length 4, while "~065~", "~256~" and "~65" give 0.
    const std::size_t end = std::min(s.size(), pos + 5);
    if (i >= end || !IsDigit(s[i]))
        return 0;
    unsigned v = 0;
    const std::size_t first = i;
    while (i < end && IsDigit(s[i]))
        v = v * 10 + unsigned(s[i++] - '0');
    const std::size_t digits = i - first;
    if (i >= s.size() || s[i] != '~' || v > 255 || (digits > 1 && s[first] == '0'))
        return 0;
    value = v;
    return i + 1 - pos;
}

// Marks every code N whose group "~N~" occurs in s (groups may overlap: "~1~2~").
std::bitset<256> CodesPresent(std::string_view s)
{
    std::bitset<256> present;
    // Searching again from pos+1, not past the group, lets a closing "~" also open the next group.
    for (std::size_t pos = s.find('~'); pos != std::string_view::npos; pos = s.find('~', pos + 1))
    {
        unsigned value;
        if (ReadCodeGroup(s, pos, value) != 0)
            present.set(value);
    }
    return present;
}

// Replaces every occurrence of needle in one left-to-right pass; replaced text is not
// searched again within the pass.
bool ReplaceAll(std::string& s, std::string_view needle, char replacement)
{
    // An untouched string is not rebuilt; the result tells the caller whether anything changed.
    std::size_t pos = s.find(needle);
    if (pos == std::string::npos)
        return false;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (; pos != std::string::npos; pos = s.find(needle, from))
    {
        out.append(s, from, pos - from);
        out += replacement;
        from = pos + needle.size();
    }
    out.append(s, from, std::string::npos);
    s = std::move(out);
    return true;
}

// ---- UTF-8 characters ---------------------------------------------------------------------

// One character of UTF-8 text: a code point, or 0x110000 + byte for a byte that starts no
// valid sequence. Returns the number of bytes it takes.
std::size_t NextChar(std::string_view s, std::size_t pos, char32_t& ch)
{
    // pos must lie inside s. Overlong forms, surrogates, values above U+10FFFF, truncated
    // sequences and stray continuation bytes all take length 1: C3 A9 is U+00E9 of length 2, while
    // C0 80 gives 0x1100C0 of length 1.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned lead = byte(pos);
    ch = char32_t(0x110000 + lead);
    std::size_t length;
    char32_t cp;
    char32_t min;
    if (lead < 0x80)
    {
        ch = lead;
        return 1;
    }
    else if ((lead & 0xE0) == 0xC0)
        length = 2, cp = lead & 0x1F, min = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, cp = lead & 0x0F, min = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, cp = lead & 0x07, min = 0x10000;
    else
        return 1;
    if (pos + length > s.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i)
    {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 1;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 1;
    ch = cp;
    return length;
}

// Encodes cp in one to four bytes; the one call in this file passes 0x80 to 0xFF, which take two.
void AppendUTF8(std::string& out, char32_t cp)
{
    if (cp < 0x80)
        out += char(cp);
    else if (cp < 0x800)
    {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    else
    {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// ---- Pattern extraction -------------------------------------------------------------------

struct TPattern
{
    std::string prefix;  // folded
    std::string suffix;  // folded
};

// Splits a pattern at its first placeholder (found without regard to case); false when it
// has none.
bool SplitPattern(std::string_view aPattern, TPattern& pattern)
{
    // Folding keeps byte offsets: "Size: %PARAM% MB" gives prefix "size: " and suffix " mb".
    const std::string folded = LowerCaseASCII(aPattern);
    const std::size_t p = folded.find("%param%");
    if (p == std::string::npos)
        return false;
    pattern.prefix = folded.substr(0, p);
    pattern.suffix = folded.substr(p + ParamPlaceholder.size());
    return true;
}

// Extraction from one text; an empty prefix matches only when allowed.
bool ExtractValue(const TPattern& pattern, std::string_view text, bool emptyPrefixMatches,
                  std::string& aValue)
{
    // Offsets found in the folded text are used on the unfolded one, which holds because ASCII
    // folding never changes length; the value keeps its original case.
    const std::string folded = LowerCaseASCII(text);
    std::size_t start = 0;
    if (pattern.prefix.empty())
    {
        if (!emptyPrefixMatches)
            return false;
    }
    else
    {
        // With text "Size: 12 MB" the prefix ends at 6 and the suffix starts at 8, giving "12".
        const std::size_t pp = FindText(folded, pattern.prefix);
        if (pp == std::string::npos)
            return false;
        start = pp + pattern.prefix.size();
    }
    std::size_t end = text.size();
    if (!pattern.suffix.empty())
    {
        const std::size_t ps2 = FindText(folded, pattern.suffix, start);
        if (ps2 != std::string::npos)
            end = ps2;
        // Otherwise the suffix must still occur somewhere, if only before the prefix; the
        // value then runs to the end.
        else if (FindText(folded, pattern.suffix) == std::string::npos)
            return false;
    }
    // aValue is written only here, so every false return leaves it unchanged.
    aValue = std::string(text.substr(start, end - start));
    return true;
}

}  // namespace

// ---- Script helpers -----------------------------------------------------------------------

Variant IfThen(bool aBool, const Variant& Yes, const Variant& No)
{
    // Both arguments are evaluated before the choice, as with any function call.
    return aBool ? Yes : No;
}

Variant IsNull(const Variant& Val1, const Variant& Val2)
{
    return Val1.isNull() ? Val2 : Val1;
}

bool ParseFromString(std::string_view aPattern, std::string_view aString, std::string& aValue)
{
    // A pattern that is only the placeholder takes the whole string, unfolded.
    if (aPattern == ParamPlaceholder)
    {
        aValue = std::string(aString);
        return true;
    }
    TPattern pattern;
    if (!SplitPattern(aPattern, pattern))
        return false;
    // A single string may use an empty prefix; the value then starts at offset 0.
    return ExtractValue(pattern, aString, true, aValue);
}

namespace
{

template <typename Lines>
bool ParseFromLines(std::string_view aPattern, const Lines& aLines, std::string& aValue)
{
    TPattern pattern;
    // Across lines an empty prefix would match the first line outright, so such patterns are
    // refused.
    if (!SplitPattern(aPattern, pattern) || pattern.prefix.empty())
        return false;
    TStopCheck check(64);
    for (std::string_view line : aLines)
    {
        check.Step();
        // The first matching line wins; later lines are not examined.
        if (ExtractValue(pattern, line, false, aValue))
            return true;
    }
    return false;
}

}  // namespace

bool ParseFromStrings(std::string_view aPattern, const std::vector<std::string>* aStrings,
                      std::string& aValue)
{
    // A null list gives false and leaves aValue unchanged.
    return aStrings != nullptr && ParseFromLines(aPattern, *aStrings, aValue);
}

bool ParseFromStrings(std::string_view aPattern, std::span<const std::string_view> aLines, std::string& aValue)
{
    return ParseFromLines(aPattern, aLines, aValue);
}

bool ParseFromStrings(std::string_view aPattern, const std::vector<std::string>& aStrings,
                      std::string& aValue)
{
    return ParseFromStrings(aPattern, &aStrings, aValue);
}

bool ValidateStringForInvalidChars(std::string_view Str, std::string_view InvalidChars)
{
    std::vector<char32_t> invalid;
    char32_t ch;
    // Comparison is by whole characters, so a multi-byte character in InvalidChars never matches
    // part of another; invalid bytes compare by their own byte value on both sides.
    for (std::size_t pos = 0; pos < InvalidChars.size();)
    {
        pos += NextChar(InvalidChars, pos, ch);
        invalid.push_back(ch);
    }
    // An empty InvalidChars accepts every string.
    if (invalid.empty())
        return true;
    for (std::size_t pos = 0; pos < Str.size();)
    {
        pos += NextChar(Str, pos, ch);
        if (std::find(invalid.begin(), invalid.end(), ch) != invalid.end())
            return false;
    }
    return true;
}

std::string SecondsToTimeStr(std::int32_t Sec)
{
    // 125 gives "2:05"; minutes are not split into hours, so 3725 gives "62:05".
    const std::int32_t seconds = Sec % 60;
    std::string text = std::to_string(Sec / 60) + ":";
    if (seconds < 10)
        text += '0';
    return text + std::to_string(seconds);
}

void Split(std::string_view Delimiter, std::string_view S, TStringArray& StrArr)
{
    StrArr.clear();
    TStopCheck check;
    // An empty delimiter never matches, so all of S becomes the one element.
    for (std::size_t p = FindNonEmpty(S, Delimiter); p != std::string_view::npos;
         p = FindNonEmpty(S, Delimiter))
    {
        check.Step();
        StrArr.emplace_back(S.substr(0, p));
        S.remove_prefix(p + Delimiter.size());
    }
    // The rest after the last delimiter is always added: "a,b," with "," gives "a", "b" and "",
    // and an empty S gives one empty element.
    StrArr.emplace_back(S);
}

std::string SpecialCharactersReplace(std::string_view aStr)
{
    std::string result(aStr);
    std::bitset<256> present = CodesPresent(result);
    // Codes are handled from 255 down, one ReplaceAll per code, until none remains present.
    for (int n = 255; n >= 0 && present.any(); --n)
    {
        if (!present.test(n))
            continue;
        if (!ReplaceAll(result, std::string_view(kCodes[n].text, kCodes[n].length), char(n)))
            continue;
        // Only a "~" or a digit put in can form new groups with its neighbours.
        if (n == '~' || IsDigit(char(n)))
            present = CodesPresent(result);
        // After a rescan "~~49~~" becomes "~1~", whose code 1 is then decoded in turn; clearing n
        // after the rescan drops it even if found again, so each code is replaced in at most one
        // pass.
        present.reset(n);
    }
    return result;
}

std::string MillisecondsToTimeStr(std::int64_t Val)
{
    // Total seconds are taken as a 32-bit number, wrapping as the stored value would.
    const auto total = static_cast<std::int32_t>(static_cast<std::uint32_t>(Val / 1000));
    // 3723000 ms gives 3723 s, hence "01:02:03"; hours above 99 keep all their digits.
    const std::int32_t hours = total / 3600;
    const std::int32_t minutes = total / 60 - hours * 60;
    const std::int32_t seconds = total - hours * 3600 - minutes * 60;
    const auto part = [](std::int32_t v) {
        std::string text = std::to_string(v);
        return text.size() == 1 ? "0" + text : text;
    };
    return part(hours) + ":" + part(minutes) + ":" + part(seconds);
}

bool IsNumeric(char16_t Str)
{
    return Str >= u'0' && Str <= u'9';
}

bool IsAlphaBettic(char16_t Str)
{
    // ASCII letters only; any other character gives false.
    return (Str >= u'A' && Str <= u'Z') || (Str >= u'a' && Str <= u'z');
}

std::string MD5(std::string_view Str)
{
    return StrMD5(Str);
}

std::string urldecode(std::string_view Str)
{
    std::string result;
    result.reserve(Str.size());
    // at gives NUL past the end, so a "%" near the end fails the hex check and throws rather than
    // reading outside Str.
    const auto at = [&](std::size_t i) { return i < Str.size() ? Str[i] : '\0'; };
    // Decoding stops at the first NUL byte in Str.
    for (std::size_t i = 0; i < Str.size() && Str[i] != '\0'; ++i)
    {
        const char c = Str[i];
        // "+" becomes a space and "%%" a literal percent: "a%41+b" gives "aA b".
        if (c == '+')
            result += ' ';
        else if (c != '%')
            result += c;
        else if (at(i + 1) == '%')
        {
            result += '%';
            ++i;
        }
        else
        {
            const int high = HexValue(at(i + 1));
            const int low = HexValue(at(i + 2));
            // The reported position is one-based: a bad escape whose "%" is at index 3 reports 4.
            if (high < 0 || low < 0)
                throw EURLDecodeError("urldecode: malformed escape at position " +
                                      std::to_string(i + 1));
            result += char(high * 16 + low);
            i += 2;
        }
    }
    return result;
}

std::int32_t HexToInt(std::string_view HexNum)
{
    // Empty text, more than eight digits or any non-hex character gives 0; "FFFFFFFF" gives -1
    // through the unsigned-to-signed conversion.
    if (HexNum.empty() || HexNum.size() > 8)
        return 0;
    std::uint32_t value = 0;
    for (char c : HexNum)
    {
        const int digit = HexValue(c);
        if (digit < 0)
            return 0;
        value = value << 4 | std::uint32_t(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t BinToInt(std::string_view Value)
{
    // Only the last 32 characters count, and any character other than '1' counts as a 0 bit: "101"
    // gives 5.
    if (Value.size() > 32)
        Value.remove_prefix(Value.size() - 32);
    std::uint32_t value = 0;
    for (char c : Value)
        value = value << 1 | (c == '1' ? 1u : 0u);
    return static_cast<std::int32_t>(value);
}

std::string IntToHex(std::int32_t Value, std::int32_t Digits)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Negative values print as their 32-bit two's complement: -1 gives "FFFFFFFF".
    auto v = static_cast<std::uint32_t>(Value);
    std::string text;
    do
    {
        text += kHex[v & 0xF];
        v >>= 4;
    } while (v != 0);
    // Digits only pads, never truncates: 255 with 4 gives "00FF", with 1 gives "FF".
    if (Digits > 0 && text.size() < std::size_t(Digits))
        text.append(std::size_t(Digits) - text.size(), '0');
    std::reverse(text.begin(), text.end());
    return text;
}

std::string IntToBin(std::int32_t Value, std::int32_t Digits)
{
    if (Digits <= 0)
        return {};
    std::string text(std::size_t(Digits), '0');
    // Zero and negative values give all zeros.
    if (Value <= 0)
        return text;
    const auto v = static_cast<std::uint32_t>(Value);
    // Bits beyond Digits are dropped: 5 with 8 gives "00000101", with 2 gives "01".
    for (std::size_t bit = 0; bit < 32 && bit < text.size(); ++bit)
        if ((v >> bit) & 1u)
            text[text.size() - 1 - bit] = '1';
    return text;
}

// ---- Program helpers ----------------------------------------------------------------------

std::string urldecodeText(std::string_view Str)
{
    const std::string bytes = urldecode(Str);
    std::string text;
    text.reserve(bytes.size());
    char32_t ch;
    for (std::size_t pos = 0; pos < bytes.size();)
    {
        const std::size_t length = NextChar(bytes, pos, ch);
        // Bytes that form no valid UTF-8 are read as Latin-1: "%E9" becomes the two bytes C3 A9.
        if (ch >= 0x110000)
            AppendUTF8(text, ch - 0x110000);  // the Latin-1 character of that byte
        else
            text.append(bytes, pos, length);
        pos += length;
    }
    return text;
}

std::string StrToASCII(std::string_view S)
{
    std::string result;
    result.reserve(S.size() * 5);
    // Only the first placeholder, matched with exact case, stays literal; text on both sides,
    // later placeholders included, is coded.
    const std::size_t p = S.find(ParamPlaceholder);
    if (p == std::string_view::npos)
    {
        AppendCodeForm(result, S);
        return result;
    }
    AppendCodeForm(result, S.substr(0, p));
    result += ParamPlaceholder;
    AppendCodeForm(result, S.substr(p + ParamPlaceholder.size()));
    return result;
}

std::string DecodeDecimalForm(std::string_view S)
{
    std::string result;
    result.reserve(S.size() / 4 + 1);
    for (std::size_t i = 0; i < S.size();)
    {
        unsigned value;
        // Text that is not a well-formed group, such as "~065~" or a lone "~", is copied through
        // unchanged.
        const std::size_t length = S[i] == '~' ? ReadCodeGroup(S, i, value) : 0;
        if (length != 0)
        {
            result += char(value);
            i += length;
        }
        else
            result += S[i++];
    }
    return result;
}

std::unique_ptr<TStringArray> FromTMemoryStreamToTStringsInDecimal(TStream* Stream)
{
    if (Stream == nullptr)
        return nullptr;
    auto strings = std::make_unique<TStringArray>();
    // The stream is rewound and read in 2048-byte blocks until a short read; a negative count adds
    // nothing and also ends the loop.
    Stream->SetPosition(0);
    std::string line;
    char block[2048];
    for (;;)
    {
        const std::int64_t got = Stream->Read(block, sizeof block);
        AppendCodeForm(line, std::string_view(block, std::size_t(std::max<std::int64_t>(got, 0))));
        if (got < std::int64_t(sizeof block))
            break;
    }
    // All bytes form one line; an empty stream gives an empty list.
    if (!line.empty())
        strings->push_back(std::move(line));
    return strings;
}

TStringArray FromBytesToTStringsInDecimal(std::string_view Bytes)
{
    TStringArray strings;
    if (!Bytes.empty())
    {
        std::string line;
        line.reserve(Bytes.size() * 5);
        AppendCodeForm(line, Bytes);
        strings.push_back(std::move(line));
    }
    return strings;
}

std::string RemoveAmpersand(std::string_view S)
{
    std::string result;
    result.reserve(S.size());
    // Every '&' is removed, so "&&" leaves nothing.
    for (char c : S)
        if (c != '&')
            result += c;
    return result;
}

bool StrStartsWith(std::string_view S, std::span<const std::string_view> Prefixes)
{
    for (std::string_view prefix : Prefixes)
    {
        // Empty prefixes never match, and the comparison folds ASCII letters only.
        if (prefix.empty() || prefix.size() > S.size())
            continue;
        if (std::equal(prefix.begin(), prefix.end(), S.begin(),
                       [](char a, char b) { return ToLowerASCII(a) == ToLowerASCII(b); }))
            return true;
    }
    return false;
}

bool StrStartsWith(std::string_view S, std::initializer_list<std::string_view> Prefixes)
{
    return StrStartsWith(S, std::span<const std::string_view>(Prefixes.begin(), Prefixes.size()));
}

std::unique_ptr<TStringWithValue> StrWVal(std::string DisplayName, std::string Value)
{
    return std::make_unique<TStringWithValue>(std::move(DisplayName), std::move(Value));
}

std::string LowerCaseASCII(std::string_view S)
{
    std::string result(S);
    // Only A to Z change; other bytes, UTF-8 sequences included, pass unchanged, so the length is
    // kept.
    for (char& c : result)
        c = ToLowerASCII(c);
    return result;
}

std::string UpperCaseASCII(std::string_view S)
{
    std::string result(S);
    for (char& c : result)
        c = ToUpperASCII(c);
    return result;
}

std::string PrintableText(std::string_view S)
{
    // Printable ASCII alone is returned as it is, without the round trip.
    if (std::all_of(S.begin(), S.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return std::string(S);
    // Through UTF-16, whose conversion already turns what is not UTF-8 into U+FFFD.
    std::u16string wide = Utf8ToUtf16(S);
    // C0 controls, DEL and C1 controls become U+FFFD; surrogate halves lie above this range and
    // are kept.
    for (char16_t& c : wide)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = 0xFFFD;
    return Utf16ToUtf8(wide);
}

}  // namespace reelwink
