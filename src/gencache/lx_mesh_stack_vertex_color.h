#pragma once
// Vertex colour processor: blends vertex colours towards a target colour with a soft brush centred
// on the processor's node, optionally varied pseudo-randomly in blocks of vertices. The generator
// is re-seeded for every mesh, so equal inputs give equal colours.

#include "gencache/change_detectors.h"
#include "gencache/lx_mesh_stack.h"
#include "gencache/soft_selection.h"

namespace LxGen {

// Its brush settings (Size, Falloff, the shape flags, Invert) come from SoftSelection.
class LxMeshStack_VertexColor : public LxMeshStack::MeshProcessor, public SoftSelection {
 public:
  struct ArgsData {
    SoftSelection Soft;
    engine::Vec3 DeformCenter;
    engine::Color Color = engine::Color::white();
    float RandomVariationAmount = 0;
    float RandomVariationAmountGray = 0;
    float RandomVariationAmountAlpha = 0;
    engine::Color RandomVariationColor = engine::Color::white();
    std::int32_t RandomVariationEvery = 4;
    auto Fields() const {
      return std::tuple_cat(Soft.Fields(),
                            std::tie(DeformCenter, Color, RandomVariationAmount, RandomVariationAmountGray,
                                     RandomVariationAmountAlpha, RandomVariationColor, RandomVariationEvery));
    }
  };

  engine::Color Color = engine::Color::white();
  bool RandomVariation = false;
  float RandomVariationAmount = 0.25f;
  float RandomVariationAmountGray = 0.25f;
  float RandomVariationAmountAlpha = 0;
  engine::Color RandomVariationColor = engine::Color::white();
  std::int32_t RandomVariationEvery = 4;

  LxMeshStack_VertexColor();

  bool CheckForChange(const engine::Node* meshStack) override;
  Job GetJob(const engine::Node* meshStack, const Job& input) override;
  static std::shared_ptr<const MeshItem> Process(const ArgsData& d, const MeshItem& inputItem,
                                                 ProcessMetrics& outMetrics);

  static inline RegisteredProcess<MeshItem, ArgsData, MeshItem>* process = nullptr;

 private:
  CheckForUpdate<engine::Color> ColorT, RandomVariationColorT;
  SoftSelectionUpdates SoftT;
  CheckForUpdate<float> RandomVariationAmountT, RandomVariationAmountGrayT, RandomVariationAmountAlphaT;
  CheckForUpdate<bool> RandomVariationT;
  CheckForUpdate<std::int32_t> RandomVariationEveryT;
  CheckForRelativeTransformUpdate TransformT;
};

}  // namespace LxGen
