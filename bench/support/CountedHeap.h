// Heap accounting for a benchmark: every allocation through operator new, and pugixml's when
// its allocator is set to CountedMalloc and CountedFree, is counted, so a benchmark can say how
// much a piece of work holds and how high it peaked. Include it in one file of a benchmark
// only: it replaces the global operator new and delete.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

// The replaced operator new hands out malloc memory, so freeing it with free is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace counted_heap {

// Counting costs each allocation two atomic operations: a benchmark that times work full of
// small allocations turns it off while it times, and on for a run that it measures.
inline std::atomic<bool> gCounting{true};
inline std::atomic<long long> gHeapNow{0};
inline std::atomic<long long> gHeapPeak{0};

inline void Count(void* P) {
  if (!P || !gCounting.load(std::memory_order_relaxed)) return;
  long long Now = gHeapNow += static_cast<long long>(malloc_usable_size(P));
  long long Peak = gHeapPeak.load(std::memory_order_relaxed);
  while (Now > Peak && !gHeapPeak.compare_exchange_weak(Peak, Now)) {
  }
}

inline void Uncount(void* P) {
  if (P && gCounting.load(std::memory_order_relaxed)) gHeapNow -= static_cast<long long>(malloc_usable_size(P));
}

inline void* CountedMalloc(size_t Size) {
  void* P = std::malloc(Size);
  Count(P);
  return P;
}

inline void CountedFree(void* P) {
  Uncount(P);
  std::free(P);
}

// What Work leaves held on the heap, in MiB, counted while it runs (counting is off after).
template <typename F>
double HeldBy(F&& Work) {
  gCounting = true;
  const long long Before = gHeapNow.load();
  Work();
  const long long After = gHeapNow.load();
  gCounting = false;
  return static_cast<double>(After - Before) / (1 << 20);
}

// Heap held now, in MiB.
inline double HeapMiB() { return static_cast<double>(gHeapNow.load()) / (1 << 20); }

// Heap growth above the level at its making: the peak since, in MiB.
struct PeakHeap {
  long long Base = gHeapNow.load();
  PeakHeap() { gHeapPeak = Base; }
  double MiB() const { return static_cast<double>(gHeapPeak.load() - Base) / (1 << 20); }
};

}  // namespace counted_heap

void* operator new(size_t Size) {
  if (void* P = counted_heap::CountedMalloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept { counted_heap::CountedFree(P); }
void operator delete(void* P, size_t) noexcept { counted_heap::CountedFree(P); }
