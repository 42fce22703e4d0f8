#include "platform/regex/RegularExpressions.h"

#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <thread>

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
        {"", "\xE2\x82" "a\x80", {0, 2, 4}, "a cut-off character is skipped whole; no match starts on a stray continuation byte"},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> offsets;
        for (const TRegExMatch& match : TRegEx(c.pattern).Matches(c.subject)) offsets.push_back(match.Offset());
        EXPECT_EQ(offsets, c.offsets) << c.why;
    }
    EXPECT_EQ(TRegEx("b*").Replace("a\xFF" "b", "-"), "-a-\xFF--");
}

// The bytes of the character at Offset: a CR LF pair, a valid UTF-8 sequence, or an invalid
// byte with the continuation bytes after it.
std::size_t CharacterLength(const std::string& s, std::size_t offset)
{
    auto continuation = [&](std::size_t i) {
        return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    };
    if (s[offset] == '\r' && offset + 1 < s.size() && s[offset + 1] == '\n') return 2;
    const auto lead = static_cast<unsigned char>(s[offset]);
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    std::size_t i = 1;
    while (i < n && continuation(offset + i)) ++i;
    if (n != 0 && i == n) return n;
    i = 1;
    while (continuation(offset + i)) ++i;
    return i;
}

// What PCRE2 itself finds when it searches the whole subject with PCRE2_MATCH_INVALID_UTF, in
// the same loop as TRegEx: after an empty match a non-empty one at the same place, else one
// character on. Offset and length of each match.
std::vector<std::pair<std::size_t, std::size_t>> Pcre2Finds(const std::string& pattern, const std::string& subject)
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANY);
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF, &err, &errOffset, cc);
    pcre2_compile_context_free(cc);
    if (!code) {
        ADD_FAILURE() << "the oracle cannot compile " << pattern;
        return found;
    }
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    const auto* subj = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const std::size_t len = subject.size();
    std::size_t offset = 0;
    uint32_t options = 0;
    while (offset <= len) {
        int rc = pcre2_match(code, subj, len, offset, options, md, nullptr);
        // The retry after an empty match asks for a match at that place; anchored, PCRE2
        // would take the start of a later valid stretch for it.
        if (options != 0 && rc >= 0 && pcre2_get_ovector_pointer(md)[0] != offset) rc = PCRE2_ERROR_NOMATCH;
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (options == 0) break;
            options = 0;
            if (offset >= len) break;
            offset += CharacterLength(subject, offset);
            continue;
        }
        if (rc < 0) {
            ADD_FAILURE() << "the oracle failed with " << rc;
            break;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        found.emplace_back(ov[0], ov[1] - ov[0]);
        options = ov[0] == ov[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
        offset = std::max<std::size_t>(ov[1], offset);
    }
    pcre2_match_data_free(md);
    pcre2_code_free(code);
    return found;
}

// Anchors, \G and lookbehind around invalid bytes: every pattern on every subject finds what
// PCRE2 finds on the whole subject with PCRE2_MATCH_INVALID_UTF.
TEST(RegEx, InvalidBytesAffectAnchorsAndLookbehindExactlyAsInPcre2)
{
    const std::vector<std::string> patterns = {
        "\\Aa", "\\Ga", "\\G", "\\A", "\\z", "\\Z", "a\\z", "a\\Z", "(?=\\z)", "a(?!\\z)", "a(?=.*\\z)",
        "\\Ga|b", "(?<=\\A)a", "(?<=\\G)a", "b(?<=\\Aab)", "(?<!\\G)a", "^a", "a$", "(?m)^a", "(?m)a$",
        "(?<=a)b", "(?<!a)b", "(?<=a\\x{FF})b", "\\ba\\b", "\\Ba", "x*", "a*", "", "[\\\\A]a", "\\Q\\A\\Ea",
        "(?#\\A)a", "[[:alpha:]\\]]+", "\\Ga+", "(?<=\\x{e9})a|\\Gb",
    };
    const std::vector<std::string> subjects = {
        "\xFF" "a",
        "aa\xFF" "aa",
        "a\xFF",
        "a\xFF\xFE" "b",
        "\xFF",
        "",
        "ab\xC3\xA9\xFF" "ab",
        "a\r\n\xFF" "a\n",
        "\xC3" "a",
        "a\xE2\x82",
        "a\x80" "b",
        "\\A" "a\xFF" "a" "\\A" "a",
        "ba\xFF" "ab" "\xF0\x9F\x98\x80" "a]",
        "\x80" "a\x80\x80" "a",
        "aa\xF0\x9F\x98",
    };
    // Each subject is searched on its own, and through one check shared by every pattern, as
    // a page is searched by all the expressions of its site.
    std::vector<TRegExSubject> checked;
    for (const std::string& subject : subjects) checked.emplace_back(subject);
    for (const std::string& pattern : patterns) {
        const TRegEx re(pattern);
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            const std::string& subject = subjects[i];
            SCOPED_TRACE("pattern " + pattern + " on " + ::testing::PrintToString(subject));
            const auto expected = Pcre2Finds(pattern, subject);
            std::vector<std::pair<std::size_t, std::size_t>> ours, shared;
            for (const TRegExMatch& m : re.Matches(subject)) ours.emplace_back(m.Offset(), m.Length());
            EXPECT_EQ(ours, expected);
            re.EachMatch(checked[i], [&](const TRegExMatch& m) {
                shared.emplace_back(m.Offset(), m.Length());
                return true;
            });
            EXPECT_EQ(shared, expected) << "searched through a subject checked once";
        }
    }
}

// Subjects long enough to be searched by machine code keep the same rules at invalid bytes.
TEST(RegEx, LongSubjectsFindWhatPcre2FindsAroundInvalidBytes)
{
    const std::string run(TRegEx::MachineCodeFrom, 'x');
    const std::vector<std::string> subjects = {
        "a" + run + "\xFF" "ab" + run + "a",
        "\xFF" "a" + run + "b\xE2\x82" "ab",
        run + "a\xF0\x9F\x98\x80" "ab" + run,
    };
    const std::vector<std::string> patterns = {"\\Aa", "a\\z", "^a", "a$", "(?<=a)b", "(?<!a)b", "b(?<=\\Aab)",
                                               "\\Ga", "\\ba", "x{3}a"};
    for (const std::string& pattern : patterns) {
        const TRegEx re(pattern);
        for (const std::string& subject : subjects) {
            SCOPED_TRACE("pattern " + pattern + " on subject " + std::to_string(&subject - subjects.data()));
            std::vector<std::pair<std::size_t, std::size_t>> ours;
            re.EachMatch(TRegExSubject(subject), [&](const TRegExMatch& m) {
                ours.emplace_back(m.Offset(), m.Length());
                return true;
            });
            EXPECT_EQ(ours, Pcre2Finds(pattern, subject));
        }
    }
}

// One expression searched from several threads at once, long subjects (which make its machine
// code on first use) beside short ones, finds the same everywhere.
TEST(RegEx, OneExpressionServesSeveralThreads)
{
    const TRegEx re("b(\\d+)");
    const std::string shortText = "a b12 c b3";
    const std::string longText = std::string(TRegEx::MachineCodeFrom, 'x') + shortText;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string& text = (t + i) % 2 ? longText : shortText;
                const std::vector<TRegExMatch> found = re.Matches(text);
                if (found.size() != 2 || found[0].Group(1) != "12" || found[1].Group(1) != "3") ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

// Where PCRE2's own check of Text from From finds the first invalid sequence, or the size.
std::size_t Pcre2ValidUntil(const std::string& Text, std::size_t From)
{
    if (From < Text.size() && (static_cast<unsigned char>(Text[From]) & 0xC0) == 0x80) return From;
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    pcre2_code* empty = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(""), 0, PCRE2_UTF, &err, &errOffset, nullptr);
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(empty, nullptr);
    const int rc = pcre2_match(empty, reinterpret_cast<PCRE2_SPTR>(Text.data()), Text.size(), From, 0, md, nullptr);
    const std::size_t until = rc >= 0 ? Text.size() : pcre2_get_startchar(md);
    pcre2_match_data_free(md);
    pcre2_code_free(empty);
    return until;
}

// The check the program makes of a page once finds exactly what PCRE2 takes for invalid:
// every one- and two-byte text, every lead byte with every second byte before a third and
// fourth, and longer texts where a character or an invalid byte stands at every place of the
// runs of ASCII passed a block at a time.
TEST(RegEx, Utf8CheckAgreesWithPcre2)
{
    std::vector<std::string> texts;
    for (int a = 0; a < 256; ++a) {
        texts.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            texts.push_back(two);
            if (a >= 0xC0)
                for (const char* tail : {"\x80", "\x80\x80", "\xBFx", "\x80\xBF", "\x80\x7F", "x\x80"})
                    texts.push_back(two + tail);
        }
    }
    const char* pieces[] = {"\xFF", "\x80", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\xA0\x80",
                            "\xE2\x82", "\xF4\x90\x80\x80", "\xC1\xBF"};
    for (const char* piece : pieces)
        for (std::size_t at = 0; at <= 70; ++at) {
            std::string text(70, 'a');
            text.insert(at, piece);
            texts.push_back(text);
        }
    for (const std::string& text : texts) {
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, text.size() / 2}) {
            if (from > text.size()) continue;
            ASSERT_EQ(Utf8ValidUntil(text, from), Pcre2ValidUntil(text, from))
                << ::testing::PrintToString(text) << " from " << from;
        }
    }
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
