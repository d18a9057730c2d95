/*
 * Draws each quad as an immediate-mode rectangle after the camera has rendered, with LayoutFor
 * working out its place from the current screen size on every call.
 */
#include "gallery/render_2d_quad.h"

#include <algorithm>

#include "platform/camera.h"
#include "platform/material.h"
#include "platform/quads.h"
#include "platform/world.h"

Render2DQuad::Layout Render2DQuad::LayoutFor(int screenWidth, int screenHeight, float padding, const Quad& q) {
  const float W = static_cast<float>(screenWidth);
  const float H = static_cast<float>(screenHeight);
  Layout l;
  // On a 1600 x 900 screen this is (0.5625, 1), which is 900 pixels along both axes, so equal
  // fractions of it look square.
  l.area = {std::min(1.0f, H / W), std::min(1.0f, W / H)};
  l.pad = {l.area.x * padding, l.area.y * padding};
  l.range = {l.area.x * (1.0f - 2.0f * l.pad.x), l.area.y * (1.0f - 2.0f * l.pad.y)};
  // Position places the lower left corner, not the centre; the size extends right and up from
  // there.
  l.corner = {l.range.x * q.Position.x + l.pad.x, l.range.y * q.Position.y + l.pad.y};
  l.size = {q.Size * l.area.x, q.Size * l.area.y};
  return l;
}

void Render2DQuad::onPostRender(engine::Camera&) {
  auto& rs = world().service<engine::RenderSystem>();
  auto& gl = world().service<engine::ImmediateDraw>();
  const int W = rs.screenWidth();
  const int H = rs.screenHeight();
  for (const Quad& q : Quads) {
    if (!q.RenderMaterial) continue;
    const engine::Color c = q.RenderMaterial->color();
    if (c.a == 0.0f) continue;
    const Layout l = LayoutFor(W, H, Padding, q);
    // loadOrtho replaces the current matrices, so the push and pop around it keep later drawing
    // unaffected.
    gl.pushMatrix();
    gl.setPass(q.RenderMaterial, 0);
    gl.loadOrtho();
    gl.begin(engine::ImmediatePrimitive::Quads);
    gl.color(c);
    gl.texCoord(0, 0);
    gl.vertex(l.corner.x, l.corner.y, kDepth);
    gl.texCoord(0, 1);
    gl.vertex(l.corner.x, l.corner.y + l.size.y, kDepth);
    gl.texCoord(1, 1);
    gl.vertex(l.corner.x + l.size.x, l.corner.y + l.size.y, kDepth);
    gl.texCoord(1, 0);
    gl.vertex(l.corner.x + l.size.x, l.corner.y, kDepth);
    gl.end();
    gl.popMatrix();
  }
}
