#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/log.h"
#include "toolkit/lx_pixels.h"
#include "toolkit/temp_dir.h"

namespace {

using engine::Vec2;
using LxHelpers::LxPixels;

std::set<std::pair<int, int>> pixelsOf(Vec2 a, Vec2 b, Vec2 c) {
  std::set<std::pair<int, int>> out;
  int calls = 0;
  LxPixels::TraceTriangle(a, b, c, calls, [&](int x, int y, int& n) {
    ++n;
    out.insert({x, y});
  });
  EXPECT_EQ(calls, static_cast<int>(out.size())) << "a pixel was visited twice";
  return out;
}

TEST(LxPixelsRaster, RightTriangleCoversSixPixels) {
  std::set<std::pair<int, int>> expected = {{0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {0, 3}};
  EXPECT_EQ(pixelsOf(Vec2(0, 0), Vec2(4, 0), Vec2(0, 4)), expected);
  // Vertex order and winding do not matter.
  EXPECT_EQ(pixelsOf(Vec2(0, 4), Vec2(0, 0), Vec2(4, 0)), expected);
  EXPECT_EQ(pixelsOf(Vec2(4, 0), Vec2(0, 4), Vec2(0, 0)), expected);
}

// Pixel sets worked out by hand from the scanline rules: spans run from the truncated left edge
// up to, but not including, the truncated right edge of each row.
TEST(LxPixelsRaster, ExactSpansOfBothEdgeArrangements) {
  using Set = std::set<std::pair<int, int>>;
  struct Case {
    const char* what;
    Vec2 a, b, c;
    Set pixels;
  };
  const Case cases[] = {
      // The middle vertex right of the long edge: P1→P2 is the right edge above y = 2, P2→P3 below.
      {"middle right", Vec2(0, 0), Vec2(8, 2), Vec2(2, 6), {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 2}, {1, 2},
                                                            {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2},
                                                            {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {1, 4},
                                                            {2, 4}, {3, 4}, {4, 4}, {1, 5}, {2, 5}}},
      // p3 shares p2's y and is nudged 0.0005 down: the long edge reaches x = 1.99975 on row 1,
      // so that row stays empty.
      {"nudged bottom", Vec2(0, 0), Vec2(4, 4), Vec2(8, 4), {{2, 2}, {3, 3}, {4, 3}, {4, 4}, {5, 4}, {6, 4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(pixelsOf(c.a, c.b, c.c), c.pixels) << c.what;
}

TEST(LxPixelsRaster, FlatAndDegenerateTriangles) {
  // Two vertices at the same y still rasterise (the nudge separates them).
  auto flatBottom = pixelsOf(Vec2(0, 0), Vec2(4, 4), Vec2(8, 4));
  EXPECT_FALSE(flatBottom.empty());
  // All three at the same y: at most one row.
  auto line = pixelsOf(Vec2(0, 2), Vec2(5, 2), Vec2(9, 2));
  std::set<int> rows;
  for (auto& p : line) rows.insert(p.second);
  EXPECT_LE(rows.size(), 1u);
  // Non-finite coordinates draw nothing.
  EXPECT_TRUE(pixelsOf(Vec2(0, 0), Vec2(NAN, 3), Vec2(5, 5)).empty());
}

TEST(LxPixelsRaster, LargeTriangleCoversAboutItsArea) {
  auto px = pixelsOf(Vec2(2.5f, 1.2f), Vec2(60.3f, 20.7f), Vec2(17.1f, 55.9f));
  // Twice the area by the cross product.
  float area = std::fabs((60.3f - 2.5f) * (55.9f - 1.2f) - (17.1f - 2.5f) * (20.7f - 1.2f)) / 2;
  EXPECT_NEAR(static_cast<float>(px.size()), area, area * 0.06f);
  // Every pixel centre well inside the triangle is visited.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      Vec2 c(x + 0.5f, y + 0.5f);
      auto edge = [&](Vec2 a, Vec2 b) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
      float e1 = edge(Vec2(2.5f, 1.2f), Vec2(60.3f, 20.7f)), e2 = edge(Vec2(60.3f, 20.7f), Vec2(17.1f, 55.9f)),
            e3 = edge(Vec2(17.1f, 55.9f), Vec2(2.5f, 1.2f));
      bool deep = e1 > 60 && e2 > 60 && e3 > 60;
      if (deep) {
        EXPECT_TRUE(px.count({x, y})) << x << "," << y;
      }
    }
}

TEST(LxPixelsCoverage, PixelFunctionsClampToTheMap) {
  LxPixels::CoverageInfo cov;
  cov.mapSize = 4;
  cov.map.assign(16, 0);
  LxPixels::PixelAddOne(-5, 2, cov);
  LxPixels::PixelAdd(9, 9, 3, cov);
  EXPECT_EQ(cov.map[0 + 2 * 4], 1);
  EXPECT_EQ(cov.map[15], 3);
  cov.Clear();
  LxPixels::PixelCollectData(3, 3, cov);
  LxPixels::PixelCollectData(0, 2, cov);
  LxPixels::PixelCollectData(1, 1, cov);
  EXPECT_EQ(cov.pixelCount, 3);
  EXPECT_EQ(cov.coverageSum, 4);
  EXPECT_EQ(cov.coverageMin, 0);
}

std::vector<Vec2> square(float x0, float y0, float s) {
  return {Vec2(x0, y0), Vec2(x0 + s, y0), Vec2(x0 + s, y0 + s), Vec2(x0, y0), Vec2(x0 + s, y0 + s), Vec2(x0, y0 + s)};
}

TEST(LxPixelsOverdraw, LaterCoveredElementsAreOverdraw) {
  auto a = square(0.1f, 0.1f, 0.4f);
  auto shifted = square(0.3f, 0.3f, 0.4f);  // half over a
  auto apart = square(0.6f, 0.6f, 0.3f);
  std::vector<std::vector<Vec2>> elems = {a,       a,  apart,
                                          shifted, {}, {Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f)}};
  auto r = LxPixels::ReduceOverdraw(elems, 64, 1, 1.0f);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_FALSE(r[0]);  // first: empty map
  EXPECT_TRUE(r[1]);   // identical: every cell already 1
  EXPECT_FALSE(r[2]);  // elsewhere
  EXPECT_FALSE(r[3]);  // partly over others: minimum 0, average below 1
  EXPECT_TRUE(r[4]);   // no triangles
  EXPECT_TRUE(r[5]);   // too thin to hit a pixel
  // A looser average threshold accepts partly covered elements only while they stay below it.
  auto strict = LxPixels::ReduceOverdraw({a, shifted}, 64, 1, 0.2f);
  EXPECT_FALSE(strict[0]);
  EXPECT_TRUE(strict[1]);
  EXPECT_THROW(LxPixels::ReduceOverdraw(elems, 0, 1, 1.0f), LxPixels::SizeError);
}

TEST(LxPixelsOverdraw, InspectionImageIsAPngOfTheCounts) {
  toolkit_test::TempDir dir;
  const std::string path = dir.file("coverage.png");
  const int n = 32;
  // Two accepted overlapping elements: the overlap counts 2.
  auto a = square(0.0f, 0.0f, 0.5f);
  auto b = square(0.25f, 0.25f, 0.5f);
  auto r = LxPixels::ReduceOverdraw({a, b}, n, 2, 100.0f, path);
  ASSERT_FALSE(r[0]);
  ASSERT_FALSE(r[1]);
  // Rebuild the expected map with the same rasteriser.
  LxPixels::CoverageInfo cov;
  cov.mapSize = n;
  cov.map.assign(n * n, 0);
  for (auto* e : {&a, &b})
    for (std::size_t k = 0; k < e->size(); k += 3)
      LxPixels::TraceTriangle((*e)[k] * n, (*e)[k + 1] * n, (*e)[k + 2] * n, cov,
                              [](int x, int y, LxPixels::CoverageInfo& d) { LxPixels::PixelAddOne(x, y, d); });

  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << img.message;
  ASSERT_EQ(img.width, static_cast<png_uint_32>(n));
  ASSERT_EQ(img.height, static_cast<png_uint_32>(n));
  img.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) << img.message;
  int twos = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int c = cov.map[x + y * n];
      const std::uint8_t* p = &px[(y * n + x) * 4];
      ASSERT_EQ(p[0], std::min(c, 255));
      ASSERT_EQ(p[1], std::min(c / 100, 255));
      ASSERT_EQ(p[2], std::min(c * 10, 255));
      ASSERT_EQ(p[3], 255);
      twos += c == 2;
    }
  EXPECT_GT(twos, 0);
  // No path: nothing written. A path that cannot be written: logged, result unaffected.
  LxPixels::ReduceOverdraw({a}, n, 1, 1.0f);
  engine::Log::clear();
  auto again = LxPixels::ReduceOverdraw({a, b}, n, 2, 100.0f, dir.file("no/such/dir.png"));
  EXPECT_EQ(again, r);
  EXPECT_TRUE(engine::Log::contains("ReduceOverdraw: inspection image not written"));
}

TEST(LxPixelsMatch, RecursiveSamplingFindsDifferingPixels) {
  const int w = 64, h = 64;
  std::vector<float> map(w * h, 1.0f);
  Vec2 a(0.1f, 0.1f), b(0.9f, 0.1f), c(0.1f, 0.9f);
  EXPECT_TRUE(LxPixels::DoesTriangleMatchMapValue(a, b, c, w, h, map, 1.0f));
  EXPECT_FALSE(LxPixels::DoesTriangleMatchMapValue(a, b, c, w, h, map, 0.0f));
  // The pixel under the midpoint of edge a-b differs: found at the first level.
  map[6 * w + 32] = 0.5f;
  EXPECT_FALSE(LxPixels::DoesTriangleMatchMapValue(a, b, c, w, h, map, 1.0f));
  map[6 * w + 32] = 1.0f;
  // A small patch deep inside is found by the recursion (the vertices themselves are never sampled).
  for (int y = 20; y < 24; ++y)
    for (int x = 20; x < 24; ++x) map[y * w + x] = 0.5f;
  EXPECT_FALSE(LxPixels::DoesTriangleMatchMapValue(a, b, c, w, h, map, 1.0f));
  // The same pixel outside another triangle does not matter.
  EXPECT_TRUE(
      LxPixels::DoesTriangleMatchMapValue(Vec2(0.6f, 0.6f), Vec2(0.9f, 0.6f), Vec2(0.6f, 0.9f), w, h, map, 1.0f));
  EXPECT_FALSE(LxPixels::DoesTriangleMatchMapValue(Vec2(NAN, 0), b, c, w, h, map, 1.0f));
  // Finite corners whose midpoints or squared sides overflow: refused, not recursed into forever.
  std::vector<float> uniform(w * h, 1.0f);
  EXPECT_FALSE(LxPixels::DoesTriangleMatchMapValue(Vec2(3e38f, 3e38f), Vec2(3e38f, -3e38f), Vec2(-3e38f, 3e38f), w, h,
                                                   uniform, 1.0f));
  EXPECT_FALSE(LxPixels::DoesTriangleMatchMapValue(Vec2(0, 0), Vec2(4e19f, 0), Vec2(0, 4e19f), w, h, uniform, 1.0f));
  EXPECT_THROW(LxPixels::DoesTriangleMatchMapValue(a, b, c, w, h, std::span<const float>(map).first(10), 1.0f),
               LxPixels::SizeError);
}

}  // namespace
