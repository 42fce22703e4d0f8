#pragma once
// The program's entry: the start-up work, the shared application, the main window as its
// delegate, and the run loop. main() makes the system's shutdown requester and calls RunApplication.
//
// Order: the start-up globals (product information, folders); the "-debug" switch (any
// argument equal to it in any letter case); a check that a graphical session can be reached
// (without one the program prints one line and ends with status 2 before GNUstep would abort);
// GNUstep's own defaults for this program and the program's theme; the shared application; MainForm with the real
// services; the delegate; the run loop, which never returns in a normal run (a quit ends the
// process from the delegate).
//
// Main thread only; called once.

#include "platform/system/ShutdownRequester.h"

#include <string>

namespace reelwink {

// Shutdown is what the automatic shutdown asks to power off: the program's system requester
// (main), or a recording stand-in. It must outlive the run.
int RunApplication(int argc, char** argv, IShutdownRequester& Shutdown);

// Whether an X display can be opened (DISPLAY set and reachable). Loads Xlib at run time, so
// nothing else links it.
bool CanOpenDisplay();

// The one line printed without a display, in the user's language (the stored choice, else the
// preferred languages, else English).
std::string NoDisplayMessage();

// The registration defaults of GNUstep for this program: no application icon window, the
// menu inside the main window, Ctrl as the command key, minimised windows left to the window
// manager (so Hide puts them in the task bar). Before the shared application.
void RegisterGnustepDefaults();

// Makes the program's icon (Img/Reelwink.png of the resources) the shared application's, which
// message boxes and the about window show. After the shared application exists.
void UseProgramIcon();

}  // namespace reelwink
