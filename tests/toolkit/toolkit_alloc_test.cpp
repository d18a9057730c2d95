// Its own test program: the allocation counter replaces the global operator new.
// Work that callers repeat with memory they keep allocates nothing once that memory has grown.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/alloc_counter.h"
#include "toolkit/lx_pixels.h"
#include "toolkit/write_exr.h"

namespace {

using LxHelpers::LxPixels;
using LxHelpers::WriteEXR;

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 2.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

TEST(ToolkitAllocation, FogBlurWithAKeptScratch) {
  for (bool portable : {false, true}) {
    LxPixels::UsePortableForms(portable);
    const int w = 96, h = 80;
    auto img = noise(std::size_t(w) * h, 1);
    LxPixels::FogBlurScratch scratch;
    LxPixels::FogBlur(40, w, h, img, false, 2, scratch);  // grows the scratch
    LxPixels::FogBlur(40, w, h, img, true, 2, scratch);
    alloc_counter::Scope scope;
    LxPixels::FogBlur(40, w, h, img, false, 2, scratch);
    LxPixels::FogBlur(40, w, h, img, true, 2, scratch);
    LxPixels::FogBlur(12, w / 2, h / 2, img, true, 1, scratch);  // smaller images fit too
    EXPECT_EQ(scope.finish(), 0u) << (portable ? "portable" : "vector");
  }
  LxPixels::UsePortableForms(false);
}

TEST(ToolkitAllocation, WriteEXRIntoAKeptBufferAndBulkHalves) {
  const std::uint32_t w = 300, h = 260;
  auto px = noise(std::size_t(w) * h * 3, 2);
  std::vector<std::uint8_t> bytes;
  WriteEXR::Write(w, h, 3, px, bytes);
  const auto first = bytes;
  std::vector<std::uint16_t> halves(px.size());
  alloc_counter::Scope scope;
  WriteEXR::Write(w, h, 3, px, bytes);
  WriteEXR::HalfHelper::SingleToHalf(px, halves);
  EXPECT_EQ(scope.finish(), 0u);
  EXPECT_EQ(bytes, first);
  EXPECT_EQ(bytes, WriteEXR::Write(w, h, 3, px));
}

}  // namespace
