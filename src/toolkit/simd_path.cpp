/*
 * Detects the highest vector level once, on first use, and keeps a process-wide current level that
 * starts there. Select can lower or restore that level but not pass the detected one. Avx2 and
 * Avx512 read it afresh on each call.
 */
#include "toolkit/simd_path.h"

#include <atomic>
#include <string_view>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace LxHelpers::SimdPath {
namespace {

// Ordered from least to most capable: the values are compared with >= and also index kNames.
enum Level { kBase = 0, kAvx2 = 1, kAvx512 = 2 };

// From cpuid and xgetbv directly (compilers differ in which feature names their cpu-support
// builtins accept).
int detect() {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return kBase;
  const bool fma = (c >> 12) & 1, osxsave = (c >> 27) & 1, avx = (c >> 28) & 1, f16c = (c >> 29) & 1;
  // Must come before xgetbv, which faults as an invalid instruction unless osxsave is set.
  if (!(fma && osxsave && avx && f16c)) return kBase;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0x6) != 0x6) return kBase;  // the OS saves SSE and AVX state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return kBase;
  const bool avx2 = (b >> 5) & 1;
  if (!avx2) return kBase;
  const bool f = (b >> 16) & 1, bw = (b >> 30) & 1, vl = (b >> 31) & 1;
  // With lo = 0x07 the mask leaves 0x06, so even an AVX-512 processor gets kAvx2.
  if (f && bw && vl && (lo & 0xE6) == 0xE6) return kAvx512;  // and the opmask and ZMM state
  return kAvx2;
#else
  return kBase;
#endif
}

int best() {
  static const int level = detect();
  return level;
}

std::atomic<int>& current() {
  static std::atomic<int> level{best()};
  return level;
}

#if defined(__x86_64__)
constexpr const char* kNames[] = {"sse2", "avx2", "avx512"};
#else
constexpr const char* kNames[] = {"base", "avx2", "avx512"};
#endif

}  // namespace

const char* Name() { return kNames[current().load(std::memory_order_relaxed)]; }
const char* Best() { return kNames[best()]; }

bool Select(const char* name) {
  const std::string_view n = name;
  for (int level = kBase; level <= kAvx512; ++level)
    if (n == kNames[level]) {
      if (level > best()) return false;
      // Relaxed order suffices because the level publishes no other data.
      current().store(level, std::memory_order_relaxed);
      return true;
    }
  return false;
}

bool Avx2() { return current().load(std::memory_order_relaxed) >= kAvx2; }
bool Avx512() { return current().load(std::memory_order_relaxed) >= kAvx512; }

}  // namespace LxHelpers::SimdPath
