/*
 * Exercises the mesh helpers from single faces up to whole grids. The grid tests build row-major
 * points and UVs with grid(), pass them through CreateMeshGrid, then compare index order, vertex
 * counts and trimming with hand-counted results. The element tests feed bare index lists to both
 * forms of CalcTriMeshElements, which group triangles that share a vertex index. Vertices are
 * identified by index alone there, so no positions are needed.
 */
#include "toolkit/lx_mesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using engine::Vec2;
using engine::Vec3;
using LxHelpers::LxMesh;

TEST(LxMeshHelpers, FaceNormalsAndBackfaces) {
  Vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  EXPECT_TRUE(exactEquals(LxMesh::GetFaceNormal(a, b, c), Vec3(0, 0, 1)));
  // Collinear points have a zero cross product, and the result must stay exactly zero rather than
  // turn into NaN by normalising.
  EXPECT_TRUE(exactEquals(LxMesh::GetFaceNormal(a, b, Vec3(2, 0, 0)), Vec3(0, 0, 0)));
  EXPECT_FALSE(LxMesh::Backface3D(Vec3(0, 0, 5), a, b, c));
  EXPECT_TRUE(LxMesh::Backface3D(Vec3(0, 0, -5), a, b, c));
  // A zero normal gives a dot product of 0, which counts as not facing away.
  EXPECT_FALSE(LxMesh::Backface3D(Vec3(0, 0, -5), a, b, Vec3(2, 0, 0)));  // degenerate
}

TEST(LxMeshHelpers, BendingWrapsAroundACylinder) {
  EXPECT_TRUE(exactEquals(LxMesh::Bend3DCoord1Axis(Vec3(0.5f, 2, 3), 0, 0, 2), Vec3(0.5f, 2, 3)));
  // With amount 1 the cylinder's circumference is 1, so x = 0.5 is half a turn. The point lands on
  // the far side, one diameter down: z = -2 / (2π) = -1 / π.
  Vec3 half = LxMesh::Bend3DCoord1Axis(Vec3(0.5f, 0, 0), 1, 0, 2);
  EXPECT_NEAR(half.x, 0, 1e-6);
  EXPECT_NEAR(half.z, -1 / 3.14159265f, 1e-6);
  EXPECT_EQ(half.y, 0);
  // Points keep their distance from the plane as distance from the cylinder surface.
  const float amount = 0.3f, k = amount * 6.2831855f;
  for (float x : {0.1f, 0.7f, 1.3f}) {
    Vec3 off = LxMesh::Bend3DCoord1Axis(Vec3(x, 0, 0.2f), amount, 0, 2);
    // The cylinder's axis lies one radius below the plane. Here 1 / k is about 0.531, so a point
    // 0.2 above the plane must end up about 0.731 from the axis for each x.
    Vec3 axis(0, 0, -1 / k);
    EXPECT_NEAR((off - axis).magnitude(), 1 / k + 0.2f, 1e-5);
  }
  // Both axes: x first, then y with the bent z.
  Vec3 v(0.2f, 0.3f, 0.1f);
  Vec3 step = LxMesh::Bend3DCoord1Axis(LxMesh::Bend3DCoord1Axis(v, 0.4f, 0, 2), 0.7f, 1, 2);
  Vec3 both = LxMesh::Bend3DCoord(v, 0.4f, 0.7f);
  EXPECT_TRUE(exactEquals(both, step));
  EXPECT_TRUE(exactEquals(LxMesh::Bend3DCoord(v, 0, 0), v));
  EXPECT_THROW(LxMesh::Bend3DCoord1Axis(v, 1, 3, 0), std::out_of_range);
}

TEST(LxMeshHelpers, SubArrayAndSwap) {
  std::vector<int> d = {1, 2, 3, 4, 5};
  EXPECT_EQ(LxMesh::SubArray(d, 1, 3), (std::vector<int>{2, 3, 4}));
  // The arguments are start and length: 3 + 3 = 6 runs past the five elements.
  EXPECT_THROW(LxMesh::SubArray(d, 3, 3), std::out_of_range);
  int a = 1, b = 2;
  LxMesh::Swap(a, b);
  EXPECT_EQ(a, 2);
}

TEST(LxMeshGrid, GridPoints) {
  auto q = LxMesh::CreateGridPoints(3, 2, true);
  std::vector<Vec3> expected = {Vec3(0, 0, 0), Vec3(0.5f, 0, 0), Vec3(1, 0, 0),
                                Vec3(0, 1, 0), Vec3(0.5f, 1, 0), Vec3(1, 1, 0)};
  ASSERT_EQ(q.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(exactEquals(q[i], expected[i])) << i;
  // Without the straight layout, rows shift by a quarter of the 0.5 column step in opposite
  // directions: row 0 starts at -0.125 and row 1 at +0.125.
  auto t = LxMesh::CreateGridPoints(3, 2, false);
  EXPECT_FLOAT_EQ(t[0].x, -0.125f);
  EXPECT_FLOAT_EQ(t[3].x, 0.125f);
  EXPECT_FLOAT_EQ(t[5].x, 1.125f);
}

struct Grid {
  std::vector<Vec3> pos;
  std::vector<Vec2> uv;
};
// Makes cols + 1 points per row, row by row, so point (r, c) has index r * (cols + 1) + c. An open
// mesh of n segments needs n + 1 rows. The UV divisions require cols >= 1 and rows >= 2.
Grid grid(int cols, int rows) {
  Grid g;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      g.pos.emplace_back(float(c), float(r), 0);
      g.uv.emplace_back(c / float(cols), r / float(rows - 1));
    }
  return g;
}

// Builds without an opacity map, hence the 0 x 0 size and empty list. The grid is passed by
// non-const reference because duplicating the first row writes into its positions.
std::shared_ptr<engine::Mesh> plain(int cols, int segs, Grid& g, bool alt, bool closed, bool dup, bool flip) {
  return LxMesh::CreateMeshGrid(cols, segs, g.pos, g.uv, alt, closed, dup, flip, false, false, 0, 0, {}, false);
}

TEST(LxMeshGrid, OneCellWindings) {
  Grid g = grid(1, 2);
  auto m = plain(1, 1, g, false, false, false, false);
  EXPECT_EQ(m->name, "ScriptedMesh");
  // The corners are c00 = 0, c01 = 1, c10 = 2 and c11 = 3. Going 0, 2, 1 turns clockwise in the xy
  // plane, which is why the recalculated normal points to -z.
  EXPECT_EQ(m->triangles, (std::vector<int>{0, 2, 1, 2, 3, 1}));
  EXPECT_EQ(m->vertices.size(), 4u);
  EXPECT_EQ(m->normals.size(), 4u);
  EXPECT_NEAR(m->normals[0].z, -1.0f, 1e-5);  // recalculated from faces
  auto f = plain(1, 1, g, false, false, false, true);
  EXPECT_EQ(f->triangles, (std::vector<int>{0, 1, 2, 2, 1, 3}));
}

TEST(LxMeshGrid, AlternatingDiagonalsAndClosedGrids) {
  Grid g = grid(1, 3);
  auto m = plain(1, 2, g, true, false, false, false);
  // Row 1 swaps rows and flips: (c10, c00, c11) ... with c00=2, c10=4.
  EXPECT_EQ(std::vector<int>(m->triangles.begin() + 6, m->triangles.end()), (std::vector<int>{4, 5, 2, 2, 5, 3}));
  // Closed: the last segment wraps to row 0 and row numSegments is not used.
  Grid c = grid(2, 3);
  auto closed = plain(2, 3, c, false, true, false, false);
  EXPECT_EQ(closed->vertices.size(), 9u);
  // Three segments of two cells with six indices each make 36; a wrapped grid has as many segments
  // as rows.
  EXPECT_EQ(closed->triangles.size(), 3u * 2 * 6);
  int maxIndex = 0;
  for (int i : closed->triangles) maxIndex = std::max(maxIndex, i);
  EXPECT_EQ(maxIndex, 8);
  EXPECT_EQ(closed->triangles[closed->triangles.size() - 12 + 1], 0);  // c10 of the last segment's first cell is row 0
  // Duplicating the first row: row numSegments takes row 0's points, keeps its UVs, grid opens.
  Grid d = grid(1, 3);
  auto dup = plain(1, 2, d, false, true, true, false);
  // Point 4 is column 0 of row 2, two points per row.
  EXPECT_TRUE(exactEquals(d.pos[4], d.pos[0]));
  EXPECT_EQ(dup->vertices.size(), 6u);
  EXPECT_FLOAT_EQ(dup->uv(0)[4].y, 1.0f);
}

TEST(LxMeshGrid, TrimmingAgainstAnOpacityMap) {
  Grid g = grid(4, 5);
  const int mw = 32, mh = 32;
  std::vector<float> zeros(mw * mh, 0.0f), ones(mw * mh, 1.0f);
  auto cut = [&](const std::vector<float>& map, bool trim) {
    return LxMesh::CreateMeshGrid(4, 4, g.pos, g.uv, false, false, false, false, true, true, mw, mh, map, trim);
  };
  // An all-zero map removes the cells even with the last flag off, and the unused vertices go with
  // them.
  auto empty = cut(zeros, false);
  EXPECT_TRUE(empty->vertices.empty());
  EXPECT_TRUE(empty->triangles.empty());
  auto full = cut(ones, true);
  EXPECT_EQ(full->triangles.size(), 4u * 4 * 6);
  EXPECT_EQ(full->vertices.size(), 25u);
  EXPECT_NEAR(full->normals[24].magnitude(), 1.0f, 1e-5);  // normalsFromVerts
  // Left half opaque (up to and including the column under uv x = 0.5): only the two left cell
  // columns survive trimming, and only their vertices are kept.
  std::vector<float> half(mw * mh, 0.0f);
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x <= mw / 2; ++x) half[y * mw + x] = 1.0f;
  auto left = cut(half, true);
  // Two of four cell columns over four rows leave 8 cells; their corners are 3 columns by 5 rows,
  // hence the 15 vertices below.
  EXPECT_EQ(left->triangles.size(), 2u * 4 * 6);
  for (Vec3 p : left->vertices) EXPECT_LE(p.x, 2.0f);
  EXPECT_EQ(left->vertices.size(), 15u);
  EXPECT_THROW(cut(std::vector<float>(10, 1.0f), true), std::invalid_argument);
  // A 4 x 4 grid needs 25 points.
  std::vector<Vec3> tooFew(3);
  EXPECT_THROW(LxMesh::CreateMeshGrid(4, 4, tooFew, g.uv, false, false, false, false, false, false, 0, 0, {}, false),
               std::invalid_argument);
}

TEST(LxMeshElements, SeparateAndMergedPieces) {
  std::vector<int> two = {0, 1, 2, 3, 4, 5};
  std::vector<int> perTri(2);
  std::vector<std::vector<int>> triIds;
  EXPECT_EQ(LxMesh::CalcTriMeshElements(two, &perTri, &triIds), 2);
  EXPECT_EQ(perTri, (std::vector<int>{0, 1}));
  EXPECT_EQ(triIds, (std::vector<std::vector<int>>{{0}, {1}}));
  std::vector<int> joined = {0, 1, 2, 3, 4, 5, 2, 6, 4};
  std::vector<int> perTri3(3);
  // The third triangle shares vertex 2 with the first and 4 with the second, so it merges two
  // existing elements, and triangles already assigned must be renumbered to 0.
  EXPECT_EQ(LxMesh::CalcTriMeshElements(joined, &perTri3, nullptr), 1);
  EXPECT_EQ(perTri3, (std::vector<int>{0, 0, 0}));
  LxMesh::VertexElementMap vmap;
  LxMesh::ElementIdMap ids;
  LxMesh::CalcTriMeshElements(joined, vmap, ids);
  EXPECT_EQ(vmap.at(0).get(), vmap.at(5).get());  // one list shared by the element
  auto list = *vmap.at(0);
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(LxMeshElements, MergesNeverDuplicateVerticesAndRepeatedIndicesJoinOnce) {
  // a in a large list, b and c in the same small list: one merge, no duplicates.
  std::vector<int> tris = {0, 1, 2, 0, 2, 3, 10, 11, 12, 3, 10, 11};
  LxMesh::VertexElementMap vmap;
  LxMesh::ElementIdMap ids;
  LxMesh::CalcTriMeshElements(tris, vmap, ids);
  EXPECT_EQ(ids.size(), 1u);
  auto list = *vmap.at(12);
  std::sort(list.begin(), list.end());
  // Triangle 3, 10, 11 meets the second list through both 10 and 11. Appending it once per vertex
  // would repeat 10, 11 and 12.
  EXPECT_EQ(list, (std::vector<int>{0, 1, 2, 3, 10, 11, 12}));
  std::vector<int> degenerate = {5, 5, 6, 7, 8, 8, 6, 9, 9};
  // The maps still hold the previous result, so two ids afterwards show that the call starts
  // afresh.
  LxMesh::CalcTriMeshElements(degenerate, vmap, ids);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(vmap.at(5)->size(), 3u);  // 5, 6, 9
  EXPECT_EQ(vmap.at(7)->size(), 2u);
  // Numbered in order of first appearance.
  std::vector<int> perTri(3);
  LxMesh::CalcTriMeshElements(degenerate, &perTri, nullptr);
  EXPECT_EQ(perTri, (std::vector<int>{0, 1, 0}));
}

}  // namespace
