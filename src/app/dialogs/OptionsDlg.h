#pragma once
// The preferences window (TOptionsDlg): four pages chosen in its toolbar (General, Updates,
// Connection, Advanced), no OK or Cancel: every change sets the shared option value at once and
// writes its preference key. The window takes each page's height keeping its top edge.
//
// Pages: General (220) language, high quality, remove finished, start at once, shut down when
// done; Updates (170) "Update now" (a catalogue update sheet on this window) and the update and
// report server addresses, each refused with a visible note when it is not safe to use;
// Connection (240) direct or HTTP proxy, host, port (whole numbers only), user name and password
// (a secure field) enabled by the proxy choice and its box; Advanced (270) conversion priority,
// the two limits and the temporary folder with its chooser.
//
// The object is the window itself (registered class IOptionsDlg, an NSWindow). Who calls it: the
// main window creates the one preferences window at start, sets OnLanguageChanged (it re-texts
// itself) and OnServiceUpdaterDone (it reloads the catalogue, keeping the old one for running
// jobs), and calls Show from its Preferences menu item and toolbar button. Closing only hides it.
// Main thread only; the settings store is not owned and outlives the window.

#include "app/core/CoreInterfaces.h"
#include "app/core/ServiceUpdater.h"
#include "app/dialogs/DialogKeeper.h"
#include "app/dialogs/DialogKit.h"
#include "cocoa/CocoaControls.h"
#include "foundation/KXTypes.h"

#include <functional>
#include <memory>
#include <vector>

namespace reelwink {

class TCocoaToolbar;


struct IOptionsDlg : dlg::IDialogWindow {
    static constexpr const char* ClassName = "IOptionsDlg";
    static constexpr const char* SuperClassName = "NSWindow";
    // The close box: a password still being typed is kept.
    virtual void windowWillClose(id notification) = 0;
    // Escape closes the window (before a text field, where GNUstep binds it to completion).
    virtual BOOL performKeyEquivalent(id Event) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(IOptionsDlg, windowWillClose, "notification"), NeverMainWindow(),
                RW_OBJC_EXPORT(IOptionsDlg, performKeyEquivalent, "Event")};
    }
    static std::vector<std::string> Protocols() { return {}; }
};

class TOptionsDlg : public TNSWindow<IOptionsDlg> {
public:
    static constexpr float kWidth = 450;
    static constexpr float kGeneralHeight = 220, kUpdaterHeight = 170, kConnectionHeight = 240,
                           kAdvancedHeight = 270;

    explicit TOptionsDlg(ISettingsStore& Settings, TServiceUpdater::TPlaces UpdaterPlaces = {});
    ~TOptionsDlg() override;

    // Places the window centred over the frame (X, Y, Width, Height) and brings it to the front
    // as the key window.
    void Show(double X, double Y, double Width, double Height);
    void InitLanguage();
    void LoadSettings();
    void SetNewContentView(TCocoaBox& NewView);
    // Widens the label column to the longest caption of the language and the pages to their
    // widest row, then fits the window to the page shown. InitLanguage ends with it.
    void FitTextsOfTheLanguage();

    void OnLangChange(TOCLocal* Sender);
    void OnRBProxyClick(TOCLocal* Sender);
    void OnProxyPortChange(TOCLocal* Sender);
    // The port field shows the port in force (after a refused text, and when left empty).
    void ShowProxyPort();
    void OnServerChange(TOCLocal* Sender);
    void OnTempFolderClick(TOCLocal* Sender);
    // Every keystroke in the password field puts the password in force at once; the secret store
    // is written only here, when the user leaves the field or the window closes (and at quit),
    // since a locked keyring may ask for its own password and typing must not wait for it.
    void StorePassword();
    void windowWillClose(id notification) override;
    void btnUpdateNowClick(TOCLocal* Sender);
    // The end of an update begun here: the error box on this window for a failure (unless the
    // sheet has told it already), then the owner's OnServiceUpdaterDone reloads the catalogue.
    void UpdateDone(TServiceUpdaterResult Result, bool ToldFailure);

    id Window() const { return GetObjectID(); }
    BOOL performKeyEquivalent(id Event) override;
    TCocoaToolbar& Toolbar() { return *FToolbar; }
    // The page shown now.
    TCocoaBox* CurrentPage() const { return FCurrent; }

    std::function<void()> OnLanguageChanged;
    std::function<void(TServiceUpdaterResult Result)> OnServiceUpdaterDone;

    std::unique_ptr<TCocoaBox> FTabGeneral, FTabAutoUpdater, FTabConnectionSettings, FTabAdvanced;
    std::unique_ptr<TCocoaLabel> lLang, lProxy, lPort, lUsername, lPassword, lConvPri, lDownThreads, lConvThreads,
        lTempFolder, lUpdateServer, lReportServer, lServerNote;
    std::unique_ptr<TCocoaComboBox> cbLang, cbConverterPriority;
    std::unique_ptr<TCocoaCheckBox> cbYouTubeHQ, cbRemoveDownloadedWhenDone, cbAutoStartDownload, cbAutoShutdown, cbAuth;
    std::unique_ptr<TCocoaButton> btnUpdateNow, btnTempFolder;
    std::unique_ptr<TCocoaRadioButton> rbDirect, rbProxy;
    std::unique_ptr<TCocoaEdit> edtProxy, edtPort, edtUsername, edtTempFolder, edtUpdateServer, edtReportServer;
    std::unique_ptr<TCocoaSecureEdit> edtPassword;
    std::unique_ptr<TCocoaSpinEdit> seDownThreads, seConvThreads;

// A caption with the control to its right, and the control's width; kept to lay the row out
    // again for the captions of another language.
    struct TLabelledRow {
        id Label;
        std::function<void(float Left)> MoveControl;
        float ControlWidth;
    };

private:
    std::vector<TLabelledRow> FLabelled;
    std::vector<id> FSwitches;  // check boxes and radio buttons on rows of their own
    void ResizeToPage(TCocoaBox& Page, NSRect OldContent);
    void BuildGeneral();
    void BuildUpdater();
    void BuildConnection();
    void BuildAdvanced();
    void ShowServerNote();

    ISettingsStore& FSettings;
    TServiceUpdater::TPlaces FUpdaterPlaces;
    std::unique_ptr<TCocoaToolbar> FToolbar;
    TCocoaBox* FCurrent = nullptr;
    std::vector<TStringWithValue> FLangList;
    id FNumberFormatter = nullptr;
    bool FLoading = false;
    bool FPasswordTyped = false;
    double FNoteHeight = 0;  // the server note's height on the page's own height  // the password in force has not been written to the store yet
    TDialogKeeper FSheets;  // the update sheets begun here
};

}  // namespace reelwink
