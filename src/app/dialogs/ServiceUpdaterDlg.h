#pragma once
// The catalogue update sheet (TServiceUpdaterDlg): an alert on a window with the title
// "cSGettingUpdates", a progress bar 300 wide as its accessory view, the progress line as its body
// and one button, "cSUpdatesCancelButton", that cancels the update.
//
// The work is the model's (TServiceUpdater): it asks for the version, downloads on worker threads,
// checks and installs the catalogue, and reports once through OnDone. This class only shows it.
//
// Who calls it: the main window at start and from its update menu item, the preferences window
// from "Update now". Each creates one per run, sets NeedToCheckVersions and OnDone, calls
// BeginSheetModal with its window, and releases it after OnDone (from the next loop turn, e.g.
// with a TDialogKeeper). Main thread only. The settings store is not owned.

#include "app/core/ServiceUpdater.h"
#include "cocoa/CocoaAlert.h"

#include <functional>
#include <memory>

namespace reelwink {

class TServiceUpdaterDlg : public IServiceUpdaterView {
public:
    using TOnDone = std::function<void(TServiceUpdaterDlg* Sender, TServiceUpdaterResult Result)>;

    explicit TServiceUpdaterDlg(ISettingsStore& Settings, TServiceUpdater::TPlaces Places = {});
    ~TServiceUpdaterDlg() override;

    bool NeedToCheckVersions = true;
    TOnDone OnDone;

    // Shows the sheet on Window and starts the update; returns at once (after the error box when
    // the "UpdateServer" setting is refused).
    void BeginSheetModal(id Window);

    TCocoaAlert& Alert() { return *FAlert; }
    // Whether this sheet has already shown why the update failed (a refused "UpdateServer"), so
    // the owner need not say it failed once more.
    bool ToldFailure() const { return FToldFailure; }
    TCocoaProgressBar& ProgressBar() { return *FProgressBar; }
    id btnCancel() const { return FCancel; }
    TServiceUpdater& Updater() { return *FUpdater; }

    // IServiceUpdaterView
    void ShowSheet() override;
    void SetProgress(int PercentsDone, const std::string& Text) override;
    void EndSheet() override;
    void ShowError(const std::string& Text) override;

private:
    void OnAlertEnd(int ReturnCode);

    id FWindow = nullptr;
    std::unique_ptr<TCocoaAlert> FAlert;
    std::unique_ptr<TCocoaProgressBar> FProgressBar;
    id FCancel = nullptr;
    std::unique_ptr<TServiceUpdater> FUpdater;
    bool FEnding = false;
    bool FToldFailure = false;
};

}  // namespace reelwink
