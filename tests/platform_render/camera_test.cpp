/*
 * Checks how a camera is chosen as the main one, converts between pixels, viewport and world
 * space, refuses bad settings, and takes its turn in a frame. The fixture gives each test its own
 * World, so node creation order and screen size start afresh. Geometry tests call the camera
 * directly, while callback tests drive it through world.step() and compare the order of calls
 * gathered in one shared trace. That trace is emptied before each test, and again by hand where a
 * test looks at a second frame on its own.
 */
#include "platform/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/physics.h"
#include "platform/world.h"
#include "support/expect_near.h"
#include "support/process_state_guard.h"

using namespace engine;

namespace {

using test_support::expectNear;

// Entries read "label@camera node". It sits at file level because both the probes and the
// captureless hook lambdas append to it.
std::vector<std::string> g_trace;

class PostRenderProbe : public Behaviour {
 public:
  std::string label;
  // Not owned; null leaves the other cameras alone.
  Camera* disableOnRender = nullptr;

 protected:
  // Records the call before switching the other camera off, so the trace shows this camera even if
  // it disables itself.
  void onPostRender(Camera& cam) override {
    g_trace.push_back(label + "@" + cam.node().name());
    if (disableOnRender) disableOnRender->setEnabled(false);
  }
};

class CameraTest : public testing::Test {
 protected:
  void SetUp() override { g_trace.clear(); }

  Camera* makeCamera(const char* name, float depth = 0.0f, const char* tag = "Untagged") {
    Node* n = world.createNode(name);
    n->setTag(tag);
    auto* c = n->addComponent<Camera>();
    c->depth = depth;
    return c;
  }

  // Declared before the world, so it is destroyed after it: members go in reverse order, and the
  // world's teardown still runs inside the guard's lifetime.
  test_support::ProcessStateGuard processState;
  World world;
};

TEST_F(CameraTest, MainIsTheFirstEnabledTaggedCameraOnAnActiveNode) {
  EXPECT_EQ(Camera::main(world), nullptr);
  makeCamera("untagged");
  EXPECT_EQ(Camera::main(world), nullptr);

  // A parent node lets the test deactivate a through its ancestor, with a's own enabled flag left
  // on.
  Node* parent = world.createNode("rig");
  Camera* a = makeCamera("a", 0, "MainCamera");
  a->node().setParent(parent);
  Camera* b = makeCamera("b", -5, "MainCamera");
  EXPECT_EQ(Camera::main(world), a);  // creation order, not depth

  a->setEnabled(false);
  EXPECT_EQ(Camera::main(world), b);
  a->setEnabled(true);
  parent->setActive(false);
  EXPECT_EQ(Camera::main(world), b);
  b->node().setTag("Untagged");
  EXPECT_EQ(Camera::main(world), nullptr);
}

TEST_F(CameraTest, ScreenPointToRayThroughCentreAndCorners) {
  world.service<RenderSystem>().setScreenSize(200, 100);
  Camera* cam = makeCamera("cam");
  cam->node().setLocalPosition({1, 2, 3});
  ASSERT_TRUE(cam->setFieldOfView(90.0f));  // tan(45) = 1; aspect 2 from the screen
  ASSERT_TRUE(cam->setNearClipPlane(0.5f));

  // The camera is moved but not rotated, so local directions are also world directions. Pixel
  // (150, 75) of 200 x 100 is viewport (0.75, 0.75), or 0.5 of the way from centre to edge on both
  // axes; with half extents 2 and 1 at z = 1 that gives (1, 0.5, 1).
  struct Case {
    Vec3 pixel;
    Vec3 localDir;  // unnormalised, z = 1
  } cases[] = {
      {{100, 50, 0}, {0, 0, 1}},    {{0, 0, 0}, {-2, -1, 1}},   {{200, 0, 0}, {2, -1, 1}},
      {{0, 100, 0}, {-2, 1, 1}},    {{200, 100, 7}, {2, 1, 1}},  // z is ignored
      {{150, 75, 0}, {1, 0.5f, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixel.x << "," << c.pixel.y);
    Ray r = cam->screenPointToRay(c.pixel);
    expectNear(r.direction, c.localDir.normalized());
    expectNear(r.origin, Vec3(1, 2, 3) + c.localDir * 0.5f);  // on the near plane
    // Projecting any point of the ray gives the pixel back, with its depth along the view axis.
    Vec3 back = cam->worldToScreenPoint(r.getPoint(10.0f));
    EXPECT_NEAR(back.x, c.pixel.x, 1e-2f);
    EXPECT_NEAR(back.y, c.pixel.y, 1e-2f);
    // The ray direction has unit length, so 10 units along it advance 10 / |localDir| in depth,
    // starting from the near plane at 0.5. For the corner (-2, -1, 1) that is 0.5 + 10 / 2.449,
    // about 4.58.
    EXPECT_NEAR(back.z, 0.5f + 10.0f / c.localDir.magnitude(), 1e-3f);
  }
}

TEST_F(CameraTest, RaysFollowTheCameraRotation) {
  Camera* cam = makeCamera("cam");
  // A yaw of 90 degrees turns the forward axis from +z to +x.
  cam->node().setLocalEulerAngles({0, 90, 0});
  Ray centre = cam->viewportPointToRay({0.5f, 0.5f, 0});
  expectNear(centre.direction, {1, 0, 0});
  // Default 60 degrees vertical: the top edge is 30 degrees up.
  Ray top = cam->viewportPointToRay({0.5f, 1.0f, 0});
  EXPECT_NEAR(Vec3::angle(top.direction, {1, 0, 0}), 30.0f, 1e-3f);
  EXPECT_GT(top.direction.y, 0.0f);
  // The third viewport component is the distance from the camera itself along its axis, here 5,
  // and not from the near plane.
  Vec3 vp = cam->worldToViewportPoint({5, 0, 0});
  expectNear(vp, {0.5f, 0.5f, 5.0f});
  expectNear(cam->viewportToWorldPoint({0.5f, 0.5f, 5.0f}), {5, 0, 0});
}

TEST_F(CameraTest, AspectFollowsTheScreenUntilSet) {
  Camera* cam = makeCamera("cam");
  auto& rs = world.service<RenderSystem>();
  EXPECT_NEAR(cam->aspect(), 1920.0f / 1080.0f, 1e-6f);
  rs.setScreenSize(1080, 1920);
  EXPECT_NEAR(cam->aspect(), 1080.0f / 1920.0f, 1e-6f);
  EXPECT_EQ(cam->pixelWidth(), 1080);
  EXPECT_TRUE(cam->setAspect(1.0f));
  rs.setScreenSize(500, 100);
  EXPECT_EQ(cam->aspect(), 1.0f);
  cam->resetAspect();
  // The reset picks up the 500 x 100 screen that was set while the custom aspect was in force.
  EXPECT_EQ(cam->aspect(), 5.0f);

  for (auto [w, h] : {std::pair{0, 100}, std::pair{100, 0}, std::pair{-4, 10}}) {
    // Cleared on each pass so that the message found must come from this call.
    Log::clear();
    EXPECT_FALSE(rs.setScreenSize(w, h));
    EXPECT_TRUE(Log::contains("setScreenSize"));
    EXPECT_EQ(rs.screenWidth(), 500);
    EXPECT_EQ(rs.screenHeight(), 100);
  }
}

TEST_F(CameraTest, InvalidSettingsAreRefusedAndKept) {
  Camera* cam = makeCamera("cam");
  EXPECT_FALSE(cam->setFieldOfView(NAN));
  EXPECT_EQ(cam->fieldOfView(), 60.0f);
  // A finite angle out of range is clamped to 179, unlike NaN, which is refused and leaves the old
  // value.
  EXPECT_TRUE(cam->setFieldOfView(400.0f));
  EXPECT_EQ(cam->fieldOfView(), 179.0f);
  EXPECT_FALSE(cam->setAspect(0.0f));
  EXPECT_FALSE(cam->setAspect(INFINITY));
  EXPECT_FALSE(cam->hasCustomAspect());
  EXPECT_FALSE(cam->setNearClipPlane(0.0f));
  EXPECT_FALSE(cam->setNearClipPlane(2000.0f));  // beyond the far plane
  EXPECT_FALSE(cam->setFarClipPlane(0.1f));      // before the near plane
  EXPECT_FALSE(cam->setFarClipPlane(NAN));
  EXPECT_EQ(cam->nearClipPlane(), 0.3f);
  EXPECT_EQ(cam->farClipPlane(), 1000.0f);
  EXPECT_TRUE(Log::contains("setNearClipPlane"));
}

TEST_F(CameraTest, NonFinitePointsGiveNeutralAnswers) {
  Camera* cam = makeCamera("cam");
  Node* wall = world.createNode("wall");
  wall->setLocalPosition({0, 0, 5});
  wall->addComponent<BoxCollider>();
  // Proves that the wall can be hit from this camera, so the misses below are due to the bad
  // points.
  ASSERT_TRUE(Physics::raycast(world, cam->screenPointToRay({960, 540, 0})).has_value());

  for (Vec3 bad : {Vec3(NAN, 0, 0), Vec3(0, INFINITY, 0)}) {
    Ray r = cam->screenPointToRay(bad);
    EXPECT_TRUE(exactEquals(r.direction, Vec3::zero()));
    EXPECT_FALSE(Physics::raycast(world, r).has_value());
  }
  // Zero depth would mean dividing by zero in the projection; the answer is the viewport centre
  // with depth 0.
  expectNear(cam->worldToViewportPoint({1, 1, 0}), {0.5f, 0.5f, 0});  // in the camera plane
  expectNear(cam->worldToViewportPoint({NAN, 0, 1}), {0.5f, 0.5f, 0});
}

TEST_F(CameraTest, PostRenderRunsPerCameraByDepthThenCreation) {
  Camera* late = makeCamera("late", 1);
  Camera* early = makeCamera("early", -1);
  Camera* mid1 = makeCamera("mid1", 0);
  Camera* mid2 = makeCamera("mid2", 0);
  // The lowest depth of all, so it would come first in the trace if disabled cameras were
  // rendered.
  Camera* off = makeCamera("off", -10);
  off->setEnabled(false);
  for (Camera* c : {late, early, mid1, mid2}) c->node().addComponent<PostRenderProbe>()->label = "b";
  // A behaviour on another node is not called for this camera.
  world.createNode("elsewhere")->addComponent<PostRenderProbe>()->label = "stray";
  // The global hook follows the behaviours on the camera's own node, camera by camera, rather than
  // after the whole frame.
  Camera::onPostRenderHooks.add([](Camera& c) { g_trace.push_back("hook@" + c.node().name()); });

  world.step(0.1f);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"b@early", "hook@early", "b@mid1", "hook@mid1", "b@mid2", "hook@mid2",
                                               "b@late", "hook@late"}));
  auto& rs = world.service<RenderSystem>();
  EXPECT_EQ(rs.camerasRenderedLastFrame(), 4u);
  EXPECT_EQ(off->renderCount(), 0u);
  EXPECT_EQ(late->renderCount(), 1u);

  // A camera switched off by an earlier camera's callback is skipped in the same frame.
  g_trace.clear();
  // early has depth -1 and late has depth 1, so the switch-off happens before late's turn.
  early->node().getComponent<PostRenderProbe>()->disableOnRender = late;
  mid1->node().setActive(false);
  world.step(0.1f);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"b@early", "hook@early", "b@mid2", "hook@mid2"}));
  EXPECT_EQ(rs.camerasRenderedLastFrame(), 2u);
  // Four cameras in the first frame and two in the second.
  EXPECT_EQ(rs.camerasRenderedTotal(), 6u);
  EXPECT_EQ(rs.currentCamera(), nullptr);
}

// Destroys a scene from inside a camera callback, while the frame still has cameras to visit.
class SceneUnloader : public Behaviour {
 protected:
  void onPostRender(Camera&) override { world().unloadScene(world().sceneByName("painting")); }
};

TEST_F(CameraTest, ACameraWhoseSceneAnEarlierCameraUnloadedIsSkipped) {
  // Depth 1 puts this camera after "first" at depth 0, so its scene is gone when its turn comes.
  SceneRegistry::add("painting",
                     [](World& w, Scene&) { w.createNode("paintingCam")->addComponent<Camera>()->depth = 1; });
  Camera* first = makeCamera("first", 0);
  first->node().addComponent<SceneUnloader>();
  ASSERT_NE(world.loadScene("painting", LoadSceneMode::Additive), nullptr);
  Camera::onPostRenderHooks.add([](Camera& c) { g_trace.push_back("hook@" + c.node().name()); });
  world.step(0.1f);
  SceneRegistry::reset();
  EXPECT_EQ(g_trace, (std::vector<std::string>{"hook@first"}));
  EXPECT_EQ(world.service<RenderSystem>().camerasRenderedLastFrame(), 1u);
}

TEST_F(CameraTest, HooksMayRemoveThemselvesAndAddOthersWhileRunning) {
  makeCamera("cam");
  CameraCallbackList::Id self = 0;
  int selfCalls = 0, addedCalls = 0;
  // self is captured by reference because the id is known only once add() returns. The closure
  // still uses its captures after removing itself, so the list must keep it alive until the call
  // ends.
  self = Camera::onPostRenderHooks.add([&](Camera&) {
    ++selfCalls;
    Camera::onPostRenderHooks.remove(self);
    Camera::onPostRenderHooks.add([&](Camera&) { ++addedCalls; });
  });
  world.step(0.1f);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(addedCalls, 0);  // added during the run: from the next run on
  world.step(0.1f);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(addedCalls, 1);
  // Only the hook added during the first run remains; the count relies on the list being empty
  // when the test starts.
  EXPECT_EQ(Camera::onPostRenderHooks.size(), 1u);
  EXPECT_FALSE(Camera::onPostRenderHooks.remove(self));
}

// Covers storing and clearing the shader and tag; no frame is rendered with them.
TEST_F(CameraTest, ReplacementShaderIsStored) {
  Camera* cam = makeCamera("cam");
  auto wire = Shader::find("Luxmere/replace Wireframe");
  cam->setReplacementShader(wire, "RenderType");
  EXPECT_EQ(cam->replacementShader(), wire);
  EXPECT_EQ(cam->replacementTag(), "RenderType");
  cam->resetReplacementShader();
  EXPECT_EQ(cam->replacementShader(), nullptr);
  EXPECT_TRUE(cam->replacementTag().empty());
}

}  // namespace
