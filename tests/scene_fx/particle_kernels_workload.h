#pragma once
// A fixed workload through every particle kernel on the current code path, reduced to one 64-bit
// hash of all the bits they produce: equal hashes on two paths (or two builds, such as the
// WebAssembly one) mean equal results.

#include <cstdint>

namespace particle_kernels_check {

std::uint64_t workloadHash();

}  // namespace particle_kernels_check
