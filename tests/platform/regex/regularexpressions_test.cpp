#include "platform/regex/RegularExpressions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace reelwink {
namespace {

std::vector<std::string> Values(const TRegEx& re, std::string_view subject)
{
    std::vector<std::string> r;
    for (const TRegExMatch& m : re.Matches(subject)) r.emplace_back(m.Value());
    return r;
}

TEST(RegEx, AllMatchesLeftToRightWithoutOverlap)
{
    TRegEx re("href=([^ >]+)");
    const std::string page = "<a href=a.mp4> <a href=b.flv> <a href=c.mp4>";
    auto matches = re.Matches(page);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].Group(1), "a.mp4");
    EXPECT_EQ(matches[2].Group(1), "c.mp4");
    EXPECT_EQ(Values(TRegEx("aa"), "aaaaa"), (std::vector<std::string>{"aa", "aa"}));
}

TEST(RegEx, OptionsDotAllAnyNewlineUtf8CaseSensitive)
{
    // "." crosses line breaks.
    EXPECT_EQ(Values(TRegEx("a.b"), "a\nb a\rb"), (std::vector<std::string>{"a\nb", "a\rb"}));
    // "$" before any line-break convention in multi-line mode.
    EXPECT_EQ(Values(TRegEx("(?m)x$"), "x\r\nx\rx\n"), (std::vector<std::string>{"x", "x", "x"}));
    // One "." is one UTF-8 character.
    EXPECT_EQ(Values(TRegEx("<.>"), "<\xC3\xA9>"), (std::vector<std::string>{"<\xC3\xA9>"}));
    EXPECT_FALSE(TRegEx("ABC").IsMatch("abc"));
    EXPECT_TRUE(TRegEx("b").IsMatch("abc"));
}

TEST(RegEx, EmptyMatchesAdvanceByCharacters)
{
    // An empty pattern matches between every character, a multi-byte one and CR LF included.
    EXPECT_EQ(TRegEx("").Matches("a\xC3\xA9\r\n").size(), 4u);
    EXPECT_EQ(TRegEx("x*").Replace("abc", "-"), "-a-b-c-");
}

TEST(RegEx, InvalidUtf8SubjectStillMatches)
{
    const std::string subject = std::string("id=\xFF\xFE") + "42;";
    // Invalid bytes never match a character, but the valid text around them does.
    EXPECT_FALSE(TRegEx("id=.*42").IsMatch(subject));
    auto m = TRegEx("([0-9]+);").Matches(subject);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].Group(1), "42");

    // Each stretch of valid text is searched on its own; offsets stay those of the subject.
    struct Case
    {
        const char* pattern;
        std::string subject;
        std::vector<std::size_t> offsets;
        const char* why;
    } cases[] = {
        {"[0-9]+", "\xFF" "12\xFE\xFE" "34", {1, 5}, "matches on both sides"},
        {"^a", "\xFF" "a", {}, "no line starts after an invalid byte"},
        {"(?m)^a", "\xFF" "a\na", {3}, "a line break still starts a line"},
        {"a$", "a\xFF", {}, "no line ends before an invalid byte"},
        {"a$", "\xFF" "a", {1}, "the subject's end is still its end"},
        {"(?<=a)b", "a\xFF" "b", {}, "a lookbehind does not see past an invalid byte"},
        {"b*", "a\xFF" "b", {0, 1, 2, 3}, "empty matches on both sides of it"},
        {"", "\xE2\x82" "a\x80", {0, 2, 3, 4}, "a cut-off character and a stray continuation byte are skipped whole"},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> offsets;
        for (const TRegExMatch& match : TRegEx(c.pattern).Matches(c.subject)) offsets.push_back(match.Offset());
        EXPECT_EQ(offsets, c.offsets) << c.why;
    }
    EXPECT_EQ(TRegEx("b*").Replace("a\xFF" "b", "-"), "-a-\xFF--");
}

TEST(RegEx, BadPatternAndRunawayMatchRaise)
{
    EXPECT_THROW(TRegEx("(unclosed"), ERegExError);
    EXPECT_THROW(TRegEx("a{2,1}"), ERegExError);
    // Catastrophic backtracking stops at the match budget instead of hanging.
    TRegEx re("(a+)+$");
    const std::string subject = std::string(40, 'a') + "b";
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(re.Matches(subject), ERegExError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Expressions run as machine code where PCRE2 can make it; one that needs more stack than the
// machine code has still finds its match, and runaway ones still stop.
TEST(RegEx, DeepSearchesBeyondTheMachineCodeStackStillMatch)
{
    std::string subject;
    for (int i = 0; i < 100000; ++i) subject += "ab";
    subject += 'c';
    const std::vector<TRegExMatch> found = TRegEx("(a|b)*c").Matches(subject);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Length(), subject.size());
    EXPECT_EQ(found[0].Group(1), "b");
}

struct ReplaceCase
{
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* expected;
};

TEST(RegEx, ReplacementSyntax)
{
    const ReplaceCase cases[] = {
        {"(b)", "abc", "\\\\", "a\\c"},
        {"(b)", "abc", "\\$", "a$c"},
        {"(b)", "abc", "$$", "a$c"},
        {"(b)(c)", "abcd", "$2$1", "acbd"},
        {"(b)(c)", "abcd", "\\2\\1", "acbd"},
        {"(b)", "abc", "$0$0", "abbc"},
        {"(b)", "abc", "\\0", "abc"},
        // Two digits only when a group of that number exists.
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "abcdefghijkl", "$12", "l"},
        {"(a)(b)", "ab", "$12", "a2"},
        {"(a)(b)", "ab", "\\12", "a2"},
        {"(a)(b)", "ab", "${2}${1}", "ba"},
        {"(?<x>a)(b)", "ab", "${x}-\\g<x>", "a-a"},
        {"(a)", "a", "${nope}", "${nope}"},
        {"(a)", "a", "${1", "${1"},
        {"(a)", "a", "\\g<nope>", ""},
        {"(b)", "abc", "[$&|\\&]", "a[b|b]c"},
        {"(a)(b)?", "ac", "[$+]", "[]c"},
        {"(a)(b)", "abx", "[\\+]", "[b]x"},
        {"b", "abc", "[$`|\\`]", "a[a|a]c"},
        {"b", "abc", "[$'|\\']", "a[c|c]c"},
        {"b", "abc", "[$_]", "a[abc]c"},
        {"(\\w+) (\\w+)", "hello WORLD", "\\U1 \\L2", "HELLO world"},
        {"(.+)", "hELLO wORLD", "\\F1", "Hello world"},
        {"(.+)", "hELLO wORLD", "\\i1", "Hello World"},
        {"(.+)", "ab", "\\u1", "AB"},
        // A group that does not exist or did not take part gives nothing.
        {"(a)", "a", "[$5]", "[]"},
        {"(a)|(b)", "a", "[$2]", "[]"},
        // Other escapes, lone "$" and a trailing "$" or "\" are copied unchanged.
        {"a", "a", "\\n$x", "\\n$x"},
        {"a", "a", "\\U", "\\U"},
        {"a", "a", "x$", "x$"},
        {"a", "a", "x\\", "x\\"},
    };
    for (const ReplaceCase& c : cases)
        EXPECT_EQ(TRegEx(c.pattern).Replace(c.subject, c.replacement), c.expected)
            << c.pattern << " / " << c.replacement;
}

}  // namespace
}  // namespace reelwink
