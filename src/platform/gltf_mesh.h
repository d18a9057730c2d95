#pragma once
// Meshes from glTF files (.gltf with its buffers, or binary .glb) through tinygltf. Buffers the file
// names are read through the content folder's path rule, so a glTF file cannot reach outside it;
// images are not decoded here (textures come from the engine's own codecs).

#include <memory>
#include <string>

#include "platform/content_folder.h"
#include "platform/mesh.h"

namespace engine {

// The triangles of every primitive of mesh `meshIndex` in the file (positions, normals, UV 0),
// as one mesh. Returns nullptr with a reason in `error` for a file that cannot be read, is not
// valid glTF, or has no such mesh.
std::shared_ptr<Mesh> loadGltfMesh(const ContentFolder& folder, const std::string& resolved, int meshIndex,
                                   std::string* error);

}  // namespace engine
