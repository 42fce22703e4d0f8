#include "app/gui/MainLoop.h"

#include "app/gui/AppKitApp.h"
#include "cocoa/Tools.h"
#include "platform/objc/Bridge.h"
#include "platform/threads/MainDispatcher.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace reelwink {

namespace {

std::atomic<bool> g_wakePending{false};
id g_drainer = nullptr;  // the object whose drain method the run loop calls; lives forever
id g_modes = nullptr;    // default, modal-panel and event-tracking modes; retained
SEL g_drainSel = nullptr;
id g_safetyNet = nullptr;  // main thread only; the one-shot timer armed while calls wait

void ArmSafetyNet();

void Drain(id, SEL, id)
{
    g_wakePending.store(false);
    objc::AutoreleasePool pool;
    MainDispatcher::instance().pump();
    // Calls queued while these ran (they wait for the next pump) have sent their own wake-up;
    // should it be lost, the safety net serves them. With nothing queued there is no timer,
    // and an idle program sleeps.
    if (MainDispatcher::instance().pending() > 0)
        ArmSafetyNet();
}

void SafetyNetFired(id Sender, SEL Selector, id Timer)
{
    ns::autorelease(g_safetyNet);  // it does not repeat: done with once it has fired
    g_safetyNet = nullptr;
    Drain(Sender, Selector, Timer);
}

// GNUstep needs a thread that it did not start to announce itself before it sends messages.
void RegisterForeignThread()
{
    thread_local bool registered = false;
    if (registered)
        return;
    registered = true;
    using Fn = BOOL (*)();
    if (auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "GSRegisterCurrentThread")))
        fn();
}

void Wake()
{
    if (g_wakePending.exchange(true))
        return;
    RegisterForeignThread();
    objc::AutoreleasePool pool;
    ns::performSelectorOnMainThread_withObject_waitUntilDone_modes(g_drainer, g_drainSel, nullptr, 0, g_modes);
}

void EnsureDrainer()
{
    if (g_drainer)
        return;
    objc::ClassSpec drainClass{"ReelwinkDispatcherDrain", "NSObject",
                         {{"drainCalls:", objc::MethodEncoding<void, id>(), objc::detail::ToImp(&Drain)},
                          {"timerFire:", objc::MethodEncoding<void, id>(), objc::detail::ToImp(&SafetyNetFired)}},
                         {}};
    Class cls = objc::RegisterClass(drainClass);
    g_drainer = ns::init(ns::alloc.To(cls));
    g_drainSel = objc::Selector("drainCalls:");
    id modes[3] = {ns::NSDefaultRunLoopModeValue(), ns::NSModalPanelRunLoopModeValue(),
                   ns::NSEventTrackingRunLoopModeValue()};
    g_modes = ns::retain(ns::arrayWithObjects_count(modes, 3));
}

void ArmSafetyNet()
{
    if (g_safetyNet)
        return;
    objc::AutoreleasePool pool;
    // In the three modes, as the wake-up itself (GNUstep ignores the common modes).
    g_safetyNet = ns::retain(ns::timerWithTimeInterval_target_selector_userInfo_repeats(
        0.1, g_drainer, objc::Selector("timerFire:"), nullptr, 0));
    id loop = ns::mainRunLoop();
    for (id mode : {ns::NSDefaultRunLoopModeValue(), ns::NSModalPanelRunLoopModeValue(),
                    ns::NSEventTrackingRunLoopModeValue()})
        ns::addTimer_forMode(loop, g_safetyNet, mode);
}

int g_signalPipe[2] = {-1, -1};
std::function<void()> g_onQuit;
std::atomic<bool> g_quitDelivered{false};
const int g_quitOwner = 0;  // the owner of the queued quit call

void OnSignal(int)
{
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

void WatchSignals()
{
    for (;;) {
        char byte;
        ssize_t n = read(g_signalPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        if (g_quitDelivered.exchange(true))
            continue;
        MainDispatcher::instance().post(&g_quitOwner, [] {
            if (g_onQuit)
                g_onQuit();
        });
    }
}

}  // namespace

void InstallDispatcherWakeUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Workers message GNUstep from here on (Wake); the switch to its multi-threaded mode
        // must have happened on this thread.
        objc::EnterMultiThreadedMode();
        objc::AutoreleasePool pool;
        EnsureDrainer();
        MainDispatcher::instance().bindMainThread();
    });
    MainDispatcher::instance().setWakeHook(&Wake);
    // Calls queued before the hook existed are served now.
    if (MainDispatcher::instance().pending() > 0)
        Wake();
}

void RemoveDispatcherWakeUp() { MainDispatcher::instance().setWakeHook({}); }

void InstallQuitSignals(std::function<void()> OnQuit)
{
    g_onQuit = std::move(OnQuit);
    if (g_signalPipe[0] >= 0)
        return;
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        std::perror("reelwink: signal pipe");
        return;
    }
    std::thread(WatchSignals).detach();
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace reelwink
