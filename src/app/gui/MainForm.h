#pragma once
// The main window of the program and the application's delegate: the window with its grid, the
// converter box, the output-folder row and the status bar, the menus, the grid's context menu and
// the toolbar.
//
// The window holds no logic. It is the view and the dialogs of TReelwinkMainFormCore
// (app/core/MainFormCore.h): every exported selector forwards to the core method of the same
// name, and the core tells the window what to show through IMainView and asks questions through
// IDialogs. The Objective-C object (class TReelwinkMainForm, an NSObject subclass) is the
// application's delegate and the target of the menus, the toolbar and the grid.
//
// Life cycle: Create (the entry routine, before the run loop starts) builds the window and
// everything in it and runs the core's FormCreate; applicationDidFinishLaunching: shows the window
// and runs FormShow; closing the window quits (windowShouldClose: sends terminate:, since a
// hidden window could not be brought back on Linux: no dock, and the menus live in the window);
// applicationShouldTerminate: asks the core's quit question and applicationWillTerminate: saves
// through the core's FormClose. A SIGTERM or SIGINT runs QuitBySignal: jobs aborted without a
// question, list and preferences saved, the process ends.
//
// Grid redraws for single items, and the status bar's progress text, are gathered and done at
// most once per 50 ms, so progress from many jobs at once never floods the main thread.
//
// Main thread only. MainForm is the one instance (set by Create, never freed in a normal run).
//
//   TCoreServices services = ...;           // jobs, catalogue, settings, opener, clipboard
//   TReelwinkMainForm::Create(NSApp(), services);
//   ns::setApplicationDelegate(NSApp(), MainForm->GetObjectID());
//   ns::run(NSApp());

#include "app/core/CoreInterfaces.h"
#include "app/core/MainFormCore.h"
#include "app/core/ServiceUpdater.h"
#include "app/core/ShutdownCountdown.h"
#include "app/dialogs/DialogKeeper.h"
#include "cocoa/CocoaAlert.h"
#include "cocoa/CocoaControls.h"
#include "cocoa/CocoaGrid.h"
#include "cocoa/CocoaToolbar.h"
#include "platform/system/ShutdownRequester.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace reelwink {

class TAboutDialog;
class TAddLinkDlg;
class TAutoShutdownForm;
class TOptionsDlg;

// The selectors the main window answers, in their order.
struct AppDelegate : objc::IObjectiveC {
    static constexpr const char* ClassName = "TReelwinkMainForm";
    static constexpr const char* SuperClassName = "NSObject";
    virtual void applicationWillTerminate(id Notification) = 0;
    virtual void applicationDidFinishLaunching(id Notification) = 0;
    virtual NSUInteger applicationShouldTerminate(id Sender) = 0;
    virtual BOOL applicationShouldHandleReopen(id theApplication, BOOL hasVisibleWindows) = 0;
    // GNUstep takes the command line's leading words as files to open (application:openFiles:).
    virtual void applicationOpenFiles(id theApplication, id Files) = 0;
    virtual BOOL windowShouldClose(id Sender) = 0;
    virtual void timerFire(id Sender) = 0;
    virtual void miUpdateClick(id Sender) = 0;
    virtual void miAboutClick(id Sender) = 0;
    virtual void btnOptionsClick(id Sender) = 0;
    virtual void btnAddClick(id Sender) = 0;
    virtual void ibtnClearListClick(id Sender) = 0;
    virtual void ibtnOpenClick(id Sender) = 0;
    virtual void ibtnSaveClick(id Sender) = 0;
    virtual void miCutClick(id Sender) = 0;
    virtual void miCopyClick(id Sender) = 0;
    virtual void btnRemoveClick(id Sender) = 0;
    virtual void ibtnUpClick(id Sender) = 0;
    virtual void ibtnDownClick(id Sender) = 0;
    virtual void miResetClick(id Sender) = 0;
    virtual void btnDownloadClick(id Sender) = 0;
    virtual void btnAbortClick(id Sender) = 0;
    virtual void miPlayVideoClick(id Sender) = 0;
    virtual void miSelectAllClick(id Sender) = 0;
    virtual void miDeselectAllClick(id Sender) = 0;
    virtual void miOpenDestFolderClick(id Sender) = 0;
    virtual void miCopyURLToClipboardClick(id Sender) = 0;
    virtual void miOpenURLinBrowserClick(id Sender) = 0;
    virtual void GridMouseUp(id Sender) = 0;
    virtual void menuWillOpen(id Menu) = 0;
    // GNUstep never sends menuWillOpen:; it does ask a menu's delegate to update the menu.
    virtual void menuNeedsUpdate(id Menu) = 0;
    static std::vector<objc::MethodSpec> Methods();
    static std::vector<std::string> Protocols() { return {"NSApplicationDelegate", "NSMenuDelegate"}; }
};

// An image from the resources folder by its path there (owned by the caller); nil when missing.
id LoadImage(const std::string& RelativePath);

class TReelwinkMainForm : public TOCLocal, public AppDelegate, public IMainView, public IDialogs {
public:
    // Builds the one main window (MainForm) with the application and the core's services; the
    // view and dialogs of the services are this window. Runs FormCreate. The shutdown sheet asks
    // Shutdown, which must outlive the window (the program's system requester, or a recording
    // stand-in in tests), once its countdown of ShutdownSeconds has run out (tests count less).
    static TReelwinkMainForm* Create(id Application, TCoreServices Services, IShutdownRequester& Shutdown,
                                     int ShutdownSeconds = TShutdownCountdown::kDefaultSeconds);
    ~TReelwinkMainForm() override;

    id Window() const { return window; }
    id View() const { return view; }
    TReelwinkMainFormCore& Core() { return *FCore; }
    TCocoaTableView& Grid() { return *FGrid; }
    TCocoaToolbar& Toolbar() { return *FCocoaToolbar; }

    // The quit of SIGTERM and SIGINT: the core's quit routine once, then the process ends.
    void QuitBySignal();
    // Whether a quit ends the process itself once the list and preferences are saved (the
    // program), rather than returning to its caller (tests that quit a window of theirs).
    void SetEndsProcessAtQuit(bool Ends) { FEndsProcessAtQuit = Ends; }
    // Redraws the rows whose redraw was held back (the 50 ms gathering); tests call it.
    void FlushGridUpdates();

    // The menus and items by field name ("miDelete", "fileMenu", "gridMenu", ...); nil when
    // unknown.
    id MenuNamed(const std::string& Name) const;
    // Every menu (the menu bar's, the grid's) and its name.
    const std::vector<std::pair<std::string, id>>& MenuFields() const { return FMenuFields; }

    // AppDelegate
    void applicationWillTerminate(id Notification) override;
    void applicationDidFinishLaunching(id Notification) override;
    NSUInteger applicationShouldTerminate(id Sender) override;
    BOOL applicationShouldHandleReopen(id theApplication, BOOL hasVisibleWindows) override;
    void applicationOpenFiles(id theApplication, id Files) override;
    BOOL windowShouldClose(id Sender) override;
    void timerFire(id Sender) override;
    void miUpdateClick(id Sender) override;
    void miAboutClick(id Sender) override;
    void btnOptionsClick(id Sender) override;
    void btnAddClick(id Sender) override;
    void ibtnClearListClick(id Sender) override;
    void ibtnOpenClick(id Sender) override;
    void ibtnSaveClick(id Sender) override;
    void miCutClick(id Sender) override;
    void miCopyClick(id Sender) override;
    void btnRemoveClick(id Sender) override;
    void ibtnUpClick(id Sender) override;
    void ibtnDownClick(id Sender) override;
    void miResetClick(id Sender) override;
    void btnDownloadClick(id Sender) override;
    void btnAbortClick(id Sender) override;
    void miPlayVideoClick(id Sender) override;
    void miSelectAllClick(id Sender) override;
    void miDeselectAllClick(id Sender) override;
    void miOpenDestFolderClick(id Sender) override;
    void miCopyURLToClipboardClick(id Sender) override;
    void miOpenURLinBrowserClick(id Sender) override;
    void GridMouseUp(id Sender) override;
    void menuWillOpen(id Menu) override;
    void menuNeedsUpdate(id Menu) override;

    // IMainView
    void SetRowCount(int Count) override;
    void UpdateGrid(int Row, TGridColumn Column) override;
    std::vector<int> Selection() const override;
    int SelectedRow() const override;
    void SetSelection(const std::vector<int>& Rows) override;
    void ScrollRowToVisible(int Row) override;
    void SetLeftStatus(const std::string& Text) override;
    void SetRightStatus(const std::string& Text) override;
    void SetTitle(const std::string& Text) override;
    void SetEnabled(TMainControl Control, bool Enabled) override;
    void SetConvertChecked(bool Checked) override;
    void SetOutputFormats(const std::vector<std::string>& Items, int Selected) override;
    void SetConverterRow(TConvRow Row, const std::vector<std::string>& Items, int Selected) override;
    void SetOutputFolderText(const std::string& Text) override;
    void LanguageChanged() override;
    void SendToFirstResponder(const std::string& Action) override;

    // IDialogs
    TMsgAnswer MessageDlg(const TMessage& Message) override;
    TLoginAnswer AskLogin(const std::string& ServiceName, bool WrongPassword) override;
    bool SelectDirectory(const std::string& Caption, std::string& Directory) override;
    bool OpenBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension) override;
    bool SaveBatchDlg(const std::string& Directory, std::string& FileName, std::string& Extension) override;
    void ShowErrorSheet(const TErrorSheetInfo& Info) override;
    void ShowShutdownSheet() override;
    void ShowAbout() override;
    void ShowPreferences() override;
    void ShowAddLinkSheet(const std::vector<std::string>& Formats) override;
    void StartCatalogueUpdate(bool NeedToCheckVersions) override;
    void AddVirtualLinkGUI(const TAddLinkFields& Fields) override;

    // The window's own labels and boxes, for tests.
    TCocoaLabel& StatusBarLeft() { return *lStatusBarLeft; }
    TCocoaLabel& StatusBarRight() { return *lStatusBarRight; }
    TCocoaComboBox& OutputFormatBox() { return *cbOutputFormat; }
    TCocoaComboBox& ConverterBox(TConvRow Row) { return *FRowBoxes[Row]; }
    TCocoaLabel& ConverterCaption(TConvRow Row) { return *FRowLabels[Row]; }
    TCocoaCheckBox& ConvertCheckBox() { return *cbConvert; }
    TCocoaEdit& OutputFolderEdit() { return *edtOutputFolder; }
    TCocoaButton& OutputFolderButton() { return *btnOutputFolder; }
    TCocoaBox& ConvertBox() { return *gbConvert; }
    TCocoaScrollView& GridScrollView() { return *ScrollView; }

    // The dialogs open now, for tests: nil when none is open (the preferences window once made
    // stays). CatalogueUpdateRunning is true from the start of an update until its end has
    // reached the core.
    TOptionsDlg* OptionsDlg() const { return FOptionsDlg.get(); }
    TAddLinkDlg* AddLinkSheet() const { return FAddLinkSheet; }
    TAboutDialog* AboutDialog() const { return FAbout; }
    TAutoShutdownForm* ShutdownSheet() const { return FShutdownSheet; }
    bool CatalogueUpdateRunning() const { return FUpdatesRunning > 0; }

private:
    TReelwinkMainForm(id Application, TCoreServices Services, IShutdownRequester& Shutdown, int ShutdownSeconds);
    void FormCreate();
    void LoadCocoaControls();
    void PrepareToolbar();
    void CreateMainMenu();
    void AdjustGridSizes();
    void RestoreClientHeight();
    void InitLanguageTexts();
    void FitTextsOfTheLanguage();
    void InitLanguage_Toolbar();
    void TrackMenu(const std::string& Name, id Menu);
    id CreateMenuItem(id Menu, const std::string& Name, const char* Selector = nullptr, id Target = nullptr);
    void CreateSeparatorItem(id Menu);
    id CreateMenu(id Item, const std::string& Name);
    void SetMenuTitle(const std::string& Name, const std::string& Key, const std::string& HintKey = "");
    TServiceUpdater::TPlaces UpdaterPlaces() const;
    // The key-view loop of the window: the grid, the output-folder row, Convert, the output format
    // and the eight converter boxes row by row.
    void SetTabOrder();
    // Whether the menu bar may act on a key equivalent of Item (see the gate in cocoa/Keyboard.h).
    bool MenuKeyAllowed(id Item) const;
    void ReloadRow(int Row, int Column);
    void ShowRightStatus(const std::string& Text);
    // The timer runs only while something waits for it (held-back redraws, list changes to
    // record): an idle window makes no wake-ups. ArmTimer fires it within Seconds; ArmForWork
    // arms it for what is waiting now, if anything.
    void ArmTimer(double Seconds);
    void ArmForWork();
    template <class T>
    T* Own(std::unique_ptr<T> Control);

    // The window
    id application = nullptr;
    id window = nullptr;
    id view = nullptr;
    id timer = nullptr;  // one-shot; nil while nothing waits
    std::chrono::steady_clock::time_point FTimerDue{};
    float Left = 0, Top = 0, Width = 0, Height = 0, ClientWidth = 0, ClientHeight = 0;
    float FChromeHeight = 0;  // the height GNUstep's toolbar and in-window menu add
    float FLayoutGrowth = 0;  // the height the converter box needs beyond the layout's

    // Controls (owned by FCocoaControlsList)
    TCocoaLabel* lStatusBarLeft = nullptr;
    TCocoaLabel* lStatusBarRight = nullptr;
    TCocoaLabel* lOutputFolder = nullptr;
    TCocoaEdit* edtOutputFolder = nullptr;
    TCocoaButton* btnOutputFolder = nullptr;
    TCocoaBox* gbConvert = nullptr;
    TCocoaCheckBox* cbConvert = nullptr;
    TCocoaLabel* lOutputFormat = nullptr;
    TCocoaComboBox* cbOutputFormat = nullptr;
    std::array<TCocoaLabel*, crCount> FRowLabels{};
    std::array<TCocoaComboBox*, crCount> FRowBoxes{};
    TCocoaScrollView* ScrollView = nullptr;
    TCocoaTableView* FGrid = nullptr;
    id colURL = nullptr, colName = nullptr, colProgress = nullptr, colStatus = nullptr;
    id imgPlay = nullptr, imgError = nullptr;
    std::vector<std::unique_ptr<TOCLocal>> FCocoaControlsList;  // views first, freed in reverse
    std::unique_ptr<TCocoaToolbar> FCocoaToolbar;

    // Menus: every menu and item by field name.
    std::vector<std::pair<std::string, id>> FMenuFields;
    id gridMenu = nullptr;

    std::unique_ptr<TReelwinkMainFormCore> FCore;
    TCoreServices FServices;
    IShutdownRequester& FShutdownRequester;
    const int FShutdownSeconds;

    // The dialogs: the one preferences window, made on first use, and the per-use ones, each
    // kept until it closes or its sheet ends.
    std::unique_ptr<TOptionsDlg> FOptionsDlg;
    TDialogKeeper FDialogs;
    TAddLinkDlg* FAddLinkSheet = nullptr;
    TAboutDialog* FAbout = nullptr;
    TAutoShutdownForm* FShutdownSheet = nullptr;
    int FUpdatesRunning = 0;
    bool FUpdatingControls = false;  // the view applies the core's state: control events are not the user's
    bool FQuitBySignal = false;
    bool FClosed = false;
    bool FEndsProcessAtQuit = false;

    // Gathered grid redraws
    std::set<std::pair<int, int>> FDirtyCells;  // (row, column or -1 for the row)
    std::chrono::steady_clock::time_point FLastFlush{};
    std::optional<std::string> FPendingRightStatus;  // shown at the next gathering
};

// The one main window; nil before Create.
extern TReelwinkMainForm* MainForm;

}  // namespace reelwink
