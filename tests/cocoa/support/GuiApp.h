#pragma once
// Helpers for GUI tests of the toolkit, run under the private Xvfb of support/XvfbHarness.h:
// the shared application, an event pump, windows, and synthetic input through xdotool.

#include "cocoa/CocoaControls.h"
#include "platform/objc/Runtime.h"
#include "support/XvfbHarness.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace reelwink::testing {

// The shared application, created on first use, with launching finished.
id GuiApplication();

// Runs the event loop until pred() holds or `seconds` passed; answers pred().
bool PumpUntil(const std::function<bool()>& pred, double seconds = 5);
void PumpFor(double seconds);

// A titled window with a content view of the given size, shown at the screen's lower left
// corner (+ x, y). Closed and released on destruction.
class TestWindow {
public:
    TestWindow(double width, double height, double x = 40, double y = 40);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    id Window() const { return FWindow; }
    id Content() const;

private:
    id FWindow;
};

// The centre of a view in X screen coordinates (origin at the top left).
void ScreenCenterOf(id view, int* x, int* y);
// The rectangle of a window in X screen coordinates.
void ScreenRectOf(id window, int* x, int* y, int* width, int* height);
// The rectangle of a view's bounds in X screen coordinates.
void ScreenRectOfView(id view, int* x, int* y, int* width, int* height);

// Where the X server has a window's X window (X screen coordinates, origin at the top left), as
// xwininfo reports it: under a window manager the client area inside its frame. All zero while the
// window has no X window or xwininfo fails.
struct XRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool operator==(const XRect&) const = default;
};
XRect XGeometryOf(id window);
// The window's frame less the frame's widths as GNUstep has them, in X screen coordinates: where
// GNUstep draws the window (its in-window menu, toolbar and content view) and takes its clicks.
XRect ContentRectOnScreen(id window);
std::ostream& operator<<(std::ostream& out, const XRect& r);
// Whether a window manager manages the window's X window: it is mapped and framed (the frame's
// widths are set, zero for a window without decorations).
bool FramedByWindowManager(id window);
// Whether a window manager draws the windows' frames (it ran when GNUstep started); false where
// GNUstep draws them itself.
bool WindowManagerFramesWindows();

// Clicks the middle of the view with xdotool (move, pause, press, pause, release, the pacing
// GNUstep needs) and pumps events until handled() holds; answers handled().
bool ClickView(id view, const std::function<bool()>& handled);
// A point in the view's own coordinates in X screen coordinates.
void ScreenPointOf(id view, NSPoint point, int* x, int* y);
// Runs xdotool with the arguments while pumping events (so input that opens a nested event loop,
// such as a pop-up list, can be followed by more input in the same command), then pumps until
// handled().
bool Xdotool(const std::vector<std::string>& arguments, const std::function<bool()>& handled);
// Clicks the point (in the view's own coordinates) like ClickView.
bool ClickViewAt(id view, NSPoint point, const std::function<bool()>& handled);
// Types the text with xdotool into the focused window and pumps until handled().
bool TypeText(const std::string& text, const std::function<bool()>& handled);
// Presses a key (xdotool key name) in the focused window and pumps until handled().
bool PressKey(const std::string& key, const std::function<bool()>& handled);

// A run-loop timer that calls a C++ function, registered in the modes given; invalidated when
// the object goes. Fired counts its calls.
struct TestTimerTarget : objc::IObjectiveC {
    static constexpr const char* ClassName = "RWTestTimerTarget";
    static constexpr const char* SuperClassName = "NSObject";
    virtual void fire(id timer) = 0;
    static std::vector<objc::MethodSpec> Methods() { return {RW_OBJC_EXPORT(TestTimerTarget, fire, "timer")}; }
    static std::vector<std::string> Protocols() { return {}; }
};

class TTimer : public TNSObject<TestTimerTarget> {
public:
    // Default: the default run-loop mode; Modal: modal panels and mouse tracking; All: both;
    // Tracking: mouse tracking only (a button held down).
    enum Modes { Default, Modal, All, Tracking };
    TTimer(double interval, bool repeats, Modes modes, std::function<void()> action);
    ~TTimer() override;
    void fire(id) override;
    int Fired = 0;

private:
    std::function<void()> FAction;
    id FTimer;
};

// The views of a class below a view, in the order they were added.
void FindViews(id view, const char* className, std::vector<id>& found);
std::vector<std::string> ButtonTitles(id window);
// The button of the window's content titled `title`; nil when none.
id ButtonTitled(id window, const std::string& title);

// Synthetic input started from inside a modal or sheet loop, which handles the events it makes;
// the destructor waits for the programs to finish.
class InputLater {
public:
    ~InputLater();
    void Click(id view);
    // A click in the middle of a rectangle of the view (view coordinates).
    void ClickAt(id view, NSRect rect);
    void Key(const std::string& key);

private:
    std::vector<SpawnedProgram> FPrograms;
    std::unique_ptr<TTimer> FRelease;  // lets a press go that GNUstep missed the release of
    int FReleases = 0;
};

// A picture of a window (frame and all) as it is on the screen, with a margin around it; also
// written to the build folder's screenshots/<name>.png for a person to look at.
ScreenImage CaptureWindow(id window, const std::string& name, int margin = 0);
// A picture of a view's rectangle on the screen.
ScreenImage CaptureView(id view);

// The runs of rows (or of columns) of a picture that show anything but its most common colour,
// the background, as the first and last index of each run, from the top (or the left): the
// rows of controls, lines and texts in a strip of a window, to measure the space between them.
struct InkRun {
    int First = 0, Last = 0;
};
std::vector<InkRun> InkRuns(const ScreenImage& image, bool columns = false, int tolerance = 24);
// "first-last first-last ...", for a failure's message.
std::string Describe(const std::vector<InkRun>& runs);

}  // namespace reelwink::testing
