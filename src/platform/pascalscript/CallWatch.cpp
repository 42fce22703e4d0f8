// The watcher of running script calls (see CallWatch.h).

#include "platform/pascalscript/CallWatch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pascalscript {

namespace {

int64_t clockNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How often the watcher looks while calls run: a cancel or a limit is seen within this much
// of the call's processor time (it cannot grow faster than the clock).
constexpr auto kLook = std::chrono::milliseconds(1);
// How long the watcher keeps looking after the last call ended before it sleeps: calls that
// follow each other closely then add no wake-up of the thread to their cost.
constexpr auto kLinger = std::chrono::milliseconds(200);

}  // namespace

class CallWatch::Watcher {
 public:
  static Watcher& Get() {
    // Never destroyed: a call may still end while the process exits.
    static Watcher* w = new Watcher;
    return *w;
  }

  void Add(CallWatch::Call* c) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(c);
    if (!thread_) {
      thread_ = true;
      std::thread([this] { run(); }).detach();
    } else if (asleep_) {
      wake_.notify_one();
    }
  }

  void Remove(CallWatch::Call* c) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.erase(std::find(calls_.begin(), calls_.end(), c));
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    auto lastBusy = std::chrono::steady_clock::now();
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (calls_.empty()) {
        if (now - lastBusy > kLinger) {
          asleep_ = true;
          wake_.wait(lock, [&] { return !calls_.empty(); });
          asleep_ = false;
          continue;
        }
      } else {
        lastBusy = now;
        look(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
      }
      wake_.wait_for(lock, kLook);
    }
  }

  void look(int64_t now) {
    for (CallWatch::Call* c : calls_) {
      if (c->stop_->load(std::memory_order_relaxed)) continue;
      if (c->cancel_ && c->cancel_->load(std::memory_order_relaxed)) {
        c->stop_->store(true, std::memory_order_relaxed);
        continue;
      }
      if (now < c->due_) continue;
      const int64_t cpu = clockNs(c->clock_);
      if (c->cpuEnd_ < 0) {
        // The call's processor time at its start, not read there (a system call that would
        // double the cost of a short call): since then it has grown no more than the clock.
        c->cpuEnd_ = std::max<int64_t>(0, cpu - (now - c->start_)) + c->limit_;
      }
      const int64_t left = c->cpuEnd_ - cpu;
      if (left > 0) {
        // A thread's processor time grows no faster than the clock: no need to read it before then.
        c->due_ = now + left;
        continue;
      }
      c->timeUp_.store(true, std::memory_order_relaxed);
      c->stop_->store(true, std::memory_order_release);  // the call then sees timeUp_ too
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<CallWatch::Call*> calls_;
  bool thread_ = false;
  bool asleep_ = false;
};

CallWatch::Call::Call(std::atomic<bool>* stop, const std::atomic<bool>* cancel, std::chrono::nanoseconds processorTime)
    : stop_(stop), cancel_(cancel) {
  if (pthread_getcpuclockid(pthread_self(), &clock_) != 0) clock_ = CLOCK_THREAD_CPUTIME_ID;
  // Bounded so that adding it to a processor time cannot overflow.
  limit_ = std::clamp<int64_t>(processorTime.count(), 0, int64_t{1} << 60);
  start_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  due_ = start_;
  Watcher::Get().Add(this);
}

CallWatch::Call::~Call() { Watcher::Get().Remove(this); }

}  // namespace pascalscript
