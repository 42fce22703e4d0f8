/*
 * Implements the dispatcher with one mutex that guards a deque of sequence-numbered entries, the
 * per-owner running counts and the wake state. enqueue stamps each entry and notifies arrived_,
 * then calls the hook with the lock released. pump takes entries one at a time and runs each
 * through runEntry without the lock, so a call may pump again. A blocking entry points to a Waiter
 * on the invoking thread's stack, which runEntry marks done. A queued entry is counted in running_
 * while it runs, so forget can wait on finished_.
 */
#include "platform/threads/MainDispatcher.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace reelwink {

namespace {

// How long pumpUntil() sleeps at most before it re-checks its condition.
constexpr std::chrono::milliseconds kRecheckInterval{5};

void reportQueuedFailure(const char* what) {
  std::fprintf(stderr, "Reelwink: a queued call to the main thread failed: %s\n", what);
}

void callWakeHook(const MainDispatcher::Call& hook) {
  if (!hook) return;
  try {
    hook();
  } catch (...) {
    // A failing hook must not break the caller; what is queued runs at a later pump.
  }
}

}  // namespace

struct MainDispatcher::Waiter {
  std::condition_variable done_cv;
  bool done = false;
  std::exception_ptr error;
};

MainDispatcher::MainDispatcher() = default;

MainDispatcher& MainDispatcher::instance() {
  // The dispatcher is allocated and never deleted, so no destructor runs at exit while workers may
  // still queue calls.
  static MainDispatcher* dispatcher = new MainDispatcher();
  return *dispatcher;
}

void MainDispatcher::bindMainThread() {
  std::lock_guard lock(mutex_);
  mainThread_ = std::this_thread::get_id();
}

bool MainDispatcher::isMainThread() const {
  std::thread::id main;
  {
    std::lock_guard lock(mutex_);
    main = mainThread_;
  }
  // Before bindMainThread, the main thread is the one whose kernel thread id equals the process
  // id.
  if (main == std::thread::id()) return gettid() == getpid();  // the process's first thread
  return main == std::this_thread::get_id();
}

void MainDispatcher::requireMainThread(const char* what) const {
  if (!isMainThread()) throw std::logic_error(std::string(what) + " called outside the main thread");
}

void MainDispatcher::setWakeHook(Call hook) {
  std::lock_guard lock(mutex_);
  wakeHook_ = std::move(hook);
}

void MainDispatcher::enqueue(Entry entry) {
  Call hook;
  {
    std::lock_guard lock(mutex_);
    entry.seq = nextSeq_++;
    queue_.push_back(std::move(entry));
    hook = wakeHook_;
    arrived_.notify_all();
  }
  // The hook runs outside the lock, so it may call back into the dispatcher without deadlocking on
  // the non-recursive mutex.
  callWakeHook(hook);
}

void MainDispatcher::invoke(const Call& call) {
  if (isMainThread()) {
    call();
    return;
  }
  Waiter waiter;
  Entry entry;
  entry.call = call;
  entry.waiter = &waiter;
  enqueue(std::move(entry));
  std::unique_lock lock(mutex_);
  // runEntry sets done under this same mutex, so the wake-up cannot be missed between the check
  // and the wait.
  waiter.done_cv.wait(lock, [&] { return waiter.done; });
  if (waiter.error) std::rethrow_exception(waiter.error);
}

void MainDispatcher::post(const void* owner, Call call) {
  Entry entry;
  entry.owner = owner;
  entry.call = std::move(call);
  enqueue(std::move(entry));
}

void MainDispatcher::forget(const void* owner) {
  const bool onMain = isMainThread();
  std::unique_lock lock(mutex_);
  // Blocking entries are never dropped, since their waiter would then wait forever.
  std::erase_if(queue_, [&](const Entry& e) { return e.waiter == nullptr && e.owner == owner; });
  // On the main thread a running call of the owner can only be further up this very stack;
  // waiting for it would never end.
  if (!onMain) finished_.wait(lock, [&] { return running_.find(owner) == running_.end(); });
}

void MainDispatcher::runEntry(Entry& entry) {
  if (entry.waiter != nullptr) {
    std::exception_ptr error;
    try {
      entry.call();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    // Moved, not copied: the waiter alone then owns the exception and frees it on its side.
    entry.waiter->error = std::move(error);
    entry.waiter->done = true;
    // Notified under the lock: the waiter cannot return and destroy itself before this ends.
    entry.waiter->done_cv.notify_one();
    return;
  }
  try {
    entry.call();
  } catch (const std::exception& e) {
    reportQueuedFailure(e.what());
  } catch (...) {
    reportQueuedFailure("unknown exception");
  }
  entry.call = nullptr;  // whatever the call captured goes before its owner may be destroyed
  std::lock_guard lock(mutex_);
  auto it = running_.find(entry.owner);
  // pump raised the count before running, so the owner is present here. A count, rather than a
  // flag, covers the same owner running nested in re-entrant pumps.
  if (--it->second == 0) running_.erase(it);
  finished_.notify_all();
}

std::size_t MainDispatcher::pump() {
  requireMainThread("MainDispatcher::pump");
  std::size_t ran = 0;
  unsigned long long last;
  {
    std::lock_guard lock(mutex_);
    // This snapshot sets the limit. With nextSeq_ at 8, entries up to 7 run, and an entry queued
    // meanwhile as 8 waits for the next pump.
    last = nextSeq_ - 1;
  }
  for (;;) {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || queue_.front().seq > last) break;
      entry = std::move(queue_.front());
      queue_.pop_front();
      // The count is raised before the lock is dropped, so a forget on another thread that no
      // longer finds the entry queued still waits for it.
      if (entry.waiter == nullptr) ++running_[entry.owner];
    }
    runEntry(entry);
    ++ran;
  }
  return ran;
}

bool MainDispatcher::pumpUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout) {
  requireMainThread("MainDispatcher::pumpUntil");
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout == kForever;
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  for (;;) {
    pump();
    if (condition()) return true;
    const Clock::time_point now = Clock::now();
    if (!forever && now >= deadline) return false;
    std::unique_lock lock(mutex_);
    const unsigned long long seen = wakeups_;
    // The sleep lasts at most kRecheckInterval, so a condition changed by another thread without
    // any call or wake() is seen within about 5 ms.
    const Clock::time_point until = std::min(deadline, now + kRecheckInterval);
    arrived_.wait_until(lock, until, [&] { return !queue_.empty() || wakeups_ != seen; });
  }
}

void MainDispatcher::wake() {
  Call hook;
  {
    std::lock_guard lock(mutex_);
    ++wakeups_;
    hook = wakeHook_;
    arrived_.notify_all();
  }
  callWakeHook(hook);
}

std::size_t MainDispatcher::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool CheckSynchronize(int timeoutMs) {
  MainDispatcher& dispatcher = MainDispatcher::instance();
  std::size_t ran = dispatcher.pump();
  if (ran == 0 && timeoutMs > 0) {
    // The condition pumps again and adds to ran, so it holds as soon as any call has run. The
    // result of pumpUntil is ignored because ran carries the answer.
    dispatcher.pumpUntil([&] { return (ran += dispatcher.pump()) > 0; },
                         std::chrono::milliseconds(timeoutMs));
  }
  return ran > 0;
}

}  // namespace reelwink
