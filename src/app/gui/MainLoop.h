#pragma once
// The application's main run loop and the outside events that must reach it.
//
// Worker threads hand calls to the main thread through the MainDispatcher. GNUstep has no
// run-loop observer to drain that queue, so InstallDispatcherWakeUp() plugs the dispatcher's wake
// hook into the run loop: the first call queued after a drain sends the drain method to the main
// thread with performSelectorOnMainThread in the default, modal-panel and event-tracking modes,
// so the call runs at once whether the loop is idle, inside a sheet's or panel's modal loop, or
// tracking an open menu. Wake-ups coalesce: while one is on its way, further calls send nothing.
// While calls are still queued after a drain, a one-shot 0.1 s timer in the same three modes
// drains again, as a safety net; an idle loop holds no timer and sleeps.
//
// InstallQuitSignals() replaces GNUstep's SIGTERM and SIGINT handlers (which run -terminate:
// inside the handler and can deadlock in Xlib). Our handler only writes one byte to a pipe; a
// watcher thread turns that byte into a queued dispatcher call, which the wake-up above runs on
// the main thread. The quit routine therefore runs there, once, whatever number of signals come.
//
// Both are installed once, on the main thread, after the shared application has launched.

#include <functional>

namespace reelwink {

// The main thread pumps the dispatcher on every wake-up. Installs once.
void InstallDispatcherWakeUp();
// Removes the wake hook (the process keeps the drain object).
void RemoveDispatcherWakeUp();

// OnQuit runs on the main thread at the first SIGTERM or SIGINT; later signals are ignored.
void InstallQuitSignals(std::function<void()> OnQuit);

}  // namespace reelwink
