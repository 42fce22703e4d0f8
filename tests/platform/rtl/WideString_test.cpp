#include "platform/rtl/WideString.h"

#include <gtest/gtest.h>

using namespace reelwink;

TEST(WideString, RoundTripsAllPlanes) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, std::u16string(u"a\u00E9\u20AC\U0001F600z"));
  EXPECT_EQ(wide.size(), 6u);  // the emoji takes two UTF-16 units
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(WideString, MalformedInputBecomesReplacementCharacters) {
  struct Case { std::string in; std::u16string out; } cases[] = {
      {"\xFF", u"\uFFFD"},                       // no valid lead byte
      {"a\xC3", u"a\uFFFD"},                     // truncated sequence at the end
      {"\xC0\xAF", u"\uFFFD"},                   // overlong form of "/"
      {"\xED\xA0\x80x", u"\uFFFDx"},             // encoded surrogate
      {"\xE2\x82x", u"\uFFFDx"},                 // sequence cut by an ASCII byte
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(WideString, AsciiCaseMappingLeavesOtherLettersAlone) {
  EXPECT_EQ(AsciiUpper(u"abz\u00E9"), u"ABZ\u00E9");
  EXPECT_EQ(AsciiLower(u"ABZ\u00C9"), u"abz\u00C9");
}
