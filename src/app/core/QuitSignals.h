// Quitting on a signal, and ending the process while job threads still run.
//
// SIGTERM (the session ends, the system powers off), SIGINT and SIGHUP end the program as a
// quit does: the handler given to StartQuitSignalWatcher runs on the main thread, through the
// main dispatcher (so it runs wherever the main thread pumps: the application's run loop, a
// sheet's wait, the console tool's loop), and should call the core's QuitQuietly and then
// EndProcessNow. A second signal while the first is handled ends the process at once.
//
// StartQuitSignalWatcher must be called on the main thread before any other thread starts:
// it blocks the signals in the calling thread, so every thread started afterwards inherits the
// block and only the watcher thread receives them.
//
//   int main(int argc, char** argv) {
//       MainDispatcher::instance().bindMainThread();
//       StartQuitSignalWatcher([&] { core.QuitQuietly(); EndProcessNow(0); });
//       ...
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace reelwink {

// With EndUnhandledAfter, a signal whose handler the main thread has not begun within that
// time (it is busy or blocked outside any pump: reading a file, compiling a catalogue) ends
// the process at once with the status 128 + the signal, and the handler never runs: for a
// console tool, whose journal already holds what a quit would save.
void StartQuitSignalWatcher(std::function<void(int Signal)> OnQuit,
                            std::optional<std::chrono::milliseconds> EndUnhandledAfter = std::nullopt);

// Flushes the standard streams and ends the process without running static destructors or
// exit handlers: job threads may still use what those would destroy. The hook last given to
// SetEndProcessHook (null: none) runs first, on whichever thread ends the process.
[[noreturn]] void EndProcessNow(int ExitCode);
void SetEndProcessHook(void (*Hook)());

}  // namespace reelwink
