/*
 * Exercises the immediate-mode drawing service of a world: what it records as batches and vertices
 * in a frame, and how it treats matrices and misuse. The fixture puts a probe on the node of a
 * camera, so a world step renders the camera and runs the probe's onPostRender, which draws one
 * quad. The tests then read the batches from the same service, which still holds the last frame
 * after the step returns. Two tests take no step and drive the service directly, so they call
 * clear first.
 */
#include "platform/quads.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/camera.h"
#include "platform/log.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

using namespace engine;

namespace {

// Draws a full-screen overlay quad after its camera rendered, the way a screen fade does.
class OverlayProbe : public Behaviour {
 public:
  std::shared_ptr<Material> material;
  bool draw = true;
  // Skips the closing popMatrix, so the ortho matrices are still loaded when the callback returns.
  bool leaveMatrixPushed = false;

 protected:
  void onPostRender(Camera&) override {
    if (!draw) return;
    auto& gl = world().service<ImmediateDraw>();
    gl.pushMatrix();
    gl.setPass(material);
    // Replaces the current matrices, so it has to come after pushMatrix; otherwise popMatrix could
    // not bring the camera's own back.
    gl.loadOrtho();
    gl.begin(ImmediatePrimitive::Quads);
    // Colour and texture coordinates are state that later vertices pick up, so they are set before
    // the vertex call. The one colour set here applies to all four corners.
    gl.color(material->color());
    gl.texCoord(0, 0);
    gl.vertex(0, 0, -12);
    gl.texCoord(0, 1);
    gl.vertex(0, 1, -12);
    gl.texCoord(1, 1);
    gl.vertex(1, 1, -12);
    gl.texCoord(1, 0);
    gl.vertex(1, 0, -12);
    gl.end();
    if (!leaveMatrixPushed) gl.popMatrix();
  }
};

class QuadsTest : public testing::Test {
 protected:
  void SetUp() override {
    fade = std::make_shared<Material>(Shader::find("Luxmere/unlit Transparent Color"));
    fade->setColor(Color(0, 0, 0, 0.75f));
    cam = world.createNode("cam")->addComponent<Camera>();
    probe = cam->node().addComponent<OverlayProbe>();
    probe->material = fade;
  }

  // Members are destroyed in reverse order, so the guard, declared first, outlives the world.
  test_support::ProcessStateGuard processState;
  World world;
  std::shared_ptr<Material> fade;
  Camera* cam = nullptr;
  OverlayProbe* probe = nullptr;
};

TEST_F(QuadsTest, RecordsWhatTheLastFrameDrew) {
  world.step(0.1f);
  auto& gl = world.service<ImmediateDraw>();
  ASSERT_EQ(gl.batches().size(), 1u);
  const DrawBatch& b = gl.batches()[0];
  EXPECT_EQ(b.primitive, ImmediatePrimitive::Quads);
  EXPECT_EQ(b.material, fade);
  EXPECT_TRUE(b.ortho);
  EXPECT_EQ(b.cameraId, cam->instanceId());
  ASSERT_EQ(b.vertexCount, 4u);
  const Vec3 corners[] = {{0, 0, -12}, {0, 1, -12}, {1, 1, -12}, {1, 0, -12}};
  const Vec2 uvs[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(exactEquals(gl.vertexOf(b, i).position, corners[i])) << i;
    EXPECT_TRUE(exactEquals(gl.vertexOf(b, i).uv, uvs[i])) << i;
    EXPECT_TRUE(exactEquals(gl.vertexOf(b, i).color, Color(0, 0, 0, 0.75f))) << i;
  }
  // The unit square maps onto clip space -1..1.
  Vec4 clip = b.projection * Vec4(1, 1, -12, 1);
  // An orthographic projection leaves w at 1, so x and y need no divide: the corner at 1 lands at
  // 2 * 1 - 1 = 1.
  EXPECT_NEAR(clip.x, 1.0f, 1e-6f);
  EXPECT_NEAR(clip.y, 1.0f, 1e-6f);

  // Another frame with the same drawing records it once, not twice; a frame without drawing none.
  world.step(0.1f);
  EXPECT_EQ(gl.batches().size(), 1u);
  EXPECT_EQ(gl.vertices().size(), 4u);
  probe->draw = false;
  world.step(0.1f);
  EXPECT_TRUE(gl.batches().empty());
  EXPECT_TRUE(gl.vertices().empty());
}

TEST_F(QuadsTest, RecordingReusesItsBuffersAfterWarmUp) {
  world.step(0.1f);
  auto& gl = world.service<ImmediateDraw>();
  // Taken after one frame. If clearing between frames gave up the capacity, the 50 equal frames
  // below would allocate again and the addresses would normally change.
  const DrawVertex* vertexData = gl.vertices().data();
  const DrawBatch* batchData = gl.batches().data();
  for (int i = 0; i < 50; ++i) world.step(0.1f);
  EXPECT_EQ(gl.vertices().data(), vertexData);
  EXPECT_EQ(gl.batches().data(), batchData);
}

TEST_F(QuadsTest, PushAndPopRestoreTheMatricesOfTheCamera) {
  auto& gl = world.service<ImmediateDraw>();
  gl.clear();
  gl.beginCamera(cam);
  gl.pushMatrix();
  gl.loadOrtho();
  gl.popMatrix();
  gl.begin(ImmediatePrimitive::Lines);
  gl.vertex(0, 0, 0);
  gl.vertex(1, 0, 0);
  gl.end();
  ASSERT_EQ(gl.batches().size(), 1u);
  EXPECT_FALSE(gl.batches()[0].ortho);
  Mat4 proj = cam->projectionMatrix();
  // Compared exactly, without a tolerance: popMatrix must bring back the saved matrix itself.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(gl.batches()[0].projection.at(r, c), proj.at(r, c));
}

TEST_F(QuadsTest, MisuseIsLoggedAndIgnored) {
  auto& gl = world.service<ImmediateDraw>();
  gl.clear();
  // The steps run in order on one service and state carries over. The pop case must stay before
  // the push case, which leaves the stack full.
  struct Step {
    const char* what;
    void (*run)(ImmediateDraw&);
    const char* logged;
  } steps[] = {
      {"vertex outside begin", [](ImmediateDraw& g) { g.vertex(0, 0, 0); }, "outside begin/end"},
      {"end without begin", [](ImmediateDraw& g) { g.end(); }, "no begin"},
      {"pop on empty stack", [](ImmediateDraw& g) { g.popMatrix(); }, "stack is empty"},
      {"push beyond the stack",
       [](ImmediateDraw& g) {
         // The <= makes one push more than the depth, and that last push is the refused one.
         for (std::size_t i = 0; i <= ImmediateDraw::kMatrixStackDepth; ++i) g.pushMatrix();
       },
       "stack is full"},
      {"nested begin",
       [](ImmediateDraw& g) {
         g.begin(ImmediatePrimitive::Lines);
         g.begin(ImmediatePrimitive::Quads);
         g.end();
       },
       "already inside"},
      {"incomplete quad",
       [](ImmediateDraw& g) {
         g.begin(ImmediatePrimitive::Quads);
         for (int i = 0; i < 3; ++i) g.vertex(0, 0, 0);
         g.end();
       },
       "incomplete primitive"},
  };
  for (const auto& s : steps) {
    // Without this, a message from an earlier step could satisfy the check.
    Log::clear();
    s.run(gl);
    EXPECT_TRUE(Log::contains(s.logged)) << s.what;
  }
  // Covers the incomplete quad too: its three vertices must be dropped along with the batch.
  EXPECT_TRUE(gl.batches().empty());
  EXPECT_TRUE(gl.vertices().empty());
  EXPECT_FALSE(gl.setPass(nullptr));
  EXPECT_FALSE(gl.setPass(fade, 1));  // single-pass material
  EXPECT_TRUE(gl.setPass(fade, 0));
}

TEST_F(QuadsTest, ACameraStartsCleanWhateverThePreviousOneLeft) {
  probe->leaveMatrixPushed = true;  // forgets popMatrix after loadOrtho
  Camera* second = world.createNode("second")->addComponent<Camera>();
  second->depth = 1;
  // A hook on the second camera draws without loading its own matrices.
  Camera::onPostRenderHooks.clear();
  Camera::onPostRenderHooks.add([](Camera& c) {
    // The hook runs for each camera. Without this test the first camera would add a third batch.
    if (c.node().name() != "second") return;
    auto& gl = c.world().service<ImmediateDraw>();
    gl.begin(ImmediatePrimitive::Lines);
    gl.vertex(0, 0, 0);
    gl.vertex(0, 0, 1);
    gl.end();
  });
  world.step(0.1f);
  // The hook list is static, so an entry left in it would also run in later tests.
  Camera::onPostRenderHooks.clear();
  auto& gl = world.service<ImmediateDraw>();
  ASSERT_EQ(gl.batches().size(), 2u);
  EXPECT_TRUE(gl.batches()[0].ortho);
  const DrawBatch& hookBatch = gl.batches()[1];
  EXPECT_EQ(hookBatch.cameraId, second->instanceId());
  EXPECT_FALSE(hookBatch.ortho);
  EXPECT_EQ(hookBatch.material, nullptr);  // the pass does not carry over either
}

}  // namespace
