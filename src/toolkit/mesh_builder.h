#pragma once
// The editable triangle mesh of the toolkit: parallel growable vertex channels and a triangle
// index buffer, with counts saying how much of each is in use. Operations append vertices and
// faces, mark faces for removal and compact. Channels other than pos are absent (empty) or as long
// as pos; only the first vEnd vertices and 3·tEnd indices are meaningful.
//
// Indices handed to the accessors and editing calls are checked against the arrays (std::out_of_range);
// nothing is checked against vEnd or tEnd.

#include <algorithm>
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

// Edge key -> split decision for one tessellation pass: open addressing with no allocation per
// entry. An edge's home slot follows its larger vertex, so the edges of vertices made or met
// close together in a pass lie close together in the table (the pass meets them in that order);
// an edge that finds no free slot within a short window of its home (many edges around one
// vertex) goes to a second table with a mixing hash. Values are written through the pointer that
// tryEmplace returns, which stays valid until the next insertion.
class EdgeSplitMap {
 public:
  // The value slot of key, inserted with `value` when absent; second is true when inserted.
  std::pair<int*, bool> tryEmplace(std::uint64_t key, int value);
  const int* find(std::uint64_t key) const;
  std::size_t size() const { return size_; }
  void reserve(std::size_t entries);
  void clear();
  // Slots per vertex around an edge's home (as a power of two, 1..4): about as many as the pass
  // makes edges per vertex, so that homes neither crowd nor spread far. Set before inserting.
  void setSpread(unsigned spread) { spread_ = std::clamp(spread, 1u, 4u); }

 private:
  // 12 bytes: the key in two halves keeps the table a quarter smaller than 64-bit alignment would.
  struct Entry {
    std::uint32_t keyLow, keyHigh;
    int value;
    std::uint64_t key() const { return (std::uint64_t(keyHigh) << 32) | keyLow; }
    void set(std::uint64_t k, int v) {
      keyLow = static_cast<std::uint32_t>(k);
      keyHigh = static_cast<std::uint32_t>(k >> 32);
      value = v;
    }
  };
  static constexpr Entry kEmptyEntry{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
  static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);  // no edge key has every bit set
  static constexpr std::size_t kWindow = 16;
  // The larger vertex of a key made by PackAndSort2Ints64, times 2^spread, plus `spread` bits of
  // the other: a pass makes most edges with a vertex it has just made, which is the larger one.
  std::size_t home(std::uint64_t k) const {
    const std::uint64_t large = (k >> 63) ? k & 0xFFFFFFFFu : k & 0xFFFFu;
    const std::uint64_t small = (k >> 63) ? k >> 32 : k >> 16;
    return static_cast<std::size_t>((large << spread_) + (small & ((1u << spread_) - 1)));
  }
  static std::size_t mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
  }
  static std::pair<int*, bool> place(std::vector<Entry>& table, std::uint64_t key, int value, std::size_t start,
                                     std::size_t limit);
  void grow(std::size_t capacity);
  std::vector<Entry> near_, far_;  // both of power-of-two sizes (or empty)
  std::size_t size_ = 0, farSize_ = 0;
  unsigned spread_ = 2;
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
    // Leave the edges of triangles beyond the depth limit undecided, and so the vertices those
    // decisions would make (nothing uses them); see Tessellate.
    bool OmitUnusedEdgeVertices = false;
    bool affine_ = false;  // Transform's last row is (0, 0, 0, 1)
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
  // One pass over faces firstFace .. count - 1 (count -1: tEnd at the start). With
  // omitUnusedEdgeVertices the triangles beyond the depth limit are appended without deciding
  // their edges, so the midpoints that only those decisions make (and no face uses) are not added:
  // the faces are the same, in the same order, with the same corners, numbered without the gaps.
  bool Tessellate(float StopSize, int Recursions, float Falloff, const Mat4& Transform, bool UseCurvature,
                  int firstFace = 0, int count = -1, bool omitUnusedEdgeVertices = false);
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
