#include "platform/texture.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform_media/image_files.h"
#include "toolkit/temp_dir.h"

namespace {

using engine::Color;
using engine::Texture;

TEST(Texture, PixelsAndSizes) {
  Texture t(3, 2);
  EXPECT_EQ(t.pixels().size(), 6u);
  t.setPixel(2, 1, Color(1, 0, 0, 1));
  t.setPixel(5, 5, Color(0, 1, 0, 1));                            // ignored
  EXPECT_TRUE(exactEquals(t.getPixel(9, 9), Color(1, 0, 0, 1)));  // clamped
  EXPECT_THROW(t.setPixels(std::vector<Color>(5)), std::invalid_argument);
  EXPECT_THROW(t.resize(-1, 2), std::invalid_argument);
}

TEST(Texture, BlitSamplesByFilterModeAndReadPixelsQuantises) {
  Texture src(2, 1);
  src.setPixel(0, 0, Color(0, 0, 0, 1));
  src.setPixel(1, 0, Color(1, 1, 1, 1));
  auto target = Texture::createRenderTarget(4, 1);
  EXPECT_TRUE(target->isRenderTarget);
  src.filterMode = engine::FilterMode::Point;
  Texture::blit(src, *target);
  EXPECT_EQ(target->getPixel(1, 0).r, 0.0f);
  EXPECT_EQ(target->getPixel(2, 0).r, 1.0f);
  src.filterMode = engine::FilterMode::Bilinear;
  Texture::blit(src, *target);
  EXPECT_FLOAT_EQ(target->getPixel(0, 0).r, 0.0f);   // clamped edge
  EXPECT_FLOAT_EQ(target->getPixel(1, 0).r, 0.25f);  // u = 0.375 -> between the two centres
  EXPECT_FLOAT_EQ(target->getPixel(2, 0).r, 0.75f);
  Texture back;
  back.readPixels(*target);
  EXPECT_EQ(back.width(), 4);
  EXPECT_FLOAT_EQ(back.getPixel(1, 0).r, 64.0f / 255);
}

TEST(Texture, LoadsImagesWithTheTopRowAtTheTop) {
  toolkit_test::TempDir dir;
  // 2 x 2: top row red, green; bottom row blue, half-transparent white.
  std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  ASSERT_TRUE(media_test::writePng(dir.file("a.png"), 2, 2, PNG_FORMAT_RGBA, rgba.data()));
  Texture t(5, 5);
  std::string error;
  ASSERT_TRUE(t.loadImage(*engine::readFile(dir.file("a.png")), &error)) << error;
  EXPECT_EQ(t.width(), 2);
  EXPECT_TRUE(exactEquals(t.getPixel(0, 1), Color(1, 0, 0, 1)));
  EXPECT_TRUE(exactEquals(t.getPixel(1, 1), Color(0, 1, 0, 1)));
  EXPECT_TRUE(exactEquals(t.getPixel(0, 0), Color(0, 0, 1, 1)));
  EXPECT_FLOAT_EQ(t.getPixel(1, 0).a, 128.0f / 255);
  // Encoding flips back: libpng sees the original file's rows.
  ASSERT_TRUE(engine::writeFileAtomic(dir.file("b.png"), t.encodeToPng()));
  int w, h;
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(media_test::readPngRgba(dir.file("b.png"), w, h, back));
  EXPECT_EQ(back, rgba);
  // A failed load leaves the texture as it was.
  std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_FALSE(t.loadImage(junk, &error));
  EXPECT_EQ(t.width(), 2);
}

}  // namespace
