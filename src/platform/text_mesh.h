#pragma once
// Text meshes: a text with its look, as state for a renderer (nothing is laid out here).

#include <string>

#include "platform/gpu_slot.h"
#include "platform/math.h"
#include "platform/node.h"

namespace engine {

enum class TextAnchor {
  UpperLeft,
  UpperCenter,
  UpperRight,
  MiddleLeft,
  MiddleCenter,
  MiddleRight,
  LowerLeft,
  LowerCenter,
  LowerRight
};
enum class TextAlignment { Left, Center, Right };

// Where the anchor sits within the text block: x 0 (left) to 1 (right), y 0 (bottom) to 1 (top).
Vec2 anchorPivot(TextAnchor anchor);

class TextMesh : public Component {
 public:
  std::string text;
  Color color = Color::white();
  int fontSize = 0;  // 0: the font's own size
  float characterSize = 1.0f;
  float lineSpacing = 1.0f;
  TextAnchor anchor = TextAnchor::UpperLeft;
  TextAlignment alignment = TextAlignment::Left;

  // Render systems that gave this text a GPU copy of its layout.
  GpuSlot& gpuSlot() const { return gpu_; }

 private:
  mutable GpuSlot gpu_;
};

}  // namespace engine
