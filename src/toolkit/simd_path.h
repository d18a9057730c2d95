#pragma once
// Which vector code the toolkit's pixel and EXR routines run. On x86-64 the best the processor
// (and the operating system's saved register state) supports: "avx512" (AVX-512 F, BW, VL with
// AVX2, FMA and F16C), "avx2" (AVX2, FMA, F16C) or "sse2" (the baseline). Elsewhere "base", the
// portable loops only. Every path gives the same bits; Select runs a slower one from now on, to
// compare them.

namespace LxHelpers::SimdPath {

const char* Name();
// The best path this processor has.
const char* Best();
// Runs the named path from now on if the processor has it; false (nothing changed) otherwise.
bool Select(const char* name);
// The current path has AVX2, FMA and F16C (avx2 or avx512).
bool Avx2();
// The current path is avx512.
bool Avx512();

}  // namespace LxHelpers::SimdPath
