// The main window's life cycle, its delegate selectors (each forwarding to the core method of the
// same name) and the view the core draws through.
#include "app/gui/MainForm.h"

#include "app/core/QuitSignals.h"
#include "app/dialogs/OptionsDlg.h"
#include "app/gui/AppKitApp.h"
#include "app/gui/MainLoop.h"
#include "app/gui/StatusCell.h"
#include "cocoa/CocoaMends.h"
#include "cocoa/CocoaMenus.h"
#include "cocoa/CocoaSheet.h"
#include "cocoa/Keyboard.h"
#include "cocoa/Tools.h"
#include "cocoa/X11Windows.h"
#include "foundation/Debug.h"
#include "foundation/KXStrings.h"
#include "platform/threads/MainDispatcher.h"

#include <algorithm>
#include <cstdlib>

namespace reelwink {

TReelwinkMainForm* MainForm = nullptr;

std::vector<objc::MethodSpec> AppDelegate::Methods()
{
    return {
        RW_OBJC_EXPORT(AppDelegate, applicationWillTerminate, "Notification"),
        RW_OBJC_EXPORT(AppDelegate, applicationDidFinishLaunching, "Notification"),
        RW_OBJC_EXPORT(AppDelegate, applicationShouldTerminate, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, applicationShouldHandleReopen, "theApplication, hasVisibleWindows"),
        RW_OBJC_EXPORT_AS(AppDelegate, applicationOpenFiles, "application", "theApplication, openFiles"),
        RW_OBJC_EXPORT(AppDelegate, windowShouldClose, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, timerFire, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miUpdateClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miAboutClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, btnOptionsClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, btnAddClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, ibtnClearListClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, ibtnOpenClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, ibtnSaveClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miCutClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miCopyClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, btnRemoveClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, ibtnUpClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, ibtnDownClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miResetClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, btnDownloadClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, btnAbortClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miPlayVideoClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miSelectAllClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miDeselectAllClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miOpenDestFolderClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miCopyURLToClipboardClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, miOpenURLinBrowserClick, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, GridMouseUp, "Sender"),
        RW_OBJC_EXPORT(AppDelegate, menuWillOpen, "Menu"),
        RW_OBJC_EXPORT(AppDelegate, menuNeedsUpdate, "Menu"),
    };
}

TReelwinkMainForm* TReelwinkMainForm::Create(id Application, TCoreServices Services, IShutdownRequester& Shutdown,
                                             int ShutdownSeconds)
{
    MainForm = new TReelwinkMainForm(Application, std::move(Services), Shutdown, ShutdownSeconds);
    return MainForm;
}

TReelwinkMainForm::TReelwinkMainForm(id Application, TCoreServices Services, IShutdownRequester& Shutdown,
                                     int ShutdownSeconds)
    : FServices(std::move(Services)), FShutdownRequester(Shutdown), FShutdownSeconds(ShutdownSeconds)
{
    DebugStr("begin TMainForm.Create");
    objc::AutoreleasePool pool;
    application = Application;
    InstallCocoaMends();
    InstallMenuMends();
    Construct(objc::ClassSpec::Of<AppDelegate>());
    UpdateObjectID(ns::init(GetSuper()));

    constexpr double kWidth = 711, kHeight = 524;
    constexpr NSUInteger kStyle = ns::NSTitledWindowMask | ns::NSClosableWindowMask | ns::NSMiniaturizableWindowMask |
                                  ns::NSResizableWindowMask | ns::NSUnifiedTitleAndToolbarWindowMask;
    NSRect screen = ns::screenFrame(ns::mainScreen());
    double x = (screen.size.width - kWidth) / 2, y = (screen.size.height - kHeight) / 2;
    NSRect content = ns::contentRectForFrameRect_styleMask(NSMakeRect(x, y, kWidth, kHeight), kStyle);
    window = ns::initWithContentRect_styleMask_backing_defer(ns::alloc.To(objc::ClassNamed("NSWindow")), content,
                                                             kStyle, ns::NSBackingStoreBuffered, 1);
    ns::useOptimizedDrawing(window, 1);
    view = ns::initWithFrame(ns::alloc.To(objc::ClassNamed("NSView")), content);
    ns::setContentView(window, view);
    ns::setReleasedWhenClosed(window, 0);

    Left = static_cast<float>(x);
    Top = static_cast<float>(y);
    Width = static_cast<float>(kWidth);
    Height = static_cast<float>(kHeight);
    ClientWidth = static_cast<float>(content.size.width);
    ClientHeight = static_cast<float>(content.size.height);
    FormCreate();
    DebugStr("end TMainForm.Create");
}

TReelwinkMainForm::~TReelwinkMainForm()
{
    NoThrowInDestructor([&] {
        objc::AutoreleasePool pool;
        if (timer) {
            ns::invalidate(timer);
            ns::release(timer);
        }
        MainDispatcher::instance().forget(this);
        SetMainMenuKeyGate({});
        // The dialogs call into the core: they go first.
        FDialogs.Clear();
        FOptionsDlg.reset();
        FCore.reset();
        if (window)
            ns::orderOut(window, nullptr);
        FCocoaToolbar.reset();  // before the window goes (GNUstep keeps it otherwise)
        while (!FCocoaControlsList.empty())
            FCocoaControlsList.pop_back();
        if (gridMenu)
            ns::release(gridMenu);
        ns::release(view);
        ns::release(window);
        ns::release(imgPlay);
        ns::release(imgError);
    });
    if (MainForm == this)
        MainForm = nullptr;
}

void TReelwinkMainForm::FormCreate()
{
    ns::setWindowDelegate(window, GetObjectID());
    // The core first: Cocoa asks the delegate about menus while they are being built.
    FServices.View = this;
    FServices.Dialogs = this;
    FCore = std::make_unique<TReelwinkMainFormCore>(FServices);
    FCore->OnKeepListWork = [this] { ArmForWork(); };
    // The core's debug lines open and close the window's FormCreate, with the controls between.
    FCore->FormCreate([this] {
        LoadCocoaControls();
        SetTabOrder();
        SetMainMenuKeyGate([this](id item, id) { return MenuKeyAllowed(item); });
        FUpdatingControls = true;
    });
    FUpdatingControls = false;
}

// --- Delegate ---

void TReelwinkMainForm::applicationDidFinishLaunching(id)
{
    objc::AutoreleasePool pool;
    InstallDispatcherWakeUp();
    InstallQuitSignals([] {
        if (MainForm)
            MainForm->QuitBySignal();
    });
    ns::setContentView(window, view);
    ns::makeKeyAndOrderFront(window, GetObjectID());
    // The window on the screen now, before the start's own work (the saved list, the
    // catalogue's check): GNUstep would show its drawing only when the loop next turns.
    ShowWindowBufferNow(window);
    FCore->FormShow();
}

BOOL TReelwinkMainForm::applicationShouldHandleReopen(id, BOOL)
{
    ns::makeKeyAndOrderFront(window, GetObjectID());
    return 1;
}

void TReelwinkMainForm::applicationOpenFiles(id, id)
{
    // Nothing but "-debug" is read from the command line; other words are ignored without a box
    // (left to GNUstep, "reelwink clip.mp4" showed an empty alert before the window).
}

BOOL TReelwinkMainForm::windowShouldClose(id)
{
    // Closing is quitting: a hidden window would leave the program running unseen. The quit asks
    // first while jobs run; when the user keeps them, the window stays open.
    ns::terminate(NSApp(), window);
    return 0;
}

NSUInteger TReelwinkMainForm::applicationShouldTerminate(id)
{
    if (FQuitBySignal)
        return ns::NSTerminateNow;
    bool canClose = true;
    FCore->FormCloseQuery(canClose);
    return canClose ? ns::NSTerminateNow : ns::NSTerminateCancel;
}

void TReelwinkMainForm::applicationWillTerminate(id)
{
    if (FClosed)
        return;
    FClosed = true;
    if (FOptionsDlg)
        FOptionsDlg->StorePassword();  // typed in the preferences window, still being edited
    FCore->FormClose();
    // GNUstep would go on to exit(), whose static destructors would run under the job threads
    // that were told to abort and may still be alive; what had to be kept is on disk now.
    if (FEndsProcessAtQuit)
        EndProcessNow(0);
}

void TReelwinkMainForm::QuitBySignal()
{
    if (FQuitBySignal)
        return;
    FQuitBySignal = true;
    DebugStr("TMainForm.QuitBySignal");
    if (FOptionsDlg)
        FOptionsDlg->StorePassword();
    FCore->QuitQuietly();
    FClosed = true;
    // The list and the preferences are saved: end now, even from inside a modal loop, which
    // -terminate: would only leave after the next event.
    EndProcessNow(0);
}

void TReelwinkMainForm::ArmTimer(double Seconds)
{
    const auto due = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(std::max(Seconds, 0.0)));
    if (timer && FTimerDue <= due)
        return;
    objc::AutoreleasePool pool;
    if (timer) {
        ns::invalidate(timer);
        ns::release(timer);
    }
    // In every mode the loop runs in: the worker calls that cause redraws are served in all three.
    timer = ns::retain(ns::timerWithTimeInterval_target_selector_userInfo_repeats(
        std::max(Seconds, 0.0), GetObjectID(), objc::Selector("timerFire:"), nullptr, 0));
    for (id mode : {ns::NSDefaultRunLoopModeValue(), ns::NSModalPanelRunLoopModeValue(),
                    ns::NSEventTrackingRunLoopModeValue()})
        ns::addTimer_forMode(ns::mainRunLoop(), timer, mode);
    FTimerDue = due;
}

void TReelwinkMainForm::ArmForWork()
{
    if (!FCore)
        return;
    if (!FDirtyCells.empty() || FPendingRightStatus) {
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - FLastFlush;
        ArmTimer(0.05 - since.count());
    }
    if (const double keep = FCore->KeepListDueIn(); keep >= 0)
        ArmTimer(keep);
}

void TReelwinkMainForm::timerFire(id)
{
    // The timer does not repeat: it is done with once it has fired.
    ns::autorelease(timer);
    timer = nullptr;
    FlushGridUpdates();
    FCore->KeepList();
    ArmForWork();
}

void TReelwinkMainForm::SetTabOrder()
{
    // Reading order, top to bottom: GNUstep's own loop, recalculated from the views' positions,
    // also holds the labels, the box and the scrollers, and left the converter boxes out.
    std::vector<id> order = {FGrid->GetObjectID(), edtOutputFolder->GetObjectID(), btnOutputFolder->GetObjectID(),
                             cbConvert->GetObjectID(), cbOutputFormat->GetObjectID()};
    for (TConvRow row : {crWidthHeight, crFrameRate, crAudioQuality, crVideoQuality, crVideoEncoder, crAudioEncoder,
                         crAudioSamplingRate, crChanels})
        order.push_back(FRowBoxes[row]->GetObjectID());
    for (size_t i = 0; i < order.size(); ++i)
        ns::setNextKeyView(order[i], order[(i + 1) % order.size()]);
    ns::setInitialFirstResponder(window, order.front());
}

bool TReelwinkMainForm::MenuKeyAllowed(id Item) const
{
    // Quit always works.
    if (ns::menuItemAction(Item) == objc::Selector("terminate:"))
        return true;
    // Behind a sheet or a message box the window's keys are not the user's: the key goes to the
    // sheet, whose fields take Ctrl+C and Ctrl+V themselves.
    if (ShownSheetOf(window) || ns::modalWindow(NSApp()))
        return false;
    // Delete removes items only from the grid with the focus, never from a field being edited.
    if (Item == MenuNamed("miDelete"))
        return ns::keyWindow(NSApp()) == window && ns::firstResponder(window) == FGrid->GetObjectID();
    return true;
}

// --- Commands: each forwards to the core method of the same name ---

void TReelwinkMainForm::miUpdateClick(id) { FCore->miUpdateClick(); }
void TReelwinkMainForm::miAboutClick(id) { FCore->miAboutClick(); }
void TReelwinkMainForm::btnOptionsClick(id) { FCore->btnOptionsClick(); }
void TReelwinkMainForm::btnAddClick(id) { FCore->btnAddClick(); }
void TReelwinkMainForm::ibtnClearListClick(id) { FCore->ibtnClearListClick(); }
void TReelwinkMainForm::ibtnOpenClick(id) { FCore->ibtnOpenClick(); }
void TReelwinkMainForm::ibtnSaveClick(id) { FCore->ibtnSaveClick(); }
void TReelwinkMainForm::miCutClick(id) { FCore->miCutClick(); }
void TReelwinkMainForm::miCopyClick(id) { FCore->miCopyClick(); }
void TReelwinkMainForm::btnRemoveClick(id) { FCore->btnRemoveClick(); }
void TReelwinkMainForm::ibtnUpClick(id) { FCore->ibtnUpClick(); }
void TReelwinkMainForm::ibtnDownClick(id) { FCore->ibtnDownClick(); }
void TReelwinkMainForm::miResetClick(id) { FCore->miResetClick(); }
void TReelwinkMainForm::btnDownloadClick(id) { FCore->btnDownloadClick(); }
void TReelwinkMainForm::btnAbortClick(id) { FCore->btnAbortClick(); }
void TReelwinkMainForm::miPlayVideoClick(id) { FCore->miPlayVideoClick(); }
void TReelwinkMainForm::miSelectAllClick(id) { FCore->miSelectAllClick(); }
void TReelwinkMainForm::miDeselectAllClick(id) { FCore->miDeselectAllClick(); }
void TReelwinkMainForm::miOpenDestFolderClick(id) { FCore->miOpenDestFolderClick(); }
void TReelwinkMainForm::miCopyURLToClipboardClick(id) { FCore->miCopyURLToClipboardClick(); }
void TReelwinkMainForm::miOpenURLinBrowserClick(id) { FCore->miOpenURLinBrowserClick(); }
void TReelwinkMainForm::menuWillOpen(id) { FCore->menuWillOpen(); }
void TReelwinkMainForm::menuNeedsUpdate(id) { FCore->menuWillOpen(); }

void TReelwinkMainForm::GridMouseUp(id)
{
    objc::AutoreleasePool pool;
    id table = FGrid->GetObjectID();
    NSInteger row = ns::clickedRow(table), column = ns::clickedColumn(table);
    if (row < 0 || row >= FCore->RowCount() || column < 0 || column >= ns::numberOfColumns(table))
        return;
    if (objc::FromNSSTR(ns::columnIdentifier(ns::objectAtIndex(ns::tableColumns(table), column))) != "Status")
        return;
    const std::string& status = FCore->Item(static_cast<int>(row)).Status;
    id icon = status == "OK" ? imgPlay : status == "Error" ? imgError : nullptr;
    if (!icon)
        return;
    NSPoint mouse = ns::mouseLocation();
    NSRect frame = ns::windowFrame(window);
    NSPoint inWindow{mouse.x - frame.origin.x, mouse.y - frame.origin.y};
    NSPoint inTable = ns::convertPoint_fromView(table, inWindow, nullptr);
    NSRect rect = StatusIconRect(ns::frameOfCellAtColumn_row(table, column, row), ns::imageSize(icon));
    if (!PointInRectInclusive(inTable, rect))
        return;
    if (icon == imgPlay)
        FServices.Opener->OpenFile(FCore->Item(static_cast<int>(row)).Filename);
    else
        FCore->ShowError(static_cast<int>(row));
}

// --- IMainView ---

void TReelwinkMainForm::SetRowCount(int Count)
{
    FDirtyCells.clear();
    FGrid->SetRowCount(Count);
    FGrid->reloadData();
    ArmForWork();  // the list's change may have work for KeepList
}

void TReelwinkMainForm::UpdateGrid(int Row, TGridColumn Column)
{
    if (Row < 0) {
        FDirtyCells.clear();
        FGrid->SetRowCount(FCore->RowCount());
        FGrid->reloadData();
        ArmForWork();
        return;
    }
    if (Row >= FGrid->RowCount())
        FGrid->SetRowCount(FCore->RowCount());
    FDirtyCells.insert({Row, static_cast<int>(Column)});
    if (std::chrono::steady_clock::now() - FLastFlush >= std::chrono::milliseconds(50))
        FlushGridUpdates();
    ArmForWork();
}

void TReelwinkMainForm::ReloadRow(int Row, int Column)
{
    if (Row >= FGrid->RowCount())
        return;
    if (Column < 0)
        FGrid->reloadData(Row, Row);
    else
        FGrid->reloadData(Row, Row, Column, Column);
}

void TReelwinkMainForm::FlushGridUpdates()
{
    FLastFlush = std::chrono::steady_clock::now();
    if (FPendingRightStatus) {
        ShowRightStatus(*FPendingRightStatus);
        FPendingRightStatus.reset();
    }
    if (FDirtyCells.empty())
        return;
    objc::AutoreleasePool pool;
    std::set<std::pair<int, int>> cells;
    cells.swap(FDirtyCells);
    int wholeRow = -2;
    for (auto [row, column] : cells) {
        if (column < 0)
            wholeRow = row;
        else if (row == wholeRow)
            continue;
        ReloadRow(row, column);
    }
}

std::vector<int> TReelwinkMainForm::Selection() const
{
    std::vector<int> rows;
    id set = ns::selectedRowIndexes(FGrid->GetObjectID());
    for (NSUInteger i = ns::firstIndex(set); i != ns::NSNotFound; i = ns::indexGreaterThanIndex(set, i))
        rows.push_back(static_cast<int>(i));
    return rows;
}

int TReelwinkMainForm::SelectedRow() const { return FGrid->Selected(); }

void TReelwinkMainForm::SetSelection(const std::vector<int>& Rows)
{
    objc::AutoreleasePool pool;
    id set = ns::mutableIndexSet();
    for (int row : Rows)
        if (row >= 0 && row < FGrid->RowCount())
            ns::addIndex(set, static_cast<NSUInteger>(row));
    ns::selectRowIndexes_byExtendingSelection(FGrid->GetObjectID(), set, 0);
}

void TReelwinkMainForm::ScrollRowToVisible(int Row) { ns::scrollRowToVisible(FGrid->GetObjectID(), Row); }
void TReelwinkMainForm::SetLeftStatus(const std::string& Text) { lStatusBarLeft->SetText(Text); }
void TReelwinkMainForm::SetRightStatus(const std::string& Text)
{
    // Progress of every job rewrites this text: it is shown with the gathered grid redraws.
    FPendingRightStatus = Text;
    if (std::chrono::steady_clock::now() - FLastFlush >= std::chrono::milliseconds(50))
        FlushGridUpdates();
    ArmForWork();
}

void TReelwinkMainForm::ShowRightStatus(const std::string& Text)
{
    // Right-anchored: grows to the left as the text gets longer. Its right edge is read from the
    // view itself, which a resize of the window has moved; the last placement given is stale then.
    const NSRect before = ns::frame(lStatusBarRight->GetObjectID());
    const double right = before.origin.x + before.size.width;
    lStatusBarRight->SetText(Text);
    NSRect frame = ns::frame(lStatusBarRight->GetObjectID());
    lStatusBarRight->SetBounds(static_cast<float>(right - frame.size.width), static_cast<float>(before.origin.y),
                               static_cast<float>(frame.size.width), static_cast<float>(frame.size.height));
}

void TReelwinkMainForm::SetTitle(const std::string& Text)
{
    objc::AutoreleasePool pool;
    ns::setWindowTitle(window, objc::NSSTR(Text));
}

void TReelwinkMainForm::SetEnabled(TMainControl Control, bool Enabled)
{
    const std::string name = ControlName(Control);
    if (id item = MenuNamed(name)) {
        SetMenuItemEnabled(item, Enabled);
        return;
    }
    if (TCocoaToolbarButton* button = FCocoaToolbar->GetButtonByIdentifier(name)) {
        button->SetEnabled(Enabled);
        ns::validateVisibleItems(FCocoaToolbar->Toolbar());
        return;
    }
    switch (Control) {
    case TMainControl::edtOutputFolder: edtOutputFolder->SetEnabled(Enabled); return;
    case TMainControl::btnOutputFolder: btnOutputFolder->SetEnabled(Enabled); return;
    case TMainControl::cbConvert: cbConvert->SetEnabled(Enabled); return;
    case TMainControl::lOutputFormat: lOutputFormat->SetEnabled(Enabled); return;
    case TMainControl::cbOutputFormat: cbOutputFormat->SetEnabled(Enabled); return;
    case TMainControl::lWidthHeight: FRowLabels[crWidthHeight]->SetEnabled(Enabled); return;
    case TMainControl::cbWidthHeight: FRowBoxes[crWidthHeight]->SetEnabled(Enabled); return;
    case TMainControl::lVideoFrameRate: FRowLabels[crFrameRate]->SetEnabled(Enabled); return;
    case TMainControl::cbFrameRate: FRowBoxes[crFrameRate]->SetEnabled(Enabled); return;
    case TMainControl::lAudioQuality: FRowLabels[crAudioQuality]->SetEnabled(Enabled); return;
    case TMainControl::cbAudioQuality: FRowBoxes[crAudioQuality]->SetEnabled(Enabled); return;
    case TMainControl::lVideoQuality: FRowLabels[crVideoQuality]->SetEnabled(Enabled); return;
    case TMainControl::cbVideoQuality: FRowBoxes[crVideoQuality]->SetEnabled(Enabled); return;
    case TMainControl::lAudioEncoder: FRowLabels[crAudioEncoder]->SetEnabled(Enabled); return;
    case TMainControl::cbAudioEncoder: FRowBoxes[crAudioEncoder]->SetEnabled(Enabled); return;
    case TMainControl::lVideoEncoder: FRowLabels[crVideoEncoder]->SetEnabled(Enabled); return;
    case TMainControl::cbVideoEncoder: FRowBoxes[crVideoEncoder]->SetEnabled(Enabled); return;
    case TMainControl::lAudioSamplingRate: FRowLabels[crAudioSamplingRate]->SetEnabled(Enabled); return;
    case TMainControl::cbAudioSamplingRate: FRowBoxes[crAudioSamplingRate]->SetEnabled(Enabled); return;
    case TMainControl::lChanels: FRowLabels[crChanels]->SetEnabled(Enabled); return;
    case TMainControl::cbChanels: FRowBoxes[crChanels]->SetEnabled(Enabled); return;
    default: return;
    }
}

void TReelwinkMainForm::SetConvertChecked(bool Checked)
{
    FUpdatingControls = true;
    cbConvert->SetChecked(Checked);
    FUpdatingControls = false;
}

namespace {
void FillBox(TCocoaComboBox& Box, const std::vector<std::string>& Items, int Selected)
{
    Box.Clear();
    for (const std::string& item : Items)
        Box.Add(item);
    Box.SetItemIndex(Selected >= 0 && Selected < Box.Count() ? Selected : -1);
}
}  // namespace

void TReelwinkMainForm::SetOutputFormats(const std::vector<std::string>& Items, int Selected)
{
    FUpdatingControls = true;
    FillBox(*cbOutputFormat, Items, Selected);
    FUpdatingControls = false;
}

void TReelwinkMainForm::SetConverterRow(TConvRow Row, const std::vector<std::string>& Items, int Selected)
{
    if (Row < 0 || Row >= crCount)
        return;
    FUpdatingControls = true;
    FillBox(*FRowBoxes[Row], Items, Selected);
    FUpdatingControls = false;
}

void TReelwinkMainForm::SetOutputFolderText(const std::string& Text)
{
    FUpdatingControls = true;
    edtOutputFolder->SetText(Text);
    FUpdatingControls = false;
}

void TReelwinkMainForm::LanguageChanged() { InitLanguageTexts(); }

void TReelwinkMainForm::SendToFirstResponder(const std::string& Action)
{
    id responder = ns::firstResponder(window);
    SEL selector = objc::Selector(Action.c_str());
    if (responder && ns::respondsToSelector(responder, selector))
        objc::Send<void, id>(responder, selector, GetObjectID());
}

}  // namespace reelwink
