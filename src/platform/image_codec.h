#pragma once
// PNG and JPEG decoding and PNG encoding (libpng, libjpeg-turbo). Images here are 8-bit RGBA,
// row 0 at the top as the files store them; textures flip rows when they take an image.
// Decoding treats its input as untrusted: malformed, truncated or oversized data gives an error
// message, never a crash, and the declared size is checked against limits before any pixel
// buffer is allocated.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

enum class ImageFormat { Unknown, Png, Jpeg };

struct ImageLimits {
  int maxWidth = 16384;
  int maxHeight = 16384;
  std::uint64_t maxPixels = std::uint64_t(8192) * 8192;
};

// Format by the file's signature bytes.
ImageFormat detectImageFormat(std::span<const std::uint8_t> bytes);

// Decodes PNG or JPEG content. On failure returns nothing and sets `error` when given.
std::optional<Image> decodeImage(std::span<const std::uint8_t> bytes, std::string* error = nullptr,
                                 const ImageLimits& limits = {});
std::optional<Image> decodePng(std::span<const std::uint8_t> bytes, std::string* error = nullptr,
                               const ImageLimits& limits = {});
std::optional<Image> decodeJpeg(std::span<const std::uint8_t> bytes, std::string* error = nullptr,
                                const ImageLimits& limits = {});

// Encodes an 8-bit RGBA PNG. Returns nothing (and sets `error`) for an image whose size does not
// match its pixel buffer or that libpng refuses.
std::optional<std::vector<std::uint8_t>> encodePng(const Image& image, std::string* error = nullptr);

}  // namespace engine
