#pragma once
// Spherical mapping, a 2D point-in-triangle test and tolerance compares, single precision.

#include "platform/math.h"

namespace LxHelpers {

class LxMath {
 public:
  // (r, u, w): r = |v|, u in 0..1 around the vertical axis (0.5 on +x), w = 0 up (+y) to 1 down.
  static engine::Vec3 ToNormalizedSpherical(engine::Vec3 v);
  static engine::Vec3 FromNormalizedSpherical(engine::Vec3 v);
  // Signed-area test: points on the edges meeting at p0 are outside, on p1-p2 inside; either
  // winding; a degenerate triangle contains nothing.
  static bool IsPointInTriangle(engine::Vec2 p, engine::Vec2 p0, engine::Vec2 p1, engine::Vec2 p2);
  static bool Approximately(float a, float b, float threshold) { return std::fabs(a - b) <= threshold; }
  static bool Approximately(const engine::Mat4& a, const engine::Mat4& b, float threshold);
};

}  // namespace LxHelpers
