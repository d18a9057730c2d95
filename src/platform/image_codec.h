#pragma once
// PNG and JPEG decoding and PNG encoding (libpng, libjpeg-turbo). Images here are 8-bit RGBA,
// row 0 at the top as the files store them; textures flip rows when they take an image.
// Decoding treats its input as untrusted: malformed, truncated or oversized data gives an error
// message, never a crash, and the declared size is checked against limits before any pixel
// buffer is allocated.

#include <cstddef>
#include <cstdint>
#include <functional>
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

// What a decoder accepts. The defaults suit a phone: a texture holds 16 bytes a pixel on the CPU
// (decoded in place, without a second buffer), so 16 Mpixel is about 256 MB at the peak.
struct ImageLimits {
  int maxWidth = 8192;
  int maxHeight = 8192;
  std::uint64_t maxPixels = std::uint64_t(4096) * 4096;
  // Progressive JPEG scans; encoders write about ten, one per coefficient and component is 190.
  int maxScans = 256;
};

// The process-wide limits used where no limits are passed (texture loading among them). Set them
// at start-up, before images are decoded on other threads.
const ImageLimits& defaultImageLimits();
void setDefaultImageLimits(const ImageLimits& limits);

// Format by the file's signature bytes.
ImageFormat detectImageFormat(std::span<const std::uint8_t> bytes);

// Decodes PNG or JPEG content. On failure returns nothing and sets `error` when given. Before the
// image is allocated, its declared size is checked against the limits and the file must hold at
// least the compressed data that size needs. Corrupt-data warnings of the JPEG decoder are errors.
std::optional<Image> decodeImage(std::span<const std::uint8_t> bytes, std::string* error = nullptr,
                                 const ImageLimits& limits = defaultImageLimits());
std::optional<Image> decodePng(std::span<const std::uint8_t> bytes, std::string* error = nullptr,
                               const ImageLimits& limits = defaultImageLimits());
std::optional<Image> decodeJpeg(std::span<const std::uint8_t> bytes, std::string* error = nullptr,
                                const ImageLimits& limits = defaultImageLimits());

// Where decodeImageInto writes the pixels: the file's top row at `firstRow`, each next row
// `rowStride` bytes further (negative to store the image bottom up). Every row must have room
// for width * 4 bytes. A null `firstRow` refuses the image.
struct ImageTarget {
  std::uint8_t* firstRow = nullptr;
  std::ptrdiff_t rowStride = 0;
};

// Decodes like decodeImage, but into memory the caller provides: `target` is asked once, with the
// image's size, after every check that can be made before pixels are written. On failure returns
// false and sets `error`; the target may then hold partly decoded pixels.
bool decodeImageInto(std::span<const std::uint8_t> bytes, const std::function<ImageTarget(int, int)>& target,
                     std::string* error = nullptr, const ImageLimits& limits = defaultImageLimits());

// Encodes an 8-bit RGBA PNG. Returns nothing (and sets `error`) for an image whose size does not
// match its pixel buffer or that libpng refuses.
std::optional<std::vector<std::uint8_t>> encodePng(const Image& image, std::string* error = nullptr);

}  // namespace engine
