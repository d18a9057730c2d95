// The viewpoint drift inside a painting on the demo, and its follower filter.

#include <gtest/gtest.h>

#include <cmath>

#include "demo_harness.h"
#include "platform/physics.h"

using demo_test::Demo;
using engine::Vec3;

namespace {

TEST(GalleryDriftFilter, SettlesAboutNinetyOnePercentInItsTime) {
  struct Case {
    float time, dt;
  } cases[] = {{1.0f, 1.0f / 60.0f}, {3.0f, 1.0f / 60.0f}, {9.0f, 1.0f / 30.0f}};
  for (const Case& c : cases) {
    float cur = 0.0f, vel = 0.0f;
    const int steps = static_cast<int>(std::lround(c.time / c.dt));
    float prev = 0.0f;
    for (int i = 0; i < steps; ++i) {
      Gallery::filter12db(1.0f, c.time, c.dt, cur, vel);
      EXPECT_GE(cur, prev);  // a critically damped follower does not overshoot
      prev = cur;
    }
    EXPECT_NEAR(cur, 0.908f, 0.01f) << c.time;
  }
  // The vector form is the same filter on each component.
  Vec3 vc, vv;
  float x = 0.0f, xv = 0.0f, z = 0.0f, zv = 0.0f;
  for (int i = 0; i < 50; ++i) {
    Gallery::filter12db(Vec3(2.0f, 0.0f, -1.0f), 2.0f, 0.02f, vc, vv);
    Gallery::filter12db(2.0f, 2.0f, 0.02f, x, xv);
    Gallery::filter12db(-1.0f, 2.0f, 0.02f, z, zv);
  }
  EXPECT_FLOAT_EQ(vc.x, x);
  EXPECT_FLOAT_EQ(vc.z, z);
  EXPECT_FLOAT_EQ(vc.y, 0.0f);
}

class GalleryDrift : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.stepUntil([&] { return d.g().currentSelection == d.g().selectionTarget; }, 10.0));
    d.pressMain();
    d.step();
    ASSERT_TRUE(d.stepUntil([&] { return !d.g().duringTransition; }, 12.0));
    settledAt = d.now();
  }
  Demo d;
  double settledAt = 0.0;
};

TEST_F(GalleryDrift, NoTargetWithinTenSecondsThenOneFromTheGaze) {
  Gallery& g = d.g();
  d.stepSeconds(9.9);
  EXPECT_FALSE(g.MovingToGazeTarget);
  EXPECT_TRUE(exactEquals(g.sceneCamera, Vec3::zero()));
  ASSERT_TRUE(d.stepUntil([&] { return g.MovingToGazeTarget; }, 0.5));
  // Straight ahead the gaze meets the far wall; the way back meets the movement bound 1.6 m ahead.
  EXPECT_NEAR((g.GazeTarget - Vec3(0.0f, 0.0f, 1.6f)).magnitude(), 0.0f, 1e-3f);
  EXPECT_TRUE(exactEquals(g.sceneCameraVel, Vec3::zero()) || g.sceneCamera.z > 0.0f);
  // Far targets are approached slowly: after 1 s the viewpoint has covered little of 1.6 m.
  d.stepSeconds(1.0);
  EXPECT_GT(g.sceneCamera.z, 0.0f);
  EXPECT_LT(g.sceneCamera.z, 0.4f);
  ASSERT_TRUE(d.stepUntil([&] { return !g.MovingToGazeTarget; }, 20.0));
  EXPECT_LT((g.GazeTarget - g.sceneCamera).sqrMagnitude(), 1e-4f);
}

TEST_F(GalleryDrift, HeadTurningHoldsTheDriftBack) {
  Gallery& g = d.g();
  // A head that keeps turning (about 30 degrees per second) never counts as still.
  for (int i = 0; i < 12 * 60; ++i) {
    d.look(20.0f * std::sin(static_cast<float>(i) / 60.0f * 1.5f), 0.0f);
    d.step();
    ASSERT_FALSE(g.MovingToGazeTarget) << i;
  }
  EXPECT_GT(g.cameraRotationSpeed, 0.5f);
}

TEST_F(GalleryDrift, NoGazeHitOrNoBoundHitLeavesItIdle) {
  Gallery& g = d.g();
  // Looking up into the sky, above the far wall.
  d.look(0.0f, -80.0f);
  d.stepSeconds(12.0);
  EXPECT_FALSE(g.MovingToGazeTarget);
  // Looking at the wall with the movement bound switched off.
  for (auto* c : d.world().findObjectsOfType<engine::SphereCollider>())
    if (c->node().name() == "MoveBound") c->setEnabled(false);
  d.look(0.0f, 0.0f);
  d.stepSeconds(4.0);
  EXPECT_FALSE(g.MovingToGazeTarget);
  EXPECT_TRUE(exactEquals(g.sceneCamera, Vec3::zero()));
}

TEST_F(GalleryDrift, ZeroFrameTimeDoesNotPoisonTheHeadSpeed) {
  Gallery& g = d.g();
  d.world().step(0.0f);
  d.step();
  EXPECT_TRUE(std::isfinite(g.cameraRotationSpeed));
  EXPECT_TRUE(std::isfinite(g.cameraRotationSpeedVel));
}

TEST_F(GalleryDrift, LeavingResetsTheOffset) {
  Gallery& g = d.g();
  d.stepSeconds(13.0);
  ASSERT_GT(g.sceneCamera.z, 0.05f);
  d.pressBack();
  d.step();
  // During the leave the offset is kept and used in the interpolation.
  const Vec3 kept = g.sceneCamera;
  d.step(10);
  EXPECT_TRUE(exactEquals(g.sceneCamera, kept));
  ASSERT_TRUE(d.stepUntil([&] { return !g.insidePainting; }, 3.0));
  d.step();
  EXPECT_TRUE(exactEquals(g.sceneCamera, Vec3::zero()));
  EXPECT_FALSE(g.MovingToGazeTarget);
}

// The movement bound in the painting world keeps the rig near the viewing position.
TEST_F(GalleryDrift, LeaningOutShowsTheBoundAndPushesTheRigBack) {
  engine::Node* effect = d.g().currentlySelectedItem->main->find("CameraBoundEffect");
  engine::Node* rig = d.world().find("CameraFolder");
  ASSERT_NE(rig, nullptr);
  const Vec3 home = rig->localPosition();
  d.lean(Vec3(0.6f, 0.0f, 0.0f));
  d.step(30);
  ASSERT_NE(effect, nullptr);
  EXPECT_TRUE(effect->activeSelf());
  EXPECT_NEAR(demo_test::materialFloat(effect, "_Intensity"), 1.2f, 1e-3f);
  EXPECT_NEAR((rig->localPosition() - (home - Vec3(0.15f, 0.0f, 0.0f))).magnitude(), 0.0f, 1e-3f);
  d.lean(Vec3::zero());
  d.step(5);
  EXPECT_FALSE(effect->activeSelf());
  EXPECT_NEAR((rig->localPosition() - home).magnitude(), 0.0f, 1e-5f);
}

}  // namespace
