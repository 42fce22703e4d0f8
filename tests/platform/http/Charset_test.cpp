#include "platform/http/Charset.h"

#include <gtest/gtest.h>

namespace reelwink {
namespace {

TEST(Charset, CodePageTableDecodesTheSameWordInEachEncoding)
{
    // "Привет" (Russian) and "Grüße" in several single- and multi-byte encodings.
    struct Case
    {
        int codePage;
        std::string bytes;
        std::string text;
    } cases[] = {
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        {866, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
        {28595, "\xBF\xE0\xD8\xD2\xD5\xE2", "Привет"},
        {1252, "Gr\xFC\xDF" "e", "Grüße"},
        {28591, "Gr\xFC\xDF" "e", "Grüße"},
        {1250, "\x8A\x9E", "Šž"},
        {65001, "Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},
        {1200, std::string("G\0r\0", 4), "Gr"},
        {1201, std::string("\0G\0r", 4), "Gr"},
        {932, "\x93\xFA\x96\x7B", "日本"},
        {936, "\xD6\xD0\xCE\xC4", "中文"},
        {54936, "\xD6\xD0\xCE\xC4", "中文"},
        {949, "\xC7\xD1\xB1\xB9", "한국"},
        {950, "\xA4\xA4\xA4\xE5", "中文"},
        {10000, "\x8A", "ä"},
    };
    for (const auto& c : cases) {
        std::string charset = charsetOfCodePage(c.codePage);
        ASSERT_FALSE(charset.empty()) << c.codePage;
        EXPECT_EQ(decodeCharset(c.bytes, charset).value_or("<none>"), c.text) << c.codePage;
    }
    EXPECT_EQ(charsetOfCodePage(12345), "");
    EXPECT_EQ(charsetOfCodePage(-1), "");
}

TEST(Charset, Utf8IsStrictAndOtherCharsetsReplaceBadBytes)
{
    EXPECT_FALSE(decodeCharset("abc\xC3(", "UTF-8").has_value());  // cut sequence
    EXPECT_FALSE(decodeCharset("\xED\xA0\x80", "utf-8").has_value()); // a surrogate
    EXPECT_FALSE(decodeCharset("\xC0\xAF", "UTF-8").has_value());     // overlong
    EXPECT_FALSE(decodeCharset("\xF4\x90\x80\x80", "UTF-8").has_value()); // past U+10FFFF
    EXPECT_EQ(decodeCharset("", "UTF-8").value_or("<none>"), "");
    EXPECT_EQ(decodeCharset("a\x98z", "CP1251").value_or("<none>"), "a\xEF\xBF\xBDz");
    EXPECT_FALSE(decodeCharset("abc", "no-such-charset").has_value());
}

TEST(Charset, CharsetParameterOfContentType)
{
    struct
    {
        const char* type;
        const char* charset;
    } cases[] = {
        {"text/html; charset=windows-1251", "windows-1251"},
        {"text/html;charset=\"KOI8-R\"", "KOI8-R"},
        {"text/html; Charset = UTF-8 ; foo=bar", "UTF-8"},
        {"text/html", ""},
        {"text/html; xcharset=utf-8", ""},
        {"", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(charsetOfContentType(c.type), c.charset) << c.type;
}

TEST(Charset, FallbackFollowsByteOrderMarkElseWindows1252)
{
    EXPECT_EQ(decodeFallback("\xEF\xBB\xBFok"), "ok");
    EXPECT_EQ(decodeFallback(std::string("\xFF\xFEo\0k\0", 6)), "ok");
    EXPECT_EQ(decodeFallback(std::string("\xFE\xFF\0o\0k", 6)), "ok");
    EXPECT_EQ(decodeFallback("caf\xE9 \x80 \x81"), "café € \xC2\x81");
}

}  // namespace
}  // namespace reelwink
