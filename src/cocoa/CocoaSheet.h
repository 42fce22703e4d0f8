#pragma once
// Sheets: any window shown attached to another window, the way the add-link, shutdown and
// update sheets and every alert on a window are shown.
//
// GNUstep's own sheets (beginSheet:modalForWindow:... on NSApp, NSAlert's sheets) run an
// application-modal loop: the caller is blocked until the sheet ends, timers of the default mode
// stop, and a sheet cannot be ended from code that is not inside that loop. The program therefore
// never uses them; every sheet goes through this unit instead:
//  - BeginSheet returns at once. The sheet is placed centred under the window's title bar (and
//    its toolbar), moves with the window (dragged, moved or maximised by the window manager), and
//    gets the keyboard; the window takes no mouse input until the sheet ends. Everything else
//    keeps running: timers, other windows, the calls worker threads queue on the main dispatcher.
//  - A sheet stays on its window whatever has the focus. Whenever its window gets the focus back
//    (a click on it or its title bar, a task bar, the window manager), the sheet comes forward
//    with the keyboard; so does a box that runs application-modal when another window of the
//    program is given the focus. When the sheet ends, its window takes the keyboard back.
//  - A window shows one sheet at a time. A sheet begun on a window that already shows one waits
//    its turn and is shown when the sheets before it have ended (first begun, first shown).
//  - EndSheet ends a sheet from code with a return code, whether it is shown or still waiting:
//    the sheet is ordered out, the next sheet waiting on the window is shown, then its end handler
//    runs once with the code; a handler that begins a sheet and waits for it so waits behind a
//    sheet on screen. (Cocoa leaves ordering out to the end handler; ordering out again there is
//    harmless.) A button of the sheet ends it the same way, from its OnAction.
//  - WaitForSheet turns a sheet into a blocking call for code that needs the answer first: it
//    serves events, timers and the main dispatcher, and draws every window, until the sheet has
//    ended.
//  - A window begun as a sheet with no parent window (nil) is shown centred on the screen, at
//    once, without queueing; it ends the same way.
//
// Typical use (a window of one's own as a sheet on the main window):
//
//     BeginSheet(addLinkWindow, mainWindow, [this](id sheet, int code) {
//         if (code == 1) AddTheLink();
//     });
//     ...                                  // back to the event loop at once
//     // in the OK button's OnAction:
//     EndSheet(addLinkWindow, 1);          // ordered out, handler runs with 1, next sheet shows
//
// The sheet and its window are retained from BeginSheet until the sheet has ended or was removed;
// the caller keeps its own reference and frees the sheet window afterwards as usual. An owner that
// frees a sheet still shown or waiting calls RemoveSheet first (TCocoaAlert does).
//
// Main thread only.

#include "platform/objc/Runtime.h"

#include <functional>

namespace reelwink {

// A style mask bit that GNUstep leaves unused: a window made to be shown as a sheet adds it to
// NSTitledWindowMask, and then has no title bar where GNUstep draws window frames itself, only a
// thin border (ThemeDrawing.h). It keeps the titled style, without which GNUstep would not give it
// the keyboard.
inline constexpr NSUInteger kSheetWindowMask = 1 << 5;

// Has windows bring their sheets forward and move them along (see above); runs once, from
// InstallCocoaMends (CocoaMends.h).
void InstallSheetWatch();

// Called once when a sheet ends, with the sheet window and its return code.
using TOnSheetEnd = std::function<void(id Sheet, int ReturnCode)>;

// Shows Sheet (an NSWindow or NSPanel) as a sheet on Window, or queues it behind the sheet Window
// already shows; returns at once. A sheet already begun and not ended is not begun again.
void BeginSheet(id Sheet, id Window, TOnSheetEnd OnEnd = {});
// Ends the sheet with ReturnCode (see above). False, and nothing happens, when Sheet is not a
// sheet that was begun and has not ended.
bool EndSheet(id Sheet, int ReturnCode);
// Takes the sheet off its window (or out of the queue) without running its end handler; the next
// sheet waiting on the window is shown. Nothing happens for a window that is no open sheet.
void RemoveSheet(id Sheet);

// True from BeginSheet until the sheet ended or was removed (shown or waiting its turn).
bool IsSheetOpen(id Sheet);
// True while the sheet is the one its window shows.
bool IsSheetShown(id Sheet);
// The window the sheet was begun on; nil when it was begun without one or is no open sheet.
id SheetParent(id Sheet);
// The sheet Window shows now; nil when none.
id ShownSheetOf(id Window);

// Waits, serving events, timers of the default mode and the main dispatcher and drawing every
// window that needs it (ServeEventsOnce), until the sheet has ended; it may first wait through
// the sheets before it on the same window. Answers the return code it ended with; -1 when it was
// removed, or its window was ordered out or closed without EndSheet while the program was not
// hidden (the sheet is then taken off its window). Answers at once for a window that is
// no open sheet (-1).
int WaitForSheet(id Sheet);

}  // namespace reelwink
