#pragma once
// Meshes: vertex channels, triangles (index triples), bounds and blend shapes. Plain data that
// renderers, colliders and mesh operations share through std::shared_ptr<Mesh>.
//
// The channels are public fields, so the mesh cannot see every edit: the operations below advance
// its revision (recalculateBounds included, which every builder calls last), and code that edits
// the channels directly and nothing else calls markModified(), so that drawing backends upload the
// new data.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu_slot.h"
#include "platform/math.h"
#include "platform/revision.h"

namespace engine {

struct BlendShape {
  std::string name;
  std::vector<Vec3> deltaVertices;
  std::vector<Vec3> deltaNormals;
};

class Mesh {
 public:
  static constexpr int kUvChannels = 8;

  std::string name;
  std::vector<Vec3> vertices;
  std::vector<Vec3> normals;
  std::vector<Vec4> tangents;
  std::vector<Color> colors;
  std::array<std::vector<Vec4>, kUvChannels> uvs;  // channel 0 is the main texture coordinate
  std::vector<int> triangles;
  std::vector<BlendShape> blendShapes;
  Bounds bounds;

  std::size_t vertexCount() const { return vertices.size(); }
  std::size_t triangleCount() const { return triangles.size() / 3; }

  // 2D view of a UV channel (x, y of each entry); empty when the channel is unused.
  std::vector<Vec2> uv(int channel = 0) const;
  void setUv(int channel, const std::vector<Vec2>& values);
  void setUv(int channel, const std::vector<Vec3>& values);
  void setUv(int channel, const std::vector<Vec4>& values);

  void clear();
  void recalculateBounds();
  // Area-weighted vertex normals from the triangles.
  void recalculateNormals();
  int blendShapeIndex(const std::string& shapeName) const;

  std::uint64_t revision() const { return revision_.value(); }
  void markModified() { revision_.bump(); }
  // Render systems that gave this mesh a GPU copy.
  GpuSlot& gpuSlot() const { return gpu_; }

 private:
  Revision revision_;
  mutable GpuSlot gpu_;
};

}  // namespace engine
