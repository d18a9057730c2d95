#pragma once
// SHA-256 digests and a comparison that does not leak where two texts differ.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes of `data`.
Sha256Digest sha256(std::string_view data);
// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);
// Lower-case hexadecimal form of `bytes`.
std::string toHex(const std::uint8_t* bytes, std::size_t count);
// True when a and b are equal; the time taken depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace engine
