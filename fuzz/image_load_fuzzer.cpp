// libFuzzer target for the image-loading path: arbitrary bytes through the PNG/JPEG decoder,
// and every decoded image back through the PNG encoder and decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Limits well inside the fuzzer's memory budget; the checks are the same as the defaults'.
  const engine::ImageLimits limits{4096, 4096, std::uint64_t(2048) * 2048};
  std::string error;
  auto image = engine::decodeImage(std::span<const std::uint8_t>(data, size), &error, limits);
  if (!image) {
    if (error.empty()) std::abort();  // every failure must say why
    return 0;
  }
  if (image->width <= 0 || image->height <= 0 ||
      image->rgba.size() != static_cast<std::size_t>(image->width) * image->height * 4)
    std::abort();
  auto png = engine::encodePng(*image, &error);
  if (!png) std::abort();
  auto again = engine::decodePng(*png, &error, limits);
  if (!again || again->rgba != image->rgba) std::abort();
  return 0;
}
