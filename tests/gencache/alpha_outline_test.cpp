/*
 * Draws small opacity masks in code, has them traced into polygons with holes, and judges the
 * result by signed area rather than by vertex lists. Outer rings have to come out positive and
 * holes negative, so a plain sum gives the net covered area. The last test passes traced polygons
 * on to the triangulation and holds its triangles to the same net area.
 */
#include "gencache/alpha_outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gencache/polygon_triangulation.h"

namespace {

using engine::Vec2;
using LxGen::AlphaOutline;
using LxGen::PolygonTriangulation;

// Row-major, one byte per cell: (x, y) lies at y * w + x. Widening to size_t first keeps the
// products out of int arithmetic.
std::vector<std::uint8_t> grid(int w, int h, const std::function<bool(int, int)>& opaque) {
  std::vector<std::uint8_t> g(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g[static_cast<std::size_t>(y) * w + x] = opaque(x, y) ? 1 : 0;
  return g;
}

// Shoelace sum; the modulo joins the last point to the first, so the ring needs no repeated end
// point. The unit square (0,0), (1,0), (1,1), (0,1) adds 0 + 1 + 1 + 0 and gives 1; walked
// backwards it gives -1. An empty ring gives 0.
float ringArea(const std::vector<Vec2>& r) {
  float a = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const Vec2 p = r[i], q = r[(i + 1) % r.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a * 0.5f;
}

TEST(AlphaOutline, ShapesAndTheirHoles) {
  struct Case {
    const char* what;
    std::function<bool(int, int)> opaque;
    std::size_t polygons, holes;
    // Net area in cells with the holes taken off: the frame is 400 - 100 = 300, the island case
    // 272.
    float area;
  };
  const Case cases[] = {
      {"nothing", [](int, int) { return false; }, 0, 0, 0},
      {"everything", [](int, int) { return true; }, 1, 0, 400},
      {"frame with a hole", [](int x, int y) { return !(x >= 5 && x < 15 && y >= 5 && y < 15); }, 1, 1, 300},
      {"two blocks", [](int x, int y) { return (x < 5 || x >= 15) && y < 10; }, 2, 0, 100},
      {"island in a hole",
       [](int x, int y) { return !(x >= 4 && x < 16 && y >= 4 && y < 16) || (x >= 8 && x < 12 && y >= 8 && y < 12); },
       2, 1, 400 - 144 + 16},
      {"a single cell, at the minimum area", [](int x, int y) { return x == 3 && y == 3; }, 1, 0, 1},
  };
  for (const auto& c : cases) {
    auto polys = AlphaOutline::Trace(grid(20, 20, c.opaque), 20, 20, 0.75f);
    ASSERT_EQ(polys.size(), c.polygons) << c.what;
    std::size_t holes = 0;
    float area = 0;
    for (const auto& p : polys) {
      EXPECT_GT(ringArea(p.outer), 0.0f) << c.what;  // counter-clockwise
      area += ringArea(p.outer);
      for (const auto& h : p.holes) {
        EXPECT_LT(ringArea(h), 0.0f) << c.what;
        area += ringArea(h);
      }
      holes += p.holes.size();
    }
    EXPECT_EQ(holes, c.holes) << c.what;
    EXPECT_NEAR(area, c.area, 1e-3f) << c.what;  // axis-aligned outlines survive simplification exactly
  }
  // A full 4 × 4 mask covers 16 cells, below the minimum area of 17 passed here, so no polygon is
  // left.
  EXPECT_TRUE(AlphaOutline::Trace(grid(4, 4, [](int, int) { return true; }), 4, 4, 0.75f, 17.0f).empty());
  // Three bytes cannot fill 2 × 2 = 4 cells.
  EXPECT_THROW(AlphaOutline::Trace(std::vector<std::uint8_t>(3), 2, 2, 1.0f), std::invalid_argument);
}

TEST(AlphaOutline, StaircasesSimplifyWithinTheTolerance) {
  // A triangle of cells below the diagonal: its traced outline is a staircase of 2·40 steps.
  auto g = grid(40, 40, [](int x, int y) { return y <= x; });
  auto fine = AlphaOutline::Trace(g, 40, 40, 0.0f);
  auto coarse = AlphaOutline::Trace(g, 40, 40, 0.75f);
  ASSERT_EQ(fine.size(), 1u);
  ASSERT_EQ(coarse.size(), 1u);
  EXPECT_GT(fine[0].outer.size(), 60u);
  EXPECT_LE(coarse[0].outer.size(), 6u);
  // The mask holds 1 + 2 + ... + 40 = 820 cells; the allowed difference is 45.
  EXPECT_NEAR(ringArea(coarse[0].outer), ringArea(fine[0].outer), 40.0f * 0.75f * 1.5f);
}

TEST(PolygonTriangulation, CoversThePolygonAndLeavesTheHolesOpen) {
  auto polys = AlphaOutline::Trace(grid(20, 20, [](int x, int y) { return !(x >= 5 && x < 15 && y >= 5 && y < 15); }),
                                   20, 20, 0.75f);
  std::vector<Vec2> interior = {Vec2(2.5f, 2.5f), Vec2(10, 10) /* in the hole */, Vec2(30, 30) /* outside */};
  auto r = PolygonTriangulation::Triangulate(polys, interior);
  ASSERT_FALSE(r.triangles.empty());
  float area = 0;
  bool usesInterior = false;
  for (std::size_t t = 0; t < r.triangles.size(); t += 3) {
    const Vec2 a = r.vertices[r.triangles[t]], b = r.vertices[r.triangles[t + 1]], c = r.vertices[r.triangles[t + 2]];
    const float signedArea = 0.5f * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
    EXPECT_GT(signedArea, 0.0f);  // counter-clockwise
    area += signedArea;
    const Vec2 centre = (a + b + c) / 3.0f;
    EXPECT_FALSE(centre.x > 5 && centre.x < 15 && centre.y > 5 && centre.y < 15) << "triangle in the hole";
    // Searches the triangle corners, since a point merely listed in the vertices need not be used
    // by a triangle.
    for (const Vec2& v : {a, b, c}) usesInterior = usesInterior || (v.x == 2.5f && v.y == 2.5f);
  }
  // Each triangle's area is required to be positive, so an overlap cannot be cancelled out and
  // would push the sum above 400 - 100.
  EXPECT_NEAR(area, 300.0f, 1e-3f);
  EXPECT_TRUE(usesInterior);
  for (const Vec2& v : r.vertices) EXPECT_FALSE(v.x == 10 && v.y == 10);  // interior points outside are dropped
  EXPECT_TRUE(PolygonTriangulation::Triangulate({}, interior).triangles.empty());
}

}  // namespace
