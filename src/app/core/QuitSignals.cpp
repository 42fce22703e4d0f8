/*
 * Turns SIGTERM, SIGINT and SIGHUP into a quit request that runs on the main thread. A detached
 * thread takes the blocked signals with sigwait and posts OnQuit to the main dispatcher. A repeat
 * signal ends the process at once, and so does an unanswered request once a given deadline passes.
 * A shared flag lets only one of the posted handler and the deadline go ahead. EndProcessNow is
 * the common way out, exiting with 128 plus the signal.
 */
#include "app/core/QuitSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "platform/threads/MainDispatcher.h"

namespace reelwink {

void StartQuitSignalWatcher(std::function<void(int Signal)> OnQuit,
                            std::optional<std::chrono::milliseconds> EndUnhandledAfter)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // Blocked in the calling thread, and so in threads it starts afterwards, so these signals wait
    // for sigwait instead of taking their default action.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, OnQuit = std::move(OnQuit), EndUnhandledAfter] {
        // Whoever takes it first, the main thread's handler or the watcher's deadline, ends the
        // process; never both.
        auto taken = std::make_shared<std::atomic<bool>>(false);
        bool quitting = false;
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            // After the first signal, any later one ends the process with no second OnQuit, even
            // once the deadline wait is over.
            if (quitting) EndProcessNow(128 + signal);
            quitting = true;
            MainDispatcher::instance().post(nullptr, [OnQuit, signal, taken] {
                if (!taken->exchange(true)) OnQuit(signal);
            });
            MainDispatcher::instance().wake();
            if (!EndUnhandledAfter) continue;
            // A second signal meanwhile still ends the process at once.
            const auto deadline = std::chrono::steady_clock::now() + *EndUnhandledAfter;
            for (auto left = *EndUnhandledAfter; left.count() > 0;
                 left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())) {
                timespec wait{};
                wait.tv_sec = static_cast<time_t>(left.count() / 1000);
                wait.tv_nsec = static_cast<long>(left.count() % 1000) * 1'000'000;
                const int again = sigtimedwait(&set, nullptr, &wait);
                // A signal during the wait ends the process at once, e.g. SIGINT (2) exits with
                // 130.
                if (again > 0) EndProcessNow(128 + again);
                // A timeout sets EAGAIN and leaves the loop; only an interrupt waits again for the
                // time that remains.
                if (errno != EINTR) break;
            }
            // Ends the process only if the main thread has not yet claimed the flag to start
            // OnQuit.
            if (!taken->exchange(true)) EndProcessNow(128 + signal);
        }
    }).detach();
}

namespace {
std::atomic<void (*)()> EndHook{nullptr};
}  // namespace

void SetEndProcessHook(void (*Hook)()) { EndHook = Hook; }

void EndProcessNow(int ExitCode)
{
    // _exit skips atexit handlers and static destructors, so the hook and these flushes are the
    // only cleanup.
    if (void (*hook)() = EndHook.load()) hook();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(ExitCode);
}

}  // namespace reelwink
