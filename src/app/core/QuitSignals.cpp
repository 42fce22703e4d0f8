#include "app/core/QuitSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "platform/threads/MainDispatcher.h"

namespace reelwink {

void StartQuitSignalWatcher(std::function<void(int Signal)> OnQuit)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, OnQuit = std::move(OnQuit)] {
        bool quitting = false;
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (quitting) EndProcessNow(128 + signal);
            quitting = true;
            MainDispatcher::instance().post(nullptr, [OnQuit, signal] { OnQuit(signal); });
            MainDispatcher::instance().wake();
        }
    }).detach();
}

void EndProcessNow(int ExitCode)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(ExitCode);
}

}  // namespace reelwink
