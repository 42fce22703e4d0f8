#include "app/core/EnablingRule.h"

namespace reelwink {

TEditEnabling ComputeEditEnabling(const std::vector<int>& Selection, int SelectedRow,
                                  const TTreeViewRecordsCollection& Items, bool AnyRunning)
{
    TEditEnabling e;
    const int count = Items.Count();
    e.Selected = SelectedRow >= 0 && SelectedRow < count;
    e.Remove = e.Selected;
    if (AnyRunning && e.Remove) {
        for (auto row = Selection.rbegin(); row != Selection.rend(); ++row) {
            if (*row < 0 || *row >= count) continue;
            const TQueueRecord& item = *Items[*row];
            if (item.DownloadJob != nullptr || item.ConvertJob != nullptr) {
                e.Remove = false;
                break;
            }
        }
    }
    e.Play = e.Selected && Items[SelectedRow]->Status == "OK";
    e.MoveUp = !Selection.empty() && Selection.front() > 0;
    e.MoveDown = !Selection.empty() && Selection.back() < count - 1;
    return e;
}

}  // namespace reelwink
