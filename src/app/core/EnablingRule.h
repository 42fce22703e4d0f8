// The rule that enables the selection-dependent menu and toolbar items of the main window,
// as a pure function of the selection, the items and whether jobs run.
//
// TReelwinkMainFormCore::TimerTimer applies it whenever the selection changes, a menu of the
// window opens, a run is started and a download ends. Main thread only.
#pragma once

#include <vector>

#include "app/core/RecordsCollection.h"

namespace reelwink {

struct TEditEnabling {
    bool Remove = false;    // miDelete, miRemove2, "IdRemove"
    bool Selected = false;  // miReset, miReset2, miCopyURLToClipboard, miOpenURLinBrowser
    bool Play = false;      // miPlayVideo, miPlayVideo2
    bool MoveUp = false;    // miMoveUp, miMoveUp2
    bool MoveDown = false;  // miMoveDown, miMoveDown2
    bool operator==(const TEditEnabling&) const = default;
};

// Selection: the selected rows, ascending. SelectedRow: the grid's current row (-1 for none).
// While jobs run, an item whose job runs may not be removed.
TEditEnabling ComputeEditEnabling(const std::vector<int>& Selection, int SelectedRow,
                                  const TTreeViewRecordsCollection& Items, bool AnyRunning);

}  // namespace reelwink
