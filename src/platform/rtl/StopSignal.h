#pragma once
// How work inside one library routine learns that the script call it serves must stop: its
// job was cancelled, or the call used up its processor time. A single routine can run long on
// large input (a search, a replacement, a sort, a stream copy), so waiting for it to return
// would let one call hold its thread far beyond its limit.
//
// The script executer installs its call's signal on the thread while the call runs; a routine
// that can run long looks at it between pieces of its work:
//
//   reelwink::TStopCheck check;          // looks at the flag on every 1024th step
//   for (...) { check.Step(); ... }      // throws the call's own reason once it is stopped
//
// Raising the flag is a relaxed store from any thread; looking at it is a relaxed load, cheap
// enough for every pass of a loop.

#include <atomic>
#include <cstdint>

namespace reelwink {

class TStopSignal {
 public:
  // Up once the call must stop; it stays up until the call has ended.
  std::atomic<bool> Raised{false};
  // Throws the reason the call stops for (its executer's own exception). Called only while
  // Raised is up, on the call's thread.
  [[noreturn]] virtual void Stop() = 0;

 protected:
  TStopSignal() = default;
  ~TStopSignal() = default;
};

// The signal of the call running on this thread, or nullptr outside a call.
TStopSignal* CurrentStopSignal();
// Installs SIGNAL as this thread's current one and gives the one it replaces.
TStopSignal* SetCurrentStopSignal(TStopSignal* signal);

// Throws the current call's reason when it must stop; nothing outside a call.
inline void CheckStop() {
  TStopSignal* s = CurrentStopSignal();
  if (s && s->Raised.load(std::memory_order_relaxed)) [[unlikely]] s->Stop();
}

// CheckStop on every Every-th step of a loop whose single steps are cheap.
class TStopCheck {
 public:
  explicit TStopCheck(uint32_t every = 1024) : mask_(every - 1) {}
  void Step() {
    if ((++n_ & mask_) == 0) [[unlikely]] CheckStop();
  }
  // Counts Steps steps at once (a piece of work of that size has just been done).
  void Steps(uint64_t steps) {
    n_ += steps;
    if (n_ > mask_) {
      n_ = 0;
      CheckStop();
    }
  }

 private:
  uint64_t mask_;  // every must be a power of two
  uint64_t n_ = 0;
};

}  // namespace reelwink
