// Finding text in text: the same answers as the standard library's find on every kind of
// needle, including the periodic ones the linear search treats apart, and a long needle that
// almost matches everywhere stops when the call is stopped instead of running on.

#include "platform/rtl/TextSearch.h"

#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/rtl/WideString.h"

using reelwink::FindText;

TEST(TextSearch, AgreesWithFindOnSmallAlphabets) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40000; ++round) {
    const int letters = 1 + round % 3;
    auto text = [&](size_t n) {
      std::u16string s(n, u'a');
      for (auto& c : s) c = static_cast<char16_t>(u'a' + rng() % letters);
      return s;
    };
    const std::u16string hay = text(rng() % 200);
    // Needles past the short limit take the linear search; some are cut from the text.
    std::u16string needle = text(1 + rng() % 70);
    if (round % 2 && hay.size() > 40) {
      const size_t at = rng() % (hay.size() - 33);
      needle = hay.substr(at, 33 + rng() % (hay.size() - at - 32));
    }
    const size_t from = hay.empty() ? 0 : rng() % (hay.size() + 1);
    ASSERT_EQ(FindText(hay, needle, from), hay.find(needle, from))
        << reelwink::Utf16ToUtf8(hay) << " / " << reelwink::Utf16ToUtf8(needle) << " from " << from;
  }
  EXPECT_EQ(FindText(std::string_view("abcabd"), std::string_view("abd")), 3u);
  EXPECT_EQ(FindText(std::u16string_view(u"abc"), std::u16string_view(u""), 3), 3u);
  EXPECT_EQ(FindText(std::u16string_view(u"abc"), std::u16string_view(u"abcd")), std::u16string::npos);
}

namespace {
struct Stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TestSignal : reelwink::TStopSignal {
  [[noreturn]] void Stop() override { throw Stopped("stopped"); }
};
}  // namespace

TEST(TextSearch, LongNeedlesRunInLinearTimeAndStopWhenAsked) {
  // The worst case of a search that compares the whole needle at each place: a million places,
  // each matching all but the needle's last character. Linear, this takes milliseconds.
  const std::u16string hay(2'000'000, u'a');
  const std::u16string needle = std::u16string(1'000'000, u'a') + u'b';
  EXPECT_EQ(FindText(hay, needle), std::u16string::npos);
  EXPECT_EQ(FindText(hay + u'b', needle), 1'000'000u);
  TestSignal signal;
  reelwink::TStopSignal* old = reelwink::SetCurrentStopSignal(&signal);
  signal.Raised = true;
  EXPECT_THROW(FindText(hay, needle), Stopped);
  EXPECT_THROW(FindText(hay, std::u16string_view(u"ab")), Stopped);
  reelwink::SetCurrentStopSignal(old);
}
