/*
 * Converts points to normalized spherical coordinates and back, and holds the triangle test and
 * the matrix compare, all without state.
 */
#include "toolkit/lx_math.h"

#include <cmath>

namespace LxHelpers {

using engine::Vec2;
using engine::Vec3;

// v must not be the zero vector, since w divides by its length.
Vec3 LxMath::ToNormalizedSpherical(Vec3 v) {
  float r = v.magnitude();
  float u = std::atan2(v.z, v.x) * 0.15915494f + 0.5f;
  float w = std::acos(v.y / r) * 0.31830987f;
  return {r, u, w};
}

// Inverse of the above: w = 0 gives phi = -pi/2, hence y = +r.
Vec3 LxMath::FromNormalizedSpherical(Vec3 v) {
  const float pi = 3.1415927f;
  float phi = (v.z - 0.5f) * pi;
  float theta = (v.y - 0.5f) * pi * 2.0f;
  return {v.x * std::cos(phi) * std::cos(theta), -v.x * std::sin(phi), v.x * std::cos(phi) * std::sin(theta)};
}

bool LxMath::IsPointInTriangle(Vec2 p, Vec2 p0, Vec2 p1, Vec2 p2) {
  float s = p0.y * p2.x - p0.x * p2.y + (p2.y - p0.y) * p.x + (p0.x - p2.x) * p.y;
  float t = p0.x * p1.y - p0.y * p1.x + (p0.y - p1.y) * p.x + (p1.x - p0.x) * p.y;
  if ((s < 0) != (t < 0)) return false;
  float a = -p1.y * p2.x + p0.y * (p2.x - p1.x) + p0.x * (p1.y - p2.y) + p1.x * p2.y;
  // a is twice the signed area; negating all three lets both windings share one test. For (0,0),
  // (1,0), (0,1) and p = (0.5,0.5), s + t = 1 = a, so p is inside.
  if (a < 0) {
    s = -s;
    t = -t;
    a = -a;
  }
  return s > 0 && t > 0 && s + t <= a;
}

// The negated comparison makes a NaN element fail too.
bool LxMath::Approximately(const engine::Mat4& a, const engine::Mat4& b, float threshold) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!(std::fabs(a.m[c][r] - b.m[c][r]) <= threshold)) return false;
  return true;
}

}  // namespace LxHelpers
