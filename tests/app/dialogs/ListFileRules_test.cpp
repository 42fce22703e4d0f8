// The about window's title and the list-file panels' extension rules, without a display.
#include "app/dialogs/ListFileRules.h"

#include "foundation/KXStrings.h"

#include <gtest/gtest.h>

namespace reelwink {
namespace {

TEST(ListFileRules, AboutTitleCollapsesRunsOfThreeSpaces)
{
    ASSERT_TRUE(InitializeLanguage("English"));
    EXPECT_EQ(AboutTitle("Reelwink"), "About Reelwink");
    struct Case {
        const char* in;
        const char* out;
        const char* why;
    } cases[] = {
        {"About   Reelwink", "About Reelwink", "three spaces become one"},
        {"About  Reelwink", "About  Reelwink", "two stay two"},
        {"About      Reelwink", "About  Reelwink", "six: two runs of three"},
        {"About     Reelwink", "About   Reelwink", "five: one run, two left over"},
        {"", "", "empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CollapseTripleSpaces(c.in), c.out) << c.why;
}

TEST(ListFileRules, SaveFollowsThePickListAndOpenTheFileName)
{
    EXPECT_EQ(SaveBatchExtension(0), ".xml");
    EXPECT_EQ(SaveBatchExtension(1), ".txt") << "a typed name ending in .xml is still written as text";
    EXPECT_EQ(SaveBatchExtension(-1), ".txt");
    EXPECT_EQ(ListFileTypes(0), (std::vector<std::string>{"xml", "txt", "XML", "TXT", "Xml", "Txt"}))
        << "XML chosen: a name without an extension gets .xml";
    EXPECT_EQ(ListFileTypes(1), (std::vector<std::string>{"txt", "xml", "TXT", "XML", "Txt", "Xml"}))
        << "text chosen: .txt first; both stay allowed";
    struct Case {
        const char* file;
        const char* ext;
        const char* why;
    } cases[] = {
        {"/home/u/Save/list.xml", ".xml", "ordinary"},
        {"/home/u/Save/list.TXT", ".TXT", "upper case kept; the main window lower-cases it"},
        {"/home/u/Save/list.backup.txt", ".txt", "the last dot counts"},
        {"/home/u/my.folder/list", "", "a dot in a folder name is no extension"},
        {"", "", "cancelled panel"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenBatchExtension(c.file), c.ext) << c.why;
}

}  // namespace
}  // namespace reelwink
