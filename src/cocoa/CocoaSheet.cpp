#include "cocoa/CocoaSheet.h"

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

struct TSheet {
    id Sheet = nullptr;   // retained while open
    id Parent = nullptr;  // retained while open; nil for a sheet on no window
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

void Present(TSheet& s)
{
    objc::AutoreleasePool pool;
    s.Shown = true;
    if (id parent = s.Parent) {
        // Centred under the top edge of the window's content, which lies below the title bar,
        // the in-window menu and the toolbar. The sheet's own content starts there: where GNUstep
        // draws the sheet's frame itself, its border overlaps the window's toolbar; under a
        // window manager, asked for no decorations, the sheet's window starts at its frame's top.
        SetSheetWindowHints(s.Sheet, true);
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
        ns::setFrameOrigin(s.Sheet, NSPoint{frame.origin.x + (frame.size.width - sheet.size.width) / 2,
                                            contentTop.y - sheet.size.height + above});
        ns::addChildWindow_ordered(parent, s.Sheet, ns::NSWindowAbove);
        // The window takes no clicks while its sheet is up; the sheet gets the keyboard.
        s.ParentIgnoredMouse = ns::ignoresMouseEvents(parent) != 0;
        ns::setIgnoresMouseEvents(parent, 1);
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
        if (id parent = record->Parent) {
            SetSheetWindowHints(record->Sheet, false);
            ns::removeChildWindow(parent, record->Sheet);
            ns::setIgnoresMouseEvents(parent, static_cast<BOOL>(record->ParentIgnoredMouse));
        }
        ns::orderOut(record->Sheet, nullptr);
        if (record->Parent && ns::isVisible(record->Parent))
            ns::makeKeyWindow(record->Parent);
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

// Releases what an ended record held, once the next sheet is up.
void Release(TSheet& s)
{
    ns::release(s.Sheet);
    ns::release(s.Parent);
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
    // The handler may begin, end or free other sheets, and may throw: the next sheet of the
    // window is shown and the references are let go whatever it does.
    struct Finish {
        TSheet& s;
        ~Finish()
        {
            PresentNext(s.Parent);
            Release(s);
        }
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
    // A plain loop in the default mode: timers of that mode fire, every window but the sheet's
    // own keeps working, the main dispatcher is served between the events and every window is
    // drawn after each.
    while ((s = Find(Sheet))) {
        if (s->Shown && !ns::isVisible(Sheet)) {
            // Ordered out or closed without EndSheet: the sheet ends without a code.
            RemoveSheet(Sheet);
            break;
        }
        ServeEventsOnce(kWaitSlice);
    }
    return *result;
}

}  // namespace reelwink
