#pragma once
// The editable triangle mesh of the toolkit: parallel growable vertex channels and a triangle
// index buffer, with counts saying how much of each is in use. Operations append vertices and
// faces, mark faces for removal and compact. Channels other than pos are absent (empty) or as long
// as pos; only the first vEnd vertices and 3·tEnd indices are meaningful.
//
// Indices handed to the accessors and editing calls are checked against the arrays (std::out_of_range);
// nothing is checked against vEnd or tEnd.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/math.h"
#include "platform/mesh.h"
#include "toolkit/lx_mesh.h"

namespace LxHelpers {

using engine::Color;
using engine::Mat4;
using engine::Rect;

// Edge key -> split decision for one tessellation pass: open addressing with linear probing,
// no allocation per entry. Values are written through the pointer that tryEmplace returns, which
// stays valid until the next insertion.
class EdgeSplitMap {
 public:
  // The value slot of key, inserted with `value` when absent; second is true when inserted.
  std::pair<int*, bool> tryEmplace(std::uint64_t key, int value);
  const int* find(std::uint64_t key) const;
  std::size_t size() const { return size_; }
  void reserve(std::size_t entries);
  void clear();

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);  // no edge key has every bit set
  static std::size_t hash(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
  void grow(std::size_t capacity);
  std::vector<std::uint64_t> keys_;
  std::vector<int> values_;
  std::size_t size_ = 0;
};

class LxMesh::MeshBuilder {
 public:
  int tEnd = 0;
  int vEnd = 0;
  std::vector<Vec3> pos;
  std::vector<Vec3> norm;
  std::vector<Color> col;
  std::vector<Vec2> uvs;
  std::vector<Vec2> uvs2;
  std::vector<Vec2> uvs3;
  std::vector<int> tris;
  std::vector<bool> faceRemove;  // empty: no face is marked

  struct TessellateOptions {
    // Edge key -> split vertex, or -1 when the edge is not split. Keys are PackAndSort2Ints64,
    // which equals PackAndSort2Ints for meshes below 65536 vertices and stays unique above.
    EdgeSplitMap SplitLines;
    float StopSizeSqr = 0;
    int Recursions = 0;
    float Falloff = 0;
    bool UseCurvature = false;
    Mat4 Transform;
  };

  Vec3 GetPos(int i) const { return pos.at(static_cast<std::size_t>(i)); }
  Vec3 GetNormal(int i) const { return norm.at(static_cast<std::size_t>(i)); }
  Color GetColor(int i) const { return col.at(static_cast<std::size_t>(i)); }
  Vec2 GetUv(int i) const { return uvs.at(static_cast<std::size_t>(i)); }
  Vec2 GetUv2(int i) const { return uvs2.at(static_cast<std::size_t>(i)); }
  Vec2 GetUv3(int i) const { return uvs3.at(static_cast<std::size_t>(i)); }
  int vertexCount() const { return vEnd; }
  int faceCount() const { return tEnd; }
  // Keeps every array for reuse. Removal marks go: they refer to faces that no longer exist, and
  // kept they would silently drop the faces added next at those indices.
  void Clear() {
    tEnd = 0;
    vEnd = 0;
    faceRemove.clear();
  }

  int AddVertex();
  int AddVertex(const MeshBuilder& other, int id);
  // Copies vertex src of m (this builder when m is null) into dest; channels m lacks get defaults.
  int VertexCopy(int dest, int src, const MeshBuilder* m);
  int InterpolateVertex(int dest, int i1, int i2, float t);
  int AddTriangle(int v1, int v2, int v3);
  int AddQuad(int i1, int i2, int i3, int i4);
  static std::uint32_t PackAndSort2Ints(int i1, int i2);
  static std::uint64_t PackAndSort2Ints64(int i1, int i2);

  void RemoveFace(int i);
  bool IsFaceRemoved(int f) const { return !faceRemove.empty() && faceRemove.at(static_cast<std::size_t>(f)); }
  void CleanTriangleBufferFromRemovedFaces();
  // Throws std::out_of_range, with the builder unchanged, when a vertex that has to move lies beyond
  // the end of a present channel (a mesh loaded with mismatched channels).
  void RemoveUnusedVerticesAndRemapIndices();

  // Loads from an engine mesh. Faces with an index outside the vertex array are dropped with a log
  // line, so later operations never read outside the arrays.
  void FromEngineMesh(const engine::Mesh& m);
  // A channel shorter than vEnd (kept as loaded) is exported with the entries it has.
  std::shared_ptr<engine::Mesh> ToEngineMesh(std::shared_ptr<engine::Mesh> m, bool tryToRemoveUnusedVertices);

  // Tessellation (mesh_tessellate.cpp).
  bool Tessellate(float StopSize, int Recursions, float Falloff, const Mat4& Transform, bool UseCurvature,
                  int firstFace = 0, int count = -1);
  bool TessellateTriangle(int i1, int i2, int i3, int depth, TessellateOptions& o);
  void TessellateQuad(int i1, int i2, int i3, int i4, int depth, TessellateOptions& o);
  int AverageVertexWithCurvature(int dest, int i1, int i2, bool useCurvature);

  // UV slicing and separation on the first UV set (mesh_uv_slicing.cpp).
  static bool LineLineIntersects(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float& intersectionT, bool& colinear);
  static bool Contains(Vec2 p, const Rect& r);
  static bool TriangleIsInsideRect(Vec2 p1, Vec2 p2, Vec2 p3, const Rect& r);
  void LineTringleSlicing(int i1, int i2, int i3, float intersec_i1_i2, float intersec_i2_i3);
  // Cuts along the whole line through l1 and l2 when the segment reaches the triangle. A line
  // through a corner cuts across the opposite edge; one that only touches a corner cuts nothing
  // off (at most zero-area faces appear).
  bool SliceUVByLineSegment(Vec2 l1, Vec2 l2, int i1, int i2, int i3);
  bool SliceUVByLineSegment(Vec2 l1, Vec2 l2, int firstFace, int count);
  void ApplyUVMatrix(Vec2 scale, Vec2 offset, int uvset);
  std::vector<MeshBuilder> SeparateByUV(const std::vector<Rect>& rects, bool cut);

 private:
  int EdgeDecision(int p, int q, TessellateOptions& o);
};

}  // namespace LxHelpers
