/*
 * Shows a TServiceUpdater's progress in an alert sheet and serves as that model's view. The
 * constructor gives the alert one Cancel button, a title, a blank body and a 0–100 progress bar.
 * It then creates the updater and forwards its OnDone to this object's. BeginSheetModal starts the
 * updater, which calls back ShowSheet, SetProgress, EndSheet and ShowError. FEnding tells an end
 * from code apart from a press on Cancel.
 */
#include "app/dialogs/ServiceUpdaterDlg.h"

#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"
#include "foundation/Debug.h"

namespace reelwink {

TServiceUpdaterDlg::TServiceUpdaterDlg(ISettingsStore& Settings, TServiceUpdater::TPlaces Places)
{
    DebugStr("begin TServiceUpdaterDlg.Create");
    DebugStr("inside TServiceUpdaterDlg.Create: before alert create");
    FAlert = std::make_unique<TCocoaAlert>();
    FCancel = FAlert->AddButton(RemoveAmpersand(GetLangStr("cSUpdatesCancelButton")));
    FAlert->SetCancelButton(FCancel);
    FAlert->SetTitle(GetLangStr("cSGettingUpdates"));
    // The progress line's place, kept blank until the first progress: the sheet does not grow,
    // and its button does not move, when the line comes.
    FAlert->SetMessageText("\xc2\xa0");
    FAlert->SetAlertType(mtInformation);
    FAlert->SetOnAlertEnd([this](TOCLocal*, int ReturnCode) { OnAlertEnd(ReturnCode); });
    DebugStr("inside TServiceUpdaterDlg.Create: before progress bar create");
    FProgressBar = std::make_unique<TCocoaProgressBar>();
    FProgressBar->SetBounds(0, 0, 300, FProgressBar->Height());
    FProgressBar->SetMin(0);
    FProgressBar->SetMax(100);
    FProgressBar->SetPosition(0);
    FAlert->SetAccessoryView(FProgressBar->SelfAsView());
    FUpdater = std::make_unique<TServiceUpdater>(*this, Settings, std::move(Places));
    FUpdater->OnDone = [this](TServiceUpdater*, TServiceUpdaterResult Result) {
        if (OnDone)
            OnDone(this, Result);
    };
    DebugStr("end TServiceUpdaterDlg.Create");
}

TServiceUpdaterDlg::~TServiceUpdaterDlg()
{
    FUpdater.reset();  // stops the work first; nothing reaches this view afterwards
    FAlert->SetAccessoryView(nullptr);
    FAlert.reset();
    FProgressBar.reset();
}

void TServiceUpdaterDlg::BeginSheetModal(id Window)
{
    FWindow = Window;
    // The flag is copied at start, so a value set after construction but before this call still
    // counts.
    FUpdater->NeedToCheckVersions = NeedToCheckVersions;
    FUpdater->BeginSheetModal();
}

void TServiceUpdaterDlg::ShowSheet() { FAlert->BeginSheetModal(FWindow); }

void TServiceUpdaterDlg::SetProgress(int PercentsDone, const std::string& Text)
{
    FAlert->SetMessageText(Text);
    // PercentsDone is read on the 0–100 range set in the constructor.
    FProgressBar->SetPosition(PercentsDone);
}

void TServiceUpdaterDlg::EndSheet()
{
    // FEnding is true only during this call, so an OnAlertEnd reached from it does not cancel the
    // updater.
    FEnding = true;
    FAlert->EndSheet(-1);
    FEnding = false;
}

void TServiceUpdaterDlg::ShowError(const std::string& Text)
{
    // The flag is set before the modal box, so an owner asking from OnDone sees it.
    FToldFailure = true;
    MessageDlgKX(FWindow, Text, GetLangStr("cSDlgTypeError"), mtError, {dbOK});
}

void TServiceUpdaterDlg::OnAlertEnd(int ReturnCode)
{
    // The Cancel button; an end from code (-1) is the model's own.
    if (!FEnding && ReturnCode == 1000)
        FUpdater->Cancel();
}

}  // namespace reelwink
