/*
 * Checks how small overlay quads are placed and drawn in the corner of the screen. LayoutFor turns
 * a screen size, a padding and a quad's position into fractions of the screen, and the table pins
 * each intermediate value. The drawing test then runs a camera through one frame and reads the
 * same numbers back from the recorded immediate-mode batches, multiplied up to pixels.
 */
#include "gallery/render_2d_quad.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/camera.h"
#include "platform/material.h"
#include "platform/quads.h"
#include "platform/world.h"

namespace {

using engine::Vec2;

// One screen size and quad position with the layout they should give, all in fractions of the
// screen's width and height.
struct LayoutCase {
  int w, h;
  Vec2 position;
  // The area is a square in pixels as high or wide as the shorter side: 1080 / 1920 = 0.5625 of
  // the width on a landscape screen. The pad is 0.05 of the area, the range is area × (1 - 2 ×
  // pad), and the corner is pad + position × range, so x = 0.028125 + 1 × 0.530859 = 0.558984.
  Vec2 area, pad, range, corner, size;
};

class QuadLayout : public ::testing::TestWithParam<LayoutCase> {};

// The tables are rounded to six decimals, so an exact comparison would fail; 1e-4 is about a fifth
// of a pixel at a width of 1920.
void expectNear(Vec2 a, Vec2 b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
}

TEST_P(QuadLayout, PaddedSquareAreaAtTheLowerLeft) {
  const LayoutCase c = GetParam();
  // Only the position is set, so the expected sizes also pin the default size, 0.1 of the area.
  Render2DQuad::Quad q;
  q.Position = c.position;
  const auto l = Render2DQuad::LayoutFor(c.w, c.h, 0.05f, q);
  expectNear(l.area, c.area, "area");
  expectNear(l.pad, c.pad, "pad");
  expectNear(l.range, c.range, "range");
  expectNear(l.corner, c.corner, "corner");
  expectNear(l.size, c.size, "size");
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuadLayout,
    ::testing::Values(LayoutCase{1920,
                                 1080,
                                 {1, 1},
                                 {0.5625f, 1},
                                 {0.028125f, 0.05f},
                                 {0.530859f, 0.9f},
                                 {0.558984f, 0.95f},
                                 {0.05625f, 0.1f}},
                      LayoutCase{
                          1000, 1000, {0, 0}, {1, 1}, {0.05f, 0.05f}, {0.9f, 0.9f}, {0.05f, 0.05f}, {0.1f, 0.1f}},
                      LayoutCase{1080,
                                 1920,
                                 {0.5f, 0},
                                 {1, 0.5625f},
                                 {0.05f, 0.028125f},
                                 {0.9f, 0.530859f},
                                 {0.5f, 0.028125f},
                                 {0.1f, 0.05625f}}));

TEST(Render2DQuad, DrawsVisibleQuadsAfterRenderInPixelsOfTheScreen) {
  auto world = std::make_unique<engine::World>();
  world->service<engine::RenderSystem>().setScreenSize(1920, 1080);
  engine::Node* cam = world->createNode("camera");
  cam->addComponent<engine::Camera>();
  auto* r = cam->addComponent<Render2DQuad>();
  auto logo = std::make_shared<engine::Material>(engine::Shader::find("Logo"));
  logo->setColor(engine::Color(1, 1, 1, 0.5f));
  auto hidden = std::make_shared<engine::Material>(engine::Shader::find("Logo"));
  hidden->setColor(engine::Color(1, 1, 1, 0));
  // The hidden quad sits between the two visible ones, so batch 1 belongs to the third entry, with
  // size 0.2.
  r->Quads = {{{1, 1}, {}, 0.1f, logo}, {{0, 0}, {}, 0.1f, hidden}, {{0, 0}, {}, 0.2f, logo}};
  world->step(1.0f / 60.0f);
  const auto& gl = world->service<engine::ImmediateDraw>();
  ASSERT_EQ(gl.batches().size(), 2u) << "the transparent quad is skipped";
  const auto& b = gl.batches()[0];
  EXPECT_TRUE(b.ortho);
  EXPECT_EQ(b.material, logo);
  ASSERT_EQ(b.vertexCount, 4u);
  // Corners in pixels: lower left at (0.558984 × 1920, 0.95 × 1080), 108 × 108 pixels.
  const engine::Vec3 ll = gl.vertexOf(b, 0).position;
  const engine::Vec3 ur = gl.vertexOf(b, 2).position;
  EXPECT_NEAR(ll.x * 1920.0f, 1073.25f, 0.05f);
  EXPECT_NEAR(ll.y * 1080.0f, 1026.0f, 0.05f);
  EXPECT_NEAR((ur.x - ll.x) * 1920.0f, 108.0f, 0.05f);
  EXPECT_NEAR((ur.y - ll.y) * 1080.0f, 108.0f, 0.05f);
  EXPECT_EQ(ll.z, -12.0f);
  // With vertices 0 and 2 at opposite corners, these two fix the winding: lower left, upper left,
  // upper right, lower right.
  EXPECT_TRUE(exactEquals(gl.vertexOf(b, 1).uv, Vec2(0, 1)));
  EXPECT_TRUE(exactEquals(gl.vertexOf(b, 3).uv, Vec2(1, 0)));
  EXPECT_TRUE(gl.vertexOf(b, 0).color == engine::Color(1, 1, 1, 0.5f));
  const auto& b2 = gl.batches()[1];
  // At position 0 only the padding remains: 0.028125 × 1920 = 54 pixels. The height is 0.2 × 1080
  // = 216.
  EXPECT_NEAR(gl.vertexOf(b2, 0).position.x * 1920.0f, 54.0f, 0.05f);
  EXPECT_NEAR((gl.vertexOf(b2, 2).position.y - gl.vertexOf(b2, 0).position.y) * 1080.0f, 216.0f, 0.05f);
}

}  // namespace
