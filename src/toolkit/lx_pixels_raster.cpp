/*
 * Finds elements hidden under earlier ones by counting coverage on a square map, and tests whether
 * a triangular region of a map holds a single value. The overdraw pass traces the triangles of an
 * element twice through one shared CoverageInfo: first to read the counts beneath it, then, if it
 * is accepted, to add its own. The region test is separate: it splits the triangle recursively and
 * stops at the first sample that differs.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/log.h"
#include "toolkit/lx_pixels.h"

namespace LxHelpers {
namespace {

// Coordinates outside the map land on the nearest border cell, so with mapSize 4 the pixel (-2, 5)
// becomes (0, 3), index 12. Needs a positive mapSize and a map already sized to its square.
inline int& cell(int x, int y, LxPixels::CoverageInfo& d) {
  x = LxPixels::Clamp(x, 0, d.mapSize - 1);
  y = LxPixels::Clamp(y, 0, d.mapSize - 1);
  return d.map[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * d.mapSize];
}

void writeInspectionImage(const LxPixels::CoverageInfo& cov, const std::string& path) {
  engine::Image img;
  img.width = cov.mapSize;
  img.height = cov.mapSize;
  img.rgba.resize(cov.map.size() * 4);
  auto clamp255 = [](long long v) { return static_cast<std::uint8_t>(std::clamp<long long>(v, 0, 255)); };
  // Red shows the count itself, green its hundreds and blue ten times the count, each capped at
  // 255: a count of 250 gives 250, 2 and 255. The 64-bit type keeps the multiplication from
  // overflowing.
  for (std::size_t i = 0; i < cov.map.size(); ++i) {
    long long c = cov.map[i];
    img.rgba[4 * i] = clamp255(c);
    img.rgba[4 * i + 1] = clamp255(c / 100);
    img.rgba[4 * i + 2] = clamp255(c * 10);
    img.rgba[4 * i + 3] = 255;
  }
  std::string error;
  auto png = engine::encodePng(img, &error);
  if (!png || !engine::writeFileAtomic(path, *png, &error))
    engine::Log::error("ReduceOverdraw: inspection image not written: " + error);
}

bool matchRecursive(Vec2 v1, Vec2 v2, Vec2 v3, int w, int h, std::span<const float> map, float value, float stopSqr) {
  Vec2 m12 = (v1 + v2) * 0.5f, m23 = (v2 + v3) * 0.5f, m31 = (v3 + v1) * 0.5f;
  if (LxPixels::SampleNearest(m12.x, m12.y, w, h, map) != value) return false;
  if (LxPixels::SampleNearest(m23.x, m23.y, w, h, map) != value) return false;
  if (LxPixels::SampleNearest(m31.x, m31.y, w, h, map) != value) return false;
  // These are the sides of the corner triangle at v1, which are half the sides of the whole
  // triangle, so the longest decides whether to split further.
  float side = std::max({(v1 - m12).sqrMagnitude(), (m12 - m31).sqrMagnitude(), (m31 - v1).sqrMagnitude()});
  if (side < stopSqr) return true;
  // Corners so far apart that a sum or a square overflowed: the halving would never reach the
  // stop size, so the region cannot be confirmed.
  if (!std::isfinite(side)) return false;
  if (!matchRecursive(v1, m12, m31, w, h, map, value, stopSqr)) return false;
  if (!matchRecursive(v2, m12, m23, w, h, map, value, stopSqr)) return false;
  if (!matchRecursive(v3, m31, m23, w, h, map, value, stopSqr)) return false;
  // The middle triangle is pulled a tenth of the way toward the centroid, so its sides are 0.45 of
  // the parent's and the recursion still shrinks.
  Vec2 g = (v1 + v2 + v3) * 0.333333f;
  Vec2 q12 = m12 + (g - m12) * 0.1f, q23 = m23 + (g - m23) * 0.1f, q31 = m31 + (g - m31) * 0.1f;
  return matchRecursive(q12, q23, q31, w, h, map, value, stopSqr);
}

}  // namespace

// Only reads the map. A pixel that several triangles of an element share is counted once for each
// of them.
void LxPixels::PixelCollectData(int x, int y, CoverageInfo& data) {
  int c = cell(x, y, data);
  data.coverageSum += c;
  if (c < data.coverageMin) data.coverageMin = c;
  data.pixelCount += 1;
}

void LxPixels::PixelAddOne(int x, int y, CoverageInfo& data) { cell(x, y, data) += 1; }

void LxPixels::PixelAdd(int x, int y, int v, CoverageInfo& data) { cell(x, y, data) += v; }

std::vector<bool> LxPixels::ReduceOverdraw(const std::vector<std::vector<Vec2>>& ElementTriVerts, int mapSize,
                                           int minCoverageThreshold, float averageThreshold,
                                           const std::string& inspectionImagePath) {
  if (mapSize <= 0 || mapSize > 32768) throw SizeError("ReduceOverdraw: map size must be 1..32768");
  CoverageInfo cov;
  cov.mapSize = mapSize;
  cov.map.assign(static_cast<std::size_t>(mapSize) * mapSize, 0);
  std::vector<bool> result(ElementTriVerts.size(), false);
  const float scale = static_cast<float>(mapSize);
  auto trace = [&](const std::vector<Vec2>& verts, auto&& fn) {
    // An incomplete triple at the end is skipped; writing k + 2 on the left avoids unsigned
    // wrap-around for short lists.
    for (std::size_t k = 0; k + 2 < verts.size(); k += 3)
      TraceTriangle(verts[k] * scale, verts[k + 1] * scale, verts[k + 2] * scale, cov, fn);
  };
  auto collect = [](int x, int y, CoverageInfo& d) { PixelCollectData(x, y, d); };
  auto addOne = [](int x, int y, CoverageInfo& d) { PixelAddOne(x, y, d); };
  // Order matters, since a rejected element adds nothing and cannot hide later ones. With
  // thresholds 1 and 2.0, the first element reads zeros and is kept; an identical second one reads
  // a minimum of 1 and is marked hidden.
  for (std::size_t e = 0; e < ElementTriVerts.size(); ++e) {
    cov.Clear();
    // Must run before addOne, or the element would count its own coverage.
    trace(ElementTriVerts[e], collect);
    const float average = static_cast<float>(cov.coverageSum) / static_cast<float>(cov.pixelCount);
    // An element that hit no pixel has no minimum (INT_MAX) and a NaN average: overdraw.
    if (cov.coverageMin >= minCoverageThreshold || !(average < averageThreshold)) {
      result[e] = true;
      continue;
    }
    trace(ElementTriVerts[e], addOne);
  }
  if (!inspectionImagePath.empty()) writeInspectionImage(cov, inspectionImagePath);
  return result;
}

bool LxPixels::DoesTriangleMatchMapValue(Vec2 v1, Vec2 v2, Vec2 v3, int w, int h, std::span<const float> map,
                                         float matchingValue) {
  if (w <= 0 || h <= 0) throw SizeError("DoesTriangleMatchMapValue: map size must be positive");
  if (map.size() < static_cast<std::size_t>(w) * h)
    throw SizeError("DoesTriangleMatchMapValue: map shorter than its size");
  // Non-finite corners would never reach the stop size.
  if (!finite(v1) || !finite(v2) || !finite(v3)) return false;
  // Splitting ends once the longest half-side is under three pixels of the width. For w = 300 the
  // stop is 0.01: a longest side of 0.03 has half-sides of 0.015 and is split, and its corner
  // triangles, at 0.0075, are not.
  const float stop = 3.0f / static_cast<float>(w);
  return matchRecursive(v1, v2, v3, w, h, map, matchingValue, stop * stop);
}

}  // namespace LxHelpers
