/*
 * Refines meshes around a node by handing each one to the mesh builder. GetJob captures the
 * settings and the node's pose relative to the stack, and Process later applies them mesh by mesh.
 * A mesh that needs no refinement travels on as the same shared object, not as a copy.
 */
#include "gencache/lx_mesh_stack_tessellate.h"

#include "platform/log.h"
#include "toolkit/mesh_builder.h"

namespace LxGen {

LxMeshStack_Tessellate::LxMeshStack_Tessellate() {
  if (!process)
    process = LxGCache::GlobalCacheInstance().RegisterProcess<MeshItem, ArgsData, MeshItem>("Tessellate", &Process);
}

bool LxMeshStack_Tessellate::CheckForChange(const engine::Node* meshStack) {
  if (LxMeshStack::PlayMode) return false;
  if (EnableT.WasUpdated(Enable) || StopSizeT.WasUpdated(StopSize) || FalloffT.WasUpdated(Falloff) ||
      UseCurvatureT.WasUpdated(UseCurvature) || RecursionsT.WasUpdated(Recursions))
    return true;
  return TransformT.WasUpdated(&node(), meshStack);
}

Job LxMeshStack_Tessellate::GetJob(const engine::Node* meshStack, const Job& input) {
  if (!meshStack) throw MeshStackError("LxMeshStack_Tessellate: no mesh stack node");
  const engine::Mat4 w2s = meshStack->localToWorldMatrix().inverse();
  ArgsData a;
  a.Enable = Enable;
  a.StopSize = StopSize;
  a.Recursions = Recursions;
  a.UseCurvature = UseCurvature;
  a.Falloff = Falloff;
  // Takes stack space into the node's own space. For a node at the stack's origin with scale 2, a
  // vertex at x = 2 arrives at x = 1.
  a.Transform = (w2s * node().localToWorldMatrix()).inverse();
  return process->CreateJob(a, input);
}

std::shared_ptr<const MeshItem> LxMeshStack_Tessellate::Process(const ArgsData& d, const MeshItem& inputItem,
                                                                ProcessMetrics& outMetrics) {
  if (LxMeshStack::DoLog) engine::Log::info("LxMeshStack_Tessellate Process");
  const auto& in = LxMeshStack::InputMeshes(inputItem, "LxMeshStack_Tessellate");
  std::vector<std::shared_ptr<engine::Mesh>> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The input pointer is the default result: it stays when the step is disabled, when the mesh
    // is absent (null is passed on, not an error) and when Tessellate returns false.
    out[i] = in[i];
    if (!d.Enable || !in[i]) continue;
    LxHelpers::LxMesh::MeshBuilder b;
    b.FromEngineMesh(*in[i]);
    if (b.Tessellate(d.StopSize, d.Recursions, d.Falloff, d.Transform, d.UseCurvature, 0, -1))
      out[i] = b.ToEngineMesh(nullptr, false);
  }
  return LxMeshStack::CreateMeshItemAndCalcMetrics(std::move(out), outMetrics);
}

}  // namespace LxGen
