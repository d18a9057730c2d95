#pragma once
// Image files read with their cost known first: the header is read alone, the format is told by
// its signature and the declared size checked against the limits, and the file's size against
// what an image of that size can take, before the file is read whole. A file that is not an image,
// declares too large an image, or holds far more bytes than its image needs (a sparse or padded
// file) is refused without reading it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/image_codec.h"

namespace engine {

struct ImageHeader {
  ImageFormat format = ImageFormat::Unknown;
  int width = 0;
  int height = 0;
};

// The format and declared size from the first bytes of a file (PNG: its IHDR; JPEG: the first
// frame header among the markers in `head`). Nothing for a file that is neither, or whose size
// is not declared within `head`.
std::optional<ImageHeader> readImageHeader(std::span<const std::uint8_t> head);

// The most bytes a PNG or JPEG file of a `width` x `height` image needs: every pixel stored
// uncompressed at 16 bits a channel, plus 1 MiB for metadata.
std::uint64_t maxImageFileBytes(int width, int height);

// The header of an image file, checked as above but without reading the file whole: nothing,
// with the reason in `error`, for a file that would be refused.
std::optional<ImageHeader> checkImageFile(const std::string& path, std::string* error = nullptr,
                                          const ImageLimits& limits = defaultImageLimits());

// The bytes of an image file, checked as above. The reason for a refusal names what was found,
// never the file's bytes.
std::optional<std::vector<std::uint8_t>> readImageFile(const std::string& path, std::string* error = nullptr,
                                                       const ImageLimits& limits = defaultImageLimits());

}  // namespace engine
