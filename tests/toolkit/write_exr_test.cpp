#include "toolkit/write_exr.h"

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfLineOrder.h>
#include <gtest/gtest.h>
#include <half.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/log.h"
#include "support/process_state_guard.h"
#include "toolkit/simd_path.h"
#include "toolkit/temp_dir.h"

namespace {

using LxHelpers::WriteEXR;
using Half = WriteEXR::HalfHelper;

// Runs f on every code path this processor has, the best one left selected.
template <class F>
void onEveryPath(F f) {
  const std::string best = LxHelpers::SimdPath::Best();
  for (const char* path : {"sse2", "base", "avx2", "avx512"}) {
    if (!LxHelpers::SimdPath::Select(path)) continue;
    SCOPED_TRACE(path);
    f();
  }
  LxHelpers::SimdPath::Select(best.c_str());
}

// Copies through memcpy because header fields such as the one at 141 are not aligned. The value is
// taken in host byte order, so comparisons with EXR's little-endian fields hold on a little-endian
// machine. At least four bytes must remain from at.
std::uint32_t rd32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Raw half bit patterns, one vector per channel, with pixel (x, y) at y * width + x. Keeping bits
// instead of floats lets NaN results be compared with ==.
struct Planes {
  int width = 0, height = 0;
  std::vector<std::uint16_t> r, g, b;
};

// Encoded bytes as an OpenEXR input stream.
class BytesStream : public Imf::IStream {
 public:
  // Stores a reference, so the vector must outlive the stream and the InputFile that reads through
  // it.
  explicit BytesStream(const std::vector<std::uint8_t>& b) : Imf::IStream("bytes"), bytes_(b) {}
  bool read(char c[], int n) override {
    // An encoding that is too short ends in an exception here instead of a read outside the
    // vector.
    if (pos_ + static_cast<std::uint64_t>(n) > bytes_.size()) throw std::runtime_error("read past the end");
    std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::uint64_t>(n);
    // False tells OpenEXR that the end has been reached; the n bytes just copied are still valid.
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  // Any position is accepted; one past the end is noticed by the next read.
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::uint64_t pos_ = 0;
};

Planes readPlanes(Imf::InputFile& file);

// Opens the file with OpenEXR, checks the header it must carry, and reads the three half planes.
Planes readWithOpenEXR(const std::string& path) {
  Imf::InputFile file(path.c_str());
  return readPlanes(file);
}

Planes readWithOpenEXR(const std::vector<std::uint8_t>& bytes) {
  BytesStream in(bytes);
  // Declared after the stream it uses, so it is destroyed first.
  Imf::InputFile file(in);
  return readPlanes(file);
}

// Uses EXPECT throughout because a gtest ASSERT needs a void function. A wrong header is therefore
// reported and reading still goes on.
Planes readPlanes(Imf::InputFile& file) {
  const Imf::Header& h = file.header();
  EXPECT_EQ(h.compression(), Imf::NO_COMPRESSION);
  EXPECT_EQ(h.lineOrder(), Imf::INCREASING_Y);
  Imath::Box2i dw = h.dataWindow();
  EXPECT_EQ(dw.min.x, 0);
  EXPECT_EQ(dw.min.y, 0);
  EXPECT_EQ(h.displayWindow(), dw);
  EXPECT_FLOAT_EQ(h.pixelAspectRatio(), 1.0f);
  EXPECT_EQ(h.screenWindowCenter(), Imath::V2f(0.0f, 0.0f));
  EXPECT_FLOAT_EQ(h.screenWindowWidth(), 1.0f);
  std::string names;
  for (auto it = h.channels().begin(); it != h.channels().end(); ++it) {
    names += it.name();
    EXPECT_EQ(it.channel().type, Imf::HALF) << it.name();
    EXPECT_EQ(it.channel().xSampling, 1);
    EXPECT_EQ(it.channel().ySampling, 1);
    EXPECT_FALSE(it.channel().pLinear);
  }
  // OpenEXR iterates channels sorted by name, so this proves which channels exist, not their order
  // in the bytes.
  EXPECT_EQ(names, "BGR");
  Planes p;
  // The window's maximum is inclusive and its minimum is 0, so an image 7 pixels wide has max.x 6.
  p.width = dw.max.x + 1;
  p.height = dw.max.y + 1;
  const std::size_t count = static_cast<std::size_t>(p.width) * p.height;
  p.r.resize(count);
  p.g.resize(count);
  p.b.resize(count);
  Imf::FrameBuffer fb;
  auto slice = [&](std::vector<std::uint16_t>& plane) {
    // The slice's base address stands for pixel (0, 0), which equals plane.data() only because the
    // data window starts at the origin. Samples are 2 bytes apart and rows 2 * width bytes apart.
    return Imf::Slice(Imf::HALF, reinterpret_cast<char*>(plane.data()), sizeof(std::uint16_t),
                      sizeof(std::uint16_t) * p.width);
  };
  fb.insert("R", slice(p.r));
  fb.insert("G", slice(p.g));
  fb.insert("B", slice(p.b));
  // Must come before readPixels, which writes through the slices' raw pointers; the vectors may
  // not be resized between the two.
  file.setFrameBuffer(fb);
  file.readPixels(dw.min.y, dw.max.y);
  return p;
}

// The rule the encoder must match bit for bit: single-precision power 2.2, then the truncating
// conversion. Negative input gives NaN, while -0 gives +0 because 2.2 is not an odd integer.
std::uint16_t expectedHalf(float v) { return Half::SingleToHalf(std::pow(v, 2.2f)); }

class WriteEXRFile : public ::testing::Test {
 protected:
  test_support::ProcessStateGuard processState;
  toolkit_test::TempDir dir;

  // Writes the image, checks size and header bytes, and compares every channel as OpenEXR reads it.
  void writeAndVerify(std::uint32_t w, std::uint32_t h, std::uint32_t channels, const std::vector<float>& px) {
    const std::string path = dir.file("img_" + std::to_string(w) + "x" + std::to_string(h) + ".exr");
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(WriteEXR::Write(path, w, h, channels, px));
    auto bytes = engine::readFile(path);
    ASSERT_TRUE(bytes);
    // A 313-byte header, one 8-byte offset per row, then for each row 8 bytes of prefix and three
    // halves per pixel. For 7 x 5 that is 313 + 40 + 5 * 50 = 603.
    ASSERT_EQ(bytes->size(), 313 + 8ull * h + h * (8ull + 6ull * w));
    // 20000630 is 0x01312F76, stored low byte first as 76 2F 31 01.
    EXPECT_EQ(rd32(*bytes, 0), 20000630u);
    EXPECT_EQ(rd32(*bytes, 4), 2u);
    // The dataWindow attribute starts at 112; its name, type and size take 11 + 6 + 4 bytes, so
    // the box begins at 133 and its maximum at 141. The displayWindow maximum at 181 follows in
    // the same way from 149.
    EXPECT_EQ(rd32(*bytes, 141), w - 1);
    EXPECT_EQ(rd32(*bytes, 145), h - 1);
    EXPECT_EQ(rd32(*bytes, 181), w - 1);
    EXPECT_EQ(rd32(*bytes, 185), h - 1);
    // The zero byte that closes the header; the offset table starts right after it.
    EXPECT_EQ((*bytes)[312], 0);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint64_t off;
      std::memcpy(&off, bytes->data() + 313 + 8 * y, 8);
      // Each table entry is the absolute position of its row's block, which opens with the row
      // number and the data size.
      ASSERT_EQ(off, 313 + 8ull * h + y * (8ull + 6ull * w));
      EXPECT_EQ(rd32(*bytes, off), y);
      EXPECT_EQ(rd32(*bytes, off + 4), 6 * w);
    }
    Planes p = readWithOpenEXR(path);
    ASSERT_EQ(p.width, static_cast<int>(w));
    ASSERT_EQ(p.height, static_cast<int>(h));
    for (std::uint32_t i = 0; i < w * h; ++i) {
      ASSERT_EQ(p.r[i], expectedHalf(px[i * channels + 0])) << i;
      ASSERT_EQ(p.g[i], expectedHalf(px[i * channels + 1])) << i;
      ASSERT_EQ(p.b[i], expectedHalf(px[i * channels + 2])) << i;
    }
  }
};

TEST_F(WriteEXRFile, OnePixelImageByteForByte) {
  std::vector<float> px = {1.0f, 0.5f, 0.0f};
  auto bytes = WriteEXR::Write(1, 1, 3, px);
  // 313 + 8 for the one table entry + 8 for the block prefix + 6 for the pixel = 335.
  ASSERT_EQ(bytes.size(), 335u);
  EXPECT_EQ(rd32(bytes, 313), 321u);
  EXPECT_EQ(rd32(bytes, 317), 0u);
  EXPECT_EQ(rd32(bytes, 321), 0u);  // y
  EXPECT_EQ(rd32(bytes, 325), 6u);  // data size
  // Assembles the half low byte first, independent of the host's byte order. The name hides
  // Imath's half type inside this test.
  auto half = [&](std::size_t at) { return std::uint16_t(bytes[at] | (bytes[at + 1] << 8)); };
  EXPECT_EQ(half(329), 0x0000);                                    // B = 0
  EXPECT_EQ(half(331), Half::SingleToHalf(std::pow(0.5f, 2.2f)));  // G
  EXPECT_EQ(half(333), 0x3C00);                                    // R = 1
  const std::uint8_t start[] = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0, 'c', 'h', 'a', 'n', 'n', 'e', 'l', 's', 0};
  EXPECT_EQ(std::memcmp(bytes.data(), start, sizeof start), 0);
  // The channel list: type name, size 55, then "B", "G", "R" records (half, pLinear 0, three zero
  // bytes, sampling 1 × 1) and the closing zero.
  const std::uint8_t chlist[] = {'c', 'h', 'l', 'i', 's', 't', 0, 55, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data() + 17, chlist, sizeof chlist), 0);
  for (int c = 0; c < 3; ++c) {
    // 18 bytes: name and terminator (2), pixel type (4), pLinear with padding (4) and two
    // samplings (4 each). Three records and the closing zero make the 55 bytes of the list, which
    // ends at 82.
    const std::uint8_t record[] = {
        static_cast<std::uint8_t>("BGR"[c]), 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + 28 + 18 * c, record, sizeof record), 0) << "BGR"[c];
  }
  EXPECT_EQ(bytes[82], 0);
  const char* names[] = {"compression",      "dataWindow",         "displayWindow",    "lineOrder",
                         "pixelAspectRatio", "screenWindowCenter", "screenWindowWidth"};
  // Each attribute begins where the last one ends. For example, compression takes 12 bytes of
  // name, 12 of type, 4 of size and 1 of value, so 83 + 29 = 112.
  const std::size_t offsets[] = {83, 112, 149, 189, 214, 245, 280};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(std::memcmp(bytes.data() + offsets[i], names[i], std::strlen(names[i]) + 1), 0) << names[i];
  writeAndVerify(1, 1, 3, px);
}

TEST_F(WriteEXRFile, RandomImagesReadBackByOpenEXR) {
  std::mt19937 rng(7);
  // The range reaches below zero so that some pixels become NaN. The sizes include a single
  // column, and the 4 and 5 channel images hold extra floats that must be skipped.
  std::uniform_real_distribution<float> d(-0.5f, 40.0f);
  struct Size {
    std::uint32_t w, h, c;
  };
  for (Size s : {Size{7, 5, 3}, Size{64, 3, 4}, Size{1, 33, 3}, Size{13, 13, 5}}) {
    std::vector<float> px(s.w * s.h * s.c);
    for (float& v : px) v = d(rng);
    px[0] = 0.0f;
    px[1] = -0.0f;
    writeAndVerify(s.w, s.h, s.c, px);
  }
}

TEST(WriteEXRBytes, ValuesThroughThePower) {
  struct Case {
    float v;
    std::uint16_t half;
  };
  // The last case is just above the overflow point: 65536^(1/2.2) is about 154.6, and the factor
  // 1.001 lifts the power past 65536, which gives infinity.
  for (Case c :
       {Case{1.0f, 0x3C00}, Case{0.0f, 0}, Case{-0.0f, 0}, Case{std::pow(65536.0f, 1 / 2.2f) * 1.001f, 0x7C00}}) {
    std::vector<float> px = {c.v, c.v, c.v};
    auto b = WriteEXR::Write(1, 1, 3, px);
    // In a 1 x 1 file blue lies at 329, green at 331 and red at 333.
    EXPECT_EQ(b[333] | (b[334] << 8), c.half) << c.v;
    EXPECT_EQ(readWithOpenEXR(b).r[0], c.half) << c.v;
  }
  std::vector<float> neg = {-1.0f, -1.0f, -1.0f};
  auto b = WriteEXR::Write(1, 1, 3, neg);
  EXPECT_EQ((b[333] | (b[334] << 8)) & 0x7C00, 0x7C00);  // NaN: all exponent bits
  EXPECT_NE((b[333] | (b[334] << 8)) & 0x03FF, 0);
}

TEST(WriteEXRBytes, LargeImagesGiveExactlyThePowerOfEveryValue) {
  // Large images take the table path; every consecutive float of several stretches is checked,
  // so every step of the table and its surroundings is met. On every code path.
  onEveryPath([] {
    const std::uint32_t w = 256, h = 256;
    std::vector<float> px(w * h * 3);
    const float starts[] = {0.3f, 1.7f, 0.001f, 150.0f, 7.9e-3f, 1e-20f};
    std::size_t i = 0;
    for (float s : starts)
      for (std::uint32_t k = 0; k < px.size() / 8; ++k)
        px[i++] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(s) + k);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 200.0f);
    while (i < px.size()) px[i++] = d(rng);
    px[5] = -0.0f;
    px[6] = std::numeric_limits<float>::infinity();
    px[7] = std::numeric_limits<float>::quiet_NaN();
    px[8] = std::numeric_limits<float>::max();
    px[9] = std::numeric_limits<float>::denorm_min();
    auto bytes = WriteEXR::Write(w, h, 3, px);
    Planes planes = readWithOpenEXR(bytes);
    for (std::uint32_t i = 0; i < w * h; ++i) {
      ASSERT_EQ(planes.r[i], expectedHalf(px[3 * i])) << px[3 * i];
      ASSERT_EQ(planes.g[i], expectedHalf(px[3 * i + 1])) << px[3 * i + 1];
      ASSERT_EQ(planes.b[i], expectedHalf(px[3 * i + 2])) << px[3 * i + 2];
    }
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::size_t block = 313 + 8 * h + y * (8 + 6 * w) + 8;
      for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const std::size_t at = block + 2 * (static_cast<std::size_t>(2 - c) * w + x);
          const std::uint16_t got = std::uint16_t(bytes[at] | (bytes[at + 1] << 8));
          ASSERT_EQ(got, expectedHalf(px[(y * w + x) * 3 + c])) << px[(y * w + x) * 3 + c];
        }
    }
  });
}

// A stride through every float from 2^-28 to 2^18 (every exponent, many positions within each), and
// the special values, in images of three, four and five floats a pixel (the layouts the encoder
// reads eight at a time and the one it reads one by one): each half is SingleToHalf(powf(v)), on
// every code path.
TEST(WriteEXRBytes, EveryPowerOfAWideRangeOfFloats) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::uint32_t kStride = 1009;
#else
  constexpr std::uint32_t kStride = 61;
#endif
  std::vector<float> values = {0.0f,
                               -0.0f,
                               std::numeric_limits<float>::denorm_min(),
                               1e-40f,
                               -1.0f,
                               -1e-30f,
                               std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::max(),
                               65536.0f,
                               155.0f,
                               155.5f};
  for (std::uint32_t b = std::bit_cast<std::uint32_t>(0x1p-28f); b < std::bit_cast<std::uint32_t>(0x1p18f);
       b += kStride)
    values.push_back(std::bit_cast<float>(b));
  onEveryPath([&] {
    for (std::uint32_t channels : {3u, 4u, 5u}) {
      SCOPED_TRACE(channels);
      const std::uint32_t w = 1000;
      const std::uint32_t pixels = channels == 3 ? static_cast<std::uint32_t>(values.size() + 2) / 3 : 20000;
      const std::uint32_t h = (pixels + w - 1) / w;
      std::vector<float> px(static_cast<std::size_t>(w) * h * channels, 0.5f);
      for (std::size_t i = 0; i < px.size(); ++i)
        if (channels != 5 || i % 5 < 3) px[i] = values[(i * 7919) % values.size()];
      const auto bytes = WriteEXR::Write(w, h, channels, px);
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
          for (std::uint32_t c = 0; c < 3; ++c) {
            const std::size_t at = 313 + 8ull * h + y * (8ull + 6ull * w) + 8 + 2 * ((2 - c) * std::size_t(w) + x);
            const float v = px[(static_cast<std::size_t>(y) * w + x) * channels + c];
            ASSERT_EQ(std::uint16_t(bytes[at] | (bytes[at + 1] << 8)), expectedHalf(v)) << std::hexfloat << v;
          }
    }
  });
}

// Values whose power lies within a few dozen floats of a half's boundary, on both sides, for
// boundaries across the whole half range: where the vector paths must tell a certain half from
// one they leave to the tables. Each half is SingleToHalf(powf(v)) on every code path.
TEST(WriteEXRBytes, PowersNextToAHalfBoundaryAreExact) {
  std::vector<float> values;
  for (std::uint32_t h = 1; h < 0x7C00; h += 5) {
    const float boundary = Half::HalfToSingle(static_cast<std::uint16_t>(h));
    const auto at = std::bit_cast<std::uint32_t>(std::pow(boundary, 1 / 2.2f));
    for (std::uint32_t k = 0; k < 25; ++k) values.push_back(std::bit_cast<float>(at - 12 + k));
  }
  const std::uint32_t w = 1000, h = static_cast<std::uint32_t>((values.size() + 3 * w - 1) / (3 * w));
  std::vector<float> px(std::size_t(w) * h * 3, 1.0f);
  std::copy(values.begin(), values.end(), px.begin());
  onEveryPath([&] {
    const auto bytes = WriteEXR::Write(w, h, 3, px);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (std::uint32_t c = 0; c < 3; ++c) {
          const std::size_t at = 313 + 8ull * h + y * (8ull + 6ull * w) + 8 + 2 * ((2 - c) * std::size_t(w) + x);
          const float v = px[(static_cast<std::size_t>(y) * w + x) * 3 + c];
          ASSERT_EQ(std::uint16_t(bytes[at] | (bytes[at + 1] << 8)), expectedHalf(v)) << std::hexfloat << v;
        }
  });
}

TEST(WriteEXRBytes, CallerPixelsAreUnchangedAndWritesRepeat) {
  std::vector<float> px = {0.5f, 0.25f, 0.125f, 0.75f, 2.0f, 3.0f, 4.0f, 0.9f};
  const auto copy = px;
  auto first = WriteEXR::Write(2, 1, 4, px);
  auto second = WriteEXR::Write(2, 1, 4, px);
  EXPECT_EQ(px, copy);  // alpha included
  EXPECT_EQ(first, second);
  Planes p = readWithOpenEXR(first);
  // With four floats a pixel, the second pixel's red is px[4], which is 2, and the first pixel's
  // blue is px[2].
  EXPECT_EQ(p.r[1], expectedHalf(2.0f));
  EXPECT_EQ(p.b[0], expectedHalf(0.125f));
  std::vector<engine::Color> colors = {engine::Color(0.5f, 0.25f, 0.125f, 0.75f), engine::Color(2, 3, 4, 0.9f)};
  EXPECT_EQ(WriteEXR::Write(2, 1, colors), first);
  EXPECT_FLOAT_EQ(colors[0].r, 0.5f);
}

TEST(WriteEXRBytes, InvalidImagesAreRefused) {
  std::vector<float> px(12, 0.5f);
  EXPECT_THROW(WriteEXR::Write(2, 2, 2, px), WriteEXR::InvalidImage);  // too few channels
  EXPECT_THROW(WriteEXR::Write(2, 3, 3, px), WriteEXR::InvalidImage);  // array too short
  EXPECT_THROW(WriteEXR::Write(0, 2, 3, px), WriteEXR::InvalidImage);  // no pixels
  EXPECT_THROW(WriteEXR::Write(2, 0, 3, px), WriteEXR::InvalidImage);
  try {
    // 6 * 357913942 = 2147483652, just over 2147483647. The array is also far too short, so the
    // message check requires the row size to be tested before the array length.
    WriteEXR::Write(357913942u, 1, 3, px);  // 6·W beyond the signed 32-bit data size
    FAIL();
  } catch (const WriteEXR::InvalidImage& e) {
    EXPECT_NE(std::string(e.what()).find("line data size"), std::string::npos) << e.what();
  }
  // Width·height·channels overflowing 64 bits is refused, not wrapped.
  EXPECT_THROW(WriteEXR::Write(300000000u, 0x80000000u, 0xFFFFFFFFu, px), WriteEXR::InvalidImage);
  std::vector<engine::Color> colors(3);
  EXPECT_THROW(WriteEXR::Write(2, 2, colors), WriteEXR::InvalidImage);
  // Into a kept buffer: a refused image leaves the earlier file's bytes in place; a larger and then
  // a smaller image each give exactly their own file.
  std::vector<std::uint8_t> kept;
  WriteEXR::Write(2, 2, 3, px, kept);
  const auto before = kept;
  // Validation has to finish before the kept buffer is touched.
  EXPECT_THROW(WriteEXR::Write(2, 3, 3, px, kept), WriteEXR::InvalidImage);
  EXPECT_EQ(kept, before);
  std::vector<float> bigger(5 * 4 * 3, 0.25f);
  WriteEXR::Write(5, 4, 3, bigger, kept);
  EXPECT_EQ(kept, WriteEXR::Write(5, 4, 3, bigger));
  WriteEXR::Write(1, 1, 3, px, kept);
  EXPECT_EQ(kept, WriteEXR::Write(1, 1, 3, px));
}

TEST(WriteEXRBytes, LineOffsetsBeyondFourGiBAreFull64BitValues) {
  const std::uint32_t w = 357913941u;  // largest width whose data size fits
  // One row takes 8 + 2147483646 bytes, so two rows alone already exceed 32 bits; the offset comes
  // to 4294967645.
  EXPECT_EQ(WriteEXR::LineOffset(w, 3, 2), 313ull + 24 + 2ull * (8ull + 6ull * w));
  EXPECT_GT(WriteEXR::LineOffset(w, 3, 2), 0xFFFFFFFFull);
  EXPECT_EQ(WriteEXR::FileSize(w, 0x80000000u), 313ull + 8ull * 0x80000000u + 0x80000000ull * (8ull + 6ull * w));
}

TEST_F(WriteEXRFile, RefusedOrFailedWritesLeaveFilesAlone) {
  const std::string path = dir.file("keep.exr");
  std::vector<float> px = {1, 1, 1};
  ASSERT_TRUE(WriteEXR::Write(path, 1, 1, 3, px));
  EXPECT_EQ(readWithOpenEXR(path).g[0], 0x3C00);
  auto before = engine::readFile(path);
  std::vector<float> shortArray = {1, 1};
  // Bad arguments throw, whereas the file system failures further down return false and write to
  // the log.
  EXPECT_THROW(WriteEXR::Write(path, 1, 1, 3, shortArray), WriteEXR::InvalidImage);
  EXPECT_EQ(engine::readFile(path), before);
  EXPECT_THROW(WriteEXR::Write(dir.file("never.exr"), 1, 1, 3, shortArray), WriteEXR::InvalidImage);
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.exr")));

  engine::Log::clear();
  EXPECT_FALSE(WriteEXR::Write(dir.file("missing/sub/x.exr"), 1, 1, 3, px));
  EXPECT_TRUE(engine::Log::contains("WriteEXR:"));
  std::filesystem::create_directory(dir.file("adir"));
  // A directory already occupies the target name, so the write must fail and leave it standing.
  EXPECT_FALSE(WriteEXR::Write(dir.file("adir"), 1, 1, 3, px));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("adir")));
  int entries = 0;
  // The cast to void keeps the unused loop variable from raising a warning.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 2);  // keep.exr and adir: no temporary files left behind
}

TEST(HalfHelper, HalfToSingleMatchesImathForEveryHalf) {
  for (std::uint32_t h = 0; h < 65536; ++h) {
    half ref;
    ref.setBits(static_cast<unsigned short>(h));
    float mine = Half::HalfToSingle(static_cast<std::uint16_t>(h));
    // Compares bits because a NaN never equals itself as a float.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(mine), std::bit_cast<std::uint32_t>(static_cast<float>(ref))) << h;
  }
  EXPECT_EQ(Half::HalfToSingle(0x3C00), 1.0f);
  EXPECT_EQ(Half::HalfToSingle(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(Half::HalfToSingle(0x7C00), std::numeric_limits<float>::infinity());
}

TEST(HalfHelper, SingleToHalfTruncatesWhereImathRounds) {
  // 65504 is the largest finite half and 2^-24 the smallest subnormal; half of that is cut to
  // zero.
  EXPECT_EQ(Half::SingleToHalf(65504.0f), 0x7BFF);
  EXPECT_EQ(Half::SingleToHalf(std::ldexp(1.0f, -24)), 0x0001);
  EXPECT_EQ(Half::SingleToHalf(std::ldexp(1.0f, -25)), 0x0000);
  EXPECT_EQ(Half::SingleToHalf(65536.0f), 0x7C00);
  EXPECT_EQ(Half::SingleToHalf(-2.0f), 0xC000);
  // Exactly representable values agree with Imath bit for bit.
  for (std::uint32_t h = 0; h < 65536; ++h) {
    if ((h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0) continue;  // NaNs
    float f = Half::HalfToSingle(static_cast<std::uint16_t>(h));
    ASSERT_EQ(Half::SingleToHalf(f), h) << h;
    ASSERT_EQ(half(f).bits(), h) << h;
  }
  // Every other finite float: Imath's rounded half or the one just below it in magnitude.
  for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 4093) {
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (!std::isfinite(f)) continue;
    std::uint16_t mine = Half::SingleToHalf(f);
    std::uint16_t ref = half(f).bits();
    ASSERT_EQ(mine & 0x8000, ref & 0x8000) << f;
    // Adding 1 to a half's bits gives the next larger magnitude, even from 0x7BFF to infinity, so
    // one comparison covers both signs and the overflow edge.
    ASSERT_TRUE(mine == ref || mine + 1 == ref) << f << " mine " << mine << " imath " << ref;
    // Beyond the half range both give infinity; everywhere else the truncated half is not larger.
    if ((ref & 0x7FFF) != 0x7C00) {
      ASSERT_LE(std::fabs(Half::HalfToSingle(mine)), std::fabs(f)) << f;
    }
  }
  // The mask covers the exponent and the top mantissa bit: a quiet NaN must stay quiet.
  EXPECT_EQ(Half::SingleToHalf(std::numeric_limits<float>::quiet_NaN()) & 0x7E00, 0x7E00);
}

// The bulk conversion against the scalar tables over every 32-bit pattern (under the sanitizers,
// which slow it down many times, over every 64th run of 4096 patterns: runs start at multiples of
// 2^18, so every exponent boundary, infinity and the NaN ranges are among them). Both bulk forms
// are compared; the spans start unaligned and end in a partial vector.
// Outputs of millions of halves are written another way (around the caches): the same results,
// from an unaligned start to a partial end.
TEST(HalfHelper, LargeBulkConversionsEqualTheTables) {
  std::mt19937 rng(7);
  std::vector<float> in((std::size_t(5) << 20) + 21);
  for (float& v : in) v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
  for (std::size_t i = 0; i < 64; ++i) in[i * 4099] = i % 2 ? 65520.0f : -std::numeric_limits<float>::infinity();
  std::vector<std::uint16_t> out(in.size() + 1), want(in.size());
  const std::span<const float> src(in.data() + 3, in.size() - 3);
  Half::SingleToHalf(src, std::span(out).subspan(1));
  Half::SingleToHalfTables(src, want);
  for (std::size_t i = 0; i < src.size(); ++i)
    ASSERT_EQ(out[i + 1], want[i]) << std::hex << "bits 0x" << std::bit_cast<std::uint32_t>(src[i]);
}

// The bulk conversion against the scalar tables over every 32-bit pattern (under the sanitizers,
// which slow it down many times, over every 64th run of 4096 patterns: runs start at multiples of
// 2^18, so every exponent boundary, infinity and the NaN ranges are among them). Both bulk forms
// are compared; the spans start unaligned and end in a partial vector.
TEST(HalfHelper, BulkConversionEqualsTheTablesForEveryFloat) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::uint64_t kEvery = 64;
#else
  constexpr std::uint64_t kEvery = 1;
#endif
  constexpr std::uint64_t kRun = 4096, kRuns = (1ull << 32) / kRun;
  const bool f16c = Half::HasF16C();
  // hardware_concurrency may return 0, so the count is held between 2 and 8.
  const unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  // One slot per thread, so no lock is needed. All ones means no mismatch, as real patterns stay
  // below 2^32.
  std::vector<std::uint64_t> firstBad(threads, ~0ull);
  std::vector<std::uint32_t> badTables(threads), badBulk(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // The spare first element lets the spans start one element in, off the allocation's
      // alignment.
      std::vector<float> in(kRun + 1);
      std::vector<std::uint16_t> viaF16C(kRun + 1), viaTables(kRun + 1);
      // Threads take turns: with 8 threads and kEvery 1, thread 3 handles runs 3, 11, 19 and so
      // on.
      for (std::uint64_t run = t * kEvery; run < kRuns; run += threads * kEvery) {
        for (std::uint64_t i = 0; i < kRun; ++i)
          in[i + 1] = std::bit_cast<float>(static_cast<std::uint32_t>(run * kRun + i));
        // Lengths vary between 4090 and 4096, so the remainder after the last full vector changes
        // from run to run.
        const std::span<const float> src(in.data() + 1, kRun - (run % 7));
        Half::SingleToHalfTables(src, std::span(viaTables).subspan(1));
        Half::SingleToHalf(src, std::span(viaF16C).subspan(1));
        for (std::size_t i = 0; i < src.size(); ++i) {
          const std::uint16_t want = Half::SingleToHalf(src[i]);
          if (viaTables[i + 1] != want || viaF16C[i + 1] != want) {
            if (run * kRun + i < firstBad[t]) {
              firstBad[t] = run * kRun + i;
              badTables[t] = viaTables[i + 1];
              badBulk[t] = viaF16C[i + 1];
            }
            // Leaves only this run. Later runs hold larger patterns, so the first mismatch stays
            // the recorded one.
            break;
          }
        }
      }
    });
  for (auto& th : pool) th.join();
  for (unsigned t = 0; t < threads; ++t) {
    if (firstBad[t] == ~0ull) continue;
    const auto bits = static_cast<std::uint32_t>(firstBad[t]);
    ADD_FAILURE() << std::hex << "bits 0x" << bits << ": scalar 0x" << Half::SingleToHalf(std::bit_cast<float>(bits))
                  << ", bulk tables 0x" << badTables[t] << ", bulk 0x" << badBulk[t]
                  << (f16c ? " (F16C)" : " (tables)");
  }
  // Special values through the vector path (a full vector of them) and the tail.
  const float inf = std::numeric_limits<float>::infinity();
  // Seventeen values, one more than a multiple of eight, so the last one goes through the tail.
  std::vector<float> special = {65504.0f,
                                65519.0f,
                                65520.0f,
                                65535.99f,
                                65536.0f,
                                -65536.0f,
                                1e30f,
                                -inf,
                                inf,
                                std::bit_cast<float>(0x7F800001u),
                                std::bit_cast<float>(0xFFC02000u),
                                std::bit_cast<float>(0x7FFFFFFFu),
                                std::ldexp(1.0f, -24),
                                -std::ldexp(1.0f, -25),
                                std::bit_cast<float>(0x00000001u),
                                -0.0f,
                                1.0f};
  std::vector<std::uint16_t> got(special.size());
  Half::SingleToHalf(special, got);
  for (std::size_t i = 0; i < special.size(); ++i) EXPECT_EQ(got[i], Half::SingleToHalf(special[i])) << i;
  EXPECT_EQ(got[4], 0x7C00);
  EXPECT_EQ(got[9], 0x7C00);  // a NaN whose payload lies below the half's ten bits: infinity, as in the tables
  // The output must be at least as long as the input; one element less has to be refused.
  std::vector<std::uint16_t> tooShort(special.size() - 1);
  EXPECT_THROW(Half::SingleToHalf(special, tooShort), WriteEXR::InvalidImage);
}

}  // namespace
