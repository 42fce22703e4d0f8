#include "cocoa/X11Windows.h"

#include "cocoa/CocoaSheet.h"
#include "cocoa/Tools.h"
#include "platform/objc/AppKit.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <climits>
#include <set>
#include <unistd.h>
#include <vector>

extern "C" id GSCurrentServer(void);

namespace reelwink {

namespace {
using objc::ObjcClassMessage;
using objc::ObjcMessage;

// The back end's display connection and the X window behind a window number.
const ObjcMessage<void*()> serverDevice{"GSDisplayServer", "serverDevice"};
const ObjcMessage<void*(int)> windowDevice{"GSDisplayServer", "windowDevice:"};
const ObjcMessage<void()> initBackendWindow{"NSWindow", "_initBackendWindow"};
// Copies a rectangle of a window's buffer to its X window.
const ObjcMessage<void(NSRect, int)> flushwindowrect{"GSDisplayServer", "flushwindowrect::"};
// The pixels of an image.
const ObjcMessage<id()> TIFFRepresentation{"NSImage", "TIFFRepresentation"};
const ObjcClassMessage<id(id)> imageRepWithData{"NSBitmapImageRep", "imageRepWithData:"};
const ObjcMessage<NSInteger()> pixelsWide{"NSImageRep", "pixelsWide"};
const ObjcMessage<NSInteger()> pixelsHigh{"NSImageRep", "pixelsHigh"};
const ObjcMessage<NSInteger()> bitsPerSample{"NSImageRep", "bitsPerSample"};
const ObjcMessage<NSInteger()> samplesPerPixel{"NSBitmapImageRep", "samplesPerPixel"};
const ObjcMessage<NSInteger()> bytesPerRow{"NSBitmapImageRep", "bytesPerRow"};
const ObjcMessage<BOOL()> isPlanar{"NSBitmapImageRep", "isPlanar"};
const ObjcMessage<unsigned int()> bitmapFormat{"NSBitmapImageRep", "bitmapFormat"};  // a 32-bit enumeration here
const ObjcMessage<const char*()> bitmapData{"NSBitmapImageRep", "bitmapData"};

constexpr unsigned int kAlphaFirst = 1;           // NSAlphaFirstBitmapFormat
constexpr unsigned int kAlphaNonpremultiplied = 2;  // NSAlphaNonpremultipliedBitmapFormat

using InitBackendWindow = void (*)(id, SEL);
InitBackendWindow g_initBackendWindow = nullptr;

std::set<id>& SheetWindows()
{
    static std::set<id> windows;
    return windows;
}

Display* XDisplay()
{
    id server = GSCurrentServer();
    return server ? static_cast<Display*>(serverDevice(server)) : nullptr;
}

// _NET_WM_ICON's data: width, height, then one ARGB value per pixel (in longs, as Xlib wants
// 32-bit properties). Empty when the image has no bitmap of 8-bit samples.
std::vector<unsigned long> IconData(id image)
{
    std::vector<unsigned long> data;
    id rep = image ? imageRepWithData(TIFFRepresentation(image)) : nullptr;
    if (!rep || isPlanar(rep) || bitsPerSample(rep) != 8)
        return data;
    const NSInteger width = pixelsWide(rep), height = pixelsHigh(rep), samples = samplesPerPixel(rep);
    const NSInteger rowBytes = bytesPerRow(rep);
    const auto* pixels = reinterpret_cast<const unsigned char*>(bitmapData(rep));
    if (!pixels || width <= 0 || height <= 0 || width > 1024 || height > 1024 || samples < 3 || samples > 4)
        return data;
    const unsigned int format = bitmapFormat(rep);
    const bool alpha = samples == 4, alphaFirst = alpha && (format & kAlphaFirst);
    const bool premultiplied = alpha && !(format & kAlphaNonpremultiplied);
    data.reserve(2 + static_cast<size_t>(width * height));
    data.push_back(static_cast<unsigned long>(width));
    data.push_back(static_cast<unsigned long>(height));
    for (NSInteger y = 0; y < height; ++y)
        for (NSInteger x = 0; x < width; ++x) {
            const unsigned char* p = pixels + y * rowBytes + x * samples;
            unsigned a = alpha ? p[alphaFirst ? 0 : 3] : 255;
            const unsigned char* rgb = alphaFirst ? p + 1 : p;
            unsigned channel[3];
            for (int i = 0; i < 3; ++i) {
                unsigned c = rgb[i];
                if (premultiplied && a > 0 && a < 255)
                    c = std::min(255u, (c * 255 + a / 2) / a);
                channel[i] = c;
            }
            data.push_back((static_cast<unsigned long>(a) << 24) | (channel[0] << 16) | (channel[1] << 8) |
                           channel[2]);
        }
    return data;
}

// The icon's data, made again only when the application's icon changed.
const std::vector<unsigned long>& ApplicationIconData()
{
    static id made = nullptr;
    static std::vector<unsigned long> data;
    id icon = ns::applicationIconImage(NSApp());
    if (icon != made) {
        if (made)
            ns::release(made);
        made = icon ? ns::retain(icon) : nullptr;
        objc::AutoreleasePool pool;
        data = IconData(icon);
    }
    return data;
}

Atom AtomNamed(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The X server time of the program's last input; 0 before the first.
unsigned long g_lastInputTime = 0;

// A window opened before any input carries no user time, one opened later that of the last input.
void ApplyUserTime(Display* display, Window window)
{
    if (g_lastInputTime != 0)
        XChangeProperty(display, window, AtomNamed(display, "_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&g_lastInputTime), 1);
}

// The X server's time now, read from the property change of a window of its own on a connection
// of its own (so no event of the back end's is taken); 0 when it cannot be had.
unsigned long ServerTimeNow(Display* display)
{
    static Display* own = XOpenDisplay(DisplayString(display));
    static Window probe = [] {
        if (!own)
            return Window(0);
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        return XCreateWindow(own, DefaultRootWindow(own), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    }();
    if (!probe)
        return 0;
    XChangeProperty(own, probe, AtomNamed(own, "RW_TIMESTAMP"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(own, probe, PropertyChangeMask, &event);
    return event.xproperty.time;
}

// The window a window names in _NET_SUPPORTING_WM_CHECK; 0 when it names none or is gone.
Window CheckWindowOf(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    if (XGetWindowProperty(display, window, AtomNamed(display, "_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1)
        named = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return named;
}

// Whether a window manager owns the screen: the root window names its check window, which names
// itself. A window manager that ended leaves the root's property behind, naming a window that is
// gone (or one that no longer names itself). Asked on a connection of its own, so that the error
// about a window that is gone is not the back end's.
bool WindowManagerOwnsScreen(Display* display)
{
    static Display* own = XOpenDisplay(DisplayString(display));
    if (!own)
        return false;
    const Window check = CheckWindowOf(own, DefaultRootWindow(own));
    if (!check)
        return false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window named = CheckWindowOf(own, check);
    XSync(own, False);
    XSetErrorHandler(previous);
    return named == check;
}

void ApplyIdentity(Display* display, Window window)
{
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, AtomNamed(display, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        XTextProperty machine;
        char* name = host;
        if (XStringListToTextProperty(&name, 1, &machine)) {
            XSetWMClientMachine(display, window, &machine);
            XFree(machine.value);
        }
    }
    ApplyUserTime(display, window);
    XClassHint hint;
    hint.res_name = const_cast<char*>(kWindowInstanceName);
    hint.res_class = const_cast<char*>(kWindowClassName);
    XSetClassHint(display, window, &hint);
    const std::vector<unsigned long>& icon = ApplicationIconData();
    if (!icon.empty())
        XChangeProperty(display, window, AtomNamed(display, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
}

// The Motif hints: flags, functions, decorations, input mode, status.
constexpr unsigned long kMotifHintsDecorations = 1UL << 1;

void ApplySheetHints(Display* display, Window window, bool sheet)
{
    Atom motif = AtomNamed(display, "_MOTIF_WM_HINTS");
    Atom type = AtomNamed(display, "_NET_WM_WINDOW_TYPE");
    if (sheet) {
        unsigned long hints[5] = {kMotifHintsDecorations, 0, 0, 0, 0};
        XChangeProperty(display, window, motif, motif, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(hints), 5);
        unsigned long dialog = AtomNamed(display, "_NET_WM_WINDOW_TYPE_DIALOG");
        XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dialog), 1);
    } else {
        XDeleteProperty(display, window, motif);
        unsigned long normal = AtomNamed(display, "_NET_WM_WINDOW_TYPE_NORMAL");
        XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&normal), 1);
    }
}

// The back end's own windows, made before any of the program's: the application's group leader
// and its icon window (unmapped where the application icon is suppressed), which it names
// "GNUstep" too. They take the program's identity with its first window.
void ApplyIdentityToApplicationWindows(Display* display)
{
    static bool leader = false, icon = false;
    id server = GSCurrentServer();
    SEL appRoot = objc::Selector("xAppRootWindow");
    if (!leader && server && ns::respondsToSelector(server, appRoot))
        if (Window root = objc::Send<unsigned long>(server, appRoot)) {
            ApplyIdentity(display, root);
            leader = true;
        }
    SEL iconWindow = objc::Selector("iconWindow");
    if (!icon && NSApp() && ns::respondsToSelector(NSApp(), iconWindow))
        if (Window window = X11WindowOf(objc::Send<id>(NSApp(), iconWindow))) {
            ApplyIdentity(display, window);
            icon = true;
        }
}

void InitBackendWindowWithIdentity(id self, SEL selector)
{
    g_initBackendWindow(self, selector);
    Display* display = XDisplay();
    Window window = X11WindowOf(self);
    if (!display || !window)
        return;
    ApplyIdentity(display, window);
    ApplyIdentityToApplicationWindows(display);
    if (SheetWindows().count(self))
        ApplySheetHints(display, window, true);
}

// -[XGServer styleoffsets::::::]: the widths of a window's frame on each side, which the back end
// adds to and takes from the window's X geometry, for a window of the style (and the X window, 0
// when none is meant). Called with no window, it answers what GNUstep's windows use to place their
// content within their frame: one table per style, which the back end learns from the window
// manager. Called with a window, it trusted the window's _NET_FRAME_EXTENTS where present, which
// openbox sets to zero when the window is hidden (and always for a sheet, which has no
// decorations): a window resized while hidden got an X window as large as its whole frame, with a
// band GNUstep never draws and clicks landing a title bar's height off, and a sheet's frame and
// its X window disagreed by a title bar. The window's own answer is now the table's, as the
// window's content has it; a sheet's frame has no width at all, as the window manager draws none.
using StyleOffsets = void (*)(id, SEL, float*, float*, float*, float*, unsigned int, unsigned long);
StyleOffsets g_styleOffsets = nullptr;

void OffsetsOfStyle(id self, SEL selector, float* l, float* r, float* t, float* b, unsigned int style, unsigned long)
{
    if (style & kSheetWindowMask) {
        *l = *r = *t = *b = 0;
        return;
    }
    g_styleOffsets(self, selector, l, r, t, b, style, 0);
}

// -[NSWindow sendEvent:]. When a window is hidden, the window manager gives its X window back at
// the place where its frame was (so that showing it again puts the frame there), and the back end
// took that for a move of the window by the frame's top and left widths: each time the window was
// shown again it stood a title bar's height higher. A hidden window is placed by the program
// alone: of the moves reported for it, only those of its own placing (-[XGServer placewindow::],
// which reports the new frame at once) are taken, not those the X server reports later.
using SendEvent = void (*)(id, SEL, id);
using PlaceWindow = void (*)(id, SEL, NSRect, int);
SendEvent g_sendEvent = nullptr;
PlaceWindow g_placeWindow = nullptr;
int g_placing = 0;  // placewindow:: calls under way
constexpr NSUInteger kAppKitDefined = 13;  // NSAppKitDefined
constexpr short kWindowMoved = 1;          // GSAppKitWindowMoved
const ObjcMessage<short()> eventSubtype{"NSEvent", "subtype"};

void SendEventKeepingHiddenWindowsInPlace(id self, SEL selector, id event)
{
    if (g_placing == 0 && event && ns::eventType(event) == kAppKitDefined && eventSubtype(event) == kWindowMoved &&
        !ns::isVisible(self))
        return;
    g_sendEvent(self, selector, event);
}

void PlaceWindowReportingAtOnce(id self, SEL selector, NSRect frame, int window)
{
    ++g_placing;
    struct Done {
        ~Done() { --g_placing; }
    } done;
    g_placeWindow(self, selector, frame, window);
}

// -[XGServer setLastTime:], which the back end calls with the time of each input event: that
// time is kept, as the back end forgets it after half a second.
using SetLastTime = void (*)(id, SEL, unsigned long);
SetLastTime g_setLastTime = nullptr;

void SetLastTimeKept(id self, SEL selector, unsigned long time)
{
    if (time != 0)
        g_lastInputTime = time;
    g_setLastTime(self, selector, time);
}

// -[XGServer setinputfocus:] asks -[XGServer lastTime] first for the window's _NET_WM_USER_TIME,
// then for the focus request. lastTime answers 0 (CurrentTime) once the last input is more than
// half a second old, and the window then told the window manager not to focus it. For the user
// time it now answers the time of the last input, or before any input the server's time now, as
// the launch of a program does. The focus request goes with the server's current time: with the
// time of an older input the X server ignored it whenever the window manager had moved the focus
// since (at the start, to another window of the program's that came up and went at once), and when
// that window went the focus went to another program.
using SetInputFocus = void (*)(id, SEL, int);
using LastTime = unsigned long (*)(id, SEL);
SetInputFocus g_setInputFocus = nullptr;
LastTime g_lastTime = nullptr;
int g_lastTimeAsked = -1;  // while setinputfocus: runs, how often it asked lastTime

unsigned long LastTimeForUserTime(id self, SEL selector)
{
    const unsigned long time = g_lastTime(self, selector);
    if (g_lastTimeAsked < 0)
        return time;
    Display* display = XDisplay();
    const bool forUserTime = g_lastTimeAsked++ == 0 && display && WindowManagerOwnsScreen(display);
    if (!forUserTime)
        return 0;  // the focus request: CurrentTime
    if (time != 0)
        return time;
    return g_lastInputTime != 0 ? g_lastInputTime : ServerTimeNow(display);
}

void SetInputFocusWithUserTime(id self, SEL selector, int window)
{
    g_lastTimeAsked = 0;
    struct Done {
        ~Done() { g_lastTimeAsked = -1; }
    } done;
    g_setInputFocus(self, selector, window);
}

// -[XGServer _handleTakeFocusAtom:forContext:], the window manager's WM_TAKE_FOCUS. The back end
// ignores the first one a window gets after it was mapped, expecting to have focused the window
// itself, and one for a window that has gone since (a sheet that showed and ended at once, as
// the update check's at start) does nothing. A window manager that focuses nothing first and
// then asks the window (metacity) so left the program without the keyboard. The key window now
// takes the focus whenever the window manager offers it to the program, and a program without
// one (it lost the focus meanwhile) comes back with its main window.
using HandleTakeFocus = id (*)(id, SEL, XEvent, id);
HandleTakeFocus g_handleTakeFocus = nullptr;
const ObjcMessage<BOOL()> isHidden{"NSApplication", "isHidden"};
const ObjcMessage<void(BOOL)> activateIgnoringOtherApps{"NSApplication", "activateIgnoringOtherApps:"};
const ObjcMessage<id()> mainWindow{"NSApplication", "mainWindow"};

// The program's window whose X window it is; nil when none.
id WindowOfX(Window xwindow)
{
    id windows = ns::windows(NSApp());
    for (NSUInteger i = 0, n = ns::count(windows); i < n; ++i)
        if (id window = ns::objectAtIndex(windows, i); X11WindowOf(window) == xwindow)
            return window;
    return nullptr;
}

id HandleTakeFocusForKeyWindow(id self, SEL selector, XEvent event, id context)
{
    id answer = g_handleTakeFocus(self, selector, event, context);
    if (isHidden(NSApp()))
        return answer;
    const Window offered = static_cast<Window>(event.xclient.window);
    id key = ns::keyWindow(NSApp());
    if (key && X11WindowOf(key) == offered) {
        RequestInputFocus(key);
        return answer;
    }
    id target = WindowOfX(offered);
    if (!target || ns::isVisible(target))
        return answer;  // a window of the program's own: the back end gives it the focus
    if (!key) {
        activateIgnoringOtherApps(NSApp(), 1);
        key = ns::keyWindow(NSApp());
    }
    if (id main = mainWindow(NSApp()); !key && main && ns::isVisible(main)) {
        ns::makeKeyWindow(main);
        key = ns::keyWindow(NSApp());
    }
    if (key)
        RequestInputFocus(key);
    return answer;
}

// GNUstep draws a window that the X server has just shown or exposed from a run-loop performer,
// which runs only when the loop wakes again: in an idle program, which runs no timer, a window
// mapped by the window manager (the about window, the preferences) stood framed but empty until
// the next input. Whatever a batch of X events left waiting to be drawn is drawn at once.
using ReceivedEvent = void (*)(id, SEL, void*, unsigned, void*, id);
ReceivedEvent g_receivedEvent = nullptr;

void ReceivedEventThenDraw(id self, SEL selector, void* data, unsigned type, void* extra, id mode)
{
    g_receivedEvent(self, selector, data, type, extra, mode);
    RedrawWindows();
}

}  // namespace

void RequestInputFocus(id Target)
{
    id server = GSCurrentServer();
    const NSInteger number = Target ? ns::windowNumber(Target) : 0;
    if (server && number > 0)
        objc::Send<void, int>(server, objc::Selector("setinputfocus:"), static_cast<int>(number));
}

void TakeKeyboard(id Target)
{
    static const ObjcMessage<void()> orderFrontRegardless{"NSWindow", "orderFrontRegardless"};
    static const ObjcMessage<BOOL()> isKeyWindow{"NSWindow", "isKeyWindow"};
    orderFrontRegardless(Target);
    if (isKeyWindow(Target))
        RequestInputFocus(Target);
    else
        ns::makeKeyWindow(Target);
}

void KeepMouseInput(id Target)
{
    id server = GSCurrentServer();
    SEL setIgnoreMouse = objc::Selector("setIgnoreMouse::");
    const NSInteger number = Target ? ns::windowNumber(Target) : 0;
    if (server && number > 0 && ns::respondsToSelector(server, setIgnoreMouse))
        objc::Send<void, BOOL, int>(server, setIgnoreMouse, 0, static_cast<int>(number));
}

bool InstallX11BackEndMends()
{
    if (g_styleOffsets)
        return true;
    g_styleOffsets = objc::detail::FromImp<StyleOffsets>(objc::ReplaceMethodImplementation(
        "XGServer", "styleoffsets::::::", objc::detail::ToImp(&OffsetsOfStyle)));
    if (!g_styleOffsets)
        return false;
    g_placeWindow = objc::detail::FromImp<PlaceWindow>(objc::ReplaceMethodImplementation(
        "XGServer", "placewindow::", objc::detail::ToImp(&PlaceWindowReportingAtOnce)));
    g_sendEvent = objc::detail::FromImp<SendEvent>(objc::ReplaceMethodImplementation(
        "NSWindow", "sendEvent:", objc::detail::ToImp(&SendEventKeepingHiddenWindowsInPlace)));
    g_setInputFocus = objc::detail::FromImp<SetInputFocus>(objc::ReplaceMethodImplementation(
        "XGServer", "setinputfocus:", objc::detail::ToImp(&SetInputFocusWithUserTime)));
    g_setLastTime = objc::detail::FromImp<SetLastTime>(objc::ReplaceMethodImplementation(
        "XGServer", "setLastTime:", objc::detail::ToImp(&SetLastTimeKept)));
    g_lastTime = objc::detail::FromImp<LastTime>(objc::ReplaceMethodImplementation(
        "XGServer", "lastTime", objc::detail::ToImp(&LastTimeForUserTime)));
    g_handleTakeFocus = objc::detail::FromImp<HandleTakeFocus>(objc::ReplaceMethodImplementation(
        "XGServer", "_handleTakeFocusAtom:forContext:", objc::detail::ToImp(&HandleTakeFocusForKeyWindow)));
    g_receivedEvent = objc::detail::FromImp<ReceivedEvent>(objc::ReplaceMethodImplementation(
        "XGServer", "receivedEvent:type:extra:forMode:", objc::detail::ToImp(&ReceivedEventThenDraw)));
    return true;
}

void InstallX11WindowIdentity()
{
    g_initBackendWindow = objc::detail::FromImp<InitBackendWindow>(objc::ReplaceMethodImplementation(
        "NSWindow", "_initBackendWindow", objc::detail::ToImp(&InitBackendWindowWithIdentity)));
}

unsigned long X11WindowOf(id Target)
{
    id server = GSCurrentServer();
    const NSInteger number = Target ? ns::windowNumber(Target) : 0;
    if (!server || number <= 0)
        return 0;
    return reinterpret_cast<unsigned long>(windowDevice(server, static_cast<int>(number)));
}

void ShowWindowBufferNow(id Target)
{
    id server = GSCurrentServer();
    const NSInteger number = Target ? ns::windowNumber(Target) : 0;
    Display* display = XDisplay();
    if (!server || number <= 0 || !display)
        return;
    const NSRect frame = ns::frame(Target);
    flushwindowrect(server, NSMakeRect(0, 0, frame.size.width, frame.size.height), static_cast<int>(number));
    XFlush(display);
}

void SetSheetWindowHints(id Target, bool Sheet)
{
    if (!Target)
        return;
    if (Sheet)
        SheetWindows().insert(Target);
    else
        SheetWindows().erase(Target);
    Display* display = XDisplay();
    if (Window window = X11WindowOf(Target); display && window)
        ApplySheetHints(display, window, Sheet);
}

bool WindowManagerRuns()
{
    Display* display = XDisplay();
    return display && WindowManagerOwnsScreen(display);
}

}  // namespace reelwink
