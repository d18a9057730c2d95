/*
 * Checks the meshes that engine::primitives builds for quads, boxes, planes and frames. A table
 * test compares counts and bounds with worked-out values, then passes each mesh to
 * expectConsistent, which ties winding to normals. The other tests pin the quad's facing and UV
 * layout, and the empty meshes given for sizes that cannot be built.
 */
#include "platform/mesh_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace engine;

namespace {

// Every triangle's geometric normal agrees with its vertices' normals, and indices are in range.
void expectConsistent(const Mesh& m) {
  // These checks come first because the loop indexes normals by vertex and reads triangles in
  // threes. A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(m.normals.size(), m.vertices.size());
  ASSERT_EQ(m.uvs[0].size(), m.vertices.size());
  ASSERT_EQ(m.triangles.size() % 3, 0u);
  for (std::size_t t = 0; t < m.triangles.size(); t += 3) {
    int a = m.triangles[t], b = m.triangles[t + 1], c = m.triangles[t + 2];
    for (int i : {a, b, c}) ASSERT_TRUE(i >= 0 && i < static_cast<int>(m.vertices.size()));
    Vec3 face = Vec3::cross(m.vertices[b] - m.vertices[a], m.vertices[c] - m.vertices[a]);
    // A triangle of zero area gives 0 here and fails too.
    EXPECT_GT(Vec3::dot(face, m.normals[a]), 0.0f) << "triangle " << t / 3 << " of " << m.name;
  }
}

TEST(MeshPrimitives, ShapesHaveTheirSizeAndConsistentWinding) {
  struct Case {
    std::shared_ptr<Mesh> mesh;
    std::size_t vertices, triangles;
    Vec3 size;
  };
  // The plane has (4 + 1) * (2 + 1) = 15 vertices and 4 * 2 * 2 = 16 triangles. The frame's border
  // adds 0.1 on each side, so 1.0 becomes 1.2.
  Case cases[] = {
      {primitives::quad(2.0f, 1.0f), 4, 2, {2, 1, 0}},
      {primitives::box({1, 2, 3}), 24, 12, {1, 2, 3}},
      {primitives::plane(4.0f, 2.0f, 4, 2), 15, 16, {4, 0, 2}},
      {primitives::frame(1.0f, 0.5f, 0.1f, 0.05f), 96, 48, {1.2f, 0.7f, 0.05f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mesh->name);
    EXPECT_EQ(c.mesh->vertexCount(), c.vertices);
    EXPECT_EQ(c.mesh->triangleCount(), c.triangles);
    Vec3 extent = c.mesh->bounds.size();
    EXPECT_NEAR(extent.x, c.size.x, 1e-5f);
    EXPECT_NEAR(extent.y, c.size.y, 1e-5f);
    EXPECT_NEAR(extent.z, c.size.z, 1e-5f);
    expectConsistent(*c.mesh);
  }
}

TEST(MeshPrimitives, QuadFacesMinusZWithUvOriginAtLowerLeft) {
  auto q = primitives::quad(2.0f, 1.0f);
  for (std::size_t i = 0; i < q->vertexCount(); ++i) {
    EXPECT_TRUE(q->normals[i] == Vec3(0, 0, -1));
    EXPECT_NEAR(q->uvs[0][i].x, (q->vertices[i].x + 1.0f) / 2.0f, 1e-6f);
    EXPECT_NEAR(q->uvs[0][i].y, q->vertices[i].y + 0.5f, 1e-6f);
  }
}

TEST(MeshPrimitives, UnusableSizesGiveEmptyMeshes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(primitives::quad(0.0f, 1.0f)->vertexCount(), 0u);
  EXPECT_EQ(primitives::quad(nan, 1.0f)->vertexCount(), 0u);
  EXPECT_EQ(primitives::box({1, -1, 1})->vertexCount(), 0u);
  EXPECT_EQ(primitives::plane(1.0f, std::numeric_limits<float>::infinity())->vertexCount(), 0u);
  EXPECT_EQ(primitives::frame(1.0f, 1.0f, 0.0f, 0.1f)->vertexCount(), 0u);
  EXPECT_EQ(primitives::plane(1.0f, 1.0f, -5, 100000)->triangleCount(), 2u * 1024u) << "cell counts clamp";
}

}  // namespace
