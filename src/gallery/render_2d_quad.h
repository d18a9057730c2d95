#pragma once
// Flat textured squares drawn over a camera's image after it rendered, laid out in a padded square
// area anchored at the screen's lower left so that they stay square on any aspect. Draws go through
// the engine's immediate-mode recorder, so a renderer draws them like any other overlay.

#include <memory>
#include <vector>

#include "platform/behaviour.h"
#include "platform/math.h"

namespace engine {
class Material;
}

class Render2DQuad : public engine::Behaviour {
 public:
  struct Quad {
    engine::Vec2 Position{1, 1};  // within the padded area, 0..1 on each axis
    engine::Vec2 Handle{0, 0};    // not read
    float Size = 0.1f;            // side as a fraction of the square area
    std::shared_ptr<engine::Material> RenderMaterial;
  };

  // Where one quad lands, in normalised screen units (0..1 over the whole screen).
  struct Layout {
    engine::Vec2 area;  // the square area
    engine::Vec2 pad;
    engine::Vec2 range;
    engine::Vec2 corner;  // lower left corner of the quad
    engine::Vec2 size;
  };

  Render2DQuad() = default;
  Render2DQuad(const Render2DQuad&) = default;

  float Padding = 0.05f;
  std::vector<Quad> Quads;
  std::shared_ptr<engine::Material> mat;  // not read

  static Layout LayoutFor(int screenWidth, int screenHeight, float padding, const Quad& q);

  static constexpr float kDepth = -12.0f;

 protected:
  void onPostRender(engine::Camera& camera) override;
};
