// The main-thread dispatcher: the one queue through which worker threads hand calls to the
// main thread.
//
// Two kinds of call go through it:
//   - blocking calls (invoke): the calling worker waits until the main thread has run the call.
//     Called on the main thread, the call runs at once, inline. An exception thrown by the call
//     is carried back and rethrown in the caller.
//   - queued calls (post): the caller does not wait. Each carries an owner (the worker object);
//     forget(owner) drops the owner's calls that have not run yet, so a call never runs after
//     its owner has gone. An exception thrown by a queued call is caught and reported on
//     standard error: nobody is left to receive it.
//
// Calls run only on the main thread, only inside pump() or pumpUntil(), strictly in the order
// they were made (so one worker's calls arrive in the order that worker made them). Pumping is
// re-entrant: a call that itself pumps (a blocking call that opens a sheet and waits for the
// user) goes on serving the other workers' calls from inside its own wait; the outer pump then
// continues with whatever is still queued.
//
// The main thread is the thread that started the process, unless bindMainThread() names
// another one. In tests the test thread plays the main thread and drives everything with
// pumpUntil(condition, timeout).
//
// The application plugs its run loop in through setWakeHook(): the hook is called after every
// new call is queued, on the thread that queued it, with no lock held; it must make the main
// run loop call pump() soon. Without a hook, only explicit pumping runs the calls.
//
// Never wait for a worker on the main thread without pumping: the worker may be blocked in a
// call that only the main thread can run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace reelwink {

class MainDispatcher {
 public:
  using Call = std::function<void()>;

  // A timeout for pumpUntil() that never runs out.
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

  // The process-wide dispatcher. It is never destroyed, so worker threads still running when
  // the process ends never meet a dead queue.
  static MainDispatcher& instance();

  MainDispatcher(const MainDispatcher&) = delete;
  MainDispatcher& operator=(const MainDispatcher&) = delete;

  // Makes the calling thread the main thread.
  void bindMainThread();
  bool isMainThread() const;

  // Installs (or, with an empty function, removes) the run-loop wake hook.
  void setWakeHook(Call hook);

  // Blocking call: runs `call` on the main thread and returns when it has run. Rethrows what
  // the call threw.
  void invoke(const Call& call);

  // Queued call: runs `call` on the main thread later, unless forget(owner) comes first.
  // Called on the main thread, the call is queued as well (it runs at the next pump).
  void post(const void* owner, Call call);

  // Drops the queued calls of `owner` that have not started. On a thread other than the main
  // thread it also waits until a call of `owner` that is running right now has returned, so
  // the owner can be destroyed safely afterwards.
  void forget(const void* owner);

  // Main thread only: runs the calls queued before this pump started (calls queued meanwhile
  // wait for the next pump, so a flood of calls cannot hold the main thread forever).
  // Returns how many calls ran.
  std::size_t pump();

  // Main thread only: pumps until `condition` holds or `timeout` has passed; returns whether
  // the condition holds. Between pumps it sleeps until a call arrives, wake() is called, or a
  // short interval has passed (so conditions set by other threads are seen promptly).
  bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

  // Wakes a pumpUntil() in progress and the run loop, so it re-checks its condition.
  void wake();

  // Number of calls waiting to run.
  std::size_t pending() const;

 private:
  struct Waiter;
  struct Entry {
    unsigned long long seq = 0;
    const void* owner = nullptr;  // queued calls only
    Call call;
    Waiter* waiter = nullptr;     // blocking calls only
  };

  MainDispatcher();
  void enqueue(Entry entry);
  void runEntry(Entry& entry);
  void requireMainThread(const char* what) const;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;   // a call was queued, or wake() was called
  std::condition_variable finished_;  // a queued call of some owner has returned
  std::deque<Entry> queue_;
  std::map<const void*, int> running_;  // owners whose queued calls are running, with counts
  std::thread::id mainThread_;
  Call wakeHook_;
  unsigned long long nextSeq_ = 1;
  unsigned long long wakeups_ = 0;
};

// The classic name of a pump with a timeout: waits up to `timeoutMs` for a call when none is
// pending, then runs what is pending. Returns whether any call ran. Main thread only.
bool CheckSynchronize(int timeoutMs = 0);

}  // namespace reelwink
