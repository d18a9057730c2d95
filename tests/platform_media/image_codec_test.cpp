#include "platform/image_codec.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/files.h"
#include "platform_media/image_files.h"
#include "support/process_state_guard.h"
#include "toolkit/temp_dir.h"

namespace {

using toolkit_test::TempDir;

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put32be(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

std::vector<std::uint8_t> randomRgba(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (auto& b : px) b = static_cast<std::uint8_t>(rng());
  return px;
}

class ImageCodec : public ::testing::Test {
 protected:
  test_support::ProcessStateGuard processState;
  TempDir dir;
  std::vector<std::uint8_t> pngFile(int w, int h, png_uint_32 format, const void* px) {
    const std::string path = dir.file("t.png");
    EXPECT_TRUE(media_test::writePng(path, w, h, format, px));
    return *engine::readFile(path);
  }
  std::vector<std::uint8_t> jpegFile(int w, int h, int comps, const std::uint8_t* px) {
    const std::string path = dir.file("t.jpg");
    EXPECT_TRUE(media_test::writeJpeg(path, w, h, comps, px));
    return *engine::readFile(path);
  }
};

TEST_F(ImageCodec, DecodesPngsWrittenByLibpng) {
  auto rgba = randomRgba(13, 7, 1);
  auto file = pngFile(13, 7, PNG_FORMAT_RGBA, rgba.data());
  EXPECT_EQ(engine::detectImageFormat(file), engine::ImageFormat::Png);
  std::string error;
  auto img = engine::decodeImage(file, &error);
  ASSERT_TRUE(img) << error;
  EXPECT_EQ(img->width, 13);
  EXPECT_EQ(img->height, 7);
  EXPECT_EQ(img->rgba, rgba);
  // Grey and RGB files come back opaque with their values replicated.
  std::vector<std::uint8_t> grey = {0, 64, 128, 255, 10, 20};
  auto g = engine::decodeImage(pngFile(3, 2, PNG_FORMAT_GRAY, grey.data()));
  ASSERT_TRUE(g);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(g->rgba[4 * i], grey[i]);
    EXPECT_EQ(g->rgba[4 * i + 2], grey[i]);
    EXPECT_EQ(g->rgba[4 * i + 3], 255);
  }
  // 16-bit files without colour-space chunks are scaled to 8 bits.
  std::vector<std::uint16_t> wide = {0, 0xFFFF, 0x8080, 0x1212, 0x3434, 0x5656};
  auto w = engine::decodeImage(pngFile(2, 1, PNG_FORMAT_LINEAR_RGB, wide.data()));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->rgba[0], 0);
  EXPECT_EQ(w->rgba[1], 255);
}

TEST_F(ImageCodec, EncodedPngsAreReadBackByLibpng) {
  engine::Image img;
  img.width = 9;
  img.height = 4;
  img.rgba = randomRgba(9, 4, 2);
  std::string error;
  auto png = engine::encodePng(img, &error);
  ASSERT_TRUE(png) << error;
  ASSERT_TRUE(engine::writeFileAtomic(dir.file("e.png"), *png));
  int w = 0, h = 0;
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(media_test::readPngRgba(dir.file("e.png"), w, h, back));
  EXPECT_EQ(w, 9);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(back, img.rgba);
  img.rgba.pop_back();
  EXPECT_FALSE(engine::encodePng(img, &error));
}

TEST_F(ImageCodec, DecodesJpegsWrittenByLibjpeg) {
  auto rgb = media_test::rampRgb(40, 24);
  auto file = jpegFile(40, 24, 3, rgb.data());
  EXPECT_EQ(engine::detectImageFormat(file), engine::ImageFormat::Jpeg);
  std::string error;
  auto img = engine::decodeImage(file, &error);
  ASSERT_TRUE(img) << error;
  ASSERT_EQ(img->width, 40);
  ASSERT_EQ(img->height, 24);
  for (int i = 0; i < 40 * 24; ++i) {
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(img->rgba[4 * i + k], rgb[3 * i + k], 12) << i;
    ASSERT_EQ(img->rgba[4 * i + 3], 255);
  }
  std::vector<std::uint8_t> grey(16 * 8, 90);
  auto g = engine::decodeImage(jpegFile(16, 8, 1, grey.data()));
  ASSERT_TRUE(g);
  EXPECT_NEAR(g->rgba[0], 90, 2);
  EXPECT_NEAR(g->rgba[1], 90, 2);
}

TEST_F(ImageCodec, BadFilesGiveErrorsNotCrashes) {
  auto png = pngFile(8, 8, PNG_FORMAT_RGBA, randomRgba(8, 8, 3).data());
  auto rgb = media_test::rampRgb(16, 16);
  auto jpg = jpegFile(16, 16, 3, rgb.data());
  std::string error;
  EXPECT_FALSE(engine::decodeImage({}, &error));
  EXPECT_FALSE(error.empty());
  std::vector<std::uint8_t> text = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_FALSE(engine::decodeImage(text, &error));
  EXPECT_NE(error.find("not a PNG or JPEG"), std::string::npos);
  // A PNG cut before the end of its image data is refused; one that lacks only (part of) the
  // 12-byte end chunk holds every checked pixel and may be read.
  auto fullPng = engine::decodeImage(png);
  ASSERT_TRUE(fullPng);
  for (std::size_t n = 0; n < png.size(); ++n) {
    std::vector<std::uint8_t> prefix(png.begin(), png.begin() + n);
    auto img = engine::decodeImage(prefix, &error);
    if (n + 12 <= png.size() - 1) {
      ASSERT_FALSE(img) << "PNG prefix of " << n << " bytes decoded";
    } else if (img) {
      EXPECT_EQ(img->rgba, fullPng->rgba);
    }
  }
  // A JPEG cut anywhere in its data is refused; one missing only the last byte of the end marker
  // holds every pixel, and libjpeg reads it whole.
  auto full = engine::decodeImage(jpg);
  ASSERT_TRUE(full);
  for (std::size_t n = 0; n < jpg.size(); ++n) {
    std::vector<std::uint8_t> prefix(jpg.begin(), jpg.begin() + n);
    auto img = engine::decodeImage(prefix, &error);
    if (n + 1 < jpg.size()) {
      ASSERT_FALSE(img) << "JPEG prefix of " << n << " bytes decoded";
    } else if (img) {
      EXPECT_EQ(img->rgba, full->rgba);
    }
  }
  // Corrupt bytes inside the data.
  auto bad = png;
  for (std::size_t i = 40; i < bad.size() - 12; i += 3) bad[i] ^= 0x5A;
  EXPECT_FALSE(engine::decodeImage(bad, &error));
  auto badJ = jpg;
  for (std::size_t i = badJ.size() / 2; i < badJ.size() - 2; ++i) badJ[i] = 0xFF;
  EXPECT_FALSE(engine::decodeImage(badJ, &error));
}

TEST_F(ImageCodec, HugeDeclaredSizesAreRefusedBeforeAllocating) {
  auto png = pngFile(8, 8, PNG_FORMAT_RGBA, randomRgba(8, 8, 4).data());
  // IHDR data starts at byte 16; its CRC covers the type and data (bytes 12..28).
  put32be(&png[16], 100000);
  put32be(&png[20], 100000);
  put32be(&png[29], crc32(&png[12], 17));
  std::string error;
  EXPECT_FALSE(engine::decodeImage(png, &error));
  EXPECT_NE(error.find("exceeds the limit"), std::string::npos) << error;
  auto rgb = media_test::rampRgb(16, 16);
  auto jpg = jpegFile(16, 16, 3, rgb.data());
  bool patched = false;
  for (std::size_t i = 2; i + 9 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      jpg[i + 5] = 0xEA, jpg[i + 6] = 0x60;  // height 60000
      jpg[i + 7] = 0xEA, jpg[i + 8] = 0x60;  // width 60000
      patched = true;
      break;
    }
  ASSERT_TRUE(patched);
  EXPECT_FALSE(engine::decodeImage(jpg, &error));
  EXPECT_NE(error.find("exceeds the limit"), std::string::npos) << error;
  // Tighter limits are honoured too.
  engine::ImageLimits tiny{4, 4, 16};
  auto small = pngFile(8, 8, PNG_FORMAT_RGBA, randomRgba(8, 8, 5).data());
  EXPECT_FALSE(engine::decodeImage(small, &error, tiny));
  EXPECT_TRUE(engine::decodeImage(small, &error));
}

}  // namespace
