#pragma once
// A private X server and a private GNUstep for GUI tests.
//
// InstallXvfbEnvironment() registers a GoogleTest environment. When the test program starts, it
//  1. makes a sandbox folder (mkdtemp) with its own GNUstep configuration file (user defaults and
//     library folders inside the sandbox, no per-user configuration file), a private temporary
//     folder of mode 0700 (so the program gets its own pasteboard and notification daemons), a
//     home and XDG folders, and the display defaults GUI tests want (no app icon window, the
//     menu inside the window, GNUstep's own window decorations since no window manager runs);
//  2. starts Xvfb on a display number the server picks itself (-displayfd), so parallel tests
//     never collide;
//  3. runs the test program again as a child with DISPLAY, GNUSTEP_CONFIG_FILE, TMP, TEMP, HOME
//     and the XDG variables pointing into the sandbox (GNUstep reads its environment when its
//     libraries load, before main, so the variables must be set before the program starts);
//  4. when the child ends, stops by process id every process it started: the daemons GNUstep
//     launched for the sandbox (found by the sandbox's TMP in their environment), then Xvfb, and
//     removes the sandbox. The child's exit status becomes the program's.
// Both processes die with their parent, so a killed test leaves no server behind.
//
// This file does not link GNUstep: rw_testsupport is shared by every test.

#include <string>
#include <sys/types.h>
#include <vector>

namespace reelwink::testing {

// Registers the environment (once, however often it is called), from a static initialiser of
// each GUI test file.
bool InstallXvfbEnvironment();

// Inside the child: the display (":N") and the sandbox folder.
std::string XvfbDisplay();
std::string XvfbSandbox();

// A helper program (xdotool, import) started without waiting. Its exit status travels through a
// pipe from a small supervising process, because GNUstep's own SIGCHLD handler may reap children
// of the test process before waitpid() sees them.
struct SpawnedProgram {
    pid_t Pid = -1;
    int StatusPipe = -1;
};
SpawnedProgram SpawnProgram(const std::vector<std::string>& argv);
// True once the program ended; its exit status (-1 when it was killed or could not start) goes to
// *status.
bool ProgramFinished(SpawnedProgram& program, int* status);
// Starts a helper program and waits for it; its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace reelwink::testing
