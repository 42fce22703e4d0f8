#pragma once
// Cocoa helpers: text conversion to and from Cocoa strings, menu items, window position and the
// constants of system frameworks. Main thread only.

#include "platform/objc/Runtime.h"

#include <string>

namespace reelwink {

// The text of an NSString through its UTF-8 form; nil gives "".
std::string NSToString(id S);
// A new autoreleased NSString from the UTF-8 text S.
id NSSTRp(const std::string& S);
// The shared application object.
id NSApp();
// The application's name as GNUstep reads it for the menu bar's application item: ApplicationName
// of the main bundle's (localized) property list, else the process name.
std::string ApplicationName();
// Leaves image files to GNUstep's own readers (TIFF, PNG, JPEG, GIF, PNM, ICNS, PDF, EPS, PICT),
// which read every image the program and its theme ship. Debian's GNUstep also registers an
// ImageMagick reader with some 230 more file types, and each first lookup of a named image
// (menu check marks, scroller arrows, window buttons, theme images) then probes every type in
// every resource folder: a quarter of a second at start. Before the shared application.
void UseBuiltInImageReaders();
// GNUstep's task class, once initialised (GNUstep itself starts tasks, e.g. its pasteboard
// server), reaps every child of the process from the run loop with waitpid(-1), which takes the
// exit status of the programs our own runner starts and waits for (ffmpeg, the opener): a
// conversion that succeeded would then be reported as failed. The program waits for no GNUstep
// task, so that reaping is switched off for good: the class is initialised now and SIGCHLD goes
// back to its default (the class installs its handler only once, from its initialisation).
// Each task GNUstep starts from then on is collected by the task itself once its process has
// ended, so that the helper daemons GNUstep starts leave no zombies, and no other child is taken.
// After the shared application exists.
void KeepChildProcessesToTheirStarters();
// Sets the item's key equivalent and modifier mask (Cocoa's modifier flags, as given).
void SetMenuItemShortCut(id Item, const std::string& Key, NSUInteger Modifiers);
// Enables or disables the item; automatic enabling of its menu is switched off first, so the
// state set here stays.
void SetMenuItemEnabled(id Item, bool Enabled);
// The width a control's text needs on one line (its cell's natural size): what a caption takes
// in the current language, where the layout's fixed widths were made for English.
float TextWidth(id Control);
// Moves a view sideways to X and gives it Width, keeping its current height and y (autoresizing
// included, which the controls' own Left and Width do not see).
void PlaceAcross(id View, float X, float Width);
// The y coordinate of the window frame's origin (screen coordinates, origin at the lower left).
double GetFormTop(id Window);
// Opens the library at FrameworkPath, reads the pointer-sized value of its exported constant
// Name and closes it again; nil when the library or the name cannot be found.
void* GetCTAttributeObject(const std::string& FrameworkPath, const std::string& Name);

// One turn of a wait loop on the main thread, for code that must wait for the user without
// blocking the program: draws every window that needs it (RedrawWindows), handles at most one
// event (waiting up to MaxWait seconds for one while the timers of the default run-loop mode
// fire), runs the calls worker threads queued on the main dispatcher, and draws again. Loop on it
// until the awaited state holds.
void ServeEventsOnce(double MaxWait);

// Draws every visible window whose views wait to be drawn, as GNUstep's own drawing pass does.
// That pass is a run-loop performer, taken off the loop's list while the performers of a turn
// run; a wait loop nested inside one of them (a worker's call, which arrives as such a
// performer, that waits for the user) never sees it, and no window would be drawn until the wait
// ended. So each turn of every wait loop of ours draws the windows itself.
void RedrawWindows();

}  // namespace reelwink
