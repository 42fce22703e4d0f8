// The watcher of running script calls (see CallWatch.h).
//
// Each thread that runs calls has a record of its own, made at its first call and kept until
// the thread ends; a call only puts itself into its thread's record and takes itself out, under
// the record's own lock, so calls on many threads at once never wait for each other. The
// watcher walks the records.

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

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
  struct Record {
    std::mutex mu;
    CallWatch::Call* current = nullptr;  // the call running on the record's thread
  };

  static Watcher& Get() {
    // Never destroyed: a call may still end while the process exits.
    static Watcher* w = new Watcher;
    return *w;
  }

  // This thread's record, made and listed at its first call.
  Record& Mine() {
    struct Owner {
      Record* r = nullptr;
      ~Owner() {
        if (r) Get().forget(r);
      }
    };
    thread_local Owner owner;
    if (!owner.r) {
      owner.r = new Record;
      std::lock_guard<std::mutex> lock(mu_);
      records_.push_back(owner.r);
    }
    return *owner.r;
  }

  // After a call put itself into its record: wakes the watcher if it sleeps (or starts it).
  void Busy() {
    if (!asleep_.load(std::memory_order_seq_cst)) return;
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
    if (!started_) {
      started_ = true;
      asleep_.store(false, std::memory_order_seq_cst);
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  void forget(Record* r) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      records_.erase(std::find(records_.begin(), records_.end(), r));
    }
    delete r;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    auto lastBusy = std::chrono::steady_clock::now();
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (look(steadyNs())) {
        lastBusy = now;
      } else if (now - lastBusy > kLinger) {
        // Announce the sleep first, then look once more: a call that started meanwhile
        // either is seen here or sees the announcement and wakes the watcher.
        woken_ = false;
        asleep_.store(true, std::memory_order_seq_cst);
        if (!look(steadyNs())) wake_.wait(lock, [&] { return woken_; });
        asleep_.store(false, std::memory_order_seq_cst);
        lastBusy = std::chrono::steady_clock::now();
        continue;
      }
      wake_.wait_for(lock, kLook);
    }
  }

  // Looks at every running call; whether there was any.
  bool look(int64_t now) {
    bool any = false;
    for (Record* r : records_) {
      std::lock_guard<std::mutex> lock(r->mu);
      for (CallWatch::Call* c = r->current; c; c = c->outer_) {
        any = true;
        check(*c, now);
      }
    }
    return any;
  }

  static void check(CallWatch::Call& c, int64_t now) {
    if (c.stop_->load(std::memory_order_relaxed)) return;
    if (c.cancel_ && c.cancel_->load(std::memory_order_relaxed)) {
      c.stop_->store(true, std::memory_order_relaxed);
      return;
    }
    if (now < c.due_) return;
    const int64_t cpu = clockNs(c.clock_);
    if (c.cpuEnd_ < 0) {
      // The call's processor time at its start, not read there (a system call that would
      // double the cost of a short call): since then it has grown no more than the clock.
      c.cpuEnd_ = std::max<int64_t>(0, cpu - (now - c.start_)) + c.limit_;
    }
    const int64_t left = c.cpuEnd_ - cpu;
    if (left > 0) {
      // A thread's processor time grows no faster than the clock: no need to read it before then.
      c.due_ = now + left;
      return;
    }
    c.timeUp_.store(true, std::memory_order_relaxed);
    c.stop_->store(true, std::memory_order_release);  // the call then sees timeUp_ too
  }

  std::mutex mu_;  // records_, woken_, started_
  std::condition_variable wake_;
  std::vector<Record*> records_;
  bool woken_ = false;
  bool started_ = false;
  std::atomic<bool> asleep_{true};  // also before the watcher's thread is started
};

CallWatch::Call::Call(std::atomic<bool>* stop, const std::atomic<bool>* cancel, std::chrono::nanoseconds processorTime)
    : stop_(stop), cancel_(cancel) {
  if (pthread_getcpuclockid(pthread_self(), &clock_) != 0) clock_ = CLOCK_THREAD_CPUTIME_ID;
  // Bounded so that adding it to a processor time cannot overflow.
  limit_ = std::clamp<int64_t>(processorTime.count(), 0, int64_t{1} << 60);
  start_ = steadyNs();
  due_ = start_;
  Watcher& w = Watcher::Get();
  Watcher::Record& r = w.Mine();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    outer_ = r.current;
    r.current = this;
  }
  w.Busy();
}

CallWatch::Call::~Call() {
  Watcher::Record& r = Watcher::Get().Mine();
  std::lock_guard<std::mutex> lock(r.mu);
  r.current = outer_;
}

}  // namespace pascalscript
