// libFuzzer target for the image-loading path: arbitrary bytes through the PNG/JPEG decoder; every
// decoded image is compared with an independent decoder (stb_image) where both accept the file,
// and sent back through the PNG encoder and decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "platform/image_codec.h"

extern "C" {
unsigned char* stbi_load_from_memory(const unsigned char* buffer, int len, int* x, int* y, int* comp, int req_comp);
void stbi_image_free(void* retval_from_stbi_load);
}

namespace {

struct PngFacts {
  bool colourSpace = false;  // gAMA, sRGB, iCCP or cHRM: the codec converts, stb_image does not
  bool overlong = false;     // a chunk runs past the end: stb_image would allocate its declared length
  int bitDepth = 0;
};

PngFacts pngFacts(const std::uint8_t* d, std::size_t n) {
  PngFacts f;
  if (n > 24) f.bitDepth = d[24];
  for (std::size_t at = 8; at + 8 <= n;) {
    const std::uint32_t len =
        (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) | d[at + 3];
    const char* type = reinterpret_cast<const char*>(d + at + 4);
    for (const char* cs : {"gAMA", "sRGB", "iCCP", "cHRM"})
      if (std::memcmp(type, cs, 4) == 0) f.colourSpace = true;
    if (len > n - at - 8) {
      f.overlong = std::memcmp(type, "IEND", 4) != 0;
      break;
    }
    at += std::size_t(len) + 12;
  }
  return f;
}

// Pixels of both decoders: PNG equal (within one step where 16-bit samples are rounded versus
// truncated), baseline JPEG close on average (the two use different inverse transforms).
void compareWithReference(const std::uint8_t* data, std::size_t size, const engine::Image& image) {
  if (size > std::size_t(1) << 30) return;
  const bool png = engine::detectImageFormat({data, size}) == engine::ImageFormat::Png;
  const PngFacts facts = png ? pngFacts(data, size) : PngFacts{};
  if (facts.overlong) return;
  int w = 0, h = 0, comp = 0;
  unsigned char* ref = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
  if (!ref) return;
  const bool comparable = w == image.width && h == image.height && (png ? !facts.colourSpace : comp != 4);
  if (w != image.width || h != image.height) std::abort();  // both read the same header
  if (comparable) {
    const std::size_t n = static_cast<std::size_t>(w) * h * 4;
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int d = std::abs(int(ref[i]) - int(image.rgba[i]));
      if (png && d > (facts.bitDepth == 16 ? 1 : 0)) std::abort();
      diff += static_cast<std::uint64_t>(d);
    }
    if (!png && diff > 4 * n) std::abort();
  }
  stbi_image_free(ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Limits well inside the fuzzer's memory budget; the checks are the same as the defaults'.
  engine::ImageLimits limits;
  limits.maxWidth = limits.maxHeight = 4096;
  limits.maxPixels = std::uint64_t(2048) * 2048;
  std::string error;
  auto image = engine::decodeImage(std::span<const std::uint8_t>(data, size), &error, limits);
  if (!image) {
    if (error.empty()) std::abort();  // every failure must say why
    return 0;
  }
  if (image->width <= 0 || image->height <= 0 ||
      image->rgba.size() != static_cast<std::size_t>(image->width) * image->height * 4)
    std::abort();
  compareWithReference(data, size, *image);
  auto png = engine::encodePng(*image, &error);
  if (!png) std::abort();
  auto again = engine::decodePng(*png, &error, limits);
  if (!again || again->rgba != image->rgba) std::abort();
  return 0;
}
