#include "support/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {
std::atomic<bool> g_armed{false};
// Allocations are counted on the thread that armed the counter (the frame's thread); workers
// decoding in the background allocate as they like. Live and peak bytes cover every thread.
thread_local bool t_counting = false;
std::atomic<std::size_t> g_count{0};
// Live bytes are tracked at all times, so that blocks freed after arm() but allocated before it
// are accounted for; the peak is measured above the level at arm().
std::atomic<long long> g_live{0};
std::atomic<long long> g_base{0};
std::atomic<long long> g_peak{0};

void raisePeak(long long live) {
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

// Out of line, so that the compiler does not pair an inlined malloc with a free it cannot see.
[[gnu::noinline]] void* counted(std::size_t n) {
  if (t_counting && g_armed.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) {
    const auto size = static_cast<long long>(malloc_usable_size(p));
    raisePeak(g_live.fetch_add(size, std::memory_order_relaxed) + size);
    return p;
  }
  throw std::bad_alloc();
}

[[gnu::noinline]] void released(void* p) {
  if (!p) return;
  g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

namespace alloc_counter {
void arm() {
  g_count = 0;
  g_base = g_live.load();
  g_peak = g_base.load();
  t_counting = true;
  g_armed = true;
}
std::size_t peakBytes() {
  const long long above = g_peak.load() - g_base.load();
  return above > 0 ? static_cast<std::size_t>(above) : 0;
}
std::size_t disarm() {
  g_armed = false;
  t_counting = false;
  return g_count.load();
}
}  // namespace alloc_counter

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }
