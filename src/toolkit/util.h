#pragma once
// Scalar and vector helpers shared by the mesh processors, particles, actions and change
// detectors: easing curves, the soft-selection weight, line and ray helpers, the authoring update
// hook, byte images of plain structs and the image-file loader. All arithmetic is single precision;
// inputs are not clamped and divisions are not guarded unless a function says so.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/texture.h"
#include "toolkit/struct_bytes.h"

namespace LxHelpers {

using engine::Mat4;
using engine::Ray;
using engine::Vec2;
using engine::Vec3;

class Util {
 public:
  // Implemented by components that want an update call while the authoring tool runs.
  class LxEditorUpdate {
   public:
    virtual ~LxEditorUpdate() = default;
    virtual void EditorUpdate() = 0;
  };

  static float Smoothstep(float a, float b, float x);
  static float Smoothstepc(float x) { return x * x * (3.0f - 2.0f * x); }
  static float Smoothstepc_bi(float x) { return -0.5f * x * (x * x - 3.0f); }
  static float Smoothstepc_easeIn(float x) { return -0.5f * (x - 3.0f) * x * x; }
  static float Smootherstep(float a, float b, float x);
  static float Smootherstepc(float x) { return x * x * x * ((6.0f * x - 15.0f) * x + 10.0f); }
  static float Smootherstepc_easeIn(float x) { return 0.375f * x * x * x * (x * x - 5.0f * x + 6.6666665f); }
  static float Linstep(float a, float b, float x) { return engine::clamp01((x - a) / (b - a)); }
  static float Curve(float x, float a) { return x * a / (2.0f * a * x - a - x + 1.0f); }
  static float CurveAmount(float x, float amount) { return (amount + 1.0f) * x / (2.0f * amount * x - amount + 1.0f); }
  static float Square(float x) { return x * x; }
  static float Cube(float x) { return x * x * x; }

  // Weight in 0..1 for the normalised distance x (0 at the centre, 1 at the radius); falloff is
  // the fraction of the radius over which the weight falls.
  static float SoftSelect(float x, float falloff, bool shapeS, bool softDec, bool extrasmooth);

  // Distance from point to the infinite line of the ray (direction taken as unit length).
  static float DistanceToLine(const Ray& ray, Vec3 point);
  static Vec3 ClosestPointOnRay(const Ray& ray, Vec3 point);
  static Vec3 GetClosestPointOnLine(Vec3 A, Vec3 B, Vec3 P, bool lineSegment);
  // Entry point of the line ro + t·rd (any t) into the sphere; false and (0, 0, 0) when missed.
  static bool RaySphereIntersect(Vec3 ro, Vec3 rd, Vec3 sphereCenter, float sphereRadius, Vec3& intersection);

  // The running app has no authoring update loop, so registration is accepted and ignored.
  static void RegisterForEditorUpdate(LxEditorUpdate* obj, bool add);

  // Byte image of a plain struct value (see struct_bytes.h for the layout).
  template <class T>
  static std::vector<std::uint8_t> GetBytes(const T& str) {
    return StructBytes::toBytes(str);
  }
  // Builds a T from the first InteropSize<T> bytes of arr; throws StructBytesError (ret untouched)
  // when arr is shorter.
  template <class T>
  static void FromBytes(std::span<const std::uint8_t> arr, T& ret) {
    ret = StructBytes::fromBytes<T>(arr);
  }
  // True when T's byte image does not survive a round trip; logs both images.
  template <class T>
  static bool StructHasPaddingHoles() {
    // The all-zero image, not T{}'s: default member values would otherwise show in the pattern.
    std::vector<std::uint8_t> b(StructBytes::interopSize<T>(), 0);
    for (auto& byte : b) byte = static_cast<std::uint8_t>(byte + 1);
    LogBytes("StructHasPaddingHoles2 ", b);
    T value{};
    FromBytes(std::span<const std::uint8_t>(b), value);
    std::vector<std::uint8_t> c = GetBytes(value);
    LogBytes("StructHasPaddingHoles3 ", c);
    return b != c;
  }

  // Decodes a PNG or JPEG file into a new texture of the image's size. Returns null, with a log
  // line saying why, when the file is missing, unreadable, truncated or not a valid image.
  static std::shared_ptr<engine::Texture> LoadImageToTexture(const std::string& filePath);

 private:
  static void LogBytes(const char* prefix, const std::vector<std::uint8_t>& bytes);
};

}  // namespace LxHelpers
