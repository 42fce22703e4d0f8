#include "cocoa/CocoaMends.h"

#include "cocoa/CocoaControls.h"
#include "cocoa/CocoaSheet.h"
#include "cocoa/ThemeDrawing.h"
#include "cocoa/Tools.h"
#include "cocoa/X11Windows.h"
#include "platform/objc/AppKit.h"

#include <cmath>
#include <dlfcn.h>
#include <thread>
#include <vector>
#include <utility>

namespace reelwink {

namespace {

using StopModalWithCode = void (*)(id, SEL, NSInteger);
using RunModalForWindow = NSInteger (*)(id, SEL, id);
using SelectKeyView = void (*)(id, SEL, id);

StopModalWithCode g_stopModalWithCode = nullptr;
RunModalForWindow g_runModalForWindow = nullptr;

// How often a modal loop draws the windows that need it.
constexpr double kModalRedrawInterval = 0.05;

// The four ways focus moves along the key-view loop, and the implementations they replace.
constexpr const char* kKeyViewMoves[] = {"selectKeyViewFollowingView:", "selectKeyViewPrecedingView:",
                                         "selectNextKeyView:", "selectPreviousKeyView:"};
SelectKeyView g_keyViewMoves[4] = {};

void StopModalWithCodeAndWake(id self, SEL selector, NSInteger returnCode)
{
    const bool running = ns::modalWindow(self) != nullptr;
    g_stopModalWithCode(self, selector, returnCode);
    if (running)
        PostWakeEvent();
}

template <int Move>
void KeepLoopAndSelect(id self, SEL selector, id view)
{
    if (ns::autorecalculatesKeyViewLoop(self))
        RecalculateKeyViewLoop(self);
    if constexpr (Move >= 2) {
        // Tab in a field that cannot be edited (a pick list) reaches the window from the field
        // editor, which is in no loop: GNUstep then went back to the window's first view. The
        // move starts from the field instead.
        id responder = ns::firstResponder(self);
        if (responder && responder == ns::fieldEditor_forObject(self, 0, nullptr))
            if (id field = ns::textDelegate(responder); field && ns::isKindOfClass(field, objc::ClassNamed("NSView"))) {
                g_keyViewMoves[Move - 2](self, objc::Selector(kKeyViewMoves[Move - 2]), field);
                return;
            }
    }
    g_keyViewMoves[Move](self, selector, view);
}

template <int... Moves>
void ReplaceKeyViewMoves(std::integer_sequence<int, Moves...>)
{
    ((g_keyViewMoves[Moves] = objc::detail::FromImp<SelectKeyView>(objc::ReplaceMethodImplementation(
          "NSWindow", kKeyViewMoves[Moves], objc::detail::ToImp(&KeepLoopAndSelect<Moves>)))),
     ...);
}

// -[NSTableView superviewFrameChanged:]: a table that fits all its columns to its width scales
// them in proportion to the width it has, where GNUstep shares the difference out evenly, so that
// shrinking and growing the window left the columns in other proportions than before.
using FrameChanged = void (*)(id, SEL, id);
FrameChanged g_superviewFrameChanged = nullptr;
const objc::ObjcMessage<BOOL()> autoresizesAllColumnsToFit{"NSTableView", "autoresizesAllColumnsToFit"};
const objc::ObjcMessage<double()> columnWidth{"NSTableColumn", "width"};
const objc::ObjcMessage<void()> tile{"NSTableView", "tile"};

void FitColumnsInProportion(id self, SEL selector, id notification)
{
    // Each new width tiles the table, which may report a change of its superview again: that
    // inner call must not scale the columns a second time.
    static bool fitting = false;
    id clip = ns::superview(self);
    id columns = ns::tableColumns(self);
    const NSUInteger count = ns::count(columns);
    if (!autoresizesAllColumnsToFit(self) || !clip || count == 0) {
        g_superviewFrameChanged(self, selector, notification);
        return;
    }
    if (fitting)
        return;
    std::vector<double> widths(count);
    double sum = 0;
    for (NSUInteger i = 0; i < count; ++i)
        sum += widths[i] = columnWidth(ns::objectAtIndex(columns, i));
    const double visible = ns::bounds(clip).size.width;
    if (sum <= 0 || visible <= 0 || std::abs(sum - visible) < 0.001)
        return;
    fitting = true;
    for (NSUInteger i = 0; i < count; ++i)
        ns::setColumnWidth(ns::objectAtIndex(columns, i), widths[i] * visible / sum);
    fitting = false;
    tile(self);
}

// The object the mends address run-loop calls to: a wake-up (its method does nothing, its
// arrival is what counts) and the drawing timer of modal loops.
struct CocoaWaker : objc::IObjectiveC {
    static constexpr const char* ClassName = "RWCocoaWaker";
    static constexpr const char* SuperClassName = "NSObject";
    virtual void wake(id sender) = 0;
    virtual void redraw(id timer) = 0;
    static std::vector<objc::MethodSpec> Methods()
    {
        return {RW_OBJC_EXPORT(CocoaWaker, wake, "sender"), RW_OBJC_EXPORT(CocoaWaker, redraw, "timer")};
    }
    static std::vector<std::string> Protocols() { return {}; }
};

class TWaker : public TNSObject<CocoaWaker> {
public:
    void wake(id) override {}
    void redraw(id) override { RedrawWindows(); }
};

TWaker& Waker()
{
    static TWaker* waker = new TWaker;  // lives as long as the program
    return *waker;
}

NSInteger RunModalForWindowDrawing(id self, SEL selector, id window)
{
    TWindowRedraw redraw;
    return g_runModalForWindow(self, selector, window);
}

// Has the display server read its mouse settings now, before any button press; false while there
// is no display server yet.
bool ReadMouseSettings()
{
    using CurrentServer = id (*)();
    static auto current = reinterpret_cast<CurrentServer>(dlsym(RTLD_DEFAULT, "GSCurrentServer"));
    id server = current ? current() : nullptr;
    if (!server)
        return false;
    SEL initialize = objc::Selector("initializeMouse");
    if (ns::respondsToSelector(server, initialize))
        objc::Send<void>(server, initialize);
    return true;
}

}  // namespace

TWindowRedraw::TWindowRedraw()
{
    objc::AutoreleasePool pool;
    FTimer = ns::retain(ns::timerWithTimeInterval_target_selector_userInfo_repeats(
        kModalRedrawInterval, Waker().GetObjectID(), objc::Selector("redraw:"), nullptr, 1));
    id loop = ns::currentRunLoop();
    for (id mode : {ns::NSDefaultRunLoopModeValue(), ns::NSModalPanelRunLoopModeValue(),
                    ns::NSEventTrackingRunLoopModeValue()})
        ns::addTimer_forMode(loop, FTimer, mode);
}

TWindowRedraw::~TWindowRedraw()
{
    ns::invalidate(FTimer);
    ns::release(FTimer);
}

void InstallCocoaMends()
{
    static bool mouseRead = false;
    if (!mouseRead)
        mouseRead = ReadMouseSettings();
    static bool backEndMended = false;
    if (!backEndMended)
        backEndMended = InstallX11BackEndMends();
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_stopModalWithCode = objc::detail::FromImp<StopModalWithCode>(objc::ReplaceMethodImplementation(
        "NSApplication", "stopModalWithCode:", objc::detail::ToImp(&StopModalWithCodeAndWake)));
    g_runModalForWindow = objc::detail::FromImp<RunModalForWindow>(objc::ReplaceMethodImplementation(
        "NSApplication", "runModalForWindow:", objc::detail::ToImp(&RunModalForWindowDrawing)));
    ReplaceKeyViewMoves(std::make_integer_sequence<int, 4>());
    g_superviewFrameChanged = objc::detail::FromImp<FrameChanged>(objc::ReplaceMethodImplementation(
        "NSTableView", "superviewFrameChanged:", objc::detail::ToImp(&FitColumnsInProportion)));
    InstallX11WindowIdentity();
    InstallSheetWatch();
    InstallThemeDrawing();
}

void PostWakeEvent()
{
    objc::AutoreleasePool pool;
    id event = ns::otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
        ns::NSApplicationDefined, NSPoint{}, 0, 0, 0, nullptr, 0, 0, 0);
    ns::postEvent_atStart(NSApp(), event, 0);
    // A posted event alone does not end the run loop's wait: timers and posted events are no
    // input. A call handed over from another thread is, so one is handed over, by a thread that
    // must not be the one that makes GNUstep multi-threaded.
    objc::EnterMultiThreadedMode();
    id target = Waker().GetObjectID();
    std::thread([target] {
        objc::AutoreleasePool threadPool;
        id modes = ns::arrayWithCapacity(3);
        for (id mode : {ns::NSDefaultRunLoopModeValue(), ns::NSModalPanelRunLoopModeValue(),
                        ns::NSEventTrackingRunLoopModeValue()})
            ns::addObject(modes, mode);
        ns::performSelectorOnMainThread_withObject_waitUntilDone_modes(target, objc::Selector("wake:"), nullptr, 0,
                                                                       modes);
    }).detach();
}

void RecalculateKeyViewLoop(id Window)
{
    // GNUstep's recalculateKeyViewLoop also makes the first view of the loop the initial first
    // responder: one that was chosen stays.
    id initial = ns::retain(ns::initialFirstResponder(Window));
    ns::recalculateKeyViewLoop(Window);
    if (initial) {
        ns::setInitialFirstResponder(Window, initial);
        ns::release(initial);
    }
}

}  // namespace reelwink
