#pragma once
// Counts operator new calls while counting is on (the replacement lives in alloc_counter.cpp).

#include <cstddef>

namespace synctest {
extern bool g_countAllocations;
extern std::size_t g_allocations;
}  // namespace synctest

using synctest::g_allocations;
using synctest::g_countAllocations;
