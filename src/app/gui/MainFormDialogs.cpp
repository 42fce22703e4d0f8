// The questions, sheets and windows the core asks the main window for: message boxes and the
// folder chooser (the toolkit's), and the program's own dialogs (update, add link, preferences,
// log-in, error and report, about, list files, shutdown).
//
// The per-use dialogs live in FDialogs until they close or their sheet ends. What a dialog hands
// back to the core is posted to the next turn of the loop: the core may ask a question then (a
// message box that serves the loop while it waits), and the dialog that raised it must be able to
// go meanwhile without being inside its own handler.
#include "app/core/VirtualPageWalker.h"
#include "app/dialogs/AboutDialog.h"
#include "app/dialogs/AddLinkDlg.h"
#include "app/dialogs/AuthorizeDlg.h"
#include "app/dialogs/AutoShutdownForm.h"
#include "app/dialogs/DialogKit.h"
#include "app/dialogs/ErrorDlg.h"
#include "app/dialogs/ListFileDialogs.h"
#include "app/dialogs/OptionsDlg.h"
#include "app/dialogs/ServiceUpdaterDlg.h"
#include "app/gui/AppKitApp.h"
#include "app/gui/MainForm.h"
#include "cocoa/Tools.h"
#include "platform/threads/MainDispatcher.h"

namespace reelwink {

namespace {
// A page walk and the resolver it reads with, kept together until the walk has ended.
struct TPageWalk {
    std::unique_ptr<TResolverPageSource> Source;
    std::unique_ptr<TVirtualPageWalker> Walker;  // declared last: goes before its source
};
}  // namespace

TMsgAnswer TReelwinkMainForm::MessageDlg(const TMessage& Message)
{
    TDlgButtons buttons = Message.Buttons == TMsgButtons::YesNo ? TDlgButtons{dbYes, dbNo} : TDlgButtons{dbOK};
    bool visible = ns::isVisible(window);
    int result = MessageDlgKX(visible ? window : nullptr, Message.Text, Message.Title, dlg::DlgTypeOf(Message.Kind), buttons);
    if (result == DlgButtonResult(dbYes))
        return TMsgAnswer::Yes;
    if (result == DlgButtonResult(dbNo))
        return TMsgAnswer::No;
    if (result == DlgButtonResult(dbOK))
        return TMsgAnswer::OK;
    return TMsgAnswer::None;
}

TLoginAnswer TReelwinkMainForm::AskLogin(const std::string& ServiceName, bool WrongPassword)
{
    // Questions of several jobs at once queue on the window: one sheet after another.
    return AskLoginSheet(window, ServiceName, WrongPassword);
}

bool TReelwinkMainForm::SelectDirectory(const std::string& Caption, std::string& Directory)
{
    return reelwink::SelectDirectory(Caption, Directory);
}

bool TReelwinkMainForm::OpenBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension)
{
    return reelwink::OpenBatchDlg(Directory, FileName, Extension);
}

bool TReelwinkMainForm::SaveBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension)
{
    return reelwink::SaveBatchDlg(Directory, FileName, Extension);
}

void TReelwinkMainForm::ShowErrorSheet(const TErrorSheetInfo& Info)
{
    // The report window it may open lives on in the same keeper.
    auto* sheet = FDialogs.Keep(std::make_unique<TErrorDlg>(Info, *FServices.Settings, FDialogs));
    sheet->OnClosed = [this, sheet] { FDialogs.Release(sheet); };
    sheet->BeginSheetModal(window);
}

void TReelwinkMainForm::ShowShutdownSheet()
{
    auto* sheet = FDialogs.Keep(std::make_unique<TAutoShutdownForm>(FShutdownRequester, FShutdownSeconds));
    FShutdownSheet = sheet;
    sheet->OnClosed = [this, sheet] {
        if (FShutdownSheet == sheet)
            FShutdownSheet = nullptr;
        FDialogs.Release(sheet);
    };
    sheet->BeginSheetOn(window);
}

void TReelwinkMainForm::ShowAbout()
{
    auto* about = FDialogs.Keep(std::make_unique<TAboutDialog>());
    FAbout = about;
    about->OnClosed = [this, about] {
        if (FAbout == about)
            FAbout = nullptr;
        FDialogs.Release(about);
    };
    NSRect frame = ns::windowFrame(window);
    about->Show(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
}

TServiceUpdater::TPlaces TReelwinkMainForm::UpdaterPlaces() const
{
    TServiceUpdater::TPlaces places;
    places.CatalogueFile = FServices.Catalogue->CatalogueFile();
    return places;
}

void TReelwinkMainForm::ShowPreferences()
{
    if (!FOptionsDlg) {
        FOptionsDlg = std::make_unique<TOptionsDlg>(*FServices.Settings, UpdaterPlaces());
        FOptionsDlg->OnLanguageChanged = [this] { FCore->OnLanguageChanged(); };
        // The preferences window has told a failure itself; the core only reloads.
        FOptionsDlg->OnServiceUpdaterDone = [this](TServiceUpdaterResult) { FCore->ReloadCatalogue(); };
    }
    NSRect frame = ns::windowFrame(window);
    FOptionsDlg->Show(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
}

void TReelwinkMainForm::ShowAddLinkSheet(const std::vector<std::string>& Formats)
{
    auto* sheet = FDialogs.Keep(std::make_unique<TAddLinkDlg>(FServices.Clipboard->GetText(), Formats));
    FAddLinkSheet = sheet;
    sheet->OnOKClick = [this](const TAddLinkFields& Fields) {
        MainDispatcher::instance().post(this, [this, Fields] { FCore->AddFormOKClicked(Fields); });
    };
    sheet->OnClosed = [this, sheet] {
        if (FAddLinkSheet == sheet)
            FAddLinkSheet = nullptr;
        FDialogs.Release(sheet);
    };
    sheet->BeginSheetOn(window);
}

void TReelwinkMainForm::StartCatalogueUpdate(bool NeedToCheckVersions)
{
    auto* sheet = FDialogs.Keep(std::make_unique<TServiceUpdaterDlg>(*FServices.Settings, UpdaterPlaces()));
    ++FUpdatesRunning;
    sheet->NeedToCheckVersions = NeedToCheckVersions;
    sheet->OnDone = [this](TServiceUpdaterDlg* Sender, TServiceUpdaterResult Result) {
        // A sheet that has shown why it failed leaves the core only the reload: one box.
        const bool told = Sender->ToldFailure();
        FDialogs.Release(Sender);
        MainDispatcher::instance().post(this, [this, Result, told] {
            --FUpdatesRunning;
            if (told)
                FCore->ReloadCatalogue();
            else
                FCore->OnServiceUpdaterDone(Result);
        });
    };
    sheet->BeginSheetModal(window);
}

void TReelwinkMainForm::AddVirtualLinkGUI(const TAddLinkFields& Fields)
{
    auto walk = std::make_unique<TPageWalk>();
    walk->Source = std::make_unique<TResolverPageSource>(Fields.URL);
    walk->Walker = std::make_unique<TVirtualPageWalker>(
        *walk->Source, *this,
        [this, Fields](const std::string& URL, const std::string& Title) { FCore->AddVirtualVideo(Fields, URL, Title); });
    TPageWalk* raw = FDialogs.Keep(std::move(walk));
    raw->Walker->OnDone = [this, raw](TVirtualPageWalker*) {
        FDialogs.Release(raw);
        // Posted: the queue may show its completion message, which must not wait inside the walk.
        MainDispatcher::instance().post(this, [this] { FCore->AddVirtualLinkDone(); });
    };
    raw->Walker->Start();
}

}  // namespace reelwink
