/*
 * Builds and edits triangle meshes in growable arrays, and converts them from and to engine
 * meshes. vEnd and tEnd count the vertices and faces in use, while the arrays behind them may be
 * longer. An empty optional channel means that the mesh lacks it, and an empty faceRemove means
 * that no face is marked. Removal only marks faces; a later compaction drops them and renumbers
 * the rest, so face indices, and vertex indices where unused vertices go too, do not survive it.
 */
#include "toolkit/mesh_builder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/log.h"

namespace LxHelpers {
namespace {

using Builder = LxMesh::MeshBuilder;

// Goes through vector::at, so an index past the end throws std::out_of_range; a negative one
// becomes a huge size_t and throws as well.
template <class T>
T& at(std::vector<T>& v, int i) {
  return v.at(static_cast<std::size_t>(i));
}
template <class T>
const T& at(const std::vector<T>& v, int i) {
  return v.at(static_cast<std::size_t>(i));
}

// The direction turns through the fraction t of the angle, the length blends linearly.
Vec3 slerpNormal(Vec3 a, Vec3 b, float t) {
  t = engine::clamp01(t);
  float la = a.magnitude(), lb = b.magnitude();
  // A zero vector has no direction to turn, so the blend is plainly linear.
  if (la == 0.0f || lb == 0.0f) return Vec3::lerpUnclamped(a, b, t);
  Vec3 ua = a / la, ub = b / lb;
  // Rounding can push the dot product slightly past 1, where acos would return NaN.
  float d = engine::clampf(Vec3::dot(ua, ub), -1.0f, 1.0f);
  float theta = std::acos(d) * t;
  // The part of ub perpendicular to ua; once normalised it spans the turning plane together with
  // ua. From (1, 0, 0) to (0, 1, 0) at t = 0.5, theta is 45 degrees and the result is about
  // (0.707, 0.707, 0).
  Vec3 rel = ub - ua * d;
  float relLen = rel.magnitude();
  // Parallel or opposite vectors leave almost no perpendicular part, and dividing by its length
  // would blow up.
  if (relLen < 1e-6f) {
    if (d > 0.0f) return Vec3::lerpUnclamped(ua, ub, t).normalized() * (la + (lb - la) * t);
    // Opposite directions: turn in the plane of ua and the axis least aligned with it.
    Vec3 axis = std::fabs(ua.x) < 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    rel = Vec3::cross(Vec3::cross(ua, axis), ua);
    relLen = rel.magnitude();
  }
  rel = rel / relLen;
  Vec3 dir = ua * std::cos(theta) + rel * std::sin(theta);
  return dir * (la + (lb - la) * t);
}

}  // namespace

// Growth covers every channel present, so they stay long enough for the new index: with 16 slots
// full, the arrays go to 34. The slot's contents are not reset, so a reused one may hold old
// values.
int Builder::AddVertex() {
  if (pos.empty()) pos.resize(16);
  if (static_cast<std::size_t>(vEnd) >= pos.size()) {
    std::size_t n = 2 * static_cast<std::size_t>(vEnd) + 2;
    pos.resize(n);
    if (!norm.empty()) norm.resize(n);
    if (!col.empty()) col.resize(n, Color(0, 0, 0, 0));
    if (!uvs.empty()) uvs.resize(n);
    if (!uvs2.empty()) uvs2.resize(n);
    if (!uvs3.empty()) uvs3.resize(n);
  }
  return vEnd++;
}

// Channels that only the source has are created before the vertex is added, so that growth
// includes them. Vertices already here get zeros in those channels.
int Builder::AddVertex(const MeshBuilder& other, int id) {
  if (pos.empty()) pos.resize(16);
  const std::size_t n = pos.size();
  if (norm.empty() && !other.norm.empty()) norm.assign(n, Vec3(0, 0, 0));
  if (col.empty() && !other.col.empty()) col.assign(n, Color(0, 0, 0, 0));
  if (uvs.empty() && !other.uvs.empty()) uvs.assign(n, Vec2(0, 0));
  if (uvs2.empty() && !other.uvs2.empty()) uvs2.assign(n, Vec2(0, 0));
  if (uvs3.empty() && !other.uvs3.empty()) uvs3.assign(n, Vec2(0, 0));
  int v = AddVertex();
  return VertexCopy(v, id, &other);
}

// A null m copies within this builder. Channels of this builder that the source lacks get
// defaults: normal (0, 0, 1), white, and zero UVs. Channels that only the source has are ignored.
int Builder::VertexCopy(int dest, int src, const MeshBuilder* m) {
  const MeshBuilder& s = m ? *m : *this;
  at(pos, dest) = at(s.pos, src);
  if (!norm.empty()) at(norm, dest) = s.norm.empty() ? Vec3(0, 0, 1) : at(s.norm, src);
  if (!col.empty()) at(col, dest) = s.col.empty() ? Color(1, 1, 1, 1) : at(s.col, src);
  if (!uvs.empty()) at(uvs, dest) = s.uvs.empty() ? Vec2(0, 0) : at(s.uvs, src);
  if (!uvs2.empty()) at(uvs2, dest) = s.uvs2.empty() ? Vec2(0, 0) : at(s.uvs2, src);
  if (!uvs3.empty()) at(uvs3, dest) = s.uvs3.empty() ? Vec2(0, 0) : at(s.uvs3, src);
  return dest;
}

int Builder::InterpolateVertex(int dest, int i1, int i2, float t) {
  at(pos, dest) = Vec3::lerpUnclamped(at(pos, i1), at(pos, i2), t);
  if (!norm.empty()) at(norm, dest) = slerpNormal(at(norm, i1), at(norm, i2), t);
  if (!col.empty()) {
    Color a = at(col, i1), b = at(col, i2);
    at(col, dest) = a + (b - a) * t;
  }
  auto uv = [&](std::vector<Vec2>& set) {
    if (!set.empty()) {
      Vec2 a = at(set, i1), b = at(set, i2);
      at(set, dest) = a + (b - a) * t;
    }
  };
  uv(uvs);
  uv(uvs2);
  uv(uvs3);
  return dest;
}

int Builder::AddTriangle(int v1, int v2, int v3) {
  if (tris.empty()) tris.resize(36);
  if (3 * static_cast<std::size_t>(tEnd) >= tris.size()) {
    std::size_t n = 2 * (3 * static_cast<std::size_t>(tEnd)) + 6;
    tris.resize(n);
    // Flags are sized by index count, three times what the faces need, so each face in use has
    // one.
    if (!faceRemove.empty()) faceRemove.resize(n, false);
  }
  std::size_t b = 3 * static_cast<std::size_t>(tEnd);
  tris[b] = v1;
  tris[b + 1] = v2;
  tris[b + 2] = v3;
  return tEnd++;
}

// Splits along the shorter diagonal, or i2-i4 on a tie, and keeps the winding i1, i2, i3, i4
// either way. Returns the second face; the first is one less.
int Builder::AddQuad(int i1, int i2, int i3, int i4) {
  float d13 = (at(pos, i1) - at(pos, i3)).sqrMagnitude();
  float d24 = (at(pos, i2) - at(pos, i4)).sqrMagnitude();
  if (d13 < d24) {
    AddTriangle(i1, i3, i4);
    return AddTriangle(i1, i2, i3);
  }
  AddTriangle(i1, i2, i4);
  return AddTriangle(i2, i3, i4);
}

// The smaller index goes into the high half, so an edge has the same key in both directions: (5,
// 3) and (3, 5) both give 196613. Keys are unique only for indices below 65536.
std::uint32_t Builder::PackAndSort2Ints(int i1, int i2) {
  auto a = static_cast<std::uint32_t>(i1), b = static_cast<std::uint32_t>(i2);
  return a < b ? (a << 16) | b : (b << 16) | a;
}

std::uint64_t Builder::PackAndSort2Ints64(int i1, int i2) {
  auto a = static_cast<std::uint64_t>(static_cast<std::uint32_t>(i1));
  auto b = static_cast<std::uint64_t>(static_cast<std::uint32_t>(i2));
  // Bit 63 keeps wide keys apart from narrow ones: without it the pair (0, 65538) would give
  // 65538, which is also the key of (1, 2).
  if (a > b) std::swap(a, b);
  // Below 65536 vertices this is exactly PackAndSort2Ints.
  return a < 65536 && b < 65536 ? (a << 16) | b : (a << 32) | b | (std::uint64_t(1) << 63);
}

void Builder::RemoveFace(int i) {
  if (faceRemove.empty()) faceRemove.assign(tris.size(), false);
  faceRemove.at(static_cast<std::size_t>(i)) = true;
}

// Survivors keep their order. As w never passes f, no face is overwritten before it has been read.
void Builder::CleanTriangleBufferFromRemovedFaces() {
  if (faceRemove.empty()) return;
  int w = 0;
  for (int f = 0; f < tEnd; ++f) {
    if (faceRemove[static_cast<std::size_t>(f)]) continue;
    if (w != f) {
      tris[3 * w] = tris[3 * f];
      tris[3 * w + 1] = tris[3 * f + 1];
      tris[3 * w + 2] = tris[3 * f + 2];
    }
    ++w;
  }
  tEnd = w;
  faceRemove.clear();
}

void Builder::RemoveUnusedVerticesAndRemapIndices() {
  // Holds a used mark first, then the new index, or -1 for unused vertices. If the faces use 0, 2
  // and 3 of four vertices, it becomes 0, -1, 1, 2. An index outside the vertices in use throws
  // here, before anything has changed.
  std::vector<int> map(static_cast<std::size_t>(vEnd), 0);
  for (int f = 0; f < tEnd; ++f) {
    if (IsFaceRemoved(f)) continue;
    for (int k = 0; k < 3; ++k) map.at(static_cast<std::size_t>(tris[3 * f + k])) = 1;
  }
  int n = 0;
  for (int v = 0; v < vEnd; ++v) map[v] = map[v] ? n++ : -1;
  if (n == vEnd) {
    CleanTriangleBufferFromRemovedFaces();
    return;
  }
  // Check before moving anything: a short channel would otherwise fail half-way through the moves.
  // Only vertices that move are read, so a channel must reach the last of them, not vEnd.
  int lastMoved = -1;
  for (int a = 0; a < vEnd; ++a)
    if (map[a] >= 0 && map[a] != a) lastMoved = a;
  auto checkLength = [&](const char* name, std::size_t len) {
    if (lastMoved >= 0 && len != 0 && len <= static_cast<std::size_t>(lastMoved))
      throw std::out_of_range(std::string("RemoveUnusedVerticesAndRemapIndices: ") + name + " holds " +
                              std::to_string(len) + " entries for " + std::to_string(vEnd) + " vertices");
  };
  checkLength("norm", norm.size());
  checkLength("col", col.size());
  checkLength("uvs", uvs.size());
  checkLength("uvs2", uvs2.size());
  checkLength("uvs3", uvs3.size());
  // New indices never exceed old ones, so going upward reads each vertex before its slot is
  // reused.
  for (int a = 0; a < vEnd; ++a)
    if (map[a] >= 0 && map[a] != a) VertexCopy(map[a], a, nullptr);
  int w = 0;
  for (int f = 0; f < tEnd; ++f) {
    if (IsFaceRemoved(f)) continue;
    tris[3 * w] = map[tris[3 * f]];
    tris[3 * w + 1] = map[tris[3 * f + 1]];
    tris[3 * w + 2] = map[tris[3 * f + 2]];
    ++w;
  }
  faceRemove.clear();
  tEnd = w;
  vEnd = n;
}

// Replaces the whole content. A channel of the wrong length is logged but kept as it is, whereas
// faces with bad indices are dropped, since later steps use them to address vertices. One or two
// leftover indices at the end are ignored.
void Builder::FromEngineMesh(const engine::Mesh& m) {
  pos = m.vertices;
  norm = m.normals;
  col = m.colors;
  uvs = m.uv(0);
  uvs2 = m.uv(1);
  uvs3 = m.uv(2);
  faceRemove.clear();
  const std::string n = std::to_string(pos.size());
  auto check = [&](const char* text, std::size_t len) {
    if (len != 0 && len != pos.size()) engine::Log::error(text + std::to_string(len) + " " + n);
  };
  check("FromEngineMesh() norm ERROR ", norm.size());
  check("FromEngineMesh() col  ERROR ", col.size());
  check("FromEngineMesh() uvs  ERROR ", uvs.size());
  check("FromEngineMesh() uvs2 ERROR ", uvs2.size());
  check("FromEngineMesh() uvs3 ERROR ", uvs3.size());
  tris = m.triangles;
  const std::size_t faces = tris.size() / 3;
  std::size_t w = 0, dropped = 0;
  for (std::size_t f = 0; f < faces; ++f) {
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      int i = tris[3 * f + k];
      ok = ok && i >= 0 && static_cast<std::size_t>(i) < pos.size();
    }
    if (!ok) {
      ++dropped;
      continue;
    }
    for (int k = 0; k < 3; ++k) tris[3 * w + k] = tris[3 * f + k];
    ++w;
  }
  if (dropped)
    engine::Log::error("FromEngineMesh() tris ERROR " + std::to_string(dropped) + " faces with indices outside " + n +
                       " vertices dropped");
  vEnd = static_cast<int>(pos.size());
  tEnd = static_cast<int>(w);
}

// Compacts this builder as well, so indices held by the caller may change. Unused vertices are
// dropped only if faces have been marked for removal.
std::shared_ptr<engine::Mesh> Builder::ToEngineMesh(std::shared_ptr<engine::Mesh> m, bool tryToRemoveUnusedVertices) {
  if (!m) m = std::make_shared<engine::Mesh>();
  if (!tryToRemoveUnusedVertices)
    CleanTriangleBufferFromRemovedFaces();
  else if (!faceRemove.empty())
    RemoveUnusedVerticesAndRemapIndices();
  // Cuts off the spare capacity past the count in use; the min lets a short channel through at its
  // own length.
  auto head = [&](const auto& v, std::size_t n) {
    using V = std::decay_t<decltype(v)>;
    return V(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
  };
  const auto nv = static_cast<std::size_t>(vEnd);
  // Arrays that are empty here are not written, so a mesh passed in keeps what it had in them.
  if (!pos.empty()) m->vertices = head(pos, nv);
  if (!tris.empty()) m->triangles = head(tris, 3 * static_cast<std::size_t>(tEnd));
  if (!norm.empty()) m->normals = head(norm, nv);
  if (!col.empty()) m->colors = head(col, nv);
  if (!uvs.empty()) m->setUv(0, head(uvs, nv));
  if (!uvs2.empty()) m->setUv(1, head(uvs2, nv));
  if (!uvs3.empty()) m->setUv(2, head(uvs3, nv));
  return m;
}

}  // namespace LxHelpers
