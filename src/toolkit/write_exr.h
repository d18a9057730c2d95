#pragma once
// OpenEXR writer: float RGB pixels to an uncompressed, single-part, scanline EXR file with three
// half channels (B, G, R), either as bytes or straight into a file. Every value is raised to the
// power 2.2 before it is converted to a half; the caller's pixels are left unchanged.
// File size for W × H: 313 + 8·H + H·(8 + 6·W) bytes.

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/math.h"

namespace LxHelpers {

class WriteEXR {
 public:
  // Caller misuse: an image the format cannot hold or an input array that is too short.
  class InvalidImage : public std::invalid_argument {
   public:
    using std::invalid_argument::invalid_argument;
  };

  // Table-driven float <-> half conversion (van der Zijp). The tables are built at compile time,
  // so conversions may run on any thread. SingleToHalf truncates the mantissa, never rounds.
  class HalfHelper {
   public:
    static std::uint16_t SingleToHalf(float single);
    static float HalfToSingle(std::uint16_t half);

    // Bulk conversion, equal to SingleToHalf for every input, NaNs and overflow included. Runs
    // the processor's F16C conversion where it has one (with the lanes where the instruction
    // differs from the tables fixed up), the tables otherwise. out must be at least as long as in.
    static void SingleToHalf(std::span<const float> in, std::span<std::uint16_t> out);
    // The two forms behind it; SingleToHalfF16C may only be called where HasF16C() is true.
    static bool HasF16C();
    static void SingleToHalfTables(std::span<const float> in, std::span<std::uint16_t> out);
    static void SingleToHalfF16C(std::span<const float> in, std::span<std::uint16_t> out);

    static const std::array<std::uint32_t, 2048> mantissaTable;
    static const std::array<std::uint32_t, 64> exponentTable;
    static const std::array<std::uint16_t, 64> offsetTable;
    static const std::array<std::uint16_t, 512> baseTable;
    static const std::array<std::int8_t, 512> shiftTable;
  };

  static constexpr std::uint64_t kHeaderSize = 313;

  // Size of the file for a width × height image (no check that the format can hold it).
  static std::uint64_t FileSize(std::uint32_t width, std::uint32_t height);
  // File offset of scanline block y, as stored in the line offset table (a full 64-bit value).
  static std::uint64_t LineOffset(std::uint32_t width, std::uint32_t height, std::uint32_t y);

  // Encodes `_channels` floats per pixel (R, G, B first, further values skipped), rows top first.
  // Throws InvalidImage when _channels < 3, width or height is 0, a line's data size 6·W or a
  // line number does not fit the format's signed 32-bit fields, the file would not fit in memory,
  // or _rgbaArray holds fewer than width·height·_channels values.
  static std::vector<std::uint8_t> Write(std::uint32_t _width, std::uint32_t _height, std::uint32_t _channels,
                                         std::span<const float> _rgbaArray);
  // The same into `out`, replacing its content: storage that out already has is reused, so writing
  // images of one size again and again allocates nothing once out has grown.
  static void Write(std::uint32_t _width, std::uint32_t _height, std::uint32_t _channels,
                    std::span<const float> _rgbaArray, std::vector<std::uint8_t>& out);
  // r, g, b of each colour; alpha is dropped.
  static std::vector<std::uint8_t> Write(std::uint32_t _width, std::uint32_t _height,
                                         std::span<const engine::Color> _colorArray);
  // Encodes as above and replaces the file atomically. Invalid images throw InvalidImage before
  // anything is written; a file that cannot be written is logged and false is returned, leaving
  // any earlier file untouched.
  static bool Write(const std::string& _filePath, std::uint32_t _width, std::uint32_t _height, std::uint32_t _channels,
                    std::span<const float> _rgbaArray);
  static bool Write(const std::string& _filePath, std::uint32_t _width, std::uint32_t _height,
                    std::span<const engine::Color> _colorArray);
};

}  // namespace LxHelpers
