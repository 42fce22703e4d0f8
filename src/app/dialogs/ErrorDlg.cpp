/*
 * Builds the error alert, with OK first (also the cancel button) and the report button second, and
 * handles its end. When the second button ends the sheet, a report window is opened, kept in the
 * same keeper and placed over the window recorded by BeginSheetModal. OnClosed follows on every
 * end.
 */
#include "app/dialogs/ErrorDlg.h"

#include "app/dialogs/DialogKeeper.h"
#include "app/dialogs/ReportBrokenForm.h"
#include "cocoa/Tools.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"
#include "foundation/Debug.h"

namespace reelwink {

TErrorDlg::TErrorDlg(const TErrorSheetInfo& Info, ISettingsStore& Settings, TDialogKeeper& Keeper)
    : FInfo(Info), FSettings(Settings), FKeeper(Keeper)
{
    DebugStr("begin TErrorDlg.Create");
    FAlert = std::make_unique<TCocoaAlert>();
    FAlert->SetAlertType(mtError);
    FAlert->SetTitle(GetLangStr("cSError"));
    FAlert->SetMessageText(Info.Error);
    // OK only closes the sheet, so Escape presses it too.
    FAlert->SetCancelButton(FAlert->AddButton(RemoveAmpersand(GetLangStr("cSbtnOK"))));
    FAlert->AddButton(RemoveAmpersand(GetLangStr("cSReportBrokenWebsite")));
    FAlert->SetOnAlertEnd([this](TOCLocal*, int ReturnCode) { AlertEnd(ReturnCode); });
    DebugStr("end TErrorDlg.Create");
}

TErrorDlg::~TErrorDlg() = default;

void TErrorDlg::BeginSheetModal(id Window)
{
    FWindow = Window;
    FAlert->BeginSheetModal(Window);
}

void TErrorDlg::AlertEnd(int ReturnCode)
{
    // 1001 is the return code of the second button added, the report button.
    if (ReturnCode == 1001) {
        auto* report = FKeeper.Keep(std::make_unique<TReportBrokenForm>(FInfo, FSettings));
        TDialogKeeper* keeper = &FKeeper;
        // The handler captures the keeper and the report, not this, so it does not need the error
        // dialog, which may be freed first.
        report->OnClosed = [keeper, report] { keeper->Release(report); };
        FReport = report;
        if (FWindow) {
            NSRect frame = ns::windowFrame(FWindow);
            report->Show(frame.origin.x, GetFormTop(FWindow), frame.size.width, frame.size.height);
        } else {
            // Without a recorded window, that is when AlertEnd runs before BeginSheetModal, the
            // report gets an all-zero rectangle.
            report->Show(0, 0, 0, 0);
        }
    }
    if (OnClosed)
        OnClosed();
}

}  // namespace reelwink
