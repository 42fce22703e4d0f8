/*
 * Drives the real GNUstep toolkit on the test display: one shared application launched on first
 * use, event pumping, test windows and timers, synthetic mouse and keyboard input through xdotool,
 * and screen geometry and captures. Every pump goes through PumpOnce, which launches the
 * application first, so the helpers can be called in any order. Input helpers spawn xdotool, pump
 * events while it runs, and then pump until the caller's predicate holds. Screen points are turned
 * from GNUstep's bottom-left origin to X's top-left one by subtracting from the screen height.
 * InkRuns measures the rows or columns of non-background pixels in a capture.
 */
#include "GuiApp.h"

#include "cocoa/Keyboard.h"
#include "cocoa/Theme.h"
#include "cocoa/Tools.h"
#include "cocoa/X11Windows.h"
#include "foundation/Tools.h"
#include "platform/objc/AppKit.h"
#include "support/XvfbHarness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

extern "C" id GSCurrentServer(void);

namespace reelwink::testing {

namespace {
// GNUstep's screen y grows upwards from the bottom and X's grows downwards from the top, so the
// helpers below subtract from this height: GNUstep y 700 is X y 68.
constexpr int kScreenHeight = 768;  // the harness's Xvfb screen

void PumpOnce(double wait)
{
    GuiApplication();  // launched before the first event
    ServeEventsOnce(wait);
}

// Runs an xdotool command while pumping events, then pumps until handled().
//
// On a loaded machine GNUstep now and then misses the release of a mouse press; the pressed
// button's tracking loop then waits inside sendEvent: for ever. For commands that press a button,
// a timer that runs only in that loop releases it again once xdotool is done (a plain release
// first, then a whole click, in case the server already counts the button as up).
bool DriveInput(const std::vector<std::string>& command, const std::function<bool()>& handled,
                bool pressesButton = false)
{
    SpawnedProgram program = SpawnProgram(command);
    int status = 0;
    bool finished = false;
    // done remembers the first true answer, so later calls from the loop and the timer do not ask
    // ProgramFinished again, and status keeps the exit code from that answer.
    auto done = [&] { return finished || (finished = ProgramFinished(program, &status)); };
    std::optional<TTimer> release;
    int releases = 0;
    if (pressesButton) {
        // The timer fires every 2 s, in tracking mode only, so it acts only while a button's
        // tracking loop runs. Its first firing after xdotool ends sends mouseup, and later firings
        // send a whole click.
        release.emplace(2.0, true, TTimer::Tracking, [&] {
            if (done())
                RunProgram({"xdotool", releases++ == 0 ? "mouseup" : "click", "1"});
        });
    }
    // Pumping while xdotool runs lets input that opens a nested loop be handled between the steps
    // of one command.
    while (!done())
        PumpOnce(0.01);
    // The timer is stopped before the final pump, so no further release is sent while handled() is
    // awaited.
    release.reset();
    // A failing xdotool answers false without waiting for handled().
    return status == 0 && PumpUntil(handled, 5);
}
}  // namespace

id GuiApplication()
{
    // The static local's initialiser runs once, on the first call, so every helper shares one
    // launched application.
    static id app = [] {
        objc::EnterMultiThreadedMode();  // as the program does, before any worker
        objc::AutoreleasePool pool;
        UseProgramTheme(GetResourcesPath());  // screenshots show what users see
        UseLinuxKeyboard(GetResourcesPath());  // keys as users press them
        UseBuiltInImageReaders();
        id a = ns::sharedApplication();
        ns::finishLaunching(a);
        KeepChildProcessesToTheirStarters();  // as the program does
        return a;
    }();
    return app;
}

bool PumpUntil(const std::function<bool()>& pred, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // pred is checked once more after the deadline, so a condition that became true during the
    // last pump still counts.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        PumpOnce(0.01);
    }
    return true;
}

void PumpFor(double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline)
        PumpOnce(0.01);
}

TestWindow::TestWindow(double width, double height, double x, double y)
{
    objc::AutoreleasePool pool;
    GuiApplication();
    // Titled, closable and resizable, with buffered backing and no deferral, at (x, y) from the
    // screen's lower left.
    FWindow = ns::initWithContentRect_styleMask_backing_defer(
        ns::alloc.To(objc::ClassNamed("NSWindow")), NSMakeRect(x, y, width, height),
        ns::NSTitledWindowMask | ns::NSClosableWindowMask | ns::NSResizableWindowMask, ns::NSBackingStoreBuffered, 0);
    // Closing does not release the window, so the destructor's release is the one that gives it
    // up.
    ns::setReleasedWhenClosed(FWindow, 0);
    ns::setWindowTitle(FWindow, objc::NSSTR("Reelwink controls"));
    ns::makeKeyAndOrderFront(FWindow, nullptr);
    // A short pump shows the window on screen before the test uses it.
    PumpFor(0.2);
}

TestWindow::~TestWindow()
{
    objc::AutoreleasePool pool;
    ns::orderOut(FWindow, nullptr);
    ns::release(FWindow);
}

id TestWindow::Content() const { return ns::contentView(FWindow); }

void ScreenCenterOf(id view, int* x, int* y)
{
    // The bounds go to window coordinates (a nil view means the window), then the centre goes to
    // the screen: a 96x32 view at window (10, 0) has its centre at (58, 16).
    NSRect inWindow = ns::convertRect_toView(view, ns::bounds(view), nullptr);
    NSPoint centre{inWindow.origin.x + inWindow.size.width / 2, inWindow.origin.y + inWindow.size.height / 2};
    NSPoint screen = ns::convertBaseToScreen(ns::window(view), centre);
    *x = static_cast<int>(screen.x);
    *y = kScreenHeight - static_cast<int>(screen.y);
}

void ScreenRectOf(id window, int* x, int* y, int* width, int* height)
{
    // X's top edge is the frame's upper edge: frame y 40 and height 200 give X y 768 - 240 = 528.
    NSRect frame = ns::windowFrame(window);
    *x = static_cast<int>(frame.origin.x);
    *y = kScreenHeight - static_cast<int>(frame.origin.y + frame.size.height);
    *width = static_cast<int>(frame.size.width);
    *height = static_cast<int>(frame.size.height);
}

XRect XGeometryOf(id window)
{
    // A window without an X window answers the all-zero rectangle.
    const unsigned long xWindow = X11WindowOf(window);
    if (!xWindow)
        return {};
    const std::string text = ProgramOutput({"xwininfo", "-id", std::to_string(xWindow)});
    // Reads the integer after each label in xwininfo's text; a missing label gives 0.
    auto value = [&](const std::string& label) {
        const size_t at = text.find(label);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + label.size());
    };
    return {value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"), value("Height:")};
}

XRect ContentRectOnScreen(id window)
{
    // The class's answer: the frame less its widths only (the window's own also leaves out its
    // in-window menu and toolbar).
    static const objc::ObjcClassMessage<NSRect(NSRect, NSUInteger)> contentRectForFrame{
        "NSWindow", "contentRectForFrameRect:styleMask:"};
    static const objc::ObjcMessage<NSUInteger()> styleMask{"NSWindow", "styleMask"};
    const NSRect content = contentRectForFrame(ns::windowFrame(window), styleMask(window));
    return {static_cast<int>(content.origin.x),
            kScreenHeight - static_cast<int>(content.origin.y + content.size.height),
            static_cast<int>(content.size.width), static_cast<int>(content.size.height)};
}

std::ostream& operator<<(std::ostream& out, const XRect& r)
{
    // X geometry notation, such as 200x100+40+428.
    return out << r.Width << "x" << r.Height << "+" << r.X << "+" << r.Y;
}

bool FramedByWindowManager(id window)
{
    const std::string xWindow = std::to_string(X11WindowOf(window));
    // Both must hold: xwininfo reports the window viewable, and xprop prints " = " only when
    // _NET_FRAME_EXTENTS has a value.
    return ProgramOutput({"xwininfo", "-id", xWindow}).find("IsViewable") != std::string::npos &&
           ProgramOutput({"xprop", "-id", xWindow, "_NET_FRAME_EXTENTS"}).find(" = ") != std::string::npos;
}

bool WindowManagerFramesWindows()
{
    // GNUstep is launched first, because the answer concerns what it found when it started.
    GuiApplication();
    return WindowManagerRuns();
}

void ScreenPointOf(id view, NSPoint point, int* x, int* y)
{
    // A zero-size rectangle carries the point through convertRect_toView: into window coordinates.
    NSRect inWindow = ns::convertRect_toView(view, NSRect{point, {0, 0}}, nullptr);
    NSPoint screen = ns::convertBaseToScreen(ns::window(view), inWindow.origin);
    *x = static_cast<int>(screen.x);
    *y = kScreenHeight - static_cast<int>(screen.y);
}

bool Xdotool(const std::vector<std::string>& arguments, const std::function<bool()>& handled)
{
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // A command that presses a button and lets it go again gets the guard against a lost
    // release; one that ends with the button held (a drag) means to hold it.
    const auto lastButtonWord = std::find_if(arguments.rbegin(), arguments.rend(), [](const std::string& word) {
        return word == "mousedown" || word == "mouseup" || word == "click";
    });
    return DriveInput(command, handled, lastButtonWord != arguments.rend() && *lastButtonWord != "mousedown");
}

namespace {
bool ClickScreen(int x, int y, const std::function<bool()>& handled)
{
    return DriveInput({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "mousedown",
                       "1", "sleep", "0.08", "mouseup", "1"},
                      handled, true);
}
}  // namespace

bool ClickViewAt(id view, NSPoint point, const std::function<bool()>& handled)
{
    int x = 0, y = 0;
    ScreenPointOf(view, point, &x, &y);
    return ClickScreen(x, y, handled);
}

bool TypeText(const std::string& text, const std::function<bool()>& handled)
{
    return DriveInput({"xdotool", "type", "--delay", "60", text}, handled);
}

bool ClickView(id view, const std::function<bool()>& handled)
{
    int x = 0, y = 0;
    ScreenCenterOf(view, &x, &y);
    return ClickScreen(x, y, handled);
}

bool PressKey(const std::string& key, const std::function<bool()>& handled)
{
    return DriveInput({"xdotool", "key", key}, handled);
}

TTimer::TTimer(double interval, bool repeats, Modes modes, std::function<void()> action) : FAction(std::move(action))
{
    objc::AutoreleasePool pool;
    // The target is this object's Objective-C instance and the selector fire:, which the bridge
    // turns into a call of fire(); the retain is given back in the destructor.
    FTimer = ns::retain(ns::timerWithTimeInterval_target_selector_userInfo_repeats(
        interval, GetObjectID(), objc::Selector("fire:"), nullptr, static_cast<BOOL>(repeats)));
    id loop = ns::currentRunLoop();
    // Every mode but Default adds tracking: Modal and All add it beside their modal mode, and
    // Tracking adds only tracking.
    if (modes == Default || modes == All)
        ns::addTimer_forMode(loop, FTimer, ns::NSDefaultRunLoopModeValue());
    if (modes == Modal || modes == All)
        ns::addTimer_forMode(loop, FTimer, ns::NSModalPanelRunLoopModeValue());
    if (modes != Default)
        ns::addTimer_forMode(loop, FTimer, ns::NSEventTrackingRunLoopModeValue());
}

TTimer::~TTimer()
{
    // Invalidating first takes the timer off the run loop so it cannot call FAction again. Then
    // the constructor's retain and the bridge object are released.
    ns::invalidate(FTimer);
    ns::release(FTimer);
    ns::release(DetachForRelease());
}

void TTimer::fire(id)
{
    // Counted before the action runs, so the action sees its own firing in Fired.
    ++Fired;
    FAction();
}

void FindViews(id view, const char* className, std::vector<id>& found)
{
    // Depth first: each child is added before its own subviews, so a view always precedes its
    // descendants.
    id subviews = ns::subviews(view);
    for (NSUInteger i = 0, n = ns::count(subviews); i < n; ++i) {
        id child = ns::objectAtIndex(subviews, i);
        if (ns::isKindOfClass(child, objc::ClassNamed(className)))
            found.push_back(child);
        FindViews(child, className, found);
    }
}

std::vector<std::string> ButtonTitles(id window)
{
    std::vector<id> buttons;
    FindViews(ns::contentView(window), "NSButton", buttons);
    std::vector<std::string> titles;
    for (id b : buttons)
        titles.push_back(objc::FromNSSTR(ns::title(b)));
    return titles;
}

id ButtonTitled(id window, const std::string& title)
{
    std::vector<id> buttons;
    FindViews(ns::contentView(window), "NSButton", buttons);
    for (id b : buttons)
        if (objc::FromNSSTR(ns::title(b)) == title)
            return b;
    return nullptr;
}

InputLater::~InputLater()
{
    // Blocks, without pumping events, until every spawned xdotool has exited.
    int status = 0;
    for (auto& p : FPrograms)
        while (!ProgramFinished(p, &status))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void InputLater::Click(id view) { ClickAt(view, ns::bounds(view)); }

void InputLater::ClickAt(id view, NSRect rect)
{
    int x = 0, y = 0;
    // The rectangle's centre, in view coordinates, goes through ScreenPointOf.
    ScreenPointOf(view, NSPoint{rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2}, &x, &y);
    FPrograms.push_back(SpawnProgram({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1",
                                      "mousedown", "1", "sleep", "0.08", "mouseup", "1"}));
    // The guard of DriveInput: a press whose release GNUstep missed is let go once the input is done.
    if (!FRelease)
        FRelease = std::make_unique<TTimer>(2.0, true, TTimer::Tracking, [this] {
            // One guard timer serves all clicks, and it lets a button go only once every spawned
            // program has finished.
            int status = 0;
            for (auto& p : FPrograms)
                if (!ProgramFinished(p, &status))
                    return;
            RunProgram({"xdotool", FReleases++ == 0 ? "mouseup" : "click", "1"});
        });
}

// Keys get no guard, because they press no mouse button.
void InputLater::Key(const std::string& key) { FPrograms.push_back(SpawnProgram({"xdotool", "key", key})); }

ScreenImage CaptureWindow(id window, const std::string& name, int margin)
{
    int x, y, w, h;
    ScreenRectOf(window, &x, &y, &w, &h);
    std::filesystem::path dir = std::filesystem::path(RW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    // margin widens every side: margin 4 on a 200x100 window at (40, 428) captures 208x108 at (36,
    // 424).
    return CaptureScreen(x - margin, y - margin, w + 2 * margin, h + 2 * margin, (dir / (name + ".png")).string());
}

void ScreenRectOfView(id view, int* x, int* y, int* width, int* height)
{
    NSRect bounds = ns::bounds(view);
    int left, top, right, bottom;
    // The top-left and bottom-right corners are converted separately, and min and abs keep the
    // rectangle upright even for a view whose y axis runs down.
    ScreenPointOf(view, NSPoint{bounds.origin.x, bounds.origin.y + bounds.size.height}, &left, &top);
    ScreenPointOf(view, NSPoint{bounds.origin.x + bounds.size.width, bounds.origin.y}, &right, &bottom);
    *x = std::min(left, right);
    *y = std::min(top, bottom);
    *width = std::abs(right - left);
    *height = std::abs(bottom - top);
}

ScreenImage CaptureView(id view)
{
    int x, y, width, height;
    ScreenRectOfView(view, &x, &y, &width, &height);
    return CaptureScreen(x, y, width, height);
}

std::vector<InkRun> InkRuns(const ScreenImage& image, bool columns, int tolerance)
{
    // Counts every colour, so the most common one can be taken as the background.
    std::map<std::tuple<int, int, int>, int> counts;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const ScreenImage::Pixel p = image.At(x, y);
            ++counts[{p.R, p.G, p.B}];
        }
    if (counts.empty())
        return {};
    // A tie goes to the first colour in the map's order.
    const auto [background, _] = *std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
    });
    auto ink = [&](int x, int y) {
        const ScreenImage::Pixel p = image.At(x, y);
        // A pixel is ink when any channel differs from the background by more than tolerance: with
        // 24, a channel at 210 against a background of 240 is ink.
        return std::abs(p.R - std::get<0>(background)) > tolerance || std::abs(p.G - std::get<1>(background)) > tolerance ||
               std::abs(p.B - std::get<2>(background)) > tolerance;
    };
    const int lines = columns ? image.Width : image.Height, across = columns ? image.Height : image.Width;
    std::vector<InkRun> runs;
    bool inRun = false;
    // A run opens on the first line with ink, grows while lines have ink and closes on a blank
    // line: ink in rows 3, 4 and 8 gives runs 3-4 and 8-8.
    for (int i = 0; i < lines; ++i) {
        bool any = false;
        // Stops at the first ink pixel of the line.
        for (int j = 0; j < across && !any; ++j)
            any = columns ? ink(i, j) : ink(j, i);
        if (any && !inRun)
            runs.push_back({i, i});
        if (any)
            runs.back().Last = i;
        inRun = any;
    }
    return runs;
}

std::string Describe(const std::vector<InkRun>& runs)
{
    std::string text;
    for (const InkRun& run : runs)
        text += (text.empty() ? "" : " ") + std::to_string(run.First) + "-" + std::to_string(run.Last);
    return text;
}

}  // namespace reelwink::testing
