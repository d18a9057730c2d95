#pragma once
// Deform processor: bends the part of a mesh around its handle (the parent node) with a soft
// falloff. Moving the deform node away from its parent carries the region along; the effect is
// strongest at the parent's position and fades with distance. Acts on positions or a UV channel.

#include "gencache/change_detectors.h"
#include "gencache/lx_mesh_stack.h"
#include "gencache/soft_selection.h"
#include "platform/quads.h"

namespace LxGen {

// Its soft-selection settings (Size, Falloff, the shape flags, Invert) come from SoftSelection.
class LxMeshStack_Deform : public LxMeshStack::MeshProcessor, public SoftSelection {
 public:
  enum class TargetArray : std::int32_t { Position = 0, UV = 1, UV2 = 2, UV3 = 3, UV4 = 4 };

  struct ArgsData {
    SoftSelection Soft;
    TargetArray Target = TargetArray::Position;
    engine::Vec3 DeformCenter;
    engine::Mat4 DiffTransform;
    auto Fields() const { return std::tuple_cat(Soft.Fields(), std::tie(Target, DeformCenter, DiffTransform)); }
  };

  TargetArray Target = TargetArray::Position;

  LxMeshStack_Deform();
  LxMeshStack_Deform(const LxMeshStack_Deform& o);

  bool CheckForChange(const engine::Node* meshStack) override;
  // Throws MeshStackError without a stack node or without a parent (handle) node.
  Job GetJob(const engine::Node* meshStack, const Job& input) override;
  static std::shared_ptr<const MeshItem> Process(const ArgsData& d, const MeshItem& inputItem,
                                                 ProcessMetrics& outMetrics);
  // Scene-view overlay: the node's sphere and the line to its handle, the region when selected.
  void DrawOverlay(engine::ImmediateDraw& draw, bool selected) const;

  static inline RegisteredProcess<MeshItem, ArgsData, MeshItem>* process = nullptr;

 private:
  SoftSelectionUpdates SoftT;
  CheckForUpdate<TargetArray> TargetT;
  CheckForRelativeTransformUpdate TransformT;
  CheckForTransformUpdate ParentT;
};

// Wire sphere as three circles (overlay drawing).
void DrawWireSphere(engine::ImmediateDraw& draw, engine::Vec3 centre, float radius, engine::Color c);

}  // namespace LxGen
