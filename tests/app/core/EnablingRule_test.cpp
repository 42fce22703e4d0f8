// The enabling rule of the selection-dependent commands, as a table of selections, items and
// run states.
#include <gtest/gtest.h>

#include "app/core/EnablingRule.h"

namespace reelwink {
namespace {

TEST(EnablingRule, Table)
{
    // Four items: row 1 is busy, row 2 is finished.
    TTreeViewRecordsCollection items;
    for (int i = 0; i < 4; ++i) items.Add(std::make_shared<TQueueRecord>());
    IJob* const busy = reinterpret_cast<IJob*>(&items);  // only compared with nullptr
    items[1]->DownloadJob = busy;
    items[2]->Status = "OK";

    const struct {
        std::vector<int> selection;
        int current;
        bool running;
        TEditEnabling want;  // Remove, Selected, Play, MoveUp, MoveDown
        const char* why;
    } rows[] = {
        {{}, -1, false, {false, false, false, false, false}, "nothing selected"},
        {{0}, 0, false, {true, true, false, false, true}, "the first row cannot move up"},
        {{3}, 3, false, {true, true, false, true, false}, "the last row cannot move down"},
        {{2}, 2, false, {true, true, true, true, true}, "a finished row can be played"},
        {{0, 2}, 0, false, {true, true, false, false, true}, "play follows the current row"},
        {{1, 2}, 2, true, {false, true, true, true, true}, "a busy row may not be removed while jobs run"},
        {{2, 3}, 3, true, {true, true, false, true, false}, "idle rows may be removed while others run"},
        {{1}, 1, false, {true, true, false, true, true}, "no run: nothing counts as busy"},
        {{0, 1, 2, 3}, 3, true, {false, true, false, false, false}, "all selected during a run"},
    };
    for (const auto& r : rows) {
        const TEditEnabling got = ComputeEditEnabling(r.selection, r.current, items, r.running);
        EXPECT_EQ(got.Remove, r.want.Remove) << r.why;
        EXPECT_EQ(got.Selected, r.want.Selected) << r.why;
        EXPECT_EQ(got.Play, r.want.Play) << r.why;
        EXPECT_EQ(got.MoveUp, r.want.MoveUp) << r.why;
        EXPECT_EQ(got.MoveDown, r.want.MoveDown) << r.why;
    }
}

}  // namespace
}  // namespace reelwink
