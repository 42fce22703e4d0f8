// The thread's current stop signal (see StopSignal.h).

#include "platform/rtl/StopSignal.h"

namespace reelwink {

namespace {
thread_local TStopSignal* tlCurrent = nullptr;
}  // namespace

TStopSignal* CurrentStopSignal() { return tlCurrent; }

TStopSignal* SetCurrentStopSignal(TStopSignal* signal) {
  TStopSignal* old = tlCurrent;
  tlCurrent = signal;
  return old;
}

}  // namespace reelwink
