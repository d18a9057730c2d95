/*
 * Holds the stack's shared helpers: the processor ordering, the packing of finished meshes into an
 * item with its cache size, and checked access to an input item's meshes.
 */
#include "gencache/lx_mesh_stack.h"

#include <climits>
#include <string>

namespace LxGen {

// Compares instead of subtracting, so extreme values cannot overflow.
int LxMeshStack::MeshProcessor::CompareTo(const MeshProcessor& other) const {
  if (Priority != other.Priority) return Priority < other.Priority ? -1 : 1;
  if (CreatedId != other.CreatedId) return CreatedId < other.CreatedId ? -1 : 1;
  return 0;
}

std::shared_ptr<const LxMeshStack::MeshItem> LxMeshStack::CreateMeshItemAndCalcMetrics(
    std::vector<std::shared_ptr<engine::Mesh>> meshes, ProcessMetrics& outMetrics) {
  long long bytes = 0;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    if (!meshes[i]) throw MeshStackError("CreateMeshItemAndCalcMetrics: mesh " + std::to_string(i) + " is absent");
    bytes += static_cast<long long>(meshes[i]->vertexCount()) * 48;
  }
  // The sum is 64-bit and capped at INT_MAX, reached from 44739243 vertices.
  outMetrics.ByteSize = static_cast<std::int32_t>(bytes > INT_MAX ? INT_MAX : bytes);
  return std::make_shared<const MeshItem>(std::move(meshes));
}

// The returned reference points into item and is valid only while item lives.
const std::vector<std::shared_ptr<engine::Mesh>>& LxMeshStack::InputMeshes(const MeshItem& item, const char* who) {
  if (!item.EngineMeshes) throw MeshStackError(std::string(who) + ": the input item has no mesh array");
  return *item.EngineMeshes;
}

}  // namespace LxGen
