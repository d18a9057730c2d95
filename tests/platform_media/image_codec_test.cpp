/*
 * Checks the image decoder and PNG encoder against files made and read by libpng and libjpeg, so
 * the codec is not merely compared with itself. Test files go through a temporary folder and come
 * back as byte vectors, which many tests then cut, corrupt or patch. Decoding must give 8-bit RGBA
 * or an error text, and oversized or implausibly short files must fail for the stated reason.
 * Where a test looks for words in the error, it does so to tell the intended refusal from an
 * accidental one.
 */
#include "platform/image_codec.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/files.h"
#include "platform_media/image_files.h"
#include "support/process_state_guard.h"
#include "toolkit/temp_dir.h"

namespace {

using toolkit_test::TempDir;

// The CRC-32 that PNG chunks carry, computed bit by bit without a table. The register starts with
// all bits set and is inverted at the end, as the format requires.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The subtraction turns the low bit into a mask: 0 gives no bits and 1 gives all of them, so
    // the polynomial is applied exactly when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Writes the most significant byte first, the order PNG uses: 4096 becomes 00 00 10 00.
void put32be(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// The fixed seed gives the same pixels on each run. Alpha is random too, so a decoder that altered
// colours by alpha would be noticed.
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
  // Returns the bytes of a PNG written by libpng. Calls share one path and overwrite each other's
  // file, which is harmless because the result is a copy in memory.
  std::vector<std::uint8_t> pngFile(int w, int h, png_uint_32 format, const void* px) {
    const std::string path = dir.file("t.png");
    EXPECT_TRUE(media_test::writePng(path, w, h, format, px));
    return *engine::readFile(path);
  }
  // The JPEG counterpart; comps is the number of bytes per pixel in px, 3 for RGB and 1 for grey.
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
    // The source has one byte per pixel and the result four, hence the two strides.
    EXPECT_EQ(g->rgba[4 * i], grey[i]);
    EXPECT_EQ(g->rgba[4 * i + 2], grey[i]);
    EXPECT_EQ(g->rgba[4 * i + 3], 255);
  }
  // 16-bit files without colour-space chunks are scaled to 8 bits.
  std::vector<std::uint16_t> wide = {0, 0xFFFF, 0x8080, 0x1212, 0x3434, 0x5656};
  auto w = engine::decodeImage(pngFile(2, 1, PNG_FORMAT_LINEAR_RGB, wide.data()));
  ASSERT_TRUE(w);
  // The two ends of the 16-bit range must land on the ends of the 8-bit range.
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
  // One byte short of the 9 x 4 x 4 = 144 that the size calls for; the encoder must notice rather
  // than read past the end.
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
    // JPEG is lossy, so values may differ by up to 12. The index steps by 3 in the source and by 4
    // in the result, which has an alpha byte.
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(img->rgba[4 * i + k], rgb[3 * i + k], 12) << i;
    ASSERT_EQ(img->rgba[4 * i + 3], 255);
  }
  std::vector<std::uint8_t> grey(16 * 8, 90);
  auto g = engine::decodeImage(jpegFile(16, 8, 1, grey.data()));
  ASSERT_TRUE(g);
  // A flat grey picture has no detail to lose, so the tolerance is much tighter.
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
  // Begins like another image format, so it must be refused by its signature.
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
    // True while the cut falls before the end chunk. For a file of 100 bytes, prefixes up to 87
    // must fail, while 88 to 99 may decode but then must give the full picture.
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
    // Tolerates a single prefix, the one lacking just the last byte: of 100 bytes, 99 may decode
    // and 98 may not.
    if (n + 1 < jpg.size()) {
      ASSERT_FALSE(img) << "JPEG prefix of " << n << " bytes decoded";
    } else if (img) {
      EXPECT_EQ(img->rgba, full->rgba);
    }
  }
  // Corrupt bytes inside the data.
  auto bad = png;
  // Begins after the signature and header chunk, which end at byte 33, and spares the end chunk,
  // so the damage lies between them.
  for (std::size_t i = 40; i < bad.size() - 12; i += 3) bad[i] ^= 0x5A;
  EXPECT_FALSE(engine::decodeImage(bad, &error));
  auto badJ = jpg;
  // Overwrites the second half but keeps the final two bytes, so the end marker is still in place
  // and the file is not simply cut short.
  for (std::size_t i = badJ.size() / 2; i < badJ.size() - 2; ++i) badJ[i] = 0xFF;
  EXPECT_FALSE(engine::decodeImage(badJ, &error));
}

TEST_F(ImageCodec, HugeDeclaredSizesAreRefusedBeforeAllocating) {
  auto png = pngFile(8, 8, PNG_FORMAT_RGBA, randomRgba(8, 8, 4).data());
  // IHDR data starts at byte 16; its CRC covers the type and data (bytes 12..28).
  put32be(&png[16], 100000);
  // Width and height are patched in the header alone; the pixel data still belongs to an 8 x 8
  // image.
  put32be(&png[20], 100000);
  // Without a new checksum the file could be refused as corrupt before its size was looked at. The
  // 17 bytes are the 4 of the type and the 13 of the header data.
  put32be(&png[29], crc32(&png[12], 17));
  std::string error;
  EXPECT_FALSE(engine::decodeImage(png, &error));
  EXPECT_NE(error.find("exceeds the limit"), std::string::npos) << error;
  auto rgb = media_test::rampRgb(16, 16);
  auto jpg = jpegFile(16, 16, 3, rgb.data());
  bool patched = false;
  // Looks for the baseline frame header, FF C0. After the marker come two length bytes and one
  // precision byte, which puts the height at i + 5 and the width at i + 7, both high byte first:
  // EA 60 is 60000. The loop bound keeps i + 8 inside the file.
  for (std::size_t i = 2; i + 9 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      jpg[i + 5] = 0xEA, jpg[i + 6] = 0x60;  // height 60000
      jpg[i + 7] = 0xEA, jpg[i + 8] = 0x60;  // width 60000
      patched = true;
      break;
    }
  // If no frame header was found, the file is unchanged and the checks below would prove nothing.
  ASSERT_TRUE(patched);
  EXPECT_FALSE(engine::decodeImage(jpg, &error));
  EXPECT_NE(error.find("exceeds the limit"), std::string::npos) << error;
  // Tighter limits are honoured too.
  engine::ImageLimits tiny{4, 4, 16};
  auto small = pngFile(8, 8, PNG_FORMAT_RGBA, randomRgba(8, 8, 5).data());
  EXPECT_FALSE(engine::decodeImage(small, &error, tiny));
  // The same bytes decode under the default limits, so the refusal above came from the tighter
  // ones.
  EXPECT_TRUE(engine::decodeImage(small, &error));
}

// Every colour type and bit depth that PNG allows, interlaced and not, decoded to the 8-bit RGBA
// the samples stand for: low depths scaled up, 16-bit samples rounded to 8 bits, grey replicated,
// palette entries looked up, missing alpha opaque.
TEST_F(ImageCodec, PngsOfEveryColourTypeDepthAndInterlacingGiveThePixelsWritten) {
  struct Case {
    int colourType;
    int depth;
  };
  const Case cases[] = {
      {PNG_COLOR_TYPE_GRAY, 1},        {PNG_COLOR_TYPE_GRAY, 2},      {PNG_COLOR_TYPE_GRAY, 4},
      {PNG_COLOR_TYPE_GRAY, 8},        {PNG_COLOR_TYPE_GRAY, 16},     {PNG_COLOR_TYPE_RGB, 8},
      {PNG_COLOR_TYPE_RGB, 16},        {PNG_COLOR_TYPE_PALETTE, 1},   {PNG_COLOR_TYPE_PALETTE, 2},
      {PNG_COLOR_TYPE_PALETTE, 4},     {PNG_COLOR_TYPE_PALETTE, 8},   {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_RGB_ALPHA, 8}, {PNG_COLOR_TYPE_RGB_ALPHA, 16},
  };
  // Neither side is a multiple of 8, so at low depths a row ends inside a byte: 13 pixels of 1 bit
  // take 13 bits, stored in 2 bytes. Interlacing passes come out uneven as well.
  const int w = 13, h = 11;
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    // Samples stored per pixel. A palette image counts as 1 because it stores an index, not a
    // colour.
    const int channels = c.colourType == PNG_COLOR_TYPE_RGB          ? 3
                         : c.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
    // The largest sample value at this depth: 15 for 4 bits, 65535 for 16.
    const int top = (1 << c.depth) - 1;
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(w) * h * channels);
    // The remainder keeps samples in range. For palette images this also makes each index valid,
    // since the palette has top + 1 entries.
    for (auto& v : samples) v = static_cast<std::uint16_t>(rng() % (top + 1));
    std::vector<std::uint8_t> palette;
    // The colour type is part of the loop condition, so the palette stays empty for the other
    // types.
    for (int i = 0; i <= top && c.colourType == PNG_COLOR_TYPE_PALETTE; ++i)
      for (int k = 0; k < 3; ++k) palette.push_back(static_cast<std::uint8_t>(rng()));
    // Scales 0..top to 0..255 with rounding; adding top / 2 before the division rounds to nearest.
    // At depth 2, sample 1 gives (255 + 1) / 3 = 85; at depth 16, 0x8080 gives 128. The product
    // needs 32 bits: 65535 * 255 does not fit in 16.
    auto to8 = [&](std::uint16_t v) {
      return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) * 255 + top / 2) / top);
    };
    // The expected picture is worked out from the samples without the decoder, and serves both the
    // plain and the interlaced file.
    std::vector<std::uint8_t> want(static_cast<std::size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
      const std::uint16_t* s = &samples[static_cast<std::size_t>(i) * channels];
      std::uint8_t* p = &want[static_cast<std::size_t>(i) * 4];
      if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
        // Palette colours are 8 bits whatever the index depth, so they are copied without scaling.
        p[0] = palette[3 * s[0]], p[1] = palette[3 * s[0] + 1], p[2] = palette[3 * s[0] + 2], p[3] = 255;
      } else if (channels <= 2) {
        // For one or two channels the first is grey and goes to all three colours; the second, if
        // present, is alpha.
        p[0] = p[1] = p[2] = to8(s[0]);
        p[3] = channels == 2 ? to8(s[1]) : 255;
      } else {
        p[0] = to8(s[0]), p[1] = to8(s[1]), p[2] = to8(s[2]);
        p[3] = channels == 4 ? to8(s[3]) : 255;
      }
    }
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE("colour type " + std::to_string(c.colourType) + ", depth " + std::to_string(c.depth) +
                   (interlaced ? ", interlaced" : ""));
      const std::string path = dir.file("c.png");
      ASSERT_TRUE(media_test::writePngRaw(path, w, h, c.depth, c.colourType, interlaced, samples, palette));
      std::string error;
      auto img = engine::decodeImage(*engine::readFile(path), &error);
      ASSERT_TRUE(img) << error;
      ASSERT_EQ(img->width, w);
      ASSERT_EQ(img->height, h);
      int wrong = 0;
      // Counts wrong bytes instead of checking each one, so a broken case gives one failure rather
      // than up to 13 * 11 * 4 = 572.
      for (std::size_t i = 0; i < want.size(); ++i) wrong += img->rgba[i] != want[i];
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST_F(ImageCodec, Interlaced16BitPngsCutShortOrCorruptAreRefused) {
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(13) * 11 * 4);
  std::mt19937 rng(8);
  for (auto& v : samples) v = static_cast<std::uint16_t>(rng());
  const std::string path = dir.file("i.png");
  ASSERT_TRUE(media_test::writePngRaw(path, 13, 11, 16, PNG_COLOR_TYPE_RGB_ALPHA, true, samples));
  auto png = *engine::readFile(path);
  std::string error;
  // Starts right after the header chunk and stops before the end chunk, so each cut loses image
  // data. Steps of 97 sample the lengths instead of trying them all.
  for (std::size_t n = 33; n + 12 < png.size(); n += 97) {
    std::vector<std::uint8_t> prefix(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(n));
    // Otherwise a message left by the previous round could satisfy the check on the text.
    error.clear();
    EXPECT_FALSE(engine::decodeImage(prefix, &error)) << n;
    EXPECT_NE(error.find("PNG"), std::string::npos) << error;
  }
  auto bad = png;
  for (std::size_t i = 45; i < bad.size() - 12; i += 5) bad[i] ^= 0x33;
  EXPECT_FALSE(engine::decodeImage(bad, &error));
}

// A PNG declaring a large image without the data for it is refused before the image is allocated.
TEST_F(ImageCodec, PngsWithoutTheDataTheirSizeNeedsAreRefusedUpFront) {
  // Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while
  // the checksum covers type and data.
  auto chunk = [](std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    std::uint8_t len[4];
    put32be(len, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), len, len + 4);
    // An index rather than a pointer, because the inserts below may move the vector's storage.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    std::uint8_t crc[4];
    put32be(crc, crc32(&out[start], out.size() - start));
    out.insert(out.end(), crc, crc + 4);
  };
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The 13 bytes start at zero; the last three, for compression, filter and interlacing, stay that
  // way.
  std::vector<std::uint8_t> ihdr(13, 0);
  put32be(&ihdr[0], 4096);
  put32be(&ihdr[4], 4096);
  ihdr[8] = 8;  // depth
  ihdr[9] = 6;  // RGBA
  chunk(png, "IHDR", ihdr);
  // Eight bytes of image data for a picture whose pixels take 4096 x 4096 x 4 bytes, or 64 MiB.
  // The checksum is right, so the shortage itself has to be the reason for refusal.
  chunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk(png, "IEND", {});
  std::string error;
  EXPECT_FALSE(engine::decodeImage(png, &error));
  EXPECT_NE(error.find("bytes of image data for a 4096x4096 image"), std::string::npos) << error;
  // A well-compressed large image passes the check: a flat 2048 x 2048 picture.
  std::vector<std::uint8_t> flat(std::size_t(2048) * 2048 * 4, 200);
  // The 16 MiB of equal bytes compress very well, so a check on the amount of data must allow for
  // high ratios or it would refuse honest files.
  auto big = pngFile(2048, 2048, PNG_FORMAT_RGBA, flat.data());
  auto img = engine::decodeImage(big, &error);
  ASSERT_TRUE(img) << error;
  EXPECT_EQ(img->rgba, flat);
}

TEST_F(ImageCodec, JpegsWithoutTheDataTheirSizeNeedsAreRefusedUpFront) {
  auto rgb = media_test::rampRgb(16, 16);
  auto jpg = jpegFile(16, 16, 3, rgb.data());
  bool patched = false;
  // The same frame header patch as in the test for huge sizes, here with 10 00 for 4096. That size
  // is small enough to pass the pixel limit, leaving the 16 x 16 picture's scan data as what falls
  // short.
  for (std::size_t i = 2; i + 9 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      jpg[i + 5] = 0x10, jpg[i + 6] = 0x00;  // height 4096
      jpg[i + 7] = 0x10, jpg[i + 8] = 0x00;  // width 4096
      patched = true;
      break;
    }
  ASSERT_TRUE(patched);
  std::string error;
  EXPECT_FALSE(engine::decodeImage(jpg, &error));
  EXPECT_NE(error.find("bytes of image data for a 4096x4096 image"), std::string::npos) << error;
}

TEST_F(ImageCodec, ProgressiveJpegsAreBoundedInScans) {
  const int w = 48, h = 32;
  auto rgb = media_test::rampRgb(w, h);
  // One scan per coefficient and component: 1 + 63 x 3 = 190 valid scans.
  std::vector<jpeg_scan_info> script;
  // The first scan carries the DC coefficient, number 0, of all three components together.
  script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  // The AC coefficients 1 to 63 follow one by one. Progressive JPEG allows a single component in
  // each such scan, hence 3 x 63 more.
  for (int ci = 0; ci < 3; ++ci)
    for (int k = 1; k < 64; ++k) script.push_back({1, {ci, 0, 0, 0}, k, k, 0, 0});
  const std::string path = dir.file("p.jpg");
  ASSERT_TRUE(
      media_test::writeJpeg(path, w, h, 3, rgb.data(), 90, false, script.data(), static_cast<int>(script.size())));
  auto many = *engine::readFile(path);
  std::string error;
  auto img = engine::decodeImage(many, &error);
  // The file is valid and decodes under the default limits; many scans alone are no error.
  ASSERT_TRUE(img) << error;
  engine::ImageLimits fewScans;
  // Well below the 190 scans of the file, so decoding has to stop part of the way.
  fewScans.maxScans = 50;
  EXPECT_FALSE(engine::decodeImage(many, &error, fewScans));
  EXPECT_NE(error.find("more than 50 scans"), std::string::npos) << error;

  // The last scan of a progressive file repeated many times is refused at its first repetition.
  ASSERT_TRUE(media_test::writeJpeg(path, w, h, 3, rgb.data(), 90, true));
  auto prog = *engine::readFile(path);
  std::size_t lastScan = 0;
  // Runs to the end without a break, so the last start-of-scan marker, FF DA, wins. Inside
  // compressed data an FF is followed by 00 or a restart marker, so the pair cannot turn up there
  // by chance.
  for (std::size_t i = 2; i + 1 < prog.size(); ++i)
    if (prog[i] == 0xFF && prog[i + 1] == 0xDA) lastScan = i;
  ASSERT_GT(lastScan, 0u);
  // The end marker has to be the last two bytes, because the slices below cut it off by position.
  ASSERT_EQ(prog[prog.size() - 2], 0xFF);
  ASSERT_EQ(prog[prog.size() - 1], 0xD9);
  // The last scan from its marker up to, but not including, the end marker.
  std::vector<std::uint8_t> scan(prog.begin() + static_cast<std::ptrdiff_t>(lastScan), prog.end() - 2);
  std::vector<std::uint8_t> repeated(prog.begin(), prog.end() - 2);
  for (int i = 0; i < 2000; ++i) repeated.insert(repeated.end(), scan.begin(), scan.end());
  // The end marker goes back on, so the file is complete apart from the repetitions.
  repeated.push_back(0xFF);
  repeated.push_back(0xD9);
  engine::ImageLimits manyScans;
  // Raised to 1048576, far above the roughly 2000 scans here, so the scan limit cannot be what
  // refuses the file.
  manyScans.maxScans = 1 << 20;
  EXPECT_FALSE(engine::decodeImage(repeated, &error, manyScans));
  EXPECT_NE(error.find("corrupt JPEG data"), std::string::npos) << error;
}

TEST_F(ImageCodec, DefaultLimitsAreASetting) {
  // A copy, not a reference, so it still holds the old values after the defaults are changed.
  const engine::ImageLimits keep = engine::defaultImageLimits();
  EXPECT_LE(keep.maxPixels, std::uint64_t(4096) * 4096);
  auto png = pngFile(8, 8, PNG_FORMAT_RGBA, randomRgba(8, 8, 9).data());
  std::string error;
  EXPECT_TRUE(engine::decodeImage(png, &error));
  // Applies to decodeImage calls that pass no limits of their own, such as the next one.
  engine::setDefaultImageLimits({4, 4, 16, 10});
  EXPECT_FALSE(engine::decodeImage(png, &error));
  EXPECT_NE(error.find("exceeds the limit"), std::string::npos) << error;
  // Puts the defaults back; the same file then decodes again, which shows that the setting works
  // in both directions.
  engine::setDefaultImageLimits(keep);
  EXPECT_TRUE(engine::decodeImage(png, &error));
}

}  // namespace
