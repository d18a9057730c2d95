#pragma once
// Images as flat row-major arrays (pixel (x, y) at y·w + x) of floats or colours: separable box
// blurs with running sums (cost independent of the radius), a multi-scale fog blur, a Sobel edge
// filter, element-wise arithmetic, channel extraction, bilinear and nearest sampling, moving
// pixels between engine textures and arrays, and (lx_pixels_raster.cpp) triangle rasterisation,
// coverage counting and map region tests.
//
// Sizes are checked: an array shorter than the operation reads or writes throws SizeError.

#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/texture.h"

namespace LxHelpers {

using engine::Color;
using engine::Vec2;

class LxPixels {
 public:
  class SizeError : public std::invalid_argument {
   public:
    using std::invalid_argument::invalid_argument;
  };

  struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
  };

  static int Clamp(int v, int mi, int ma) { return v < mi ? mi : (v > ma ? ma : v); }
  static float Clamp(float v, float mi, float ma) { return v < mi ? mi : (v > ma ? ma : v); }
  static float Square(float x) { return x * x; }
  static float Lerp(float a, float b, float t) { return (b - a) * t + a; }
  static Vec2 Lerp(Vec2 a, Vec2 b, float t) { return a + (b - a) * t; }
  static float LerpClamp(float min, float max, float gradient) { return (max - min) * engine::clamp01(gradient) + min; }

  // Element-wise over the length of dst (or data); the other arrays must be at least as long.
  static void FloatArrayTransform(std::span<float> dst, float mul, float add);
  static void FloatArrayMul(std::span<float> dst, float mul);
  static void FloatArrayMul(std::span<float> dst, std::span<const float> a, std::span<const float> b);
  static void FloatArrayAdd(std::span<float> dst, float add);
  static void FloatArrayMix(std::span<float> dst, std::span<const float> a, std::span<const float> b, float mix);
  static void FloatArrayMax(std::span<float> dst, std::span<const float> a, std::span<const float> b);
  static void FloatArrayMin(std::span<float> dst, std::span<const float> a, std::span<const float> b);
  static void FloatArrayMax(std::span<float> dst, std::span<const float> a, float b);
  static void FloatArrayMin(std::span<float> dst, std::span<const float> a, float b);
  static void ArrayMul(std::span<float> data, float mul);
  static float ArrayMax(std::span<const float> data, float startingMax);
  // Scales so that the largest value becomes mul (an all-zero array divides by zero).
  static void ArrayNormalize(std::span<float> data, float mul);
  // Copies count values (-1: all of src) into dst, sizing an empty dst to count; returns dst.
  static std::vector<float>& CopyArray(std::span<const float> src, std::vector<float>& dst, int count = -1);
  static void CopyColorChannel(int count, std::span<const Color> src, int colorIndex, std::span<float> dst);
  // colorIndex -1 writes grey colours (v, v, v, 1); otherwise replaces one channel.
  static void ReplaceColorChannel(int count, std::span<const float> src, std::span<Color> dst, int colorIndex);

  // Blurs h rows of w samples along the row and writes them transposed: row i, column j goes to
  // dst[i + j·dstStride]. srcStride -1 means w, dstStride -1 means h. src and dst must not overlap.
  static void BoxBlurDimensionAndFlipAxis(int w, int h, int radius, std::span<const float> src, std::span<float> dst,
                                          int srcStride = -1, int dstStride = -1);
  static void BoxBlurDimensionAndFlipAxis(int w, int h, int radius, std::span<const Color> src, std::span<Color> dst,
                                          int srcStride = -1, int dstStride = -1);
  // Colour blur along x (horizontal) or y, without transposition; both strides -1 mean w.
  static void BoxBlurDimensionColorData(int w, int h, int radius, std::span<const Color> src, std::span<Color> dst,
                                        bool horizontal, int srcStride = -1, int dstStride = -1);
  // Two-dimensional box blur, at least one round; empty dst and tmp are sized to w·h. Returns dst.
  static std::vector<float>& BoxBlur(int radius, int iterations, int w, int h, std::span<const float> src,
                                     std::vector<float>& dst, std::vector<float>& tmp);
  // Working memory of FogBlur, kept by the caller between calls: once it has grown to an image
  // size, calls on images of that size or smaller allocate nothing.
  struct FogBlurScratch {
    std::vector<float> tmp, blurred, columnSums;
  };
  // Multi-scale blur of dst in place, through doubling levels up to the radius. A radius below 1
  // (or NaN) changes nothing; one of 2^28 or more throws SizeError (its level radii would not fit).
  // The form without a scratch allocates its working memory for the call.
  static void FogBlur(float radius, int w, int h, std::span<float> dst, bool useMax, int quality);
  static void FogBlur(float radius, int w, int h, std::span<float> dst, bool useMax, int quality,
                      FogBlurScratch& scratch);
  // The two-dimensional blurs run with AVX2 where the processor has it, bit for bit as the portable
  // form. Tests switch to the portable form with UsePortableForms(true).
  static void UsePortableForms(bool portable);
  static bool PortableOnly();

  static void SobelFilter(int offset, int w, int h, std::span<const float> src, std::span<float> dst, float mul);

  static float SampleNearest(float x, float y, int w, int h, std::span<const float> map);
  // Bilinear samples keep one pixel from the left and top edges and two from the right and bottom
  // (maps narrower than 4 pixels are refused). A NaN coordinate samples as the lower clamp.
  static float SampleBilinear(float x, float y, int w, int h, std::span<const float> map);
  static Color SampleBilinear(float x, float y, int w, int h, std::span<const Color> map);
  static Color32 SampleBilinear(float x, float y, int w, int h, std::span<const Color32> map);
  static float Sample5Bilinear(float x, float y, int w, int h, std::span<const float> map);
  // Bilinear value inside cell (ix, iy); a cell with a pixel outside the array throws SizeError.
  static float Sample5Bilineari(int ix, int iy, float x, float y, int w, std::span<const float> map);

  // Texture pixels as colours with channel values that are multiples of 1/255, read back through
  // a temporary render target with point filtering; the texture's filter mode is restored.
  static std::vector<Color> GetPixelsFromTexture(engine::Texture& tex);
  // Nearest-pixel resize through a render target; leaves the source's filter mode at Point.
  static std::shared_ptr<engine::Texture> ResizeTexture(engine::Texture& source, int newWidth, int newHeight,
                                                        bool updateMipmaps, bool makeNoLongerReadable);
  static std::vector<float> GetChannelFromTexture(engine::Texture& tex, int channelIndex);
  // The running system has no authoring import settings to override: both forms return null.
  static std::shared_ptr<engine::Texture> GetReadableTextureIgnoreEngineOptions(const engine::Texture* intex,
                                                                                int maxSize, bool needMipMaps);
  static std::shared_ptr<engine::Texture> GetReadableTextureIgnoreEngineOptions(const std::string& filePath,
                                                                                int maxSize, bool needMipMaps);

  // Rasterisation and coverage (lx_pixels_raster.cpp).
  struct CoverageInfo {
    int mapSize = 0;
    std::vector<int> map;  // mapSize² counts, cell (x, y) at x + y·mapSize
    int pixelCount = 0;
    std::int64_t coverageSum = 0;  // 64-bit: large maps with deep overlap would overflow an int
    int coverageMin = INT_MAX;     // INT_MAX: no pixel seen
    void Clear() {
      pixelCount = 0;
      coverageSum = 0;
      coverageMin = INT_MAX;
    }
  };

  // Calls p(x, y, data) for every pixel of the triangle (pixel units). Triangles with a
  // non-finite coordinate draw nothing.
  template <class T, class PixelFunc>
  static void TraceTriangle(Vec2 p1, Vec2 p2, Vec2 p3, T& data, PixelFunc&& p);
  template <class T, class PixelFunc>
  static void TraceTriangleLine(int y, Vec2 pa, Vec2 pb, Vec2 pc, Vec2 pd, T& data, PixelFunc&& p);

  static void PixelCollectData(int x, int y, CoverageInfo& data);
  static void PixelAddOne(int x, int y, CoverageInfo& data);
  static void PixelAdd(int x, int y, int v, CoverageInfo& data);

  // One entry per element: true when the element is hidden under the elements accepted before it.
  // ElementTriVerts holds per element three UVs (0..1) per triangle. When inspectionImagePath is not
  // empty, a PNG of the final count map is written there (failures are logged).
  static std::vector<bool> ReduceOverdraw(const std::vector<std::vector<Vec2>>& ElementTriVerts, int mapSize,
                                          int minCoverageThreshold, float averageThreshold,
                                          const std::string& inspectionImagePath = {});
  // Whether the map holds exactly matchingValue wherever the recursive midpoint sampling of the
  // triangle (0..1 texture space) looks. Non-finite vertices give false, and so do corners so far
  // apart that a midpoint or a squared side overflows.
  static bool DoesTriangleMatchMapValue(Vec2 v1, Vec2 v2, Vec2 v3, int w, int h, std::span<const float> map,
                                        float matchingValue);

  // Truncation toward zero, saturated so that coordinates far outside any map stay defined.
  static int TruncToInt(float v) {
    if (!(v > -1073741824.0f)) return -1073741824;
    if (!(v < 1073741824.0f)) return 1073741824;
    return static_cast<int>(v);
  }
};

template <class T, class PixelFunc>
void LxPixels::TraceTriangleLine(int y, Vec2 pa, Vec2 pb, Vec2 pc, Vec2 pd, T& data, PixelFunc&& p) {
  const float fy = static_cast<float>(y);
  float g1 = pa.y != pb.y ? (fy - pa.y) / (pb.y - pa.y) : 1.0f;
  float sx = pa.x + (pb.x - pa.x) * engine::clamp01(g1);
  float g2 = pc.y != pd.y ? (fy - pc.y) / (pd.y - pc.y) : 1.0f;
  float ex = pc.x + (pd.x - pc.x) * engine::clamp01(g2);
  const int end = TruncToInt(ex);
  for (int x = TruncToInt(sx); x < end; ++x) p(x, y, data);
}

template <class T, class PixelFunc>
void LxPixels::TraceTriangle(Vec2 p1, Vec2 p2, Vec2 p3, T& data, PixelFunc&& p) {
  if (!std::isfinite(p1.x) || !std::isfinite(p1.y) || !std::isfinite(p2.x) || !std::isfinite(p2.y) ||
      !std::isfinite(p3.x) || !std::isfinite(p3.y))
    return;
  float y1 = p1.y == p2.y ? p1.y + 0.0005f : p1.y;
  float y3 = (p3.y == p2.y || p3.y == p1.y) ? p3.y + 0.0005f : p3.y;
  float y2 = p2.y;
  float x1 = p1.x, x2 = p2.x, x3 = p3.x;
  auto order = [](float& ya, float& xa, float& yb, float& xb) {
    if (yb < ya) {
      std::swap(ya, yb);
      std::swap(xa, xb);
    }
  };
  order(y1, x1, y2, x2);
  order(y2, x2, y3, x3);
  order(y1, x1, y2, x2);
  const Vec2 P1(x1, y1), P2(x2, y2), P3(x3, y3);
  const float s12 = y2 - y1 > 0 ? (x2 - x1) / (y2 - y1) : 0.0f;
  const float s13 = y3 - y1 > 0 ? (x3 - x1) / (y3 - y1) : 0.0f;
  const int last = TruncToInt(y3);
  for (int y = TruncToInt(y1); y <= last; ++y) {
    const bool upper = static_cast<float>(y) < y2;
    if (s12 > s13) {
      if (upper)
        TraceTriangleLine(y, P1, P3, P1, P2, data, p);
      else
        TraceTriangleLine(y, P1, P3, P2, P3, data, p);
    } else {
      if (upper)
        TraceTriangleLine(y, P1, P2, P1, P3, data, p);
      else
        TraceTriangleLine(y, P2, P3, P1, P3, data, p);
    }
  }
}

}  // namespace LxHelpers
