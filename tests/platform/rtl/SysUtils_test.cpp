#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

namespace reelwink {
namespace {

TEST(FormatSettings, ReadFromALocale) {
  const TFormatSettings c = FormatSettingsFromLocale("C");
  EXPECT_EQ(c.DecimalSeparator, u'.');
  EXPECT_NE(c.ThousandSeparator, c.DecimalSeparator);
  EXPECT_EQ(c.DateSeparator, u'/');
  EXPECT_EQ(c.ShortDateFormat, u"mm/dd/yy");
  EXPECT_EQ(c.LongTimeFormat, u"hh:nn:ss");
  EXPECT_EQ(c.ShortTimeFormat, u"hh:nn");
  EXPECT_EQ(c.LongMonthNames[0], u"January");
  EXPECT_EQ(c.ShortDayNames[0], u"Sun");
  // A locale that is not installed gives the built-in settings rather than failing.
  const TFormatSettings none = FormatSettingsFromLocale("xx_NOWHERE.UTF-8");
  EXPECT_EQ(none.ShortDateFormat, TFormatSettings{}.ShortDateFormat);
  // The user's settings are read once and stay the same object.
  EXPECT_EQ(&ProcessFormatSettings(), &ProcessFormatSettings());
}

TEST(FormatSettings, DatesRoundTripThroughTheirOwnText) {
  TFormatSettings fs = FormatSettingsFromLocale("C");
  const TDateTime d = EncodeDate(2031, 7, 4) + EncodeTime(5, 6, 7, 0);
  TDateTime back = 0;
  ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(d, fs), back, fs)) << std::string(DateTimeToStr(d, fs).begin(), DateTimeToStr(d, fs).end());
  EXPECT_NEAR(back, d, 1e-9);
}

}  // namespace
}  // namespace reelwink
