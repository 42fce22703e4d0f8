// The worker thread base class.
//
// Life of a thread object:
//   1. Created suspended (new, on any thread; usually the main thread), then configured:
//      fields of the subclass, SetFreeOnTerminate(), OnTerminate.
//   2. Start() runs Execute() on a thread of its own: a new one, or one whose earlier work has
//      ended and that waits for more (for a few seconds). A thread starts at most once.
//   3. Terminate() (from any thread) sets the Terminated() flag and calls TerminatedSet();
//      Execute() is expected to look at Terminated() and stop early. Nothing is interrupted.
//   4. When Execute() returns, DoTerminate() runs on the worker. By default it raises
//      OnTerminate(this) on the main thread through a blocking call, when it is assigned.
//   5. Then the thread's queued calls that have not run are dropped, and, with
//      FreeOnTerminate, the worker deletes the object. Without it, the owner deletes it.
//
// An exception escaping Execute() (or DoTerminate()) never ends the process: it is caught at
// the thread's entry and kept as FatalException(); OnTerminate is still raised.
//
// Calls to the main thread (see MainDispatcher for the main thread and pumping):
//   - Synchronize(call): blocking. The worker waits until the main thread has run the call;
//     on the main thread it runs inline. An exception thrown by the call reaches the caller.
//     Each call carries its own values: a call made meanwhile on the main thread cannot
//     replace what a waiting worker hands over.
//   - Queue(call): non-blocking. The call runs on the main thread later, in order with the
//     thread's other calls; it is dropped if the thread has ended before it ran. On the main
//     thread it runs inline.
//
// Deleting a started thread that has not ended yet (only for threads without
// FreeOnTerminate) terminates it and waits for its end, pumping the main thread's calls when
// deleted on the main thread. Never delete a thread from inside its own OnTerminate: the
// worker is still waiting for that very call to return.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace reelwink {

class TThread {
 public:
  using TNotifyEvent = std::function<void(TThread* sender)>;

  // Creates the thread suspended; Start() runs it.
  TThread();
  virtual ~TThread();

  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs Execute() on a new thread. Throws std::logic_error when already started.
  void Start();

  // Asks the thread to stop: sets the flag, then TerminatedSet().
  void Terminate();
  bool Terminated() const { return terminated_.load(); }

  bool Started() const { return started_.load(); }
  // True once Execute() and DoTerminate() have returned.
  bool Finished() const { return finished_.load(); }

  bool FreeOnTerminate() const { return freeOnTerminate_.load(); }
  void SetFreeOnTerminate(bool value) { freeOnTerminate_.store(value); }

  // Raised on the main thread after the work has ended. Set before Start().
  TNotifyEvent OnTerminate;

  // The exception that ended Execute(), if any; read it in DoTerminate() or after the end.
  std::exception_ptr FatalException() const { return fatalException_; }
  // Its message ("" when the work ended normally).
  std::string FatalMessage() const;

  // Waits until the thread has ended (pumping the main thread's calls when called on the
  // main thread). Returns at once for a thread never started. Not for FreeOnTerminate
  // threads: the object is gone when they end.
  void WaitFor();

  // Operating-system threads whose work has ended and that wait for the next Start().
  static std::size_t IdleThreads();

  void Synchronize(const std::function<void()>& call);
  void Queue(std::function<void()> call);

 protected:
  // The work, on the worker thread.
  virtual void Execute() = 0;
  // Runs on the worker after Execute(); raises OnTerminate on the main thread by default.
  virtual void DoTerminate();
  // Called by Terminate() after the flag is set, on the thread that called Terminate().
  virtual void TerminatedSet() {}

 private:
  static void Run(TThread* thread);

  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::exception_ptr fatalException_;
};

}  // namespace reelwink
