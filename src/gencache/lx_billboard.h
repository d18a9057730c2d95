#pragma once
// Billboard generator: a flat, subdivided rectangle carrying a region of a texture. The rectangle
// keeps the aspect of the texture region; Handle (0..1 across it) sits at the node's origin.

#include "gencache/change_detectors.h"
#include "gencache/lx_mesh_stack.h"

namespace LxGen {

class LxBillboard : public LxMeshStack, public LxMeshStack::IMeshGenerator {
 public:
  struct ArgsData {
    float Width = 1;
    engine::Rect UVRect{0, 0, 1, 1};
    engine::Vec2 Handle{0.5f, 0.5f};
    std::int32_t Quality = 2;
    bool UseColor = false;
    engine::Color Color = engine::Color::white();
    auto Fields() const { return std::tie(Width, UVRect, Handle, Quality, UseColor, Color); }
  };

  float Width = 1;
  engine::Rect UVRect{0, 0, 1, 1};
  engine::Vec2 Handle{0.5f, 0.5f};
  std::int32_t Quality = 2;
  bool UseColor = false;
  engine::Color Color = engine::Color::white();

  LxBillboard();

  bool CheckForChange(const engine::Node* meshStack) override;
  Job GetJob(const engine::Node* meshStack) override;
  // Quality below 2 is raised to 2 and a UVRect without width or height gives no mesh (none).
  static std::shared_ptr<const MeshItem> Process(const ArgsData& d, ProcessMetrics& outMetrics);

  static inline RegisteredProcess<MeshItem, ArgsData>* process = nullptr;

 private:
  CheckForUpdate<float> WidthT;
  CheckForUpdate<engine::Rect> UVRectT;
  CheckForUpdate<engine::Vec2> HandleT;
  CheckForUpdate<std::int32_t> QualityT;
  CheckForUpdate<bool> UseColorT;
  CheckForUpdate<engine::Color> ColorT;
};

}  // namespace LxGen
