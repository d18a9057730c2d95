#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "toolkit/mesh_builder.h"

namespace {

using Builder = LxHelpers::LxMesh::MeshBuilder;
using engine::Color;
using engine::Rect;
using engine::Vec2;
using engine::Vec3;

// Vertices whose position mirrors their UV (x, y, 0), with a colour that follows u.
int addUV(Builder& b, Vec2 uv) {
  int v = b.AddVertex();
  if (b.uvs.empty()) b.uvs.assign(b.pos.size(), Vec2());
  if (b.col.empty()) b.col.assign(b.pos.size(), Color());
  b.pos[v] = Vec3(uv.x, uv.y, 0);
  b.uvs[v] = uv;
  b.col[v] = Color(uv.x, 0, 0, 1);
  return v;
}

float uvArea(const Builder& b, int f) {
  Vec2 a = b.uvs[b.tris[3 * f]], c = b.uvs[b.tris[3 * f + 1]], d = b.uvs[b.tris[3 * f + 2]];
  return ((c.x - a.x) * (d.y - a.y) - (c.y - a.y) * (d.x - a.x)) * 0.5f;
}

float liveArea(const Builder& b) {
  float s = 0;
  for (int f = 0; f < b.faceCount(); ++f)
    if (!b.IsFaceRemoved(f)) s += uvArea(b, f);
  return s;
}

TEST(UVSlicing, SegmentIntersections) {
  float t;
  bool col;
  EXPECT_TRUE(Builder::LineLineIntersects(Vec2(0, 0), Vec2(4, 0), Vec2(1, -1), Vec2(1, 1), t, col));
  EXPECT_FLOAT_EQ(t, 0.25f);
  EXPECT_FALSE(col);
  // Touching at p1 with d > 0 counts with fraction 1; the mirrored case (d < 0) is strict.
  EXPECT_TRUE(Builder::LineLineIntersects(Vec2(0, 0), Vec2(2, 0), Vec2(2, -1), Vec2(2, 1), t, col));
  EXPECT_FLOAT_EQ(t, 1.0f);
  EXPECT_FALSE(Builder::LineLineIntersects(Vec2(0, 0), Vec2(2, 0), Vec2(2, 1), Vec2(2, -1), t, col));
  EXPECT_EQ(t, -1.0f);
  EXPECT_TRUE(Builder::LineLineIntersects(Vec2(0, 0), Vec2(2, 0), Vec2(1.5f, 1), Vec2(1.5f, -1), t, col));
  EXPECT_FLOAT_EQ(t, 0.75f);
  // Parallel, even overlapping: colinear and no hit.
  EXPECT_FALSE(Builder::LineLineIntersects(Vec2(0, 0), Vec2(2, 0), Vec2(1, 0), Vec2(3, 0), t, col));
  EXPECT_TRUE(col);
  EXPECT_FALSE(Builder::LineLineIntersects(Vec2(0, 0), Vec2(2, 0), Vec2(0, 1), Vec2(1, 3), t, col));
  EXPECT_FALSE(col);
}

TEST(UVSlicing, RectanglesIncludeTheirBorders) {
  Rect r(0, 0, 0.5f, 1);
  EXPECT_TRUE(Builder::Contains(Vec2(0.5f, 1), r));
  EXPECT_TRUE(Builder::Contains(Vec2(0, 0), r));
  EXPECT_FALSE(Builder::Contains(Vec2(0.5001f, 0.5f), r));
  EXPECT_TRUE(Builder::TriangleIsInsideRect(Vec2(0, 0), Vec2(0.5f, 0), Vec2(0.5f, 1), r));
  EXPECT_FALSE(Builder::TriangleIsInsideRect(Vec2(0, 0), Vec2(0.6f, 0), Vec2(0.5f, 1), r));
}

TEST(UVSlicing, FullCutMakesThreeTrianglesWithInterpolatedVertices) {
  Builder b;
  addUV(b, Vec2(0, 0));
  addUV(b, Vec2(1, 0));
  addUV(b, Vec2(0, 1));
  b.LineTringleSlicing(0, 1, 2, 0.5f, 0.25f);
  ASSERT_EQ(b.vertexCount(), 5);
  EXPECT_TRUE(exactEquals(b.pos[3], Vec3(0.5f, 0, 0)));
  EXPECT_TRUE(exactEquals(b.uvs[4], Vec2(0.75f, 0.25f)));
  EXPECT_FLOAT_EQ(b.col[4].r, 0.75f);
  EXPECT_EQ(std::vector<int>(b.tris.begin(), b.tris.begin() + 9), (std::vector<int>{0, 3, 2, 3, 4, 2, 3, 1, 4}));
  for (int f = 0; f < 3; ++f) EXPECT_GT(uvArea(b, f), 0.0f);
  EXPECT_NEAR(uvArea(b, 0) + uvArea(b, 1) + uvArea(b, 2), 0.5f, 1e-6);
  // Cuts at the ends of the edges add no vertex there.
  Builder c;
  addUV(c, Vec2(0, 0));
  addUV(c, Vec2(1, 0));
  addUV(c, Vec2(0, 1));
  c.LineTringleSlicing(0, 1, 2, 0.0f, 1.0f);
  EXPECT_EQ(c.vertexCount(), 3);
  EXPECT_EQ(c.faceCount(), 1);
}

TEST(UVSlicing, OneTriangleCutsAlongTheWholeLine) {
  struct Case {
    Vec2 l1, l2;
    bool cut;
  };
  for (Case c : {Case{Vec2(0.25f, -1), Vec2(0.25f, 2), true},       // crosses two edges
                 Case{Vec2(0.25f, 0.1f), Vec2(0.25f, 0.2f), true},  // inside: lengthened
                 Case{Vec2(0.25f, -1), Vec2(0.25f, 0.2f), true},    // one hit: lengthened
                 Case{Vec2(2, 2), Vec2(3, 5), false},               // out of reach
                 Case{Vec2(-1, 0.5f), Vec2(-0.5f, 0.5f), false},    // its line would cross, the segment does not reach
                 Case{Vec2(0.3f, -1e-30f), Vec2(0.3f, 1e-30f), false}}) {  // lengthening never reaches across
    Builder b;
    addUV(b, Vec2(0, 0));
    addUV(b, Vec2(1, 0));
    addUV(b, Vec2(0, 1));
    EXPECT_EQ(b.SliceUVByLineSegment(c.l1, c.l2, 0, 1, 2), c.cut) << c.l1.x << "," << c.l1.y;
    if (c.cut) {
      EXPECT_EQ(b.vertexCount(), 5);
      EXPECT_EQ(b.faceCount(), 3);
      for (int v = 3; v < 5; ++v) EXPECT_NEAR(b.uvs[v].x, 0.25f, 1e-5);
    } else {
      EXPECT_EQ(b.faceCount(), 0);
    }
  }
}

TEST(UVSlicing, ZeroLengthSegmentInsideKeepsTheFace) {
  engine::Log::clear();
  Builder b;
  addUV(b, Vec2(0, 0));
  addUV(b, Vec2(1, 0));
  addUV(b, Vec2(0, 1));
  b.AddTriangle(0, 1, 2);
  EXPECT_FALSE(b.SliceUVByLineSegment(Vec2(0.2f, 0.2f), Vec2(0.2f, 0.2f), 0, -1));
  EXPECT_TRUE(engine::Log::contains("Unexpected"));
  EXPECT_FALSE(b.IsFaceRemoved(0));
}

TEST(UVSlicing, MultiFaceCutMarksAndAppends) {
  Builder b;
  addUV(b, Vec2(0, 0));
  addUV(b, Vec2(1, 0));
  addUV(b, Vec2(0, 1));
  addUV(b, Vec2(1, 1));
  addUV(b, Vec2(3, 3));
  addUV(b, Vec2(4, 3));
  addUV(b, Vec2(3, 4));
  b.AddTriangle(0, 1, 2);
  b.AddTriangle(2, 1, 3);
  b.AddTriangle(4, 5, 6);
  const float before = liveArea(b);
  EXPECT_TRUE(b.SliceUVByLineSegment(Vec2(0.5f, -1), Vec2(0.5f, 2), 0, -1));
  EXPECT_TRUE(b.IsFaceRemoved(0));
  EXPECT_TRUE(b.IsFaceRemoved(1));
  EXPECT_FALSE(b.IsFaceRemoved(2));
  EXPECT_EQ(b.faceCount(), 3 + 6);
  EXPECT_NEAR(liveArea(b), before, 1e-5);
  // No live face straddles the cut.
  for (int f = 0; f < b.faceCount(); ++f) {
    if (b.IsFaceRemoved(f)) continue;
    bool left = false, right = false;
    for (int k = 0; k < 3; ++k) {
      float u = b.uvs[b.tris[3 * f + k]].x;
      left |= u < 0.5f - 1e-6f;
      right |= u > 0.5f + 1e-6f;
    }
    EXPECT_FALSE(left && right) << f;
  }
}

// Signed side of uv relative to the line through l1 and l2.
float side(Vec2 l1, Vec2 l2, Vec2 uv) { return (l2.x - l1.x) * (uv.y - l1.y) - (l2.y - l1.y) * (uv.x - l1.x); }

TEST(UVSlicing, CutThroughACornerSplitsTheOppositeEdge) {
  // Lines through one corner of the triangle (0, 0), (1, 0), (0, 1) and across the opposite edge,
  // in both directions, with each corner in turn as the triangle's first vertex.
  const Vec2 corners[3] = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)};
  struct Line {
    Vec2 l1, l2;
  };
  for (Line l : {Line{Vec2(2, -0.5f), Vec2(-1, 1)}, Line{Vec2(-1, 1), Vec2(2, -0.5f)}, Line{Vec2(-1, 3), Vec2(2, -3)},
                 Line{Vec2(2, -3), Vec2(-1, 3)}, Line{Vec2(-1, -1), Vec2(2, 2)}, Line{Vec2(2, 2), Vec2(-1, -1)}}) {
    for (int rot = 0; rot < 3; ++rot) {
      Builder b;
      for (int k = 0; k < 3; ++k) addUV(b, corners[(k + rot) % 3]);
      b.AddTriangle(0, 1, 2);
      ASSERT_TRUE(b.SliceUVByLineSegment(l.l1, l.l2, 0, -1));
      EXPECT_NEAR(liveArea(b), 0.5f, 1e-6);
      // Zero-area faces at the corner may remain; no face lies on both sides of the line (beyond
      // the rounding of the lengthened segment).
      for (int f = 1; f < b.faceCount(); ++f) {
        float lo = 0, hi = 0;
        for (int k = 0; k < 3; ++k) {
          float d = side(l.l1, l.l2, b.uvs[b.tris[3 * f + k]]) / (l.l2 - l.l1).magnitude();
          lo = std::min(lo, d);
          hi = std::max(hi, d);
        }
        EXPECT_FALSE(lo < -1e-3f && hi > 1e-3f)
            << "face " << f << " straddles, rotation " << rot << ", line from " << l.l1.x << "," << l.l1.y;
      }
    }
  }
  // A line that only touches a corner leaves the triangle whole, up to slivers from the rounding
  // of the lengthened segment.
  for (Line l : {Line{Vec2(-1, 0), Vec2(1, 2)}, Line{Vec2(1, 2), Vec2(-1, 0)}, Line{Vec2(1, -1), Vec2(1, 2)},
                 Line{Vec2(1, 2), Vec2(1, -1)}}) {
    for (int rot = 0; rot < 3; ++rot) {
      Builder b;
      for (int k = 0; k < 3; ++k) addUV(b, corners[(k + rot) % 3]);
      b.AddTriangle(0, 1, 2);
      b.SliceUVByLineSegment(l.l1, l.l2, 0, -1);
      int solid = 0;
      for (int f = 0; f < b.faceCount(); ++f)
        if (!b.IsFaceRemoved(f) && std::fabs(uvArea(b, f)) > 1e-3f) ++solid;
      EXPECT_EQ(solid, 1) << "rotation " << rot << ", line from " << l.l1.x << "," << l.l1.y;
      EXPECT_NEAR(liveArea(b), 0.5f, 1e-6);
    }
  }
}

TEST(UVSlicing, ApplyUVMatrixBySet) {
  Builder b;
  addUV(b, Vec2(0.5f, 0.5f));
  b.uvs2.assign(b.pos.size(), Vec2(1, 1));
  b.ApplyUVMatrix(Vec2(2, 3), Vec2(0.1f, 0.2f), 0);
  b.ApplyUVMatrix(Vec2(2, 3), Vec2(0.1f, 0.2f), 4);
  b.ApplyUVMatrix(Vec2(2, 3), Vec2(0.1f, 0.2f), 3);  // absent set
  EXPECT_TRUE(exactEquals(b.uvs[0], Vec2(0.5f, 0.5f)));
  b.ApplyUVMatrix(Vec2(2, 3), Vec2(0.1f, 0.2f), 2);
  EXPECT_TRUE(exactEquals(b.uvs2[0], Vec2(2.1f, 3.2f)));
  EXPECT_TRUE(exactEquals(b.uvs2[1], Vec2(1, 1)));  // beyond vertexCount: untouched
  b.ApplyUVMatrix(Vec2(2, 2), Vec2(0, 0), 1);
  EXPECT_TRUE(exactEquals(b.uvs[0], Vec2(1, 1)));
}

Builder twoQuads() {
  // Quad A in u 0..0.5, quad B in u 0.5..1, sharing the edge at u = 0.5.
  Builder b;
  for (float u : {0.0f, 0.5f, 1.0f})
    for (float v : {0.0f, 1.0f}) addUV(b, Vec2(u, v));
  // vertices: 0 (0,0) 1 (0,1) 2 (.5,0) 3 (.5,1) 4 (1,0) 5 (1,1)
  b.AddTriangle(0, 2, 1);
  b.AddTriangle(1, 2, 3);
  b.AddTriangle(2, 4, 3);
  b.AddTriangle(3, 4, 5);
  return b;
}

TEST(UVSeparation, WithoutCutMovesWholeTrianglesToTheFirstRect) {
  Builder b = twoQuads();
  std::vector<Rect> rects = {Rect(0, 0, 0.5f, 1), Rect(0, 0, 1, 1), Rect(0.6f, 0, 0.4f, 1)};
  auto parts = b.SeparateByUV(rects, false);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].faceCount(), 2);    // border at u = 0.5 counts as inside
  EXPECT_EQ(parts[0].vertexCount(), 4);  // shared vertices mapped once
  EXPECT_EQ(parts[1].faceCount(), 2);    // the rest, not the faces already taken
  EXPECT_EQ(parts[2].faceCount(), 0);
  for (int f = 0; f < 4; ++f) EXPECT_TRUE(b.IsFaceRemoved(f));
  EXPECT_FALSE(parts[0].col.empty());  // channels travel with the vertices
  EXPECT_FLOAT_EQ(parts[1].col[0].r, 0.5f);
  auto m = parts[0].ToEngineMesh(nullptr, true);
  EXPECT_EQ(m->triangles.size(), 6u);
}

TEST(UVSeparation, RectSideThroughACornerStillSeparates) {
  // The side u = 0.5 runs through the apex (0.5, 1) of each triangle; every winding and first vertex.
  const Vec2 corners[3] = {Vec2(0, 0), Vec2(1, 0), Vec2(0.5f, 1)};
  const std::vector<Rect> rects = {Rect(0, 0, 0.5f, 1), Rect(0.5f, 0, 0.5f, 1)};
  for (bool reversed : {false, true})
    for (int rot = 0; rot < 3; ++rot) {
      Builder b;
      for (int k = 0; k < 3; ++k) addUV(b, corners[(k + rot) % 3]);
      if (reversed)
        b.AddTriangle(0, 2, 1);
      else
        b.AddTriangle(0, 1, 2);
      auto parts = b.SeparateByUV(rects, true);
      EXPECT_NEAR(std::fabs(liveArea(parts[0])), 0.25f, 1e-6) << rot << reversed;
      EXPECT_NEAR(std::fabs(liveArea(parts[1])), 0.25f, 1e-6) << rot << reversed;
      EXPECT_NEAR(liveArea(b), 0.0f, 1e-6) << rot << reversed;  // nothing left behind but slivers
    }
}

TEST(UVSeparation, WithCutSplitsTrianglesAcrossRects) {
  Builder b;
  addUV(b, Vec2(0, 0));
  addUV(b, Vec2(1, 0));
  addUV(b, Vec2(1, 1));
  addUV(b, Vec2(0, 1));
  b.AddTriangle(0, 1, 2);
  b.AddTriangle(0, 2, 3);
  std::vector<Rect> rects = {Rect(0, 0, 0.5f, 1), Rect(0.5f, 0, 0.5f, 1)};
  Builder uncut = b;
  auto none = uncut.SeparateByUV(rects, false);
  EXPECT_EQ(none[0].faceCount() + none[1].faceCount(), 0);
  auto parts = b.SeparateByUV(rects, true);
  float left = 0, right = 0;
  for (int f = 0; f < parts[0].faceCount(); ++f) left += uvArea(parts[0], f);
  for (int f = 0; f < parts[1].faceCount(); ++f) right += uvArea(parts[1], f);
  EXPECT_NEAR(left, 0.5f, 1e-5);
  EXPECT_NEAR(right, 0.5f, 1e-5);
  for (int f = 0; f < parts[1].faceCount(); ++f)
    for (int k = 0; k < 3; ++k) EXPECT_GE(parts[1].uvs[parts[1].tris[3 * f + k]].x, 0.5f - 1e-6f);
}

}  // namespace
