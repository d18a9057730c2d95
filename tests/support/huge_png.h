#pragma once
// A PNG whose header declares 16384 x 16384 pixels (1 GiB of RGBA) and that holds nothing more: a
// decoder that trusts the header before checking its limits tries to allocate all of it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_codec.h"

namespace test_support {

inline std::vector<std::uint8_t> hugePng() {
  engine::Image img;
  img.width = img.height = 1;
  img.rgba = {1, 2, 3, 4};
  std::vector<std::uint8_t> png = *engine::encodePng(img);
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // The IHDR chunk's width and height, then its CRC over type and data (bytes 12..28).
  be32(16, 16384);
  be32(20, 16384);
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  be32(29, ~crc);
  return png;
}

}  // namespace test_support
