// libFuzzer target for the glTF loader: the input is a .glb (or .gltf text) in a content folder;
// both the scene's nodes and the first mesh are loaded. Any input must load or give a reason,
// never crash, and stay within the glTF budget.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/gltf_mesh.h"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "gltf_fuzz_XXXXXX").string();
    return std::filesystem::path(mkdtemp(tmpl.data()));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ofstream(folder() / "world.glb", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const engine::ContentFolder content(folder());
  std::string why;
  auto nodes = engine::loadGltfNodes(content, "world.glb", &why);
  if (!nodes && why.empty()) __builtin_trap();
  std::size_t vertices = 0;
  if (nodes)
    for (const auto& n : *nodes) vertices += n.mesh ? n.mesh->vertexCount() : 0;
  if (vertices > engine::GltfBudget::kMaxVertices) __builtin_trap();
  why.clear();
  auto mesh = engine::loadGltfMesh(content, "world.glb", 0, &why);
  if (!mesh && why.empty()) __builtin_trap();
  return 0;
}
