// The text list file: line ends, byte-order mark, empty lines and the final line end.
#include <gtest/gtest.h>

#include "app/core/TextList.h"

namespace reelwink {
namespace {

TEST(TextList, ReadsEveryLineEnd)
{
    using L = std::vector<std::string>;
    const struct {
        const char* text;
        L lines;
        const char* why;
    } rows[] = {
        {"a\nb\n", {"a", "b"}, "a final line end adds no line"},
        {"a\nb", {"a", "b"}, "no final line end"},
        {"a\r\nb\r\n", {"a", "b"}, "CR LF"},
        {"a\rb\r", {"a", "b"}, "CR alone"},
        {"a\r\n\r\nb", {"a", "", "b"}, "an empty line is an item"},
        {"a\n\rb", {"a", "", "b"}, "LF then CR are two line ends"},
        {"\xEF\xBB\xBF" "a\n", {"a"}, "the byte-order mark is skipped"},
        {"\xEF\xBB\xBF", {}, "only the mark"},
        {"", {}, "empty file"},
        {"\n", {""}, "one empty line"},
        {"  spaced  \n", {"  spaced  "}, "nothing is trimmed"},
    };
    for (const auto& r : rows) EXPECT_EQ(ParseTextList(r.text), r.lines) << r.why;
}

TEST(TextList, WritesTheMarkAndLFAfterEveryLine)
{
    EXPECT_EQ(FormatTextList({"a", "", "c"}), "\xEF\xBB\xBF" "a\n\nc\n");
    EXPECT_EQ(FormatTextList({}), "\xEF\xBB\xBF");
    EXPECT_EQ(ParseTextList(FormatTextList({"x", "", "y"})), (std::vector<std::string>{"x", "", "y"}));
}

}  // namespace
}  // namespace reelwink
