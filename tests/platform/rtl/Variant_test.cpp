/*
 * Tests the Variant value type. They cover an unassigned default kept apart from Null, text
 * converted to 32-bit integers and to floats, the text form of floats and booleans, and kinds that
 * keep their declared type and width. Each test builds values directly and compares their
 * conversions with fixed answers.
 */
#include "platform/rtl/Variant.h"

#include <gtest/gtest.h>

using namespace reelwink;

TEST(Variant, DefaultIsUnassignedAndNullIsDistinct) {
  Variant v;
  EXPECT_TRUE(v.isEmpty());
  EXPECT_FALSE(v.isNull());
  EXPECT_TRUE(Variant::Null().isNull());
  EXPECT_FALSE(Variant() == Variant::Null());
  // Only VarToStr turns Null into empty text; the typed accessors raise EVariantError instead.
  EXPECT_EQ(VarToStr(Variant::Null()), u"");
  EXPECT_THROW(Variant::Null().AsString(), EVariantError);
  EXPECT_THROW(Variant::Null().AsInt32(), EVariantError);
}

TEST(Variant, TextConvertsToNumbersByIntegerRules) {
  // Hex takes a $ or 0x prefix. A value that fits 32 bits but not int32 wraps, so $FFFFFFFF is -1
  // and 2147483648 is INT32_MIN, while 99999999999 fails. A fraction is rounded, so 1.5 gives 2.
  struct Case { const char* text; bool ok; int32_t value; } cases[] = {
      {"42", true, 42}, {" -7", true, -7}, {"$FF", true, 255}, {"0x10", true, 16},
      {"$FFFFFFFF", true, -1}, {"2147483647", true, 2147483647}, {"2147483648", true, INT32_MIN},
      {"99999999999", false, 0}, {"abc", false, 0}, {"", false, 0}, {"1.5", true, 2},
  };
  for (const auto& c : cases) {
    Variant v = Variant::FromUtf8(c.text);
    if (c.ok) EXPECT_EQ(v.AsInt32(), c.value) << c.text;
    else EXPECT_THROW(v.AsInt32(), EVariantError) << c.text;
  }
}

TEST(Variant, FloatsPrintInShortestGeneralForm) {
  EXPECT_EQ(VarToStr(Variant(2.5)), u"2.5");
  EXPECT_EQ(VarToStr(Variant(1e20)), u"1E20");
  EXPECT_EQ(VarToStr(Variant(0.00001)), u"1E-5");
  EXPECT_EQ(VarToStr(Variant(3.0)), u"3");
  // The separator is a parameter, so the same value reads and prints with a comma and rejects the
  // dot.
  EXPECT_EQ(FloatToText(2.5, u','), u"2,5");
  double d = 0;
  EXPECT_TRUE(TextToFloat(u"2,5", d, u','));
  EXPECT_EQ(d, 2.5);
  EXPECT_FALSE(TextToFloat(u"2.5", d, u','));
  EXPECT_EQ(Variant::FromUtf8("1e3").AsDouble(), 1000.0);
}

TEST(Variant, KindsKeepTheirTypeAndWidth) {
  EXPECT_EQ(Variant(int32_t{5}).type(), VarType::Integer);
  EXPECT_EQ(Variant(int64_t{5}).type(), VarType::Int64);
  EXPECT_EQ(Variant(true).type(), VarType::Boolean);
  EXPECT_EQ(Variant(u"x").type(), VarType::UString);
  // Byte keeps the low eight bits, so 263 gives 7; ShortInt reads them signed, so 255 gives -1.
  EXPECT_EQ(Variant::OfInteger(VarType::Byte, 256 + 7).AsInt64(), 7);
  EXPECT_EQ(Variant::OfInteger(VarType::ShortInt, 255).AsInt64(), -1);
  EXPECT_EQ(Variant::Char('A').AsString(), u"A");
  EXPECT_EQ(Variant::Ansi("\xC3\xA9").AsString(), u"\u00E9");
  EXPECT_EQ(VarToStr(Variant(true)), u"True");
  EXPECT_EQ(Variant(TVariantArray{Variant(1), Variant(u"a")}).AsArray().size(), 2u);
  EXPECT_TRUE(Variant(u"a") == Variant(std::u16string(u"a")));
  // Equality compares the kind as well as the value, so Integer 1 and Int64 1 differ.
  EXPECT_FALSE(Variant(int32_t{1}) == Variant(int64_t{1}));
}
