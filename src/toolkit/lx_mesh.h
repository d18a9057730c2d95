#pragma once
// Mesh helpers that need no MeshBuilder: grids of points and grid meshes (optionally trimmed
// against an opacity map), face normals and back-face tests, bending around cylinders, the
// connected pieces (elements) of a triangle list, and two small generic utilities.
// MeshBuilder, the editable mesh, is declared here and defined in toolkit/mesh_builder.h.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/math.h"
#include "platform/mesh.h"

namespace LxHelpers {

using engine::Vec2;
using engine::Vec3;

struct LxMesh {
  class MeshBuilder;

  // An element's vertex ids; one list object is shared by every vertex of the element.
  using ElementList = std::shared_ptr<std::vector<int>>;

  // Vertex id -> element list, remembering the order in which vertices were first added.
  class VertexElementMap {
   public:
    const ElementList* find(int vertex) const {
      auto it = index_.find(vertex);
      return it == index_.end() ? nullptr : &it->second;
    }
    void set(int vertex, const ElementList& list) {
      auto [it, added] = index_.try_emplace(vertex, list);
      if (added)
        order_.push_back(vertex);
      else
        it->second = list;
    }
    std::size_t size() const { return order_.size(); }
    const std::vector<int>& insertionOrder() const { return order_; }
    const ElementList& at(int vertex) const { return index_.at(vertex); }
    void clear() {
      index_.clear();
      order_.clear();
    }

   private:
    std::unordered_map<int, ElementList> index_;
    std::vector<int> order_;
  };
  // Element list (by identity) -> element id.
  using ElementIdMap = std::unordered_map<const std::vector<int>*, int>;

  template <class T>
  static std::vector<T> SubArray(std::span<const T> data, int index, int length) {
    if (index < 0 || length < 0 || static_cast<std::size_t>(index) + static_cast<std::size_t>(length) > data.size())
      throw std::out_of_range("SubArray: range outside the array");
    return std::vector<T>(data.begin() + index, data.begin() + index + length);
  }
  template <class T>
  static std::vector<T> SubArray(const std::vector<T>& data, int index, int length) {
    return SubArray(std::span<const T>(data), index, length);
  }
  template <class T>
  static void Swap(T& obj1, T& obj2) {
    std::swap(obj1, obj2);
  }

  static Vec3 GetFaceNormal(Vec3 a, Vec3 b, Vec3 c);
  static bool Backface3D(Vec3 viewPoint, Vec3 a, Vec3 b, Vec3 c);
  // Wraps the plane v[d2] = 0 around a cylinder along the third axis, `amount` turns per unit of d1.
  static Vec3 Bend3DCoord1Axis(Vec3 v, float amount, int d1, int d2);
  static Vec3 Bend3DCoord(Vec3 v, float amountX, float amountY);

  // w·h points spanning 0..1 in x and y, rows of w; with quads false alternate rows shift by a
  // quarter column in opposite directions.
  static std::vector<Vec3> CreateGridPoints(int w, int h, bool quads);

  // Mesh "ScriptedMesh" from a grid of rows of numColumns + 1 points and UVs. With
  // duplicateFirstToMakeUniqueEndUvs, row 0 of pos is copied into row numSegments (pos is changed).
  // Throws std::invalid_argument when pos or uv hold fewer points than the grid uses, or when the
  // discard map is shorter than discardMapW·discardMapH while useTextureAlpha is set.
  static std::shared_ptr<engine::Mesh> CreateMeshGrid(int numColumns, int numSegments, std::vector<Vec3>& pos,
                                                      const std::vector<Vec2>& uv, bool alternateTesselation,
                                                      bool closed, bool duplicateFirstToMakeUniqueEndUvs,
                                                      bool flipFaces, bool normalsFromVerts, bool useTextureAlpha,
                                                      int discardMapW, int discardMapH,
                                                      std::span<const float> discardMap, bool trimSemiTransparent);

  // Connected pieces of a triangle list. A triangle that repeats a vertex index joins its
  // distinct vertices only.
  static void CalcTriMeshElements(std::span<const int> triIndices, VertexElementMap& VertexIdToElementList,
                                  ElementIdMap& ElementVertexListToElementId);
  // Number of elements; fills the element id of every triangle and the triangles of every element
  // when the outputs are given (outElementIdPerTriangle must hold one entry per triangle).
  static int CalcTriMeshElements(std::span<const int> triIndices, std::vector<int>* outElementIdPerTriangle,
                                 std::vector<std::vector<int>>* outElementTriIds);
  static void JoinOrMerge(VertexElementMap& vIdToElement, ElementList& idList, int index, const ElementList* curList);
};

}  // namespace LxHelpers
