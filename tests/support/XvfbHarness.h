#pragma once
// A private X server and a private GNUstep for GUI tests.
//
// InstallXvfbEnvironment() registers a GoogleTest environment. When the test program starts, it
//  1. makes a sandbox folder (mkdtemp) with its own GNUstep configuration file (user defaults and
//     library folders inside the sandbox, no per-user configuration file), a private temporary
//     folder of mode 0700 (so the program gets its own pasteboard and notification daemons), a
//     home and XDG folders, and the display defaults GUI tests want (no app icon window, the
//     menu inside the window; the window decorations as a user has them);
//  2. starts Xvfb on a display number the server picks itself (-displayfd), so parallel tests
//     never collide, without key repeat;
//  3. runs the test program again as a child with DISPLAY, GNUSTEP_CONFIG_FILE, TMP, TEMP, HOME
//     and the XDG variables pointing into the sandbox (GNUstep reads its environment when its
//     libraries load, before main, so the variables must be set before the program starts);
//  4. when the child ends, stops by process id every process it started: the daemons GNUstep
//     launched for the sandbox (found by the sandbox's TMP in their environment), then Xvfb, and
//     removes the sandbox. The child's exit status becomes the program's.
// Both processes die with their parent, so a killed test leaves no server behind.
//
// No window manager runs unless a test asks for one (WindowManager below), or the whole test
// program runs with RW_XVFB_WINDOW_MANAGER=openbox (or xfwm4, metacity) in its environment: that
// window manager then owns the display from before the first test to the end, to look at every
// window as a desktop shows it.
//
// This file does not link GNUstep: rw_testsupport is shared by every test.

#include <string>
#include <sys/types.h>
#include <vector>

namespace reelwink::testing {

// Registers the environment (once, however often it is called), from a static initialiser of
// each GUI test file.
bool InstallXvfbEnvironment();

// The same without GoogleTest (benchmarks): steps 1 to 4 at once; returns only in the child.
void RunUnderPrivateXvfb();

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
// Starts a helper program (xprop, xwininfo) and answers what it wrote on its standard output;
// empty when it failed or did not end within Seconds (it is then killed).
std::string ProgramOutput(const std::vector<std::string>& argv, double Seconds = 20);

// A window manager on the private display for as long as the object lives: openbox, or xfwm4 or
// metacity (without their compositors). The constructor waits, with a bound, until it owns the
// screen (it names its check window on the root window); Running() says whether it does. While it
// runs, it frames the windows of the programs on the display, as on a desktop; without one they
// stand unframed, as GNUstep's default settings leave them. The destructor stops it and waits
// until its frames are gone. Inside a test program that runs under a window manager as a whole
// (RW_XVFB_WINDOW_MANAGER), the object starts nothing and stops nothing, and runs only when it
// names that one.
class WindowManager {
public:
    explicit WindowManager(const std::string& Name = "openbox");
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool Running() const { return Owned; }

private:
    pid_t Pid = -1;
    bool Owned = false;
};

// A picture of part of the screen: 8-bit RGB, rows from the top. Empty when it could not be taken.
struct ScreenImage {
    struct Pixel {
        int R = 0, G = 0, B = 0;
    };
    int Width = 0, Height = 0;
    std::vector<unsigned char> Rgb;

    bool Empty() const { return Width <= 0 || Height <= 0; }
    // The pixel at (x, y) from the top left; black outside the picture.
    Pixel At(int x, int y) const;
    // The part of the picture inside the rectangle (clipped to the picture).
    ScreenImage Crop(int x, int y, int width, int height) const;
    // The share (0 to 1) of pixels that differ from Other's by more than Tolerance in a channel;
    // 1 when the sizes differ.
    double DifferenceFrom(const ScreenImage& Other, int Tolerance = 24) const;
    // The share of pixels within Tolerance of the colour in every channel.
    double ShareOf(Pixel Colour, int Tolerance = 24) const;
    // The share of pixels darker than Level (0 to 255) in every channel: text, lines, icons.
    double ShareDarkerThan(int Level) const;
};
// Takes the rectangle of the screen (X coordinates, origin at the top left; clipped to the
// screen) with ImageMagick's import. When PngPath is given, the picture is also written there as
// a PNG for a person to look at.
ScreenImage CaptureScreen(int X, int Y, int Width, int Height, const std::string& PngPath = {});

}  // namespace reelwink::testing
