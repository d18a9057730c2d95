#pragma once
// Outlines of the opaque region of a coverage grid: the union of the opaque cells (Clipper), each
// ring simplified (Ramer-Douglas-Peucker) and the result cleaned up again by a second union, so
// rings never cross. Holes are kept. Coordinates are in cells, (0, 0) the grid's first corner.

#include <cstdint>
#include <vector>

#include "platform/math.h"

namespace LxGen {

class AlphaOutline {
 public:
  struct Polygon {
    std::vector<engine::Vec2> outer;               // counter-clockwise
    std::vector<std::vector<engine::Vec2>> holes;  // clockwise
  };

  // opaque: w·h flags, row-major. tolerance: the largest distance (in cells) a simplified ring
  // may stray from the traced one. Pieces smaller than minArea cells are dropped.
  static std::vector<Polygon> Trace(const std::vector<std::uint8_t>& opaque, int w, int h, float tolerance,
                                    float minArea = 1.0f);
};

}  // namespace LxGen
