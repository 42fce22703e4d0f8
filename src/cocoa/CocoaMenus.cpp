#include "cocoa/CocoaMenus.h"

#include "cocoa/Keyboard.h"
#include "cocoa/Tools.h"
#include "platform/objc/AppKit.h"
#include "platform/objc/Bridge.h"

#include <vector>

namespace reelwink {

namespace {

// GNUstep's event types and masks.
constexpr NSUInteger kLeftMouseDown = 1, kLeftMouseUp = 2, kFlagsChanged = 12, kPeriodic = 16;
constexpr NSUInteger kKeyDownMask = NSUInteger{1} << 10, kFlagsChangedMask = NSUInteger{1} << kFlagsChanged,
                     kPeriodicMask = NSUInteger{1} << kPeriodic;

// The presses and releases of the mouse's buttons.
constexpr bool IsButtonEvent(NSUInteger type) { return (type >= 1 && type <= 4) || type == 25 || type == 26; }

const objc::ObjcMessage<BOOL()> menuViewIsHorizontal{"NSMenuView", "isHorizontal"};
const objc::ObjcMessage<NSInteger(NSPoint)> menuViewIndexOfItemAtPoint{"NSMenuView", "indexOfItemAtPoint:"};
const objc::ObjcMessage<void(NSInteger)> menuViewSetHighlightedItemIndex{"NSMenuView", "setHighlightedItemIndex:"};
const objc::ObjcMessage<id()> eventWindow{"NSEvent", "window"};
const objc::ObjcMessage<NSPoint()> mouseLocationOutsideOfEventStream{"NSWindow", "mouseLocationOutsideOfEventStream"};
const objc::ObjcMessage<NSPoint(NSPoint)> convertScreenToBase{"NSWindow", "convertScreenToBase:"};
const objc::ObjcMessage<BOOL(id)> stringIsEqualToString{"NSString", "isEqualToString:"};
const objc::ObjcClassMessage<id()> distantPast{"NSDate", "distantPast"};
const objc::ObjcClassMessage<id(NSUInteger, NSPoint, NSUInteger, double, NSInteger, id, NSInteger, NSInteger, float)>
    mouseEventWithType{"NSEvent",
                       "mouseEventWithType:location:modifierFlags:timestamp:windowNumber:context:eventNumber:"
                       "clickCount:pressure:"};

// The menu views whose tracking loops run, outermost first; a loop runs another (a submenu, the
// menu bar again) inside itself as the mouse moves.
std::vector<id> g_tracking;
NSInteger g_openTitle = -1;  // the menu bar's title whose click opened the menu shown
bool g_dropNextUp = false;   // the release of a click the loop did not see
id g_heldClick = nullptr;    // retained: a press or release handed on after a look at the pointer
// Where the loop's next look at the pointer finds it, on the screen: where the press that opened
// the menus or the held press or release happened, not where the pointer has gone since.
bool g_pointerPinned = false;
NSPoint g_pinnedPointer{};

using TrackWithEvent = BOOL (*)(id, SEL, id, id);
TrackWithEvent g_trackWithEvent = nullptr;
using NextEvent = id (*)(id, SEL, NSUInteger, id, id, BOOL);
NextEvent g_nextEvent = nullptr;
using MouseLocation = NSPoint (*)(id, SEL);
MouseLocation g_mouseLocation = nullptr;

// The screen point of a mouse event.
NSPoint ScreenLocationOf(id Event)
{
    id window = eventWindow(Event);
    const NSPoint location = ns::locationInWindow(Event);
    return window ? ns::convertBaseToScreen(window, location) : location;
}

void PinPointerAt(id Event)
{
    g_pinnedPointer = ScreenLocationOf(Event);
    g_pointerPinned = true;
}

NSPoint MouseLocationMended(id self, SEL selector)
{
    if (g_pointerPinned && !g_tracking.empty() && g_mouseLocation)
        return convertScreenToBase(self, g_pinnedPointer);
    return g_mouseLocation ? g_mouseLocation(self, selector) : NSPoint{};
}

// The title of the menu bar (an in-window, horizontal menu view) under the event, -1 elsewhere.
NSInteger MenuBarTitleAt(id MenuBar, id Event)
{
    if (!menuViewIsHorizontal(MenuBar) || eventWindow(Event) != ns::window(MenuBar))
        return -1;
    return menuViewIndexOfItemAtPoint(MenuBar, ns::convertPoint_fromView(MenuBar, ns::locationInWindow(Event), nullptr));
}

BOOL TrackWithEventMended(id self, SEL selector, id event, id startingMenuView)
{
    const bool outermost = g_tracking.empty();
    if (outermost) {
        g_openTitle = MenuBarTitleAt(self, event);
        g_dropNextUp = false;
        // A busy program reads the press late, when a quick hand has already moved the pointer
        // on: the loop's first look must find the title pressed, so that its menu opens.
        if (IsButtonEvent(ns::eventType(event)))
            PinPointerAt(event);
    }
    g_tracking.push_back(self);
    struct Pop {
        ~Pop()
        {
            g_tracking.pop_back();
            if (g_tracking.empty())
                g_pointerPinned = false;
            // A press or release held when the tracking ended goes back to the queue.
            if (g_tracking.empty() && g_heldClick) {
                ns::postEvent_atStart(NSApp(), g_heldClick, 1);
                ns::release(g_heldClick);
                g_heldClick = nullptr;
            }
        }
    } pop;
    return g_trackWithEvent(self, selector, event, startingMenuView);
}

// What ends the innermost tracking loop with no item chosen: for the menu bar drawn in a window a
// change of the modifier keys, on which GNUstep closes its menus; for a context menu a release
// with no item highlighted.
id CloseEvent(NSUInteger Mask)
{
    objc::AutoreleasePool pool;
    if (menuViewIsHorizontal(g_tracking.front()) && (Mask & kFlagsChangedMask)) {
        id empty = objc::NSSTR("");
        return ns::retain(
            ns::keyEventWithType_location_modifierFlags_timestamp_windowNumber_context_characters_charactersIgnoringModifiers_isARepeat_keyCode(
                kFlagsChanged, NSPoint{}, 0, 0, 0, nullptr, empty, empty, 0, 0));
    }
    id view = g_tracking.back();
    menuViewSetHighlightedItemIndex(view, -1);
    id window = ns::window(view);
    return ns::retain(mouseEventWithType(kLeftMouseUp, mouseLocationOutsideOfEventStream(window), 0, 0,
                                         ns::windowNumber(window), nullptr, 0, 1, 0.0f));
}

id NextEventMended(id self, SEL selector, NSUInteger mask, id until, id mode, BOOL dequeue)
{
    if (g_tracking.empty() || !dequeue || !mode || !stringIsEqualToString(mode, ns::NSEventTrackingRunLoopModeValue()))
        return g_nextEvent(self, selector, mask, until, mode, dequeue);
    g_pointerPinned = false;  // the look the pin was made for is over
    // A waiting Escape closes the menus; other keys wait for the menus to close, as before. The
    // loop is woken every few milliseconds while it tracks, so the key is seen at once.
    id key = g_nextEvent(self, selector, kKeyDownMask, distantPast(), mode, 0);
    if (key && IsEscapeKey(key)) {
        g_nextEvent(self, selector, kKeyDownMask, distantPast(), mode, 1);
        return ns::autorelease(CloseEvent(mask));
    }
    if (g_heldClick) {
        id held = g_heldClick;
        g_heldClick = nullptr;
        return ns::autorelease(held);
    }
    for (;;) {
        id event = g_nextEvent(self, selector, mask, until, mode, dequeue);
        if (!event)
            return event;
        const NSUInteger type = ns::eventType(event);
        if (type == kLeftMouseUp && g_dropNextUp) {
            g_dropNextUp = false;
            continue;
        }
        // A press on another title of the menu bar: the loop keeps tracking, and opens that
        // title's menu when the pointer rests on it, as after a first click.
        const NSInteger title = type == kLeftMouseDown ? MenuBarTitleAt(g_tracking.front(), event) : -1;
        if (title >= 0 && title != g_openTitle) {
            g_openTitle = title;
            g_dropNextUp = true;
            continue;
        }
        // GNUstep's loop learns where the pointer is from its periodic events only, the first a
        // tenth of a second after a menu opens: a pointer moved onto an item and clicked sooner
        // (a quick hand, a touchpad's tap) found the item not highlighted and the click did
        // nothing. The loop first looks at the pointer, as at a periodic event, and then gets
        // the click. It looks where the click happened: a busy program reads a quick hand's
        // events late, when the pointer may be elsewhere.
        if (IsButtonEvent(type) && (mask & kPeriodicMask)) {
            g_heldClick = ns::retain(event);
            PinPointerAt(event);
            return ns::otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
                kPeriodic, NSPoint{}, 0, 0, 0, nullptr, 0, 0, 0);
        }
        return event;
    }
}

}  // namespace

void InstallMenuMends()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_trackWithEvent = objc::detail::FromImp<TrackWithEvent>(objc::ReplaceMethodImplementation(
        "NSMenuView", "_trackWithEvent:startingMenuView:", objc::detail::ToImp(&TrackWithEventMended)));
    if (!g_trackWithEvent)
        return;  // another GNUstep: its tracking is left as it is
    g_nextEvent = objc::detail::FromImp<NextEvent>(objc::ReplaceMethodImplementation(
        "NSApplication", "nextEventMatchingMask:untilDate:inMode:dequeue:", objc::detail::ToImp(&NextEventMended)));
    g_mouseLocation = objc::detail::FromImp<MouseLocation>(objc::ReplaceMethodImplementation(
        "NSWindow", "mouseLocationOutsideOfEventStream", objc::detail::ToImp(&MouseLocationMended)));
}

}  // namespace reelwink
