#pragma once
// UV projection processor: replaces the first UV channel by a projection of the vertex positions
// as seen from the processor's node (looking along +z, +y up), perspective or spherical.

#include "gencache/change_detectors.h"
#include "gencache/lx_mesh_stack.h"

namespace LxGen {

class LxMeshStack_UVProject : public LxMeshStack::MeshProcessor {
 public:
  struct ArgsData {
    float FovW = 90;
    float FovH = 90;
    float ShiftHorizon = 0;
    bool ClampU = false;
    bool ClampV = false;
    bool Spherical = false;
    engine::Mat4 Transform;
    auto Fields() const { return std::tie(FovW, FovH, ShiftHorizon, ClampU, ClampV, Spherical, Transform); }
  };

  float Fov = 90;
  float FovWidth = 1;
  float FovHeight = 1;
  float ShiftHorizon = 0;
  bool ClampU = false;
  bool ClampV = false;
  bool Spherical = false;

  LxMeshStack_UVProject();

  bool CheckForChange(const engine::Node* meshStack) override;
  Job GetJob(const engine::Node* meshStack, const Job& input) override;
  static std::shared_ptr<const MeshItem> Process(const ArgsData& d, const MeshItem& inputItem,
                                                 ProcessMetrics& outMetrics);
  // The projection of one point given in the projector's space.
  static engine::Vec2 Project(const ArgsData& d, engine::Vec3 p);

  static inline RegisteredProcess<MeshItem, ArgsData, MeshItem>* process = nullptr;

 private:
  CheckForUpdate<float> FovT, FovWidthT, FovHeightT, ShiftHorizonT;
  CheckForUpdate<bool> ClampUT, ClampVT, SphericalT;
  CheckForRelativeTransformUpdate TransformT;
};

}  // namespace LxGen
