/*
 * Holds the out-of-line part of the helper class: easing curves, the soft-selection weight, line
 * and sphere geometry, byte logging and image loading. The functions share no state and can be
 * called in any order. Geometry results come back by value or through an output argument, while
 * the image loader reports failure as a null pointer plus a warning in the log.
 */
#include "toolkit/util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/log.h"

namespace LxHelpers {

using engine::clamp01;

float Util::Smoothstep(float a, float b, float x) {
  if (x < a) return 0.0f;
  if (x > b) return 1.0f;
  float t = (x - a) / (b - a);
  return t * t * (3.0f - 2.0f * t);
}

float Util::Smootherstep(float a, float b, float x) {
  if (x < a) return 0.0f;
  if (x > b) return 1.0f;
  float t = (x - a) / (b - a);
  return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

float Util::SoftSelect(float x, float falloff, bool shapeS, bool softDec, bool extrasmooth) {
  // t is 0 at the radius and 1 where the falloff band begins: x = 0.75 with falloff 0.5 gives 0.5.
  // The small term keeps a zero falloff from dividing by zero.
  const float t = (1.0f - x) / (falloff + 1e-7f);
  if (!softDec) {
    float c = clamp01(t);
    if (!shapeS) return c;
    return extrasmooth ? c * c * c * (c * (6.0f * c - 15.0f) + 10.0f) : c * c * (3.0f - 2.0f * c);
  }
  // The unclamped t enters the remapping on purpose: the weight keeps falling past x = 1.
  if (!extrasmooth) {
    // At x = 1, t is 0, so u is about 0.414 and s about 0.172 rather than 0.
    float u = clamp01(1.0f - (1.0f - t) * 0.58578646f);
    float s = u * u;
    return shapeS ? s * s * (3.0f - 2.0f * s) : s;
  }
  float u = clamp01(1.0f - (1.0f - t) * 0.41259894f);
  float s = u * u * u;
  return shapeS ? s * s * s * (s * (6.0f * s - 15.0f) + 10.0f) : s;
}

float Util::DistanceToLine(const Ray& ray, Vec3 point) {
  return Vec3::cross(ray.direction, point - ray.origin).magnitude();
}

// Needs a unit direction. The projection is not clamped, so the result may lie behind the origin.
Vec3 Util::ClosestPointOnRay(const Ray& ray, Vec3 point) {
  return ray.origin + ray.direction * Vec3::dot(ray.direction, point - ray.origin);
}

Vec3 Util::GetClosestPointOnLine(Vec3 A, Vec3 B, Vec3 P, bool lineSegment) {
  Vec3 ab = B - A;
  // Fraction of the way from A to B, so the two must differ. A = (0,0,0), B = (4,0,0), P = (1,3,0)
  // gives 4 / 16 = 0.25.
  float t = Vec3::dot(P - A, ab) / ab.sqrMagnitude();
  if (lineSegment) {
    if (t < 0.0f) return A;
    if (t > 1.0f) return B;
  }
  return A + ab * t;
}

bool Util::RaySphereIntersect(Vec3 ro, Vec3 rd, Vec3 sphereCenter, float sphereRadius, Vec3& intersection) {
  // Only a second point to define the line; 1000 does not limit the reach.
  Vec3 b = ro + rd * 1000.0f;
  Vec3 c = GetClosestPointOnLine(ro, b, sphereCenter, false);
  float d2 = (c - sphereCenter).sqrMagnitude();
  float r2 = sphereRadius * sphereRadius;
  if (d2 > r2) {
    intersection = Vec3(0, 0, 0);
    return false;
  }
  // Steps back half the chord, which needs a unit rd: radius 5 and line distance 3 give 4.
  intersection = c - rd * std::sqrt(r2 - d2);
  return true;
}

void Util::RegisterForEditorUpdate(LxEditorUpdate* /*obj*/, bool /*add*/) {}

void Util::LogBytes(const char* prefix, const std::vector<std::uint8_t>& bytes) {
  std::string line = prefix;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) line += ' ';
    line += std::to_string(static_cast<unsigned>(bytes[i]));
  }
  engine::Log::info(line);
}

std::shared_ptr<engine::Texture> Util::LoadImageToTexture(const std::string& filePath) {
  if (!engine::fileExists(filePath)) {
    engine::Log::warning("LoadImageToTexture: no file " + filePath);
    return nullptr;
  }
  std::string error;
  // A file larger than any image the decoder accepts can be (16-bit RGBA stored without
  // compression is 8 bytes a pixel, plus chunk framing) is refused unread.
  const std::uint64_t maxBytes = engine::defaultImageLimits().maxPixels * 9 + (std::uint64_t(1) << 20);
  // The min keeps the cast from wrapping where size_t is 32 bits.
  auto bytes =
      engine::readFile(filePath, &error, static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, SIZE_MAX)));
  if (!bytes) {
    engine::Log::warning("LoadImageToTexture: " + error);
    return nullptr;
  }
  auto tex = std::make_shared<engine::Texture>(2, 2);
  if (!tex->loadImage(*bytes, &error)) {
    engine::Log::warning("LoadImageToTexture: " + filePath + ": " + error);
    return nullptr;
  }
  return tex;
}

}  // namespace LxHelpers
