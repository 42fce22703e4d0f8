// The status cell's icon rectangle and hit test, without a display.
#include "app/gui/StatusCell.h"

#include <gtest/gtest.h>

using namespace reelwink;

// The expected origins follow from x = cell right − 2 − icon width and y = cell y + (cell height −
// icon height) / 2: for a 100×20 cell at the origin, 100 − 2 − 16 = 82 and (20 − 16) / 2 = 2; for
// a 12-wide cell, 22 − 18 = 4 and 10 − 3 = 7, left of the cell.
TEST(StatusCell, IconRectSitsTwoPointsFromTheRightEdgeCentredVertically)
{
    struct {
        NSRect Cell;
        NSSize Icon;
        NSRect Expected;
        const char* Why;
    } cases[] = {
        {NSMakeRect(0, 0, 100, 20), {16, 16}, NSMakeRect(82, 2, 16, 16), "a row at the origin"},
        {NSMakeRect(300, 57, 100, 17), {16, 16}, NSMakeRect(382, 57.5, 16, 16), "odd heights centre on half points"},
        {NSMakeRect(10, 10, 12, 10), {16, 16}, NSMakeRect(4, 7, 16, 16), "a cell narrower than its icon"},
        {NSMakeRect(0, 0, 100, 20), {0, 0}, NSMakeRect(98, 10, 0, 0), "no image: an empty rectangle"},
    };
    // Why is streamed into each failure so a failing row names its case.
    for (const auto& c : cases)
        EXPECT_EQ(StatusIconRect(c.Cell, c.Icon), c.Expected) << c.Why;
}

// The icon spans 82..98 by 2..18, both ends counted, so a point 0.1 outside any side misses.
TEST(StatusCell, HitTestIncludesTheEdges)
{
    NSRect icon = NSMakeRect(82, 2, 16, 16);
    struct {
        NSPoint Point;
        bool Inside;
        const char* Why;
    } cases[] = {
        {{90, 10}, true, "the middle"},
        {{82, 2}, true, "the lower left corner"},
        {{98, 18}, true, "the upper right corner"},
        {{81.9, 10}, false, "just left of the icon: the status text"},
        {{98.1, 10}, false, "just right of it"},
        {{90, 18.1}, false, "just above it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PointInRectInclusive(c.Point, icon), c.Inside) << c.Why;
}

// Only an exact, case-sensitive match with the done or error word passed in picks an icon.
TEST(StatusCell, IconFollowsTheCurrentLanguagesWords)
{
    struct {
        const char* Text;
        TStatusIcon Icon;
        const char* Why;
    } cases[] = {
        {"Done", TStatusIcon::Play, "the done word"},
        {"Error", TStatusIcon::Error, "the error word"},
        {"OK", TStatusIcon::None, "the stored status word, not the shown one"},
        {"done", TStatusIcon::None, "letter case counts"},
        {"", TStatusIcon::None, "an empty cell"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusIconForText(c.Text, "Done", "Error"), c.Icon) << c.Why;
    // Empty words must not match an empty cell, or every idle row would get an icon.
    EXPECT_EQ(StatusIconForText("", "", ""), TStatusIcon::None) << "a language without the words: no icon on idle rows";
    EXPECT_EQ(StatusIconForText("", "Done", ""), TStatusIcon::None);
}
