/*
 * Measures peak allocation while a 2048 x 2048 PNG is loaded into a Texture, and bounds it by the
 * size of the float pixels. The file is read into memory before either measurement starts. The
 * same bytes are first decoded and widened through two live buffers, which gives a figure to
 * compare with.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/texture.h"
#include "platform_media/image_files.h"
#include "support/alloc_counter.h"
#include "toolkit/temp_dir.h"

namespace {

using engine::Color;

// Loading an image into a texture holds no more than the float pixels at once: the 8-bit decode
// lives inside them.
TEST(TextureAlloc, LoadingPeaksAtTheFloatPixels) {
  toolkit_test::TempDir dir;
  const int w = 2048, h = 2048;
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  std::vector<std::uint8_t> rgba(pixels * 4);
  std::mt19937 rng(1);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((i % 4096) ^ (rng() & 7));
  ASSERT_TRUE(media_test::writePng(dir.file("big.png"), w, h, PNG_FORMAT_RGBA, rgba.data()));
  rgba = {};
  const auto bytes = *engine::readFile(dir.file("big.png"));
  const std::size_t floats = pixels * sizeof(Color);

  std::size_t twoBuffers = 0;
  {
    // Decoding to an 8-bit image and widening it afterwards, for comparison.
    alloc_counter::Scope scope;
    auto img = engine::decodeImage(bytes);
    ASSERT_TRUE(img);
    std::vector<Color> px(pixels);
    // img is still alive while px is filled, so its 4 bytes a pixel and the floats count towards
    // the peak together.
    for (std::size_t i = 0; i < pixels; ++i) px[i] = Color(img->rgba[4 * i] / 255.0f, 0, 0, 1);
    twoBuffers = alloc_counter::peakBytes();
    scope.finish();
  }
  engine::Texture t;
  std::string error;
  alloc_counter::Scope scope;
  ASSERT_TRUE(t.loadImage(bytes, &error)) << error;
  const std::size_t peak = alloc_counter::peakBytes();
  scope.finish();
  std::printf("peak while loading %dx%d: %zu bytes (%.2f a pixel); decode then widen: %zu (%.2f a pixel)\n", w, h, peak,
              double(peak) / pixels, twoBuffers, double(twoBuffers) / pixels);
  EXPECT_GE(peak, floats);
  // The slack of one 64th is too small to hold a separate 8-bit copy of the image.
  EXPECT_LT(peak, floats + floats / 64);
  EXPECT_GE(twoBuffers, floats + pixels * 4);
  EXPECT_EQ(t.width(), w);
}

}  // namespace
