/*
 * Tests Texture's pixel access, blitting and read-back, and its loading and saving of image files.
 * Files are written to a temporary directory by libpng or libjpeg, read back as bytes and given to
 * loadImage. The result is compared with known colours or with what decodeImage makes of the same
 * bytes. Row 0 of a texture is the bottom row while files store the top row first, so the
 * comparisons flip y. Failed loads must leave the old size and pixels in place.
 */
#include "platform/texture.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform_media/image_files.h"
#include "toolkit/temp_dir.h"

namespace {

using engine::Color;
using engine::Texture;

TEST(Texture, PixelsAndSizes) {
  Texture t(3, 2);
  EXPECT_EQ(t.pixels().size(), 6u);
  t.setPixel(2, 1, Color(1, 0, 0, 1));
  // Writes outside the texture are dropped, not clamped as reads are: a clamped write would turn
  // (2, 1) green and fail the next check.
  t.setPixel(5, 5, Color(0, 1, 0, 1));                            // ignored
  EXPECT_TRUE(exactEquals(t.getPixel(9, 9), Color(1, 0, 0, 1)));  // clamped
  // A 3 x 2 texture takes exactly 6 colours, so 5 are refused.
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
  // The target's pixel centres lie at u = 0.125, 0.375, 0.625 and 0.875. Times 2 texels that is
  // 0.25, 0.75, 1.25 and 1.75, so Point picks texels 0, 0, 1 and 1.
  EXPECT_EQ(target->getPixel(1, 0).r, 0.0f);
  EXPECT_EQ(target->getPixel(2, 0).r, 1.0f);
  src.filterMode = engine::FilterMode::Bilinear;
  Texture::blit(src, *target);
  // Measured between texel centres, u * 2 - 0.5 gives -0.25, 0.25 and 0.75 for the first three
  // pixels. The first lies before the centre of texel 0 and takes that texel's value alone.
  EXPECT_FLOAT_EQ(target->getPixel(0, 0).r, 0.0f);   // clamped edge
  EXPECT_FLOAT_EQ(target->getPixel(1, 0).r, 0.25f);  // u = 0.375 -> between the two centres
  EXPECT_FLOAT_EQ(target->getPixel(2, 0).r, 0.75f);
  Texture back;
  back.readPixels(*target);
  EXPECT_EQ(back.width(), 4);
  // 0.25 * 255 = 63.75 is rounded to 64; cutting off the fraction would give 63.
  EXPECT_FLOAT_EQ(back.getPixel(1, 0).r, 64.0f / 255);
}

TEST(Texture, LoadsImagesWithTheTopRowAtTheTop) {
  toolkit_test::TempDir dir;
  // 2 x 2: top row red, green; bottom row blue, half-transparent white.
  std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  ASSERT_TRUE(media_test::writePng(dir.file("a.png"), 2, 2, PNG_FORMAT_RGBA, rgba.data()));
  // Starting at 5 x 5 shows that a load replaces the size as well as the pixels.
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

// Texture pixels are the decoder's 8-bit values over 255, rows flipped, for every kind of file.
TEST(Texture, LoadedPixelsAreTheDecodedBytesOver255) {
  toolkit_test::TempDir dir;
  struct Case {
    int colourType;
    int depth;
    bool interlaced;
  };
  const Case cases[] = {
      {PNG_COLOR_TYPE_GRAY, 8, false},       {PNG_COLOR_TYPE_GRAY, 16, true},
      {PNG_COLOR_TYPE_RGB, 8, true},         {PNG_COLOR_TYPE_RGB, 16, false},
      {PNG_COLOR_TYPE_RGB, 16, true},        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, true}, {PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, true},   {PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
      {PNG_COLOR_TYPE_RGB_ALPHA, 16, true},  {PNG_COLOR_TYPE_PALETTE, 4, false},
  };
  // Unequal sides expose swapped axes, and neither is a multiple of Adam7's 8-pixel block. At
  // depth 4 a row is 13 * 4 = 52 bits, so its seventh byte is only half used.
  const int w = 13, h = 11;
  std::mt19937 rng(3);
  std::vector<std::string> files;
  for (const Case& c : cases) {
    const int channels = c.colourType == PNG_COLOR_TYPE_RGB          ? 3
                         : c.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(w) * h * channels);
    // The modulus keeps samples below 2^depth, as writePngRaw requires. At depth 4 that gives
    // indices 0 to 15, which the 16 palette entries cover.
    for (auto& v : samples) v = static_cast<std::uint16_t>(rng() % (1u << c.depth));
    std::vector<std::uint8_t> palette;
    for (int i = 0; i < 16 * 3; ++i) palette.push_back(static_cast<std::uint8_t>(rng()));
    files.push_back(dir.file("c" + std::to_string(files.size()) + ".png"));
    ASSERT_TRUE(media_test::writePngRaw(files.back(), w, h, c.depth, c.colourType, c.interlaced, samples, palette));
  }
  for (int components : {1, 3}) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * components);
    for (auto& v : px) v = static_cast<std::uint8_t>(rng());
    files.push_back(dir.file("j" + std::to_string(components) + ".jpg"));
    ASSERT_TRUE(media_test::writeJpeg(files.back(), w, h, components, px.data()));
  }
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const auto bytes = *engine::readFile(path);
    std::string error;
    // decodeImage is the reference here, so the test shows that both paths agree, not that the
    // decoded values are right.
    auto img = engine::decodeImage(bytes, &error);
    ASSERT_TRUE(img) << error;
    Texture t;
    ASSERT_TRUE(t.loadImage(bytes, &error)) << error;
    ASSERT_EQ(t.width(), w);
    ASSERT_EQ(t.height(), h);
    // Mismatches are counted so that a bad file reports one failure rather than up to 143.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // y counts from the bottom and the decoded rows from the top, so y = 0 reads row 10.
        const std::uint8_t* p = img->rgba.data() + (static_cast<std::size_t>(h - 1 - y) * w + x) * 4;
        const Color want(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
        wrong += !exactEquals(t.getPixel(x, y), want);
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Texture, LoadRefusesWhatTheDecoderRefusesAndKeepsItsPixels) {
  toolkit_test::TempDir dir;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(64) * 64 * 4);
  std::mt19937 rng(5);
  for (auto& v : rgba) v = static_cast<std::uint8_t>(rng());
  ASSERT_TRUE(media_test::writePng(dir.file("a.png"), 64, 64, PNG_FORMAT_RGBA, rgba.data()));
  const auto png = *engine::readFile(dir.file("a.png"));
  const engine::ImageLimits saved = engine::defaultImageLimits();
  engine::ImageLimits tiny = saved;
  // The image has 64 * 64 = 4096 pixels, so this limit refuses an otherwise valid file.
  tiny.maxPixels = 100;
  Texture t(2, 2);
  t.setPixel(0, 0, Color(0.5f, 0, 0, 1));
  std::string error;
  engine::setDefaultImageLimits(tiny);
  EXPECT_FALSE(t.loadImage(png, &error));
  // The old limits must be back before the next load, or the cut file would be refused for its
  // size instead of its damaged data.
  engine::setDefaultImageLimits(saved);
  EXPECT_NE(error.find("exceeds the limit"), std::string::npos) << error;
  // Half the file still has the signature and header, so decoding starts and fails in the pixel
  // data.
  const std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  EXPECT_FALSE(t.loadImage(cut, &error));
  EXPECT_NE(error.find("corrupt PNG data"), std::string::npos) << error;
  EXPECT_EQ(t.width(), 2);
  EXPECT_TRUE(exactEquals(t.getPixel(0, 0), Color(0.5f, 0, 0, 1)));
}

}  // namespace
