/*
 * Turns downloaded bytes into UTF-8 text. charsetOfCodePage and charsetOfContentType find a
 * charset name, decodeCharset converts bytes with iconv, and decodeFallback handles text that has
 * no usable name. decodeCharset only validates when the name is UTF-8; for any other name it runs
 * the bytes through an iconv descriptor in 16 KiB chunks. decodeFallback builds its Windows-1252
 * byte table once, through decodeCharset, and reuses it on every later call.
 */
#include "platform/http/Charset.h"

#include "platform/rtl/WideString.h"

#include <iconv.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <map>

namespace reelwink {

namespace {

// ASCII-only lowercasing; the cast to unsigned char keeps bytes above 0x7F away from negative
// arguments to tolower. The result always has the same length as the input, so
// charsetOfContentType can use offsets found in the lowered copy on the original text.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Matches only the spellings "utf-8" and "utf8", in any case; other Unicode names such as
// "UTF-16LE" go through iconv.
bool isUtf8Name(const std::string& charset)
{
    std::string l = lower(charset);
    return l == "utf-8" || l == "utf8";
}

}  // namespace

std::string charsetOfCodePage(int codePage)
{
    // Built on the first call and only read after that. 20932 and 51932 both map to EUC-JP.
    static const std::map<int, const char*> table = {
        {437, "CP437"},         {850, "CP850"},         {852, "CP852"},          {855, "CP855"},
        {866, "CP866"},         {874, "CP874"},         {932, "CP932"},          {936, "CP936"},
        {949, "CP949"},         {950, "CP950"},         {1200, "UTF-16LE"},      {1201, "UTF-16BE"},
        {1250, "CP1250"},       {1251, "CP1251"},       {1252, "CP1252"},        {1253, "CP1253"},
        {1254, "CP1254"},       {1255, "CP1255"},       {1256, "CP1256"},        {1257, "CP1257"},
        {1258, "CP1258"},       {10000, "MACINTOSH"},   {10007, "MAC-CYRILLIC"}, {12000, "UTF-32LE"},
        {12001, "UTF-32BE"},    {20127, "ASCII"},       {20866, "KOI8-R"},       {20932, "EUC-JP"},
        {21866, "KOI8-U"},      {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},
        {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},
        {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"},  {28605, "ISO-8859-15"},
        {50220, "ISO-2022-JP"}, {51932, "EUC-JP"},      {51936, "GB2312"},       {51949, "EUC-KR"},
        {52936, "HZ"},          {54936, "GB18030"},     {65000, "UTF-7"},        {65001, "UTF-8"},
    };
    auto it = table.find(codePage);
    return it == table.end() ? std::string() : it->second;
}

// Finds the first "charset" that starts the text or follows ';', a space or a tab, and that has
// '=' after optional blanks. Matching runs on a lowered copy, but the value is cut from the
// original, so its case is kept. Example: in text/html; Charset="UTF-8" the name is at 11 and '='
// at 18; the quote at 19 is closed at 25, so substr(20, 5) gives UTF-8.
std::string charsetOfContentType(std::string_view type)
{
    std::string l = lower(type);
    size_t pos = 0;
    while ((pos = l.find("charset", pos)) != std::string::npos) {
        size_t i = pos + 7;
        // A match inside a longer word such as "xcharset" is skipped, and the search resumes just
        // past that match.
        bool atParam = pos == 0 || l[pos - 1] == ';' || l[pos - 1] == ' ' || l[pos - 1] == '\t';
        pos = i;
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t'))
            ++i;
        if (!atParam || i >= l.size() || l[i] != '=')
            continue;
        ++i;
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t'))
            ++i;
        std::string value;
        if (i < l.size() && l[i] == '"') {
            // An unclosed quote takes the rest of the text as the value.
            size_t end = type.find('"', i + 1);
            value = std::string(type.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
        } else {
            // An unquoted value ends at the next ';', space or tab, or at the end of the text.
            size_t end = type.find_first_of("; \t", i);
            value = std::string(type.substr(i, end == std::string_view::npos ? end : end - i));
        }
        return value;
    }
    return {};
}

// Valid only when Utf8ValidUntil reports the whole length; an empty input therefore passes.
bool isValidUtf8(std::string_view s)
{
    return Utf8ValidUntil(s) == s.size();
}

std::optional<std::string> decodeCharset(std::string_view bytes, const std::string& charset)
{
    // UTF-8 input is checked but never repaired, so a single bad byte rejects the whole text.
    if (isUtf8Name(charset)) {
        if (isValidUtf8(bytes))
            return std::string(bytes);
        return std::nullopt;
    }
    // iconv_open fails for a charset name iconv does not know, which is the only other case that
    // yields nullopt.
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    char buffer[16384];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (true) {
        char* o = buffer;
        size_t outLeft = sizeof buffer;
        // Empty input makes one call with null input, which only writes out any pending shift
        // sequence.
        size_t rc = inLeft ? iconv(cd, &in, &inLeft, &o, &outLeft) : iconv(cd, nullptr, nullptr, &o, &outLeft);
        // Output converted before an error is appended first, so it is kept whether the call
        // succeeded or failed.
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (rc != static_cast<size_t>(-1)) {
            if (inLeft == 0)
                break;
            continue;
        }
        // E2BIG only means the 16 KiB buffer filled; it has already been appended, so the loop
        // continues with an empty buffer.
        if (errno == E2BIG)
            continue;
        // An invalid or cut-off sequence.
        out += "\xEF\xBF\xBD";
        // Skips one byte and resets the conversion state. A cut-off sequence of three bytes at the
        // end therefore becomes three U+FFFD.
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (inLeft == 0)
            break;
    }
    iconv_close(cd);
    return out;
}

// A UTF-8 mark counts only when the rest is valid UTF-8; otherwise the mark bytes are decoded as
// Windows-1252 like the rest. UTF-16 input after a mark gives an empty string only when iconv
// cannot open that charset.
std::string decodeFallback(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF" && isValidUtf8(bytes.substr(3)))
        return std::string(bytes.substr(3));
    if (bytes.substr(0, 2) == "\xFF\xFE")
        return decodeCharset(bytes.substr(2), "UTF-16LE").value_or("");
    if (bytes.substr(0, 2) == "\xFE\xFF")
        return decodeCharset(bytes.substr(2), "UTF-16BE").value_or("");
    // Windows-1252 leaves five bytes undefined; they keep their Latin-1 meaning here.
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        for (int b = 0; b < 256; ++b) {
            char c = static_cast<char>(b);
            if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
                t[static_cast<size_t>(b)] = std::string{static_cast<char>(0xC2), c};
            else
                t[static_cast<size_t>(b)] = decodeCharset(std::string_view(&c, 1), "CP1252").value_or("?");
        }
        return t;
    }();
    std::string out;
    out.reserve(bytes.size());
    // Each byte maps to its own table entry, so the output is at least as long as the input.
    for (char c : bytes)
        out += table[static_cast<unsigned char>(c)];
    return out;
}

}  // namespace reelwink
