#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "toolkit/mesh_builder.h"

namespace {

using Builder = LxHelpers::LxMesh::MeshBuilder;
using engine::Mat4;
using engine::Vec2;
using engine::Vec3;

int addV(Builder& b, Vec3 p) {
  int v = b.AddVertex();
  b.pos[v] = p;
  return v;
}

Builder triangle() {
  Builder b;
  addV(b, Vec3(0, 0, 0));
  addV(b, Vec3(1, 0, 0));
  addV(b, Vec3(0, 1, 0));
  b.AddTriangle(0, 1, 2);
  return b;
}

Vec3 faceCross(const Builder& b, int f) {
  Vec3 a = b.pos[b.tris[3 * f]], c1 = b.pos[b.tris[3 * f + 1]], c2 = b.pos[b.tris[3 * f + 2]];
  return Vec3::cross(c1 - a, c2 - a);
}

TEST(MeshTessellate, SingleTriangleAtDepthZero) {
  Builder b = triangle();
  EXPECT_TRUE(b.Tessellate(0.3f, 0, 0, Mat4::identity(), false));
  // Three midpoints, then the twelve edges of the four children decided (the inner three reused).
  EXPECT_EQ(b.vertexCount(), 15);
  EXPECT_EQ(b.faceCount(), 5);
  EXPECT_TRUE(b.IsFaceRemoved(0));
  EXPECT_TRUE(exactEquals(b.pos[3], Vec3(0.5f, 0, 0)));
  EXPECT_TRUE(exactEquals(b.pos[4], Vec3(0.5f, 0.5f, 0)));
  EXPECT_TRUE(exactEquals(b.pos[5], Vec3(0, 0.5f, 0)));
  EXPECT_TRUE(exactEquals(b.pos[6], Vec3(0.25f, 0, 0)));  // first child's first edge a-m
  // Children in order (a, m, t), (m, b, g), (g, c, t), (m, g, t), appended whole.
  EXPECT_EQ(std::vector<int>(b.tris.begin() + 3, b.tris.begin() + 15),
            (std::vector<int>{0, 3, 5, 3, 1, 4, 4, 2, 5, 3, 4, 5}));
  for (int f = 1; f < 5; ++f) EXPECT_GT(faceCross(b, f).z, 0.0f);
  auto m = b.ToEngineMesh(nullptr, false);
  EXPECT_EQ(m->triangles.size(), 12u);
}

TEST(MeshTessellate, DepthLimitsAndWinding) {
  for (int rec : {0, 1, 2}) {
    Builder b = triangle();
    ASSERT_TRUE(b.Tessellate(0.01f, rec, 0, Mat4::identity(), false));
    b.CleanTriangleBufferFromRemovedFaces();
    int expected = 1;
    for (int i = 0; i <= rec; ++i) expected *= 4;
    EXPECT_EQ(b.faceCount(), expected) << rec;
    float area = 0;
    for (int f = 0; f < b.faceCount(); ++f) {
      Vec3 c = faceCross(b, f);
      EXPECT_GT(c.z, 0.0f);  // winding kept
      area += c.z * 0.5f;
    }
    EXPECT_NEAR(area, 0.5f, 1e-5) << rec;
  }
  // Negative recursions: edges are decided (vertices added) but no face is replaced.
  Builder n = triangle();
  EXPECT_FALSE(n.Tessellate(0.01f, -1, 0, Mat4::identity(), false));
  EXPECT_EQ(n.faceCount(), 1);
  EXPECT_EQ(n.vertexCount(), 6);
  EXPECT_FALSE(n.IsFaceRemoved(0));
}

TEST(MeshTessellate, StopSizeAndRegion) {
  struct Case {
    float stop;
    bool changed;
    int vertices;
  };
  // Edges of length 1, 1 and sqrt 2.
  for (Case c : {Case{1.0f, true, 6}, Case{1.0001f, true, 4}, Case{1.5f, false, 3}}) {
    Builder b = triangle();
    EXPECT_EQ(b.Tessellate(c.stop, 0, 0, Mat4::identity(), false), c.changed) << c.stop;
    EXPECT_EQ(b.vertexCount(), c.vertices) << c.stop;
  }
  // Entirely outside the unit ball of the transform: unchanged.
  Builder far = triangle();
  EXPECT_FALSE(far.Tessellate(0.01f, 3, 0, Mat4::translate(Vec3(5, 0, 0)), false));
  EXPECT_EQ(far.vertexCount(), 3);
  EXPECT_EQ(far.faceCount(), 1);
  // A region that holds only the midpoint of edge c-a (at (0, 0.5)).
  Builder part = triangle();
  Mat4 t = Mat4::scale(Vec3(5, 5, 5)) * Mat4::translate(Vec3(0, -0.5f, 0));
  EXPECT_TRUE(part.Tessellate(0.9f, 0, 0, t, false));
  EXPECT_EQ(part.vertexCount(), 4);
  EXPECT_TRUE(exactEquals(part.pos[3], Vec3(0, 0.5f, 0)));
  EXPECT_EQ(std::vector<int>(part.tris.begin() + 3, part.tris.begin() + 9), (std::vector<int>{0, 1, 3, 1, 2, 3}));
}

// A grid of quads in the unit square, two triangles each.
Builder gridMesh(int n) {
  Builder b;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) addV(b, Vec3(x / float(n) - 0.5f, y / float(n) - 0.5f, 0));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int i = y * (n + 1) + x;
      b.AddTriangle(i, i + n + 1, i + 1);
      b.AddTriangle(i + 1, i + n + 1, i + n + 2);
    }
  return b;
}

std::map<std::pair<int, int>, int> edgeUse(const Builder& b) {
  std::map<std::pair<int, int>, int> use;
  for (int f = 0; f < b.faceCount(); ++f)
    for (int k = 0; k < 3; ++k) {
      int p = b.tris[3 * f + k], q = b.tris[3 * f + (k + 1) % 3];
      use[{std::min(p, q), std::max(p, q)}]++;
    }
  return use;
}

TEST(MeshTessellate, SharedEdgesSplitOnceAndLeaveNoCracks) {
  Builder b = gridMesh(4);
  const auto before = edgeUse(b);
  EXPECT_TRUE(b.Tessellate(0.05f, 1, 0, Mat4::scale(Vec3(1.2f, 1.2f, 1.2f)), false));
  b.RemoveUnusedVerticesAndRemapIndices();
  // Every edge is used by one face (border) or two (inside): a crack would leave an edge used once
  // inside the square, a duplicated split vertex would do the same.
  int border = 0;
  for (auto& [e, n] : edgeUse(b)) {
    ASSERT_LE(n, 2);
    if (n == 1) {
      Vec3 p = b.pos[e.first], q = b.pos[e.second];
      bool onBorder = (std::fabs(p.x) == 0.5f && p.x == q.x) || (std::fabs(p.y) == 0.5f && p.y == q.y);
      EXPECT_TRUE(onBorder) << p.x << "," << p.y << " - " << q.x << "," << q.y;
      ++border;
    }
  }
  EXPECT_GT(border, 16);
  int borderBefore = 0;
  for (auto& [e, n] : before) borderBefore += n == 1;
  EXPECT_EQ(borderBefore, 16);
  // Two triangles sharing an edge: one split vertex on it.
  Builder two;
  addV(two, Vec3(0, 0, 0));
  addV(two, Vec3(1, 0, 0));
  addV(two, Vec3(0, 1, 0));
  addV(two, Vec3(1, 1, 0));
  two.AddTriangle(0, 1, 2);
  two.AddTriangle(2, 1, 3);
  EXPECT_TRUE(two.Tessellate(1.2f, 0, 0, Mat4::scale(Vec3(0.5f, 0.5f, 0.5f)), false));
  EXPECT_EQ(two.vertexCount(), 5);
  auto m = two.ToEngineMesh(nullptr, true);
  EXPECT_EQ(m->triangles.size(), 12u);
}

TEST(MeshTessellate, FaceRangeIsFixedAtTheStart) {
  Builder b = gridMesh(2);  // 8 faces
  EXPECT_TRUE(b.Tessellate(0.01f, 0, 0, Mat4::identity(), false, 2, 4));
  for (int f = 0; f < 8; ++f) EXPECT_EQ(b.IsFaceRemoved(f), f == 2 || f == 3) << f;
  // Faces added by a pass are not visited by it.
  Builder all = gridMesh(2);
  all.Tessellate(0.01f, 0, 0, Mat4::identity(), false);
  EXPECT_EQ(all.faceCount(), 8 + 8 * 4);
  for (int f = 8; f < all.faceCount(); ++f) EXPECT_FALSE(all.IsFaceRemoved(f));
}

TEST(MeshTessellate, CurvatureFollowsTheSurface) {
  // Two points on the unit circle, normals pointing outward: the midpoint moves outward.
  auto split = [](Vec3 n0, Vec3 n1, bool use) {
    Builder b;
    addV(b, Vec3(-0.5f, 0.8660254f, 0));
    addV(b, Vec3(0.5f, 0.8660254f, 0));
    addV(b, Vec3(0, 0, 0));
    b.norm.assign(b.pos.size(), Vec3(0, 0, 1));
    b.norm[0] = n0;
    b.norm[1] = n1;
    int v = b.AddVertex();
    b.AverageVertexWithCurvature(v, 0, 1, use);
    return b.pos[v];
  };
  Vec3 outward = split(Vec3(-0.5f, 0.8660254f, 0), Vec3(0.5f, 0.8660254f, 0), true);
  EXPECT_NEAR(outward.x, 0, 1e-5);
  EXPECT_GT(outward.y, 0.8660254f);
  EXPECT_NEAR(outward.y, 0.8660254f + 1.0f * (3.1415927f - 2 * std::acos(0.5f)) / 6.2831855f * 1.0f, 1e-4);
  Vec3 flat = split(Vec3(0, 1, 0), Vec3(0, 1, 0), true);
  EXPECT_NEAR(flat.y, 0.8660254f, 1e-6);
  Vec3 off = split(Vec3(-0.5f, 0.8660254f, 0), Vec3(0.5f, 0.8660254f, 0), false);
  EXPECT_FLOAT_EQ(off.y, 0.8660254f);
  // Concave: normals leaning towards each other move it inward.
  Vec3 inward = split(Vec3(0.5f, 0.8660254f, 0), Vec3(-0.5f, 0.8660254f, 0), true);
  EXPECT_LT(inward.y, 0.8660254f);
  // Coincident vertices stay finite.
  Builder c;
  addV(c, Vec3(1, 1, 1));
  addV(c, Vec3(1, 1, 1));
  c.norm.assign(c.pos.size(), Vec3(0, 1, 0));
  int v = c.AddVertex();
  c.AverageVertexWithCurvature(v, 0, 1, true);
  EXPECT_TRUE(std::isfinite(c.pos[v].x));
}

TEST(MeshTessellate, MeshesBeyond65536VerticesKeepEdgesApart) {
  Builder b;
  for (int i = 0; i < 65540; ++i) addV(b, Vec3(0, 0, 0));
  b.pos[1] = Vec3(0.1f, 0, 0);
  b.pos[2] = Vec3(0.1f, 0.2f, 0);
  b.pos[3] = Vec3(0.3f, 0.3f, 0);
  b.pos[0] = Vec3(-0.4f, 0, 0);
  b.pos[65538] = Vec3(-0.4f, 0.6f, 0);
  b.pos[65539] = Vec3(-0.8f, 0.3f, 0);
  // Edge (1, 2) and edge (0, 65538) share a 32-bit key.
  ASSERT_EQ(Builder::PackAndSort2Ints(1, 2), Builder::PackAndSort2Ints(0, 65538));
  b.AddTriangle(1, 2, 3);
  b.AddTriangle(0, 65538, 65539);
  ASSERT_TRUE(b.Tessellate(0.15f, 0, 0, Mat4::identity(), false));
  b.CleanTriangleBufferFromRemovedFaces();
  // Every new face of the second triangle lies on its side of x = -0.4..-0.8, none reaches x = 0.1.
  for (int f = 0; f < b.faceCount(); ++f) {
    bool second = false, first = false;
    for (int k = 0; k < 3; ++k) {
      float x = b.pos[b.tris[3 * f + k]].x;
      second |= x < -0.3f;
      first |= x > 0.05f;
    }
    EXPECT_FALSE(first && second) << "face " << f << " mixes vertices of both triangles";
  }
}

// The pass written out plainly, with a std::map for the edge decisions and the builder's own
// vertex blends: the reference that the pass must reproduce vertex for vertex and face for face.
struct ReferencePass {
  Builder& b;
  float stopSqr;
  int recursions;
  Mat4 transform;
  bool curvature;
  std::map<std::uint64_t, int> decided;

  int edge(int p, int q) {
    const auto key = Builder::PackAndSort2Ints64(p, q);
    if (auto it = decided.find(key); it != decided.end()) return it->second;
    const Vec3 pp = b.pos.at(p), pq = b.pos.at(q);
    int d = -1;
    if (transform.multiplyPoint((pp + pq) * 0.5f).magnitude() <= 1.0f && !((pp - pq).sqrMagnitude() < stopSqr)) {
      d = b.AddVertex();
      b.InterpolateVertex(d, p, q, 0.5f);
      if (curvature && !b.norm.empty()) {
        Vec3 dv = b.pos.at(p) - b.pos.at(q);
        float len = dv.magnitude();
        if (len != 0.0f) {
          Vec3 u = dv / len;
          float a1 = std::acos(engine::clampf(Vec3::dot(u, b.norm.at(p)), -1.0f, 1.0f));
          float a2 = std::acos(engine::clampf(Vec3::dot(-u, b.norm.at(q)), -1.0f, 1.0f));
          b.pos.at(d) = b.pos.at(d) - b.norm.at(d) * (len * (a1 + a2 - 3.1415927f) / 6.2831855f);
        }
      }
    }
    decided[key] = d;
    return d;
  }
  void quad(int i1, int i2, int i3, int i4, int depth) {
    if ((b.pos.at(i1) - b.pos.at(i3)).sqrMagnitude() < (b.pos.at(i2) - b.pos.at(i4)).sqrMagnitude()) {
      tri(i1, i3, i4, depth);
      tri(i1, i2, i3, depth);
    } else {
      tri(i1, i2, i4, depth);
      tri(i2, i3, i4, depth);
    }
  }
  bool tri(int a, int c1, int c2, int depth) {
    const int m = edge(a, c1), g = edge(c1, c2), t = edge(c2, a);
    const int split = (m >= 0) | (g >= 0) << 1 | (t >= 0) << 2;
    if (split == 0 || recursions < depth) {
      if (depth == 0) return false;
      b.AddTriangle(a, c1, c2);
      return true;
    }
    const int d = depth + 1;
    switch (split) {
      case 1: tri(a, m, c2, d), tri(m, c1, c2, d); break;
      case 2: tri(a, c1, g, d), tri(g, c2, a, d); break;
      case 4: tri(a, c1, t, d), tri(c1, c2, t, d); break;
      case 3: tri(m, c1, g, d), quad(g, c2, a, m, d); break;
      case 5: tri(a, m, t, d), quad(t, m, c1, c2, d); break;
      case 6: tri(t, g, c2, d), quad(a, c1, g, t, d); break;
      default: tri(a, m, t, d), tri(m, c1, g, d), tri(g, c2, t, d), tri(m, g, t, d); break;
    }
    return true;
  }
  bool run() {
    bool changed = false;
    const int count = b.tEnd;
    for (int f = 0; f < count; ++f)
      if (!b.IsFaceRemoved(f) && tri(b.tris.at(3 * f), b.tris.at(3 * f + 1), b.tris.at(3 * f + 2), 0)) {
        b.RemoveFace(f);
        changed = true;
      }
    return changed;
  }
};

// A bumpy patch of n x n quads with normals, colours and two UV sets; faces in grid order, or in
// a fan around one vertex.
Builder patch(int n, bool fan) {
  Builder b;
  auto vertex = [&](float x, float y) {
    int v = b.AddVertex();
    const float z = 0.15f * std::sin(7 * x) * std::cos(5 * y);
    b.pos[v] = Vec3(x, y, z);
    if (b.norm.empty()) {
      b.norm.assign(b.pos.size(), Vec3(0, 0, 1));
      b.col.assign(b.pos.size(), engine::Color(1, 1, 1, 1));
      b.uvs.assign(b.pos.size(), Vec2(0, 0));
      b.uvs2.assign(b.pos.size(), Vec2(0, 0));
    }
    b.norm[v] =
        Vec3(-1.05f * std::cos(7 * x) * std::cos(5 * y), 0.75f * std::sin(7 * x) * std::sin(5 * y), 1).normalized();
    b.col[v] = engine::Color(x, y, 0.5f + z, 1);
    b.uvs[v] = Vec2(x * 0.5f + 0.5f, y * 0.5f + 0.5f);
    b.uvs2[v] = Vec2(y, x);
    return v;
  };
  if (fan) {
    const int centre = vertex(0, 0);
    for (int k = 0; k <= n; ++k) {
      const float a = 6.2831855f * static_cast<float>(k) / static_cast<float>(n);
      vertex(0.8f * std::cos(a), 0.8f * std::sin(a));
    }
    for (int k = 0; k < n; ++k) b.AddTriangle(centre, centre + 1 + k, centre + 2 + k);
    return b;
  }
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) vertex(1.6f * x / n - 0.8f, 1.6f * y / n - 0.8f);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int i = y * (n + 1) + x;
      b.AddQuad(i, i + 1, i + n + 2, i + n + 1);
    }
  return b;
}

template <class T>
bool sameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Irregular splits (a region that cuts through the patch, a stop size between the edge lengths),
// several depths, curvature on and off, an affine and a projective region transform, and a fan
// whose centre has thousands of edges: the pass gives the reference's vertices, channels, faces
// and marks bit for bit. With the unused midpoints omitted, it gives the same faces corner for
// corner, and every vertex it adds is used.
TEST(MeshTessellate, EqualsThePlainPassAndOmitsOnlyUnusedVertices) {
  Mat4 affine = Mat4::trs(Vec3(0.3f, -0.2f, 0), engine::Quat::identity(), Vec3(1.4f, 1.4f, 1.4f));
  Mat4 projective = affine;
  projective.at(3, 0) = 0.2f;  // w depends on x
  struct Case {
    int n;
    bool fan;
    float stop;
    int recursions;
    bool curvature;
    const Mat4* transform;
  };
  const Case cases[] = {{12, false, 0.07f, 0, false, &affine},   {12, false, 0.05f, 1, true, &affine},
                        {9, false, 0.04f, 2, true, &projective}, {6, false, 0.2f, -1, false, &affine},
                        {3000, true, 0.3f, 0, true, &affine},    {10, false, 0.01f, 0, true, &projective}};
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + (c.fan ? " fan" : "") + " recursions " + std::to_string(c.recursions));
    const Builder start = patch(c.n, c.fan);
    Builder want = start;
    ReferencePass ref{want, c.stop * c.stop, c.recursions, *c.transform, c.curvature, {}};
    const bool wantChanged = ref.run();
    Builder got = start;
    ASSERT_EQ(got.Tessellate(c.stop, c.recursions, 0, *c.transform, c.curvature), wantChanged);
    ASSERT_EQ(got.vEnd, want.vEnd);
    ASSERT_EQ(got.tEnd, want.tEnd);
    if (c.recursions >= 0) {
      ASSERT_GT(got.tEnd, start.tEnd);
    }
    ASSERT_EQ(got.pos.size(), want.pos.size());
    ASSERT_EQ(got.tris.size(), want.tris.size());
    for (int v = 0; v < got.vEnd; ++v) {
      ASSERT_TRUE(sameBits(got.pos[v], want.pos[v])) << v;
      ASSERT_TRUE(sameBits(got.norm[v], want.norm[v])) << v;
      ASSERT_TRUE(sameBits(got.col[v], want.col[v])) << v;
      ASSERT_TRUE(sameBits(got.uvs[v], want.uvs[v])) << v;
      ASSERT_TRUE(sameBits(got.uvs2[v], want.uvs2[v])) << v;
    }
    ASSERT_TRUE(std::equal(got.tris.begin(), got.tris.begin() + 3 * got.tEnd, want.tris.begin()));
    for (int f = 0; f < got.tEnd; ++f) ASSERT_EQ(got.IsFaceRemoved(f), want.IsFaceRemoved(f)) << f;

    Builder lean = start;
    ASSERT_EQ(lean.Tessellate(c.stop, c.recursions, 0, *c.transform, c.curvature, 0, -1, true), wantChanged);
    ASSERT_EQ(lean.tEnd, want.tEnd);
    std::vector<bool> used(static_cast<std::size_t>(lean.vEnd), false);
    for (int f = 0; f < lean.tEnd; ++f) {
      ASSERT_EQ(lean.IsFaceRemoved(f), want.IsFaceRemoved(f)) << f;
      for (int k = 0; k < 3; ++k) {
        const int a = lean.tris[3 * f + k], w = want.tris[3 * f + k];
        if (!lean.IsFaceRemoved(f)) used[a] = true;
        ASSERT_TRUE(sameBits(lean.pos[a], want.pos[w])) << f;
        ASSERT_TRUE(sameBits(lean.norm[a], want.norm[w])) << f;
        ASSERT_TRUE(sameBits(lean.uvs2[a], want.uvs2[w])) << f;
      }
    }
    for (int v = start.vEnd; v < lean.vEnd; ++v) ASSERT_TRUE(used[v]) << "unused vertex " << v;
    if (c.recursions >= 0) {
      EXPECT_LT(lean.vEnd, want.vEnd);
    }
  }
}

}  // namespace
