#include "cocoa/CocoaSheet.h"

#include "cocoa/CocoaControls.h"
#include "cocoa/CocoaMends.h"
#include "cocoa/Tools.h"
#include "cocoa/X11Windows.h"
#include "platform/objc/AppKit.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace reelwink {

namespace {

// The longest one turn of WaitForSheet sleeps when nothing arrives, so calls queued on the main
// dispatcher without a run-loop wake-up still run promptly.
constexpr double kWaitSlice = 0.05;

using objc::ObjcClassMessage;
using objc::ObjcMessage;

const ObjcMessage<void(BOOL)> setHidesOnDeactivate{"NSWindow", "setHidesOnDeactivate:"};
const ObjcMessage<BOOL()> isKeyWindow{"NSWindow", "isKeyWindow"};
const ObjcMessage<BOOL()> worksWhenModal{"NSWindow", "worksWhenModal"};
const ObjcMessage<BOOL()> isHidden{"NSApplication", "isHidden"};
const ObjcMessage<short()> eventSubtype{"NSEvent", "subtype"};
const ObjcClassMessage<id()> defaultCenter{"NSNotificationCenter", "defaultCenter"};
const ObjcMessage<void(id, SEL, id, id)> addObserver{"NSNotificationCenter", "addObserver:selector:name:object:"};

// Event types and the window manager's reports among the AppKit-defined events.
constexpr NSUInteger kLeftMouseDown = 1, kRightMouseDown = 3, kOtherMouseDown = 25;
constexpr NSUInteger kAppKitDefined = 13;
constexpr short kWindowFocusIn = 5;  // GSAppKitWindowFocusIn

// The mouse's events: buttons, moves and drags, the wheel and tablets.
constexpr bool IsMouseEvent(NSUInteger type) { return (type >= 1 && type <= 7) || (type >= 22 && type <= 27); }

struct TSheet {
    id Sheet = nullptr;   // retained while open
    id Parent = nullptr;  // retained while open; nil for a sheet on no window
    id KeyBefore = nullptr;  // retained: the window that had the keyboard when the sheet came up
    TOnSheetEnd OnEnd;
    bool Shown = false;
    bool ParentIgnoredMouse = false;  // the parent's state before the sheet took its clicks
    std::shared_ptr<int> Result = std::make_shared<int>(-1);
};

// Every open sheet in the order begun; per window, the first one is shown, the others wait.
std::vector<std::unique_ptr<TSheet>>& Sheets()
{
    static std::vector<std::unique_ptr<TSheet>> sheets;
    return sheets;
}

TSheet* Find(id Sheet)
{
    for (auto& s : Sheets())
        if (s->Sheet == Sheet)
            return s.get();
    return nullptr;
}

TSheet* FirstOn(id Window)
{
    for (auto& s : Sheets())
        if (s->Parent == Window)
            return s.get();
    return nullptr;
}

// Whether the window manager, not GNUstep, draws window frames (GNUstep's default).
bool BackEndDrawsFrames()
{
    static const bool handles = [] {
        id value = ns::stringForKey(ns::standardUserDefaults(), objc::NSSTR("GSBackHandlesWindowDecorations"));
        const std::string text = value ? objc::FromNSSTR(value) : "YES";
        return !(text == "NO" || text == "no" || text == "0");
    }();
    return handles;
}

// The sheet centred under the top edge of its window's content, which lies below the title bar,
// the in-window menu and the toolbar. The sheet's own content starts there: where GNUstep draws
// the sheet's frame itself, its border overlaps the window's toolbar; under a window manager,
// asked for no decorations, the sheet's window starts at its frame's top.
void Place(TSheet& s)
{
    id parent = s.Parent;
    NSRect sheet = ns::windowFrame(s.Sheet);
    NSRect sheetContent = ns::contentRectForFrameRect(s.Sheet, sheet);
    const double above = BackEndDrawsFrames() ? 0
                                              : sheet.origin.y + sheet.size.height -
                                                    (sheetContent.origin.y + sheetContent.size.height);
    NSRect frame = ns::windowFrame(parent);
    id content = ns::contentView(parent);
    NSRect contentInWindow = ns::convertRect_toView(content, ns::bounds(content), nullptr);
    NSPoint contentTop =
        ns::convertBaseToScreen(parent, NSPoint{0, contentInWindow.origin.y + contentInWindow.size.height});
    const NSPoint origin{frame.origin.x + (frame.size.width - sheet.size.width) / 2,
                         contentTop.y - sheet.size.height + above};
    if (origin.x != sheet.origin.x || origin.y != sheet.origin.y)
        ns::setFrameOrigin(s.Sheet, origin);
}

// The window at the front of a window's sheets: the sheet it shows, or that sheet's own sheet.
id Frontmost(id Window)
{
    id front = Window;
    while (id sheet = ShownSheetOf(front))
        front = sheet;
    return front;
}

void Present(TSheet& s)
{
    objc::AutoreleasePool pool;
    s.Shown = true;
    if (!s.KeyBefore)
        if (id key = ns::keyWindow(NSApp()); key && key != s.Sheet && !Find(key))
            s.KeyBefore = ns::retain(key);
    // A sheet stays on its window whatever has the focus: GNUstep's panels hide when the
    // program loses it, and nothing showed them again.
    setHidesOnDeactivate(s.Sheet, 0);
    if (id parent = s.Parent) {
        SetSheetWindowHints(s.Sheet, true);
        Place(s);
        ns::addChildWindow_ordered(parent, s.Sheet, ns::NSWindowAbove);
        // The window takes no clicks while its sheet is up; the sheet gets the keyboard.
        s.ParentIgnoredMouse = ns::ignoresMouseEvents(parent) != 0;
        ns::setIgnoresMouseEvents(parent, 1);
        KeepMouseInput(parent);
    } else {
        ns::center(s.Sheet);
    }
    ns::makeKeyAndOrderFront(s.Sheet, nullptr);
}

// Takes the sheet off its window and out of the list; answers its record.
std::unique_ptr<TSheet> Detach(TSheet* s)
{
    auto& sheets = Sheets();
    auto it = std::find_if(sheets.begin(), sheets.end(), [&](auto& p) { return p.get() == s; });
    std::unique_ptr<TSheet> record = std::move(*it);
    sheets.erase(it);
    if (record->Shown) {
        const bool hadKeyboard = isKeyWindow(record->Sheet) != 0;
        id parent = record->Parent;
        TSheet* next = parent ? FirstOn(parent) : nullptr;
        if (parent) {
            SetSheetWindowHints(record->Sheet, false);
            ns::removeChildWindow(parent, record->Sheet);
            ns::setIgnoresMouseEvents(parent, static_cast<BOOL>(record->ParentIgnoredMouse));
        }
        // The keyboard goes back to the window that had it before the sheet came (another window
        // of the program stays in front), or else to the sheet's window; a sheet still waiting on
        // the same window takes it next and hands it back in its turn. It is taken before the sheet
        // goes: a window manager whose focused window vanishes gives the focus elsewhere.
        const bool nextWaits = next && !next->Shown;
        if (nextWaits && !next->KeyBefore && record->KeyBefore)
            next->KeyBefore = ns::retain(record->KeyBefore);
        id back = !nextWaits && record->KeyBefore && ns::isVisible(record->KeyBefore) ? record->KeyBefore : parent;
        if (hadKeyboard && back && ns::isVisible(back))
            TakeKeyboard(Frontmost(back));
        ns::orderOut(record->Sheet, nullptr);
    }
    return record;
}

void PresentNext(id Window)
{
    if (!Window)
        return;
    if (TSheet* next = FirstOn(Window); next && !next->Shown)
        Present(*next);
}

// -[NSWindow sendEvent:]. A window that ignores the mouse (one whose sheet is up) drops the
// mouse's events here: GNUstep's own test for them never matches, and it relied on the X window
// being transparent to clicks, which lost them for the program (KeepMouseInput). A click on a
// window whose sheet is up, and the window manager's focus given to a window while a box runs
// application-modal, bring the sheet or the box forward with the keyboard; GNUstep ignored the
// focus while a modal loop runs.
using SendEvent = void (*)(id, SEL, id);
SendEvent g_sendEvent = nullptr;

void SendEventBringingSheetsForward(id self, SEL selector, id event)
{
    const NSUInteger type = event ? ns::eventType(event) : 0;
    if (IsMouseEvent(type) && ns::ignoresMouseEvents(self)) {
        if ((type == kLeftMouseDown || type == kRightMouseDown || type == kOtherMouseDown) && ShownSheetOf(self))
            TakeKeyboard(Frontmost(self));
        return;
    }
    g_sendEvent(self, selector, event);
    if (type == kAppKitDefined && eventSubtype(event) == kWindowFocusIn) {
        id modal = ns::modalWindow(NSApp());
        if (modal && modal != self && !worksWhenModal(self) && ns::isVisible(modal))
            TakeKeyboard(Frontmost(modal));
    }
}

// The notifications of every window that concern the sheets on it.
struct SheetWatch : objc::IObjectiveC {
    static constexpr const char* ClassName = "RWSheetWatch";
    static constexpr const char* SuperClassName = "NSObject";
    virtual void windowDidBecomeKey(id notification) = 0;
    virtual void windowDidMove(id notification) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(SheetWatch, windowDidBecomeKey, "notification"),
                RW_OBJC_EXPORT(SheetWatch, windowDidMove, "notification")};
    }
    static std::vector<std::string> Protocols() { return {}; }
};

class TSheetWatch : public TNSObject<SheetWatch> {
public:
    // A window that shows a sheet and becomes key (the window manager gave it the focus: a
    // click on it or its title bar, a task bar, the program brought back) hands the keyboard
    // to its sheet.
    void windowDidBecomeKey(id notification) override
    {
        id window = ns::notificationObject(notification);
        if (window && ShownSheetOf(window))
            TakeKeyboard(Frontmost(window));
    }
    // A window moved or resized (by the window manager, a drag, maximising) takes its sheet
    // along; GNUstep moves no child window.
    void windowDidMove(id notification) override
    {
        id window = ns::notificationObject(notification);
        TSheet* s = window ? FirstOn(window) : nullptr;
        if (s && s->Shown)
            Place(*s);
    }
};

// Releases what an ended record held, once the next sheet is up.
void Release(TSheet& s)
{
    ns::release(s.Sheet);
    ns::release(s.Parent);
    ns::release(s.KeyBefore);
}

}  // namespace

void BeginSheet(id Sheet, id Window, TOnSheetEnd OnEnd)
{
    if (!Sheet || Find(Sheet))
        return;
    InstallCocoaMends();
    auto record = std::make_unique<TSheet>();
    record->Sheet = ns::retain(Sheet);
    record->Parent = Window ? ns::retain(Window) : nullptr;
    record->OnEnd = std::move(OnEnd);
    TSheet& s = *record;
    const bool waits = Window && FirstOn(Window);
    Sheets().push_back(std::move(record));
    if (!waits)
        Present(s);
}

bool EndSheet(id Sheet, int ReturnCode)
{
    TSheet* s = Find(Sheet);
    if (!s)
        return false;
    std::unique_ptr<TSheet> record = Detach(s);
    *record->Result = ReturnCode;
    // The next sheet of the window shows before the handler runs: a handler that begins a sheet
    // and waits for it (a message box) then waits behind a sheet the user sees and can answer,
    // never behind one that is not shown yet.
    PresentNext(record->Parent);
    // The handler may begin, end or free other sheets, and may throw: the references are let go
    // whatever it does.
    struct Finish {
        TSheet& s;
        ~Finish() { Release(s); }
    } finish{*record};
    if (record->OnEnd)
        record->OnEnd(Sheet, ReturnCode);
    return true;
}

void RemoveSheet(id Sheet)
{
    TSheet* s = Find(Sheet);
    if (!s)
        return;
    std::unique_ptr<TSheet> record = Detach(s);
    PresentNext(record->Parent);
    Release(*record);
}

bool IsSheetOpen(id Sheet) { return Sheet && Find(Sheet); }

void InstallSheetWatch()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_sendEvent = objc::detail::FromImp<SendEvent>(objc::ReplaceMethodImplementation(
        "NSWindow", "sendEvent:", objc::detail::ToImp(&SendEventBringingSheetsForward)));
    objc::AutoreleasePool pool;
    static TSheetWatch* watch = new TSheetWatch;  // lives as long as the program
    id center = defaultCenter();
    addObserver(center, watch->GetObjectID(), objc::Selector("windowDidBecomeKey:"),
                objc::NSSTR("NSWindowDidBecomeKeyNotification"), nullptr);
    for (const char* name : {"NSWindowDidMoveNotification", "NSWindowDidResizeNotification"})
        addObserver(center, watch->GetObjectID(), objc::Selector("windowDidMove:"), objc::NSSTR(name), nullptr);
}

bool IsSheetShown(id Sheet)
{
    TSheet* s = Sheet ? Find(Sheet) : nullptr;
    return s && s->Shown;
}

id SheetParent(id Sheet)
{
    TSheet* s = Sheet ? Find(Sheet) : nullptr;
    return s ? s->Parent : nullptr;
}

id ShownSheetOf(id Window)
{
    TSheet* s = Window ? FirstOn(Window) : nullptr;
    return s && s->Shown ? s->Sheet : nullptr;
}

int WaitForSheet(id Sheet)
{
    TSheet* s = Sheet ? Find(Sheet) : nullptr;
    if (!s)
        return -1;
    std::shared_ptr<int> result = s->Result;
    TWindowRedraw redraw;
    // A plain loop in the default mode: timers of that mode fire, every window but the sheet's
    // own keeps working, the main dispatcher is served between the events and every window is
    // drawn after each.
    while ((s = Find(Sheet))) {
        // A hidden program (Hide) shows its sheets again when it comes back.
        if (s->Shown && !ns::isVisible(Sheet) && !isHidden(NSApp())) {
            // Ordered out or closed without EndSheet: the sheet ends without a code.
            RemoveSheet(Sheet);
            break;
        }
        ServeEventsOnce(kWaitSlice);
    }
    return *result;
}

}  // namespace reelwink
