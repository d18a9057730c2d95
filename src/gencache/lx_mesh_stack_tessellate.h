#pragma once
// Tessellate processor: subdivides every mesh inside the unit ball of the processor's node until
// edges are shorter than StopSize (the mesh builder's tessellation).

#include "gencache/change_detectors.h"
#include "gencache/lx_mesh_stack.h"

namespace LxGen {

class LxMeshStack_Tessellate : public LxMeshStack::MeshProcessor {
 public:
  struct ArgsData {
    bool Enable = true;
    float StopSize = 0.1f;
    std::int32_t Recursions = 1;
    bool UseCurvature = true;
    float Falloff = 1;
    engine::Mat4 Transform;
    auto Fields() const { return std::tie(Enable, StopSize, Recursions, UseCurvature, Falloff, Transform); }
  };

  bool Enable = true;
  float StopSize = 0.1f;
  float Falloff = 1;
  bool UseCurvature = true;
  std::int32_t Recursions = 1;

  LxMeshStack_Tessellate();

  bool CheckForChange(const engine::Node* meshStack) override;
  Job GetJob(const engine::Node* meshStack, const Job& input) override;
  static std::shared_ptr<const MeshItem> Process(const ArgsData& d, const MeshItem& inputItem,
                                                 ProcessMetrics& outMetrics);

  static inline RegisteredProcess<MeshItem, ArgsData, MeshItem>* process = nullptr;

 private:
  CheckForUpdate<bool> EnableT, UseCurvatureT;
  CheckForUpdate<float> StopSizeT, FalloffT;
  CheckForUpdate<std::int32_t> RecursionsT;
  CheckForRelativeTransformUpdate TransformT;
};

}  // namespace LxGen
