/*
 * Takes one Mesh through recalculated normals and bounds, separate UV channels and clear().
 */
#include "platform/mesh.h"

#include <gtest/gtest.h>

namespace {

using engine::Mesh;
using engine::Vec2;
using engine::Vec3;

TEST(Mesh, NormalsBoundsAndUvChannels) {
  Mesh m;
  m.vertices = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(5, 5, 5)};
  m.triangles = {0, 2, 1, 0, 1, 9};  // the second face is out of range and ignored
  m.recalculateNormals();
  ASSERT_EQ(m.normals.size(), 4u);
  // For the order 0, 2, 1 the edges give (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
  EXPECT_TRUE(exactEquals(m.normals[0], Vec3(0, 0, -1)));
  // Vertex 3 is in no triangle, so its normal is zero, yet the bounds below include it.
  EXPECT_TRUE(exactEquals(m.normals[3], Vec3(0, 0, 0)));
  m.recalculateBounds();
  EXPECT_TRUE(exactEquals(m.bounds.min(), Vec3(0, 0, 0)));
  EXPECT_TRUE(exactEquals(m.bounds.max(), Vec3(5, 5, 5)));
  m.setUv(1, std::vector<Vec2>{Vec2(0.5f, 0.25f)});
  EXPECT_TRUE(exactEquals(m.uv(1)[0], Vec2(0.5f, 0.25f)));
  EXPECT_TRUE(m.uv(0).empty());
  EXPECT_THROW(m.uv(8), std::out_of_range);
  m.clear();
  EXPECT_EQ(m.vertexCount(), 0u);
  EXPECT_TRUE(m.uv(1).empty());
}

}  // namespace
