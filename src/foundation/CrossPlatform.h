#pragma once
// The program's millisecond clock.

#include <cstdint>

namespace reelwink {

// Milliseconds of a monotonic clock from an arbitrary start, wrapping at 2^32. Only the
// difference of two readings (taken as unsigned 32-bit) means anything.
uint32_t GetTickCount();

}  // namespace reelwink
