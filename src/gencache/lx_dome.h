#pragma once
// Dome generator: a section of a sphere around the node's origin (x = 0.5 looks along +z, larger
// x turns towards +x, larger y looks up), optionally flattened into a ground below the viewer.

#include "gencache/change_detectors.h"
#include "gencache/lx_mesh_stack.h"

namespace LxGen {

class LxDome : public LxMeshStack, public LxMeshStack::IMeshGenerator {
 public:
  struct ArgsData {
    std::int32_t QualityW = 50;
    std::int32_t QualityH = 25;
    float Distance = 800;
    float WidthInDegrees = 360;
    float HeightInDegrees = 180;
    bool Ground = false;
    float GroundDistance = 1.7f;
    float GroundFade = 1;
    float ShiftHorizon = 0;
    float ShiftHorizonUV = 0;
    float WarpY = 0;
    auto Fields() const {
      return std::tie(QualityW, QualityH, Distance, WidthInDegrees, HeightInDegrees, Ground, GroundDistance, GroundFade,
                      ShiftHorizon, ShiftHorizonUV, WarpY);
    }
  };

  float Quality = 50;
  float Distance = 800;
  float WidthInDegrees = 360;
  float HeightInDegrees = 180;
  bool Ground = false;
  float GroundDistance = 1.7f;
  float GroundFade = 1;
  float ShiftHorizon = 0;
  float ShiftHorizonUV = 0;
  float WarpY = 0;

  LxDome();

  // Consults the detectors like the billboard does (outside play mode), so an edited dome rebuilds.
  bool CheckForChange(const engine::Node* meshStack) override;
  Job GetJob(const engine::Node* meshStack) override;
  static std::shared_ptr<const MeshItem> Process(const ArgsData& d, ProcessMetrics& outMetrics);

  static inline RegisteredProcess<MeshItem, ArgsData>* process = nullptr;

 private:
  CheckForUpdate<float> QualityT, DistanceT, WidthInDegreesT, HeightInDegreesT, GroundDistanceT, GroundFadeT,
      ShiftHorizonT, ShiftHorizonUVT, WarpYT;
  CheckForUpdate<bool> GroundT;
};

}  // namespace LxGen
