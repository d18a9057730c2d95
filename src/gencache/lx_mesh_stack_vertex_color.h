/*
 * Declares the brush in two layers: public settings that can be edited on the node, and ArgsData,
 * the resolved copy that a job carries. CheckForChange watches the settings, GetJob converts them,
 * and the static Process sees only the copy.
 */
#pragma once
// Vertex colour processor: blends vertex colours towards a target colour with a soft brush centred
// on the processor's node, optionally varied pseudo-randomly in blocks of vertices. The generator
// is re-seeded for every mesh, so equal inputs give equal colours.

#include "gencache/change_detectors.h"
#include "gencache/lx_mesh_stack.h"

namespace LxGen {

class LxMeshStack_VertexColor : public LxMeshStack::MeshProcessor {
 public:
  // Process has no access to the node, so whatever it needs must be stored here by GetJob.
  struct ArgsData {
    float Size = 1;
    float Falloff = 1;
    bool SCurve = true;
    bool Decay = true;
    bool ExtraSoft = false;
    bool Invert = false;
    engine::Vec3 DeformCenter;
    engine::Color Color = engine::Color::white();
    float RandomVariationAmount = 0;
    float RandomVariationAmountGray = 0;
    float RandomVariationAmountAlpha = 0;
    engine::Color RandomVariationColor = engine::Color::white();
    std::int32_t RandomVariationEvery = 4;
    // Returns references into this object, so the tuple must not outlive it. A new member has to
    // be added to the list by hand.
    auto Fields() const {
      return std::tie(Size, Falloff, SCurve, Decay, ExtraSoft, Invert, DeformCenter, Color, RandomVariationAmount,
                      RandomVariationAmountGray, RandomVariationAmountAlpha, RandomVariationColor,
                      RandomVariationEvery);
    }
  };

  engine::Color Color = engine::Color::white();
  float Size = 1;
  float Falloff = 1;
  bool SCurve = true;
  bool Decay = true;
  bool ExtraSoft = false;
  bool Invert = false;
  // While this is off, GetJob passes the three amounts below as 0.
  bool RandomVariation = false;
  float RandomVariationAmount = 0.25f;
  float RandomVariationAmountGray = 0.25f;
  float RandomVariationAmountAlpha = 0;
  engine::Color RandomVariationColor = engine::Color::white();
  // Number of consecutive vertices sharing one random colour; Process treats values below 1 as 1.
  std::int32_t RandomVariationEvery = 4;

  LxMeshStack_VertexColor();

  bool CheckForChange(const engine::Node* meshStack) override;
  Job GetJob(const engine::Node* meshStack, const Job& input) override;
  static std::shared_ptr<const MeshItem> Process(const ArgsData& d, const MeshItem& inputItem,
                                                 ProcessMetrics& outMetrics);

  static inline RegisteredProcess<MeshItem, ArgsData, MeshItem>* process = nullptr;

 private:
  // Each public setting has its own detector; a new setting needs one here and a test in
  // CheckForChange.
  CheckForUpdate<engine::Color> ColorT, RandomVariationColorT;
  CheckForUpdate<float> SizeT, FalloffT, RandomVariationAmountT, RandomVariationAmountGrayT,
      RandomVariationAmountAlphaT;
  CheckForUpdate<bool> SCurveT, DecayT, ExtraSoftT, InvertT, RandomVariationT;
  CheckForUpdate<std::int32_t> RandomVariationEveryT;
  CheckForRelativeTransformUpdate TransformT;
};

}  // namespace LxGen
