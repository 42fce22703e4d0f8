/*
 * Starts a private D-Bus session daemon and an unlocked gnome-keyring-daemon inside a ScratchHome,
 * and stops them again, for tests that need a real Secret Service. The constructor goes step by
 * step: it points DBUS_SESSION_BUS_ADDRESS at a socket in the home, waits for the bus socket,
 * starts the keyring with its password on stdin, then polls the bus until the secrets name has an
 * owner. A failed step only records a message, so a test checks Running() and skips. The
 * destructor stops whichever daemons did start.
 */
#include "support/PrivateSecretService.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

extern char** environ;

namespace reelwink::test {
namespace {

// Starts a daemon with stdin from `input_fd` (or /dev/null) and stdout/stderr to /dev/null.
// It is told to end with us, so that a test that dies half-way leaves no daemon behind.
pid_t SpawnDaemon(const std::vector<std::string>& args, int input_fd = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before fork, so the child can tell whether its parent is still the same process.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died between fork and prctl, in which case no death signal will ever
    // come; the child then quits instead of outliving the test.
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(input_fd >= 0 ? input_fd : null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    // The daemon keeps only the three standard streams.
    closefrom(3);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Runs a program to its end; its exit status, and its standard output in `out`.
int RunCapture(const std::vector<std::string>& args, std::string& out) {
    // Both ends close on exec; the dup2 file action gives the child a stdout that stays open.
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or read would never see end of file after the child
    // exits.
    close(pipefd[1]);
    out.clear();
    char buf[512];
    // Reads until the child closes its stdout. A spawn failure skips reading and gives -1.
    ssize_t n;
    while (rc == 0 && (n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks the process to end, polls every 20 ms for about 2 s, then kills it. pid is reset to -1, so
// a second call does nothing.
void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Polls every 50 ms for up to about 5 s.
bool WaitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 100; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

PrivateSecretService::PrivateSecretService(ScratchHome& home) {
    std::string socket = home.Path("bus");
    std::string address = "unix:path=" + socket;
    // Set through the home, so the previous value returns when the home goes. The daemons and
    // dbus-send started later inherit it.
    home.SetEnv("DBUS_SESSION_BUS_ADDRESS", address);
    bus_ = SpawnDaemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
    struct stat st {};
    // The socket file appears once the daemon listens.
    if (bus_ < 0 || !WaitFor([&] { return stat(socket.c_str(), &st) == 0; })) {
        error_ = "the private D-Bus session daemon did not start";
        return;
    }
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        error_ = "no pipe for the keyring password";
        return;
    }
    keyring_ = SpawnDaemon({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, pipefd[0]);
    // The child has its own copy of the read end.
    close(pipefd[0]);
    static const char password[] = "reelwink-test-password";
    // The password goes without its terminating NUL. Closing the write end gives the daemon end of
    // file.
    ssize_t written = write(pipefd[1], password, sizeof password - 1);
    close(pipefd[1]);
    if (keyring_ < 0 || written != static_cast<ssize_t>(sizeof password - 1)) {
        error_ = "gnome-keyring-daemon did not start";
        return;
    }
    // The daemon can be running before it has taken the name on the bus, so the service counts as
    // running only once NameHasOwner answers true.
    bool owned = WaitFor([] {
        std::string out;
        RunCapture({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                   out);
        return out.find("boolean true") != std::string::npos;
    });
    if (!owned) error_ = "gnome-keyring-daemon did not register the Secret Service on the private bus";
}

PrivateSecretService::~PrivateSecretService() {
    // The keyring goes first, while the bus it is connected to still exists.
    Stop(keyring_);
    Stop(bus_);
}

void DisconnectSessionBus(ScratchHome& home) {
    home.SetEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.Path("no-bus-here"));
}

}  // namespace reelwink::test
