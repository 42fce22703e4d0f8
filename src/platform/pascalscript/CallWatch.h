#pragma once
// One thread of the process watches every running script call: it raises a call's stop flag
// as soon as the call's cancel flag is set or its thread has used its processor time. The
// interpreter then needs only a relaxed load of that flag on every pass, and the library's
// long routines see the same flag (reelwink::TStopSignal), so a call stops within a
// millisecond or two of processor time whatever it runs, cheap passes or one long library call.
//
//   CallWatch::Call call(&signal.Raised, cancelFlag, std::chrono::seconds(60));  // on the call's thread
//   ... run; call.TimeUsedUp() tells, once the flag is up, whether the time did it ...
//
// The watching thread starts with the first call and sleeps while no call runs.

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pascalscript {

class CallWatch {
  class Watcher;

 public:
  // Watches the calling thread from now until the end of the object's life. Its processor
  // time counts from now.
  class Call {
   public:
    Call(std::atomic<bool>* stop, const std::atomic<bool>* cancel, std::chrono::nanoseconds processorTime);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // Whether the watcher raised the flag because the processor time was used up.
    bool TimeUsedUp() const { return timeUp_.load(std::memory_order_relaxed); }

   private:
    friend class Watcher;
    Call* outer_ = nullptr;  // a call this one runs inside of, on the same thread
    std::atomic<bool>* stop_;
    const std::atomic<bool>* cancel_;
    clockid_t clock_{};
    int64_t limit_ = 0;    // processor time the call may use, ns
    int64_t start_ = 0;    // steady clock at the call's start, ns
    int64_t cpuEnd_ = -1;  // the thread's processor time at which the call must stop, ns; -1 until known
    int64_t due_ = 0;      // steady clock before which that cannot have come, ns
    std::atomic<bool> timeUp_{false};
  };
};

}  // namespace pascalscript
