#pragma once
// Mends to GNUstep's AppKit, so that the windows behave as a user of the program expects. They
// change library classes for the whole program and are installed once: every toolkit control,
// alert, sheet and folder chooser installs them on first use, and the program calls
// InstallCocoaMends at start, before it runs any window.
//
//  - A modal run stopped from code ends at once. GNUstep's modal loops (runModalForWindow:, the
//    runModal of open and save panels, the folder chooser) wait for the next input event before
//    they look at the stop: stopModal, stopModalWithCode:, abortModal, or a panel's ok: or cancel:
//    sent from a timer or a worker's call would leave the panel up until the user moves the
//    mouse. Every stop while a modal window runs now also posts an application-defined event,
//    which wakes the loop.
//  - GNUstep's modal loops (runModalForWindow:, and so the open and save panels and the folder
//    chooser) keep drawing every window. GNUstep draws windows from a run-loop performer; a modal
//    loop begun inside another performer (a worker's call, handed to the main thread as one) never
//    sees it, and every other window would stay as it was until the panel closed. While a modal
//    loop runs, a timer of its modes draws the windows that need it (RedrawWindows of Tools.h).
//  - The first click of a run reaches its control whole. GNUstep's X backend reads its mouse
//    settings at the first button press and then registers with the distributed notification
//    server, waiting for its answer while the press is half handled; the release, which came with
//    the press, is handled first, and the pressed control waits for a release that has gone (the
//    first click did nothing, and keys waited until the next click). The settings are read as soon
//    as the display server exists (the first call of InstallCocoaMends after that).
//  - A window whose autorecalculatesKeyViewLoop is YES (setAutorecalculatesKeyViewLoop:) keeps its
//    key-view loop current: GNUstep stores the flag but never acts on it, so fields added after
//    the window was first shown were never reached by Tab. Each time Tab or Shift-Tab moves the
//    focus such a window recalculates the loop first (top to bottom, then left to right, as
//    recalculateKeyViewLoop orders the views) and keeps its initial first responder. Windows
//    without the flag keep their own loop, made with NextKeyView; RecalculateKeyViewLoop below
//    makes one once.
//  - A table that fits all its columns to its width (autoresizesAllColumnsToFit) keeps their
//    proportions when it is resized: GNUstep shared the difference out evenly.
//  - Tab and Shift-Tab in a field that cannot be edited (a pick list) move on from that field:
//    GNUstep handed them to the window from the field editor, which is in no loop, and the focus
//    went back to the window's first view.
//  - Windows carry the program's class, icon, process and the time of the input that opened them
//    for the window manager and lie where GNUstep has them under a window manager (X11Windows.h;
//    installed once the display server exists), sheets come forward with the keyboard whenever
//    their window gets the focus and move with it (CocoaSheet.h), and the theme's drawings in code
//    are installed (ThemeDrawing.h).
//
// Main thread only.

#include "platform/objc/Runtime.h"

namespace reelwink {

// Installs the mends above; later calls do nothing (but read the mouse settings, once, if the
// display server did not exist before).
void InstallCocoaMends();

// Wakes the main thread's wait for input with an application-defined event (which nothing
// handles); a modal loop then looks at its state again.
void PostWakeEvent();

// While it lives, a timer of the default, modal-panel and event-tracking run-loop modes draws the
// windows that need it (RedrawWindows of Tools.h): a loop that runs inside a worker's call (a
// modal run, a box waiting for its answer) and the loops run inside that one (a pick list's open
// list, a menu) draw every window, where GNUstep's own drawing waits for the outer call to end.
class TWindowRedraw {
public:
    TWindowRedraw();
    ~TWindowRedraw();
    TWindowRedraw(const TWindowRedraw&) = delete;
    TWindowRedraw& operator=(const TWindowRedraw&) = delete;

private:
    id FTimer = nullptr;
};

// The key-view loop of Window, made once from the positions of its views (top to bottom, then
// left to right) and started at its initial first responder, which is kept when set. For windows
// that do not recalculate their loop themselves.
void RecalculateKeyViewLoop(id Window);

}  // namespace reelwink
