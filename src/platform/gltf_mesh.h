#pragma once
// Meshes from glTF files (.gltf with its buffers, or binary .glb) through tinygltf. Buffers the file
// names are read through the content folder's path rule, so a glTF file cannot reach outside it;
// images are not decoded here (textures come from the engine's own codecs).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/content_folder.h"
#include "platform/mesh.h"

namespace engine {

// What a glTF file may make, checked from its accessors before any mesh is built: a file that
// names one small buffer from many nodes and primitives would otherwise cost far more memory
// than its size. Vertices and indices count every copy (nodes x primitives x vertices).
struct GltfBudget {
  static constexpr std::size_t kMaxNodes = 4096;
  static constexpr std::size_t kMaxPrimitives = 16384;
  static constexpr std::uint64_t kMaxVertices = 1200000;
  static constexpr std::uint64_t kMaxIndices = 3000000;
};

// The triangles of every primitive of mesh `meshIndex` in the file (positions, normals, UV 0),
// as one mesh. Returns nullptr with a reason in `error` for a file that cannot be read, is not
// valid glTF, or has no such mesh.
std::shared_ptr<Mesh> loadGltfMesh(const ContentFolder& folder, const std::string& resolved, int meshIndex,
                                   std::string* error);

// One root node of a glTF scene, in the engine's axes (the file is right-handed: z is mirrored
// back, winding reversed), with its mesh and the undecoded bytes of its base colour image.
struct GltfNode {
  std::string name;
  Vec3 position = Vec3::zero();
  Quat rotation = Quat::identity();
  Vec3 scale = Vec3::one();
  std::shared_ptr<Mesh> mesh;       // positions, normals, UV 0 and vertex colours
  std::vector<std::uint8_t> image;  // PNG/JPEG bytes, empty without a texture
  std::string imageMime;            // "image/png" or "image/jpeg"
  Color color = Color(1, 1, 1, 1);  // base colour factor
  bool alphaMask = false;           // alphaMode "MASK"
  float alphaCutoff = 0.5f;
};

// The root nodes of the file's default scene (the first when none is named) that carry a mesh.
// Returns nullopt with a reason in `error` for a file that cannot be read, is not valid glTF, or
// whose nodes name meshes, materials, textures or images it does not hold.
std::optional<std::vector<GltfNode>> loadGltfNodes(const ContentFolder& folder, const std::string& resolved,
                                                   std::string* error);

}  // namespace engine
