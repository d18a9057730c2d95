/*
 * Replaces the global operator new and delete with malloc and free, counting calls to new while
 * the flag is on.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace synctest {
bool g_countAllocations = false;
std::size_t g_allocations = 0;
}  // namespace synctest

void* operator new(std::size_t n) {
  if (synctest::g_countAllocations) ++synctest::g_allocations;
  // malloc(0) may return null, which would wrongly throw.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
