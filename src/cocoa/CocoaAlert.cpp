#include "cocoa/CocoaAlert.h"

#include "cocoa/CocoaSheet.h"
#include "cocoa/Keyboard.h"
#include "cocoa/Tools.h"
#include "foundation/Tools.h"
#include "foundation/Types.h"
#include "platform/threads/MainDispatcher.h"

#include <algorithm>
#include <filesystem>

namespace reelwink {

namespace {

// The longest one turn of a wait loop sleeps when nothing arrives, so calls queued on the main
// dispatcher without a run-loop wake-up still run promptly.
constexpr double kWaitSlice = 0.05;

void ServeMainDispatcher() { MainDispatcher::instance().pump(); }

}  // namespace

// --- kinds and styles ---

// kind written        style set            style read   kind returned
// mtWarning           0 warning            0            mtWarning
// mtError             2 critical           1            mtInformation
// mtInformation       1 informational      2            mtError
// mtConfirmation      1 informational      other        mtCustom
// mtCustom            1 informational
NSUInteger AlertStyleOf(TMsgDlgType Kind)
{
    switch (Kind) {
    case mtWarning:
        return ns::NSWarningAlertStyle;
    case mtError:
        return ns::NSCriticalAlertStyle;
    case mtInformation:
    case mtConfirmation:
    case mtCustom:
        break;
    }
    return ns::NSInformationalAlertStyle;
}

TMsgDlgType MsgDlgTypeOfStyle(NSUInteger Style)
{
    switch (Style) {
    case ns::NSWarningAlertStyle:
        return mtWarning;
    case ns::NSInformationalAlertStyle:
        return mtInformation;
    case ns::NSCriticalAlertStyle:
        return mtError;
    default:
        return mtCustom;
    }
}

// --- modal session ---

TNSModalSession::TNSModalSession(id Window) : FSession(ns::beginModalSessionForWindow(NSApp(), Window)) {}

TNSModalSession::~TNSModalSession()
{
    NoThrowInDestructor([&] { ns::endModalSession(NSApp(), FSession); });
}

NSInteger TNSModalSession::Run() { return ns::runModalSession(NSApp(), FSession); }

// --- the alert: what both platforms share ---

std::string TCocoaAlert::Title() const { return NSToString(ns::alertMessageText(Super())); }

void TCocoaAlert::SetTitle(const std::string& Value)
{
    objc::AutoreleasePool pool;
    ns::setMessageText(Super(), NSSTRp(Value));
#if !defined(__APPLE__)
    Changed();
#endif
}

std::string TCocoaAlert::MessageText() const { return NSToString(ns::informativeText(Super())); }

void TCocoaAlert::SetMessageText(const std::string& Value)
{
    objc::AutoreleasePool pool;
    ns::setInformativeText(Super(), NSSTRp(Value));
#if !defined(__APPLE__)
    Changed();
#endif
}

TMsgDlgType TCocoaAlert::AlertType() const { return MsgDlgTypeOfStyle(ns::alertStyle(Super())); }

namespace {
const char* MessageIconFile(TMsgDlgType DlgType)
{
    switch (DlgType) {
    case mtWarning:
        return "MsgWarning.png";
    case mtError:
        return "MsgError.png";
    case mtInformation:
        return "MsgInformation.png";
    case mtConfirmation:
        return "MsgQuestion.png";
    case mtCustom:
        break;
    }
    return nullptr;
}
}  // namespace

void TCocoaAlert::SetAlertType(TMsgDlgType Value)
{
    ns::setAlertStyle(Super(), AlertStyleOf(Value));
    // The kind's symbol; a custom message keeps the program's icon.
    if (const char* icon = MessageIconFile(Value))
        SetImage(GetResourcesPath() + "Img/" + icon);
}

void TCocoaAlert::SetImage(const std::string& Filename)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(Filename, error))
        return;
    objc::AutoreleasePool pool;
    id image = ns::initWithContentsOfFile(ns::alloc.To(objc::ClassNamed("NSImage")), NSSTRp(Filename));
    if (!image)
        return;  // not a readable image: the icon stays
    ns::setIcon(Super(), image);
    ns::release(image);  // the alert keeps its own reference
#if !defined(__APPLE__)
    Changed();
#endif
}

#if defined(__APPLE__)

// --- Cocoa: NSAlert itself ---

TCocoaAlert::TCocoaAlert() { FReturnCode = -1; }

TCocoaAlert::~TCocoaAlert()
{
    objc::SuperRef self = DetachForRelease();
    NoThrowInDestructor([&] { ns::release(self); });
}

id TCocoaAlert::AddButton(const std::string& Title)
{
    objc::AutoreleasePool pool;
    return ns::addButtonWithTitle(Super(), NSSTRp(Title));
}

void TCocoaAlert::SetAccessoryView(id View) { ns::setAccessoryView(Super(), View); }

id TCocoaAlert::Window() const { return ns::alertWindow(Super()); }

void TCocoaAlert::SetCancelButton(id Button) { MakeEscapeButton(Button); }

int TCocoaAlert::ShowModal()
{
    FReturnCode = static_cast<int>(ns::alertRunModal(Super()));
    return FReturnCode;
}

void TCocoaAlert::BeginSheetModal(id Window)
{
    FReturnCode = -1;
    ns::beginSheetModalForWindow_modalDelegate_didEndSelector_contextInfo(
        Super(), Window, GetObjectID(), objc::Selector("alertDidEnd:returnCode:contextInfo:"), Window);
}

bool TCocoaAlert::EndSheet(int ReturnCode)
{
    if (FReturnCode != -1 || !ns::isVisible(Window()))
        return false;
    ns::endSheet_returnCode(NSApp(), Window(), ReturnCode);
    return true;
}

void TCocoaAlert::alertDidEnd(id /*alert*/, NSInteger returnCode, void* contextInfo)
{
    FReturnCode = static_cast<int>(returnCode);
    ns::orderOut(Window(), static_cast<id>(contextInfo));
    TOnAlertEnd handler = FAlertEnd;  // the handler may free this alert
    if (handler)
        handler(this, FReturnCode);
}

void TCocoaAlert::WaitForSheetModal()
{
    id window = Window();
    {
        TNSModalSession session(window);
        id runLoop = ns::currentRunLoop();
        while (FReturnCode == -1) {
            objc::AutoreleasePool turn;
            ns::runMode_beforeDate(runLoop, ns::NSDefaultRunLoopModeValue(), ns::distantFuture());
            ServeMainDispatcher();
            if (session.Run() != ns::NSRunContinuesResponse)
                break;
            if (!ns::isVisible(window))
                break;
            ns::runMode_beforeDate(runLoop, ns::NSDefaultRunLoopModeValue(), ns::distantFuture());
        }
    }
    ns::endSheet(NSApp(), window);
}

#else

// --- GNUstep: a panel of our own ---

namespace {
// Layout of the panel, in points.
constexpr double kMargin = 20;
constexpr double kIconSize = 48;
constexpr double kTextLeft = kMargin + kIconSize + 16;
constexpr double kMinTextWidth = 320;
constexpr double kTextGap = 8;
constexpr double kButtonHeight = 32;
constexpr double kMinButtonWidth = 88;
constexpr double kButtonGap = 8;
constexpr double kButtonBottom = 12;
// Room the panel leaves free above and below it on the screen, and the least height of a body
// that scrolls.
constexpr double kScreenMargin = 24;
constexpr double kMinScrolledBody = 60;

// The length of the UTF-8 sequence that starts at text[i] (1 for a stray byte).
size_t CharLength(const std::string& text, size_t i)
{
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// The text broken into lines that each fit `width`, as measured by the label itself (GNUstep's
// text cells measure but do not wrap for a given width): at spaces where it can, and between
// characters inside a word that is wider than a line on its own (an address), so that GNUstep
// never wraps a line again after it was measured.
std::string WrapText(TCocoaLabel& label, const std::string& text, double width)
{
    auto fits = [&](const std::string& line) {
        label.SetText(line);
        return ns::cellSize(ns::cell(label.Super())).width <= width - 4;  // room for the cell's inset
    };
    std::string out;
    auto emit = [&](const std::string& line) { out += line + "\n"; };
    // Breaks a word too wide for a line into pieces that fit; answers the last, unfinished piece.
    auto breakWord = [&](const std::string& word) {
        std::string piece;
        for (size_t i = 0; i < word.size();) {
            size_t n = CharLength(word, i);
            std::string longer = piece + word.substr(i, n);
            if (!piece.empty() && !fits(longer)) {
                emit(piece);
                piece = word.substr(i, n);
            } else {
                piece = longer;
            }
            i += n;
        }
        return piece;
    };
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line;
        size_t word = start;
        while (word < end) {
            size_t space = text.find(' ', word);
            if (space == std::string::npos || space > end)
                space = end;
            std::string next = text.substr(word, space - word);
            std::string candidate = line.empty() ? next : line + " " + next;
            if (fits(candidate)) {
                line = candidate;
            } else {
                if (!line.empty())
                    emit(line);
                line = fits(next) ? next : breakWord(next);
            }
            word = space + 1;
        }
        out += line;
        if (end < text.size())
            out += "\n";
        start = end + 1;
    }
    return out;
}

// Shows the text wrapped at `width`; answers the height it needs (0 for no text).
double ShowWrapped(TCocoaLabel& label, const std::string& text, double width)
{
    label.SetText(text.empty() ? text : WrapText(label, text, width));
    return text.empty() ? 0 : ns::cellSize(ns::cell(label.Super())).height;
}

// Gives a view of the panel its frame and parent; it shows while it has a height.
template <class V>
void Place(V& view, id parent, double x, double y, double width, double height)
{
    view.SetBounds(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height));
    view.SetVisible(height > 0);
    if (view.Parent() != parent)
        view.SetParent(parent);
}

// The tallest content the panel may have: the screen's free height, less the frame's title bar.
double MaxContentHeight(id panel)
{
    NSRect screen = ns::visibleFrame(ns::mainScreen());
    NSRect probe = ns::frameRectForContentRect(panel, NSMakeRect(0, 0, 100, 100));
    double height = screen.size.height - 2 * kScreenMargin - (probe.size.height - 100);
    return height > 0 ? height : 0;
}
}  // namespace

TCocoaAlert::TCocoaAlert()
{
    FReturnCode = -1;
    objc::AutoreleasePool pool;
    InstallCocoaMends();  // before the panel: its frame is a sheet's
    objc::TOCGenericImport panelClass("NSPanel");
    FPanel = ns::initWithContentRect_styleMask_backing_defer(panelClass.Alloc(), NSMakeRect(0, 0, 420, 140),
                                                             ns::NSTitledWindowMask | kSheetWindowMask, ns::NSBackingStoreBuffered, 1);
    ns::setReleasedWhenClosed(FPanel, 0);
    ns::setWindowTitle(FPanel, NSSTRp(""));  // an alert's panel has no title of its own
    FHeading = std::make_unique<TCocoaLabel>();
    FBody = std::make_unique<TCocoaLabel>();
    for (TCocoaLabel* label : {FHeading.get(), FBody.get()}) {
        label->SetAutoSize(false);
        ns::setWraps(ns::cell(label->Super()), 1);
    }
    FIcon = std::make_unique<TCocoaImage>();
}

TCocoaAlert::~TCocoaAlert()
{
    NoThrowInDestructor([&] {
        RemoveSheet(FPanel);
        ns::orderOut(FPanel, nullptr);
        // The panel and its buttons may be in the middle of delivering the click that ended this
        // alert: they go with the current autorelease pool, not at once.
        for (auto& button : FButtons)
            if (id instance = button->GetObjectID())
                ns::autorelease(ns::retain(instance));
        FButtons.clear();
        FHeading.reset();
        FBody.reset();
        FBodyScroll.reset();
        FIcon.reset();
        ns::release(FAccessory);
        ns::autorelease(FPanel);
        FPanel = nullptr;
        ns::release(DetachForRelease());
    });
}

id TCocoaAlert::AddButton(const std::string& Title)
{
    objc::AutoreleasePool pool;
    auto button = std::make_unique<TCocoaButton>();
    button->SetCaption(Title);
    const int code = static_cast<int>(ns::NSAlertFirstButtonReturn + static_cast<NSInteger>(FButtons.size()));
    button->SetOnAction([this, code](TOCLocal*) { ButtonPressed(code); });
    if (FButtons.empty())
        ns::setKeyEquivalent(button->GetObjectID(), NSSTRp("\r"));
    id instance = button->GetObjectID();
    FButtons.push_back(std::move(button));
    Changed();
    return instance;
}

void TCocoaAlert::SetAccessoryView(id View)
{
    if (View == FAccessory)
        return;
    if (FAccessory) {
        ns::removeFromSuperview(FAccessory);
        ns::release(FAccessory);
    }
    FAccessory = View ? ns::retain(View) : nullptr;
    Changed();
}

id TCocoaAlert::Window() const { return FPanel; }

void TCocoaAlert::SetCancelButton(id Button)
{
    // The first button, the default, answers Return through the panel once the key is Escape.
    if (!FButtons.empty() && FButtons.front()->GetObjectID() == Button)
        ns::setDefaultButtonCell(FPanel, ns::cell(Button));
    MakeEscapeButton(Button);
}

void TCocoaAlert::Changed()
{
    FLaidOut = false;
    if (!FLayingOut && FPanel && ns::isVisible(FPanel))
        LayOut();
}

void TCocoaAlert::Resize(double Width, double Height)
{
    if (!ns::isVisible(FPanel)) {
        ns::setContentSize(FPanel, NSSize{Width, Height});
        return;
    }
    NSRect old = ns::windowFrame(FPanel);
    NSRect frame = ns::frameRectForContentRect(FPanel, NSMakeRect(0, 0, Width, Height));
    if (frame.size == old.size)
        return;
    frame.origin = {old.origin.x + (old.size.width - frame.size.width) / 2,
                    old.origin.y + old.size.height - frame.size.height};
    NSRect screen = ns::visibleFrame(ns::mainScreen());
    if (frame.origin.y < screen.origin.y)
        frame.origin.y = screen.origin.y;  // grown past the screen's bottom: moved up into view
    ns::setFrame_display(FPanel, frame, 0);
}

void TCocoaAlert::LayOut()
{
    objc::AutoreleasePool pool;
    FLayingOut = true;
    const bool shown = ns::isVisible(FPanel) != 0;
    // Everything is placed before the panel is drawn again, so a change shows in one step.
    if (shown)
        ns::disableFlushWindow(FPanel);
    struct Done {
        TCocoaAlert& a;
        bool shown;
        ~Done()
        {
            a.FLayingOut = false;
            if (shown) {
                ns::enableFlushWindow(a.FPanel);
                ns::windowDisplayIfNeeded(a.FPanel);
                ns::flushWindowIfNeeded(a.FPanel);
            }
        }
    } done{*this, shown};

    if (FButtons.empty())
        AddButton("OK");  // as Cocoa does: an alert without buttons gets one default button
    id content = ns::contentView(FPanel);

    ns::setFont(FHeading->Super(), ns::boldSystemFontOfSize(13));
    ns::setFont(FBody->Super(), ns::systemFontOfSize(11));
    const NSSize accessory = FAccessory ? ns::frame(FAccessory).size : NSSize{};

    double buttonsWidth = 0;
    std::vector<double> widths;
    for (auto& button : FButtons) {
        ns::sizeToFit(button->Super());
        double w = std::max(kMinButtonWidth, ns::frame(button->GetObjectID()).size.width + 16);
        widths.push_back(w);
        buttonsWidth += w + (widths.size() > 1 ? kButtonGap : 0);
    }
    const double textWidth = std::max({kMinTextWidth, accessory.width, buttonsWidth - (kTextLeft - kMargin)});
    const double width = kTextLeft + textWidth + kMargin;

    const double headingHeight = ShowWrapped(*FHeading, Title(), textWidth);
    double bodyHeight = ShowWrapped(*FBody, MessageText(), textWidth);
    const double bottom = kButtonBottom + kButtonHeight + kMargin;
    const double headingGap = headingHeight > 0 && bodyHeight > 0 ? kTextGap : 0;
    const double accessoryBlock =
        FAccessory ? accessory.height + (headingHeight + bodyHeight > 0 ? 2 * kTextGap : 0) : 0;

    // A body taller than the screen allows scrolls in the room that is left.
    double bodyShown = bodyHeight;
    const double room = MaxContentHeight(FPanel) - kMargin - bottom - headingHeight - headingGap - accessoryBlock;
    const bool scrolls = bodyHeight > 0 && bodyHeight > room;
    double scrollerWidth = 0;
    if (scrolls) {
        bodyShown = std::max(kMinScrolledBody, room);
        scrollerWidth = ns::scrollerWidth() + 4;
        bodyHeight = ShowWrapped(*FBody, MessageText(), textWidth - scrollerWidth);
    }
    const double textHeight = headingHeight + headingGap + bodyShown + accessoryBlock;
    const double height = kMargin + std::max(textHeight, kIconSize) + bottom;
    Resize(width, height);

    double top = height - kMargin;
    id image = ns::icon(Super());
    ns::setImageViewImage(FIcon->Super(), image ? image : ns::applicationIconImage(NSApp()));
    Place(*FIcon, content, kMargin, top - kIconSize, kIconSize, kIconSize);
    Place(*FHeading, content, kTextLeft, top - headingHeight, textWidth, headingHeight);
    if (headingHeight > 0)
        top -= headingHeight + kTextGap;

    if (scrolls) {
        if (!FBodyScroll) {
            FBodyScroll = std::make_unique<TCocoaScrollView>();
            ns::setHasVerticalScroller(FBodyScroll->Super(), 1);
            FBodyDocument = ns::initWithFrame(ns::alloc.To(objc::ClassNamed("NSView")), NSMakeRect(0, 0, 0, 0));
            ns::setDocumentView(FBodyScroll->Super(), FBodyDocument);
            ns::release(FBodyDocument);  // the scroll view keeps it
        }
        Place(*FBodyScroll, content, kTextLeft, top - bodyShown, textWidth, bodyShown);
        ns::setFrame(FBodyDocument, NSMakeRect(0, 0, textWidth - scrollerWidth, bodyHeight));
        Place(*FBody, FBodyDocument, 0, 0, textWidth - scrollerWidth, bodyHeight);
        ns::scrollPoint(FBodyDocument, NSPoint{0, bodyHeight});  // the text's start in view
    } else {
        if (FBodyScroll)
            FBodyScroll->SetVisible(false);
        Place(*FBody, content, kTextLeft, top - bodyHeight, textWidth, bodyHeight);
    }
    if (bodyShown > 0)
        top -= bodyShown + kTextGap;
    if (FAccessory) {
        if (headingHeight + bodyShown > 0)
            top -= kTextGap;
        ns::setFrame(FAccessory, NSMakeRect(kTextLeft, top - accessory.height, accessory.width, accessory.height));
        if (ns::superview(FAccessory) != content)
            ns::addSubview(content, FAccessory);
    }

    // The first button sits at the right, the others follow to its left.
    double right = width - kMargin;
    for (size_t i = 0; i < FButtons.size(); ++i) {
        FButtons[i]->SetBounds(static_cast<float>(right - widths[i]), kButtonBottom, static_cast<float>(widths[i]),
                               kButtonHeight);
        if (FButtons[i]->Parent() != content)
            FButtons[i]->SetParent(content);
        right -= widths[i] + kButtonGap;
    }
    FLaidOut = true;
}

void TCocoaAlert::ButtonPressed(int Code)
{
    if (FModal) {
        FReturnCode = Code;
        ns::stopModalWithCode(NSApp(), Code);
    } else {
        ::reelwink::EndSheet(FPanel, Code);
    }
}

int TCocoaAlert::ShowModal()
{
    objc::AutoreleasePool pool;
    if (!FLaidOut)
        LayOut();
    FReturnCode = -1;
    FModal = true;
    // A box of its own is a window the desktop frames: its title bar names it, where a sheet has
    // none.
    const std::string title = Title();
    ns::setWindowTitle(FPanel, NSSTRp(title.empty() ? Options()->ProductName : title));
    ns::center(FPanel);
    {
        TNSModalSession session(FPanel);
        id app = NSApp();
        // Like runModalForWindow:, but the main dispatcher is served and every window drawn
        // between the events.
        while (session.Run() == ns::NSRunContinuesResponse) {
            objc::AutoreleasePool turn;
            ServeMainDispatcher();
            RedrawWindows();
            ns::nextEventMatchingMask_untilDate_inMode_dequeue(app, ns::NSAnyEventMask,
                                                               ns::dateWithTimeIntervalSinceNow(kWaitSlice),
                                                               ns::NSModalPanelRunLoopModeValue(), 0);
        }
    }
    FModal = false;
    ns::orderOut(FPanel, nullptr);
    ns::setWindowTitle(FPanel, NSSTRp(""));
    return FReturnCode;
}

void TCocoaAlert::BeginSheetModal(id Window)
{
    if (IsSheetOpen(FPanel) || FModal)
        return;  // an alert is shown once at a time
    objc::AutoreleasePool pool;
    FReturnCode = -1;
    if (!FLaidOut)
        LayOut();
    BeginSheet(FPanel, Window, [this, Window](id, int code) { SheetEnded(code, Window); });
}

bool TCocoaAlert::EndSheet(int ReturnCode) { return ::reelwink::EndSheet(FPanel, ReturnCode); }

void TCocoaAlert::alertDidEnd(id /*alert*/, NSInteger returnCode, void* contextInfo)
{
    // Sent by hand while the sheet is up, it ends the sheet, which comes back to SheetEnded.
    if (!::reelwink::EndSheet(FPanel, static_cast<int>(returnCode)))
        SheetEnded(static_cast<int>(returnCode), contextInfo);
}

void TCocoaAlert::SheetEnded(int ReturnCode, void* contextInfo)
{
    FReturnCode = ReturnCode;
    ns::orderOut(Window(), static_cast<id>(contextInfo));
    // The handler may free this alert: nothing of it is touched afterwards.
    TOnAlertEnd handler = FAlertEnd;
    if (handler)
        handler(this, ReturnCode);
}

void TCocoaAlert::WaitForSheetModal()
{
    if (FReturnCode != -1 || !IsSheetOpen(FPanel))
        return;
    WaitForSheet(FPanel);
}

#endif

// --- the message box ---

const char* DlgButtonCaption(TDlgButton Kind)
{
    switch (Kind) {
    case dbYes:
        return "Yes";
    case dbNo:
        return "No";
    case dbOK:
        return "OK";
    case dbCancel:
        return "Cancel";
    case dbAbort:
        return "Abort";
    case dbRetry:
        return "Retry";
    case dbIgnore:
        return "Ignore";
    case dbAll:
        return "All";
    case dbNoToAll:
        return "No to all";
    case dbYesToAll:
        return "Yes to all";
    case dbHelp:
        return "Help";
    }
    return "";
}

int DlgButtonResult(TDlgButton Kind)
{
    switch (Kind) {
    case dbYes:
        return 6;
    case dbNo:
        return 7;
    case dbOK:
        return 1;
    case dbCancel:
        return 2;
    case dbAbort:
        return 3;
    case dbRetry:
        return 4;
    case dbIgnore:
        return 5;
    case dbAll:
        return 12;
    case dbNoToAll:
        return 13;
    case dbYesToAll:
        return 14;
    case dbHelp:
        return 9;
    }
    return 0;
}

TDlgButtonLayout LayoutDlgButtons(TDlgButtons Buttons)
{
    TDlgButtonLayout layout;
    for (int bit = dbYes; bit <= dbHelp; ++bit) {
        auto kind = static_cast<TDlgButton>(bit);
        if (!Buttons.Contains(kind))
            continue;
        layout.Captions.push_back(DlgButtonCaption(kind));
        for (int& slot : layout.Slots)
            if (slot == 0) {
                slot = DlgButtonResult(kind);
                break;
            }
    }
    return layout;
}

int DlgResultOfCode(const TDlgButtonLayout& Layout, int Code)
{
    const int index = Code - static_cast<int>(ns::NSAlertFirstButtonReturn);
    return index >= 0 && index < 3 ? Layout.Slots[index] : 0;
}

int ShowMessageDlg(TCocoaAlert& Alert, id Window, const std::string& Msg, const std::string& Title,
                   TMsgDlgType DlgType, TDlgButtons Buttons)
{
    Alert.SetMessageText(Msg);
    Alert.SetTitle(Title);
    Alert.SetAlertType(DlgType);
    const TDlgButtonLayout layout = LayoutDlgButtons(Buttons);
    for (const std::string& caption : layout.Captions) {
        id button = Alert.AddButton(caption);
        // A lone button only closes the message, so Escape presses it too.
        if (caption == DlgButtonCaption(dbNo) || caption == DlgButtonCaption(dbCancel) || layout.Captions.size() == 1)
            Alert.SetCancelButton(button);
    }
    int code;
    if (!Window) {
        code = Alert.ShowModal();
    } else {
        Alert.BeginSheetModal(Window);
        Alert.WaitForSheetModal();
        code = Alert.ReturnCode();
    }
    return DlgResultOfCode(layout, code);
}

int MessageDlgKX(id Window, const std::string& Msg, const std::string& Title, TMsgDlgType DlgType,
                 TDlgButtons Buttons)
{
    TCocoaAlert alert;
    return ShowMessageDlg(alert, Window, Msg, Title, DlgType, Buttons);
}

// --- the folder chooser ---

bool SelectDirectory(const std::string& Caption, std::string& Directory)
{
    InstallCocoaMends();  // the chooser ends at once when code cancels it
    objc::AutoreleasePool pool;
    id panel = ns::openPanel();
    ns::setCanChooseDirectories(panel, 1);
    ns::setCanChooseFiles(panel, 0);
    ns::setAllowsMultipleSelection(panel, 0);
    ns::setCanCreateDirectories(panel, 1);
    ns::setDirectory(panel, NSSTRp(Directory));
    ns::setWindowTitle(panel, NSSTRp(Caption));
    if (ns::runModal(panel) != ns::NSOKButton)
        return false;
    std::string chosen = NSToString(ns::filename(panel));
    if (chosen.empty())
        return false;  // a confirmation without a path chose nothing
    Directory = chosen;
    return true;
}

}  // namespace reelwink
