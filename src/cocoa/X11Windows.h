#pragma once
// What the program's windows tell the X window manager, beyond what GNUstep's X11 back end says.
//
//  - Every window is the program's: its class hint (WM_CLASS) is instance "reelwink", class
//    "Reelwink" (the back end names every window "GNUstep", which the desktop cannot tell from
//    other GNUstep programs nor match with the program's desktop entry), and its icon
//    (_NET_WM_ICON) is the application's icon as the program set it (setApplicationIconImage:),
//    where the back end shows GNUstep's logo or nothing.
//  - A window shown as a sheet asks for no decorations (Motif hints) and is a dialog
//    (_NET_WM_WINDOW_TYPE_DIALOG); GNUstep itself makes it transient for its window
//    (WM_TRANSIENT_FOR) when it becomes the window's child. It keeps its titled style, which
//    GNUstep needs to give it the keyboard, and it is never override-redirect: the window manager
//    still gives it the focus.
//  - The back end places each window's X window by the same frame widths as GNUstep's window
//    places its content by (the widths the window manager draws for the window's style, none for
//    a sheet), where it trusted each window's _NET_FRAME_EXTENTS, which a window manager clears
//    while the window is hidden and leaves empty for a sheet; and a hidden window stays where the
//    program put it when the window manager hands its X window back (InstallX11BackEndMends).
//  - Every window names the program's process (_NET_WM_PID, with WM_CLIENT_MACHINE), which the
//    back end sets on the root window only, and the time of the user's input that opened it
//    (_NET_WM_USER_TIME): the back end wrote 0 whenever its last input was more than half a
//    second old, which tells a window manager not to focus the window when it is mapped (metacity
//    stacked a new box below, xfwm4 left a freshly started window without the keyboard). A window
//    opened before any input (at start) carries none until it is focused, then the server's time
//    of that moment, as a program's launch does; and the key window takes the focus whenever the
//    window manager offers it (WM_TAKE_FOCUS), which the back end ignored once after each map
//    (InstallX11BackEndMends).
//
// InstallX11WindowIdentity hooks the creation of each window's X window (GNUstep makes it when a
// window is first ordered in), so the properties are there before the window is mapped; windows
// made before the call are not touched. Main thread only.

#include "platform/objc/Runtime.h"

#include <string>

namespace reelwink {

inline constexpr const char* kWindowInstanceName = "reelwink";
inline constexpr const char* kWindowClassName = "Reelwink";

// Installs the hook; runs once, from InstallCocoaMends (CocoaMends.h).
void InstallX11WindowIdentity();

// Has the X11 back end place every window by the frame widths GNUstep's windows use for their
// content (a sheet's frame has none), and remember the time of each input to write true user
// times (above): see X11Windows.cpp. False while the back end is not loaded yet (no display
// server); true once installed.
bool InstallX11BackEndMends();

// Asks the X server to give Window the keyboard, for a window GNUstep already has as its key
// window but that the focus left.
void RequestInputFocus(id Window);

// Brings Window to the front with the keyboard. A window GNUstep still has as its key window
// (after the program was brought back, or a window of its own closed, without GNUstep giving it
// the focus) asks the X server for the focus itself.
void TakeKeyboard(id Window);

// Lets Window's X window take the mouse again after setIgnoresMouseEvents: made it transparent to
// clicks, which then fell through to the window behind it; the program drops them itself
// (CocoaSheet.cpp).
void KeepMouseInput(id Window);

// Marks Window as shown as a sheet (or no longer, with false); the hints go to its X window now
// when it has one, else when it gets one.
void SetSheetWindowHints(id Window, bool Sheet);

// Puts what the window has drawn into its buffer on the screen now, all of it, and sends it to
// the X server. For a window just ordered front: GNUstep draws it then, but shows the drawing
// only when its event loop next turns and handles the window's exposure.
void ShowWindowBufferNow(id Window);

// Whether a window manager owns the screen now (its check window on the root window is alive);
// false without a display server.
bool WindowManagerRuns();

// The X window of a window (0 while it has none), for tests and the hints above.
unsigned long X11WindowOf(id Window);

}  // namespace reelwink
