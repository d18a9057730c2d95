// Util::LoadImageToTexture against files written by libpng and libjpeg, and a corpus of bad files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/log.h"
#include "platform_media/image_files.h"
#include "support/process_state_guard.h"
#include "toolkit/temp_dir.h"
#include "toolkit/util.h"

namespace {

using engine::Color;
using LxHelpers::Util;

// GoogleTest builds a new fixture for each test, so each gets its own folder and reused names such
// as a.png cannot collide. Members are destroyed in reverse order: the folder goes first, then
// processState.
class LoadImage : public ::testing::Test {
 protected:
  test_support::ProcessStateGuard processState;
  toolkit_test::TempDir dir;
  std::string put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.file(name);
    // A failed write is recorded without stopping the helper, which still returns the path.
    EXPECT_TRUE(engine::writeFileAtomic(path, bytes));
    return path;
  }
};

TEST_F(LoadImage, PngKeepsSizeAndPixels) {
  const int w = 5, h = 3;
  std::vector<std::uint8_t> rgba(w * h * 4);
  // The factor 17 is odd, so the 60 bytes stay distinct after wrapping at 256. Swapped channels,
  // rows or columns therefore change some pixel; the first one is 3, 20, 37, 54.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 17 + 3);
  ASSERT_TRUE(media_test::writePng(dir.file("a.png"), w, h, PNG_FORMAT_RGBA, rgba.data()));
  auto tex = Util::LoadImageToTexture(dir.file("a.png"));
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width(), w);
  EXPECT_EQ(tex->height(), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgba[((h - 1 - y) * w + x) * 4];  // file rows top first, texture rows bottom first
      Color c = tex->getPixel(x, y);
      ASSERT_TRUE(exactEquals(c, Color(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f))) << x << "," << y;
    }
}

TEST_F(LoadImage, JpegKeepsSizeAndApproximatePixels) {
  const int w = 32, h = 20;
  auto rgb = media_test::rampRgb(w, h);
  ASSERT_TRUE(media_test::writeJpeg(dir.file("a.jpg"), w, h, 3, rgb.data(), 98));
  auto tex = Util::LoadImageToTexture(dir.file("a.jpg"));
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width(), w);
  EXPECT_EQ(tex->height(), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The same row flip with three bytes per pixel: texture row 0 starts at file row 19, byte 19
      // * 32 * 3 = 1824.
      const std::uint8_t* p = &rgb[((h - 1 - y) * w + x) * 3];
      Color c = tex->getPixel(x, y);
      // JPEG is lossy even at quality 98, so colours may be off by 12 steps of 255. The format
      // carries no alpha, which must therefore come out as exactly 1.
      ASSERT_NEAR(c.r, p[0] / 255.0f, 12 / 255.0f);
      ASSERT_NEAR(c.g, p[1] / 255.0f, 12 / 255.0f);
      ASSERT_EQ(c.a, 1.0f);
    }
}

TEST_F(LoadImage, MissingAndBadFilesGiveNoTextureAndALogLine) {
  std::vector<std::uint8_t> png;
  {
    std::vector<std::uint8_t> px(16 * 16 * 4, 200);
    ASSERT_TRUE(media_test::writePng(dir.file("good.png"), 16, 16, PNG_FORMAT_RGBA, px.data()));
    png = *engine::readFile(dir.file("good.png"));
  }
  auto rgb = media_test::rampRgb(16, 16);
  ASSERT_TRUE(media_test::writeJpeg(dir.file("good.jpg"), 16, 16, 3, rgb.data()));
  auto jpg = *engine::readFile(dir.file("good.jpg"));

  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> corpus;
  corpus.push_back({"empty.png", {}});
  corpus.push_back({"one.png", {0x89}});
  // Eight bytes are the whole PNG signature, with no chunk after it.
  corpus.push_back({"magic_only.png", std::vector<std::uint8_t>(png.begin(), png.begin() + 8)});
  corpus.push_back({"half.png", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2)});
  corpus.push_back({"half.jpg", std::vector<std::uint8_t>(jpg.begin(), jpg.begin() + jpg.size() / 2)});
  corpus.push_back({"soi_only.jpg", {0xFF, 0xD8, 0xFF}});
  auto wrong = png;
  // Replaces the P of the signature and leaves every other byte valid.
  wrong[1] = 'Q';
  corpus.push_back({"wrong_magic.png", wrong});
  corpus.push_back({"text.png", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}});
  auto huge = png;
  // The width starts at byte 16, after the 8-byte signature, the chunk length and the chunk type.
  // It is big-endian, so 00 00 00 10 becomes 7F 00 00 10.
  huge[16] = 0x7F;  // width ~2^31 with a broken CRC
  corpus.push_back({"huge_bad_crc.png", huge});
  auto hugeJ = jpg;
  // Looks for the baseline frame header, starting after the two-byte start marker. Marker, length
  // and precision fill five bytes, so height sits at i + 5 and width at i + 7. The bound i + 9
  // keeps these writes inside the buffer.
  for (std::size_t i = 2; i + 9 < hugeJ.size(); ++i)
    if (hugeJ[i] == 0xFF && hugeJ[i + 1] == 0xC0) {
      hugeJ[i + 5] = hugeJ[i + 6] = hugeJ[i + 7] = hugeJ[i + 8] = 0xFF;  // 65535 x 65535
      break;
    }
  corpus.push_back({"huge.jpg", hugeJ});
  for (auto& [name, bytes] : corpus) {
    // Clearing for each file ensures that the line found below was logged for this one.
    engine::Log::clear();
    EXPECT_EQ(Util::LoadImageToTexture(put(name, bytes)), nullptr) << name;
    EXPECT_TRUE(engine::Log::contains("LoadImageToTexture")) << name;
  }
  engine::Log::clear();
  EXPECT_EQ(Util::LoadImageToTexture(dir.file("nothing_here.png")), nullptr);
  EXPECT_TRUE(engine::Log::contains("LoadImageToTexture: no file"));
  EXPECT_EQ(Util::LoadImageToTexture(dir.path().string()), nullptr);  // a folder
  // The source picture still loads after all the failures, so the refusals above come from the
  // damage done to the copies.
  EXPECT_TRUE(Util::LoadImageToTexture(dir.file("good.png")));
}

// A file far larger than any image the limits admit is refused from its size, before it is read
// (a sparse file: nothing of it is ever stored or read).
TEST_F(LoadImage, FilesBeyondTheImageLimitsAreRefusedUnread) {
  const std::string path = dir.file("huge.png");
  {
    // The inner scope closes the stream, so the signature is on disk before the file is extended.
    // A genuine signature means the file cannot be turned away for its first bytes.
    std::ofstream f(path, std::ios::binary);
    const char sig[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    f.write(sig, 8);
  }
  // Beyond the default limits' 16 Mpixel (about 150 MB), within what was read before (1 GB).
  std::filesystem::resize_file(path, std::uintmax_t(300) << 20);
  engine::Log::clear();
  EXPECT_FALSE(Util::LoadImageToTexture(path));
  EXPECT_TRUE(engine::Log::contains("too large")) << "no size refusal logged";
}

}  // namespace
