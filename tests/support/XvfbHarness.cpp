#include "support/XvfbHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace reelwink::testing {

namespace {

constexpr const char* kSandboxVar = "RW_XVFB_SANDBOX";
constexpr const char* kSystemConfig = "/etc/GNUstep/GNUstep.conf";
constexpr const char* kWindowManagerVar = "RW_XVFB_WINDOW_MANAGER";

[[noreturn]] void Fatal(const std::string& message)
{
    std::fprintf(stderr, "Xvfb harness: %s\n", message.c_str());
    std::fflush(stderr);
    _exit(2);
}

std::vector<std::string> OwnArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    return args;
}

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    if (!out)
        Fatal("cannot write " + path.string());
}

// Defaults every GNUstep program of the sandbox reads when it starts: no app icon window and the
// menu inside the window. The window decorations stay as a user has them, with a window manager
// or without one.
void WriteDisplayDefaults(const std::string& sandbox)
{
    WriteFile(std::filesystem::path(sandbox) / "Defaults" / "NSGlobalDomain.plist",
              "{\n  GSSuppressAppIcon = YES;\n  NSInterfaceStyleDefault = NSWindows95InterfaceStyle;\n}\n");
}

std::string MakeSandbox()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/rw-gui-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        Fatal("mkdtemp failed");
    std::filesystem::path dir(buf.data());
    for (const char* sub : {"tmp", "home", "config", "data", "cache", "Defaults", "Library"})
        if (mkdir((dir / sub).c_str(), 0700) != 0)
            Fatal("cannot create the sandbox");

    std::ifstream system(kSystemConfig);
    std::stringstream conf;
    conf << system.rdbuf() << "\nGNUSTEP_USER_CONFIG_FILE=\n"
         << "GNUSTEP_USER_DEFAULTS_DIR=" << (dir / "Defaults").string() << "\n"
         << "GNUSTEP_USER_DIR_LIBRARY=" << (dir / "Library").string() << "\n"
         << "GNUSTEP_USER_DIR_APPS=" << (dir / "Library").string() << "\n";
    WriteFile(dir / "GNUstep.conf", conf.str());
    WriteDisplayDefaults(dir.string());
    return dir.string();
}

// Starts Xvfb and answers its pid; the display number goes to *display.
pid_t StartXvfb(const std::string& sandbox, int* display)
{
    int fds[2];
    if (pipe(fds) != 0)
        Fatal("pipe failed");
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        Fatal("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        close(fds[0]);
        int log = open((sandbox + "/xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        std::string fd = std::to_string(fds[1]);
        // Without key repeat: a key that a loaded machine holds down past the repeat delay would
        // arrive twice, the second time in whatever window the first one opened or closed.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               "-noreset", "-r", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    for (int waited = 0; waited < 15000 && text.find('\n') == std::string::npos;) {
        int r = poll(&p, 1, 100);
        waited += 100;
        if (r > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    if (text.empty() || text.find('\n') == std::string::npos) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        Fatal("Xvfb did not start (see " + sandbox + "/xvfb.log)");
    }
    *display = std::atoi(text.c_str());
    return pid;
}

std::vector<std::string> ChildEnvironment(const std::string& sandbox, int display)
{
    std::vector<std::string> env;
    const std::vector<std::pair<std::string, std::string>> ours = {
        {"DISPLAY", ":" + std::to_string(display)},
        {"GNUSTEP_CONFIG_FILE", sandbox + "/GNUstep.conf"},
        {"TMP", sandbox + "/tmp"},
        {"TEMP", sandbox + "/tmp"},
        {"TMPDIR", sandbox + "/tmp"},
        {"HOME", sandbox + "/home"},
        {"XDG_CONFIG_HOME", sandbox + "/config"},
        {"XDG_DATA_HOME", sandbox + "/data"},
        {"XDG_CACHE_HOME", sandbox + "/cache"},
        {kSandboxVar, sandbox},
    };
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "XAUTHORITY" || name == "WAYLAND_DISPLAY";
        for (const auto& [n, v] : ours)
            replaced = replaced || n == name;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [n, v] : ours)
        env.push_back(n + "=" + v);
    return env;
}

// The processes of this user whose environment names the sandbox's TMP: the daemons GNUstep
// launched for the test.
std::vector<pid_t> SandboxProcesses(const std::string& sandbox)
{
    const std::string marker = "TMP=" + sandbox + "/tmp";
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (!end || *end || pid <= 0 || pid == getpid())
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/environ", std::ios::binary);
        std::string var;
        while (std::getline(in, var, '\0'))
            if (var == marker) {
                found.push_back(static_cast<pid_t>(pid));
                break;
            }
    }
    closedir(proc);
    return found;
}

// True while the process exists and is not a zombie waiting for a parent that never reaps it.
bool Running(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

void Stop(pid_t pid)
{
    if (kill(pid, SIGTERM) != 0)
        return;
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid || !Running(pid))
            return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
}

// Polls cond every 50 ms for at most `seconds`.
bool WaitUntil(const std::function<bool()>& cond, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        usleep(50000);
    }
    return true;
}

// The check window a window manager names on the root window ("0x..."), when the window still
// exists and names itself in turn, as the window manager specification has it: a check window
// left behind by a killed window manager is gone with its client.
std::string CheckWindow(const std::string& display)
{
    auto named = [&](const std::vector<std::string>& where) {
        std::vector<std::string> argv{"xprop", "-display", display};
        argv.insert(argv.end(), where.begin(), where.end());
        argv.push_back("_NET_SUPPORTING_WM_CHECK");
        const std::string text = ProgramOutput(argv, 10);
        const size_t at = text.find("# 0x");
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 2, text.find_first_of(" \n", at + 2) - at - 2);
    };
    const std::string check = named({"-root"});
    return !check.empty() && named({"-id", check}) == check ? check : std::string();
}

// The command line of a window manager the harness knows, empty for another name: openbox, and
// two more of Debian's, without their compositors.
std::vector<std::string> WindowManagerCommand(const std::string& name)
{
    if (name == "openbox")
        return {"openbox"};
    if (name == "xfwm4")  // it keeps its settings in a daemon it reaches through a session bus
        return {"dbus-run-session", "--", "xfwm4", "--compositor=off"};
    if (name == "metacity")
        return {"metacity", "--compositor=none", "--sm-disable"};
    return {};
}

// Starts the window manager on the display of the environment given (the current one when null),
// its output in the sandbox; answers its pid. It dies with the process that started it. It finds
// no session bus (but xfwm4's own), accessibility bus or settings daemon, and so starts none.
pid_t StartWindowManager(const std::string& name, const std::string& sandbox, const std::vector<std::string>* environment)
{
    std::vector<std::string> command = WindowManagerCommand(name);
    if (command.empty())
        return -1;
    std::vector<std::string> env = environment ? *environment : std::vector<std::string>();
    const std::vector<std::string> quiet{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + sandbox + "/no-bus", "NO_AT_BRIDGE=1",
                                         "GSETTINGS_BACKEND=memory"};
    env.insert(env.end(), quiet.begin(), quiet.end());
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        signal(SIGCHLD, SIG_DFL);
        int log = open((sandbox + "/" + name + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        if (environment) {
            execvpe(argv[0], argv.data(), envp.data());
        } else {
            for (const std::string& e : quiet)
                putenv(const_cast<char*>(e.c_str()));
            execvp(argv[0], argv.data());
        }
        _exit(127);
    }
    return pid;
}

// Stops the window manager and waits, with a bound, until it no longer owns the screen; a check
// window it could not take away itself (killed) is taken off the root window.
void StopWindowManager(pid_t pid, const std::string& display)
{
    Stop(pid);
    if (!WaitUntil([&] { return CheckWindow(display).empty(); }, 5))
        ProgramOutput({"xprop", "-display", display, "-root", "-remove", "_NET_SUPPORTING_WM_CHECK"}, 10);
}

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override { RunUnderPrivateXvfb(); }
};

}  // namespace

void RunUnderPrivateXvfb()
{
    {
        if (std::getenv(kSandboxVar))
            return;  // the child: the display is ready
        std::fflush(stdout);
        std::fflush(stderr);
        std::string sandbox = MakeSandbox();
        int display = 0;
        pid_t xvfb = StartXvfb(sandbox, &display);

        std::vector<std::string> args = OwnArguments();
        std::vector<std::string> env = ChildEnvironment(sandbox, display);
        pid_t windowManager = -1;
        if (const char* wm = std::getenv(kWindowManagerVar)) {
            if (WindowManagerCommand(wm).empty())
                Fatal(std::string(kWindowManagerVar) + " names no window manager the harness knows (openbox, xfwm4, metacity)");
            windowManager = StartWindowManager(wm, sandbox, &env);
            const std::string name = ":" + std::to_string(display);
            if (windowManager <= 0 || !WaitUntil([&] { return !CheckWindow(name).empty(); }, 20)) {
                if (windowManager > 0)
                    Stop(windowManager);
                Stop(xvfb);
                Fatal(std::string(wm) + " did not take the display (see " + sandbox + "/" + wm + ".log)");
            }
        }
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_t parent = getpid();
        pid_t child = fork();
        if (child < 0)
            Fatal("fork failed");
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
            execve("/proc/self/exe", argv.data(), envp.data());
            _exit(127);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (windowManager > 0)
            StopWindowManager(windowManager, ":" + std::to_string(display));
        for (pid_t daemon : SandboxProcesses(sandbox))
            Stop(daemon);
        Stop(xvfb);
        std::error_code ignored;
        std::filesystem::remove_all(sandbox, ignored);
        std::fflush(stdout);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}

bool InstallXvfbEnvironment()
{
    // Several test files of one program may ask for it; one server serves them all.
    static const bool installed = [] {
        ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
        return true;
    }();
    return installed;
}

std::string XvfbDisplay()
{
    const char* d = std::getenv("DISPLAY");
    return d ? d : "";
}

std::string XvfbSandbox()
{
    const char* s = std::getenv(kSandboxVar);
    return s ? s : "";
}

namespace {

// Runs the program under a supervising process, its standard output to Output. A program asked
// for an answer (ForAnswer) is killed when the supervising process is, and its error output
// goes nowhere: its exit status tells a failure (xprop naming a window that has gone).
SpawnedProgram Spawn(const std::vector<std::string>& argv, int Output, bool ForAnswer)
{
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy)
        args.push_back(a.data());
    args.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        // The supervising process: runs the program, waits for it, reports its status.
        signal(SIGCHLD, SIG_DFL);
        const pid_t supervisor = getpid();
        pid_t program = fork();
        if (program == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            if (ForAnswer) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != supervisor)
                    _exit(127);
                if (devnull >= 0)
                    dup2(devnull, 2);
            }
            const int out = Output >= 0 ? Output : devnull;
            if (out >= 0)
                dup2(out, 1);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (Output >= 0)
            close(Output);  // the reader sees the end of the output when the program ends
        int raw = 0;
        int code = -1;
        if (program > 0) {
            while (waitpid(program, &raw, 0) < 0 && errno == EINTR) {
            }
            code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        std::string text = std::to_string(code);
        ssize_t written = write(fds[1], text.data(), text.size());
        _exit(written > 0 ? 0 : 1);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

}  // namespace

SpawnedProgram SpawnProgram(const std::vector<std::string>& argv) { return Spawn(argv, -1, false); }

bool ProgramFinished(SpawnedProgram& program, int* status)
{
    if (program.StatusPipe < 0) {
        if (status)
            *status = -1;
        return true;
    }
    pollfd p{program.StatusPipe, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    char buf[16] = {};
    ssize_t n = read(program.StatusPipe, buf, sizeof buf - 1);
    close(program.StatusPipe);
    program.StatusPipe = -1;
    waitpid(program.Pid, nullptr, WNOHANG);  // unless GNUstep reaped it already
    if (status)
        *status = n > 0 ? std::atoi(buf) : -1;
    return true;
}

int RunProgram(const std::vector<std::string>& argv)
{
    SpawnedProgram program = SpawnProgram(argv);
    int status = -1;
    while (!ProgramFinished(program, &status))
        usleep(10000);
    return status;
}

std::string ProgramOutput(const std::vector<std::string>& argv, double Seconds)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    SpawnedProgram program = Spawn(argv, out[1], true);
    close(out[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    bool ended = false;
    while (program.Pid > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (!ended && program.Pid > 0)
        kill(program.Pid, SIGKILL);  // the program dies with its supervisor
    int status = -1;
    WaitUntil([&] { return ProgramFinished(program, &status); }, 5);
    return ended && status == 0 ? text : std::string();
}

WindowManager::WindowManager(const std::string& Name)
{
    if (std::getenv(kWindowManagerVar)) {  // the whole program runs under one
        Owned = !CheckWindow(XvfbDisplay()).empty() && Name == std::getenv(kWindowManagerVar);
        return;
    }
    Pid = StartWindowManager(Name, XvfbSandbox(), nullptr);
    Owned = Pid > 0 && WaitUntil([] { return !CheckWindow(XvfbDisplay()).empty(); }, 20);
}

WindowManager::~WindowManager()
{
    if (Pid <= 0)
        return;
    StopWindowManager(Pid, XvfbDisplay());
}

ScreenImage::Pixel ScreenImage::At(int x, int y) const
{
    if (x < 0 || y < 0 || x >= Width || y >= Height)
        return {};
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 3;
    return {Rgb[i], Rgb[i + 1], Rgb[i + 2]};
}

ScreenImage ScreenImage::Crop(int x, int y, int width, int height) const
{
    ScreenImage out;
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(Width, x + width), y1 = std::min(Height, y + height);
    if (x1 <= x0 || y1 <= y0)
        return out;
    out.Width = x1 - x0;
    out.Height = y1 - y0;
    for (int row = y0; row < y1; ++row) {
        auto begin = Rgb.begin() + (static_cast<ptrdiff_t>(row) * Width + x0) * 3;
        out.Rgb.insert(out.Rgb.end(), begin, begin + static_cast<ptrdiff_t>(out.Width) * 3);
    }
    return out;
}

double ScreenImage::DifferenceFrom(const ScreenImage& Other, int Tolerance) const
{
    if (Width != Other.Width || Height != Other.Height || Empty())
        return 1;
    size_t differ = 0;
    for (size_t i = 0; i + 2 < Rgb.size(); i += 3)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(Rgb[i + c]) - int(Other.Rgb[i + c])) > Tolerance) {
                ++differ;
                break;
            }
    return double(differ) / (double(Width) * double(Height));
}

double ScreenImage::ShareOf(Pixel Colour, int Tolerance) const
{
    if (Empty())
        return 0;
    size_t close = 0;
    for (size_t i = 0; i + 2 < Rgb.size(); i += 3)
        if (std::abs(int(Rgb[i]) - Colour.R) <= Tolerance && std::abs(int(Rgb[i + 1]) - Colour.G) <= Tolerance &&
            std::abs(int(Rgb[i + 2]) - Colour.B) <= Tolerance)
            ++close;
    return double(close) / (double(Width) * double(Height));
}

double ScreenImage::ShareDarkerThan(int Level) const
{
    if (Empty())
        return 0;
    size_t dark = 0;
    for (size_t i = 0; i + 2 < Rgb.size(); i += 3)
        if (Rgb[i] < Level && Rgb[i + 1] < Level && Rgb[i + 2] < Level)
            ++dark;
    return double(dark) / (double(Width) * double(Height));
}

ScreenImage CaptureScreen(int X, int Y, int Width, int Height, const std::string& PngPath)
{
    constexpr int kScreenWidth = 1024, kScreenHeight = 768;  // the server started above
    ScreenImage image;
    int x0 = std::max(0, X), y0 = std::max(0, Y);
    int x1 = std::min(kScreenWidth, X + Width), y1 = std::min(kScreenHeight, Y + Height);
    if (x1 <= x0 || y1 <= y0)
        return image;
    static int taken = 0;
    std::string raw = XvfbSandbox() + "/capture-" + std::to_string(++taken) + ".rgb";
    std::string geometry = std::to_string(x1 - x0) + "x" + std::to_string(y1 - y0) + "+" + std::to_string(x0) + "+" +
                           std::to_string(y0);
    if (RunProgram({"import", "-display", XvfbDisplay(), "-window", "root", "-crop", geometry, "+repage", "-depth", "8",
                    "rgb:" + raw}) != 0)
        return image;
    std::ifstream in(raw, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (bytes.size() == static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0) * 3) {
        image.Width = x1 - x0;
        image.Height = y1 - y0;
        image.Rgb = std::move(bytes);
        if (!PngPath.empty())
            RunProgram({"convert", "-size", std::to_string(image.Width) + "x" + std::to_string(image.Height), "-depth",
                        "8", "rgb:" + raw, PngPath});
    }
    std::filesystem::remove(raw);
    return image;
}

}  // namespace reelwink::testing
