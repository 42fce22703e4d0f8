#pragma once
// The error sheet of a failed list item (TErrorDlg): an alert on the main window with the heading
// "cSError", the item's error text, OK (1000) and "cSReportBrokenWebsite" (1001). The second
// button opens a report window (TReportBrokenForm) over the main window with the item's address,
// error and the main window's settings.
//
// Who calls it: the main window's ShowErrorSheet creates one per click on an error mark, keeps it
// in its TDialogKeeper, begins the sheet and returns; OnClosed tells it the sheet has ended (the
// report window, if any, lives on in the same keeper). Main thread only; the keeper and the
// settings store are not owned and outlive the sheet.

#include "app/core/CoreInterfaces.h"
#include "cocoa/CocoaAlert.h"

#include <functional>
#include <memory>

namespace reelwink {

class TDialogKeeper;
class TReportBrokenForm;

class TErrorDlg {
public:
    TErrorDlg(const TErrorSheetInfo& Info, ISettingsStore& Settings, TDialogKeeper& Keeper);
    ~TErrorDlg();

    // Opens the sheet on Window (the main window) and returns at once.
    void BeginSheetModal(id Window);
    void AlertEnd(int ReturnCode);

    TCocoaAlert& Alert() { return *FAlert; }
    // The report window the report button opened last; nil when none.
    TReportBrokenForm* Report() const { return FReport; }
    std::function<void()> OnClosed;

private:
    TErrorSheetInfo FInfo;
    ISettingsStore& FSettings;
    TDialogKeeper& FKeeper;
    id FWindow = nullptr;
    std::unique_ptr<TCocoaAlert> FAlert;
    TReportBrokenForm* FReport = nullptr;
};

}  // namespace reelwink
