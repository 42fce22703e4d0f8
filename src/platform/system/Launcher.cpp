/*
 * Starts programs with posix_spawnp and no shell, and builds the helpers that open files and
 * addresses on top of that.
 */
#include "platform/system/Launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <strings.h>
#include <thread>

extern char** environ;

namespace reelwink {

bool StartDetached(const std::vector<std::string>& Args) {
    if (Args.empty() || Args[0].empty()) return false;
    std::vector<char*> argv;
    argv.reserve(Args.size() + 1);
    // The pointers need nothing more than Args' strings outliving the spawn call.
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Our own descriptors (sockets, partial downloads) are none of the child's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // The listed signals start with default handling in the child even where this process ignores
    // them, and the empty mask leaves no signal blocked.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;

    // A detached thread waits for the child so it does not linger as a zombie; waitpid is retried
    // only when a signal interrupts it.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool OpenWithDefaultApplication(const std::string& Target) {
    if (Target.empty() || Target[0] == '-') return false;
    return StartDetached({"xdg-open", Target});
}

bool OpenInBrowser(const std::string& Address) {
    if (strncasecmp(Address.c_str(), "http://", 7) != 0 && strncasecmp(Address.c_str(), "https://", 8) != 0)
        return false;
    return OpenWithDefaultApplication(Address);
}

}  // namespace reelwink
