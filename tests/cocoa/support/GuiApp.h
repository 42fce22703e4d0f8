#pragma once
// Helpers for GUI tests of the toolkit, run under the private Xvfb of support/XvfbHarness.h:
// the shared application, an event pump, windows, and synthetic input through xdotool.

#include "platform/objc/Runtime.h"

#include <functional>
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

}  // namespace reelwink::testing
