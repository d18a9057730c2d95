#pragma once
// glTF 2.0 binary (.glb) and Wavefront OBJ output of built stacks. The engine's axes are
// left-handed (+z forward); glTF's are right-handed, so z is mirrored on the way out (positions,
// normals, node translations and rotations) and the triangles' winding is reversed to match.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/mesh.h"

namespace meshgen {

struct ExportStack {
  std::string name;
  engine::Vec3 position;
  engine::Quat rotation = engine::Quat::identity();
  engine::Vec3 scale{1, 1, 1};
  std::shared_ptr<const engine::Mesh> mesh;
  std::string texture;  // PNG or JPEG file embedded as the base colour; empty for none
  bool cutout = false;  // alpha-masked material
};

// The .glb bytes; nothing (with `error` set) when a texture cannot be read.
std::optional<std::vector<std::uint8_t>> writeGlb(const std::vector<ExportStack>& stacks, std::string* error);
std::string writeObj(const std::vector<ExportStack>& stacks);

}  // namespace meshgen
