#pragma once
// The panels for download-list files: the save panel with its pick list of XML or text, and the
// open panel. Both run application-modal, open in Directory, allow only ".xml" and ".txt" names,
// and answer true when the user confirmed. FileName is the panel's file; Extension the list
// form (save: from the pick list alone; open: the file's own extension, in its own case).
//
// Who calls it: the main window's OpenBatchDlg and SaveBatchDlg. Main thread only. A test (or
// a caller) may look at the panel while it runs through OnPanelShown, which gets the panel and,
// for the save panel, the pick list.

#include "cocoa/CocoaControls.h"

#include <functional>
#include <string>

namespace reelwink {

bool SaveBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension);
bool OpenBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension);

// Called when a panel is about to run, with the panel and the save panel's pick list (nil for
// the open panel); empty by default.
using TOnBatchPanel = std::function<void(id Panel, TCocoaComboBox* PickList)>;
void SetOnBatchPanel(TOnBatchPanel Handler);

}  // namespace reelwink
