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
  // The follower's velocity is not read while idle; a new target must start it from rest.
  g.sceneCameraVel = Vec3(3.0f, -2.0f, 5.0f);
  ASSERT_TRUE(d.stepUntil([&] { return g.MovingToGazeTarget; }, 0.5));
  // Straight ahead the gaze meets the far wall; the way back meets the movement bound 1.6 m ahead.
  EXPECT_NEAR((g.GazeTarget - Vec3(0.0f, 0.0f, 1.6f)).magnitude(), 0.0f, 1e-3f);
  // The first step of the move, from rest and with the 9 s of a target beyond half a metre.
  Vec3 cur, vel;
  Gallery::filter12db(g.GazeTarget, 9.0f, d.dt(), cur, vel);
  EXPECT_NEAR((g.sceneCamera - cur).magnitude(), 0.0f, 1e-6f);
  EXPECT_NEAR((g.sceneCameraVel - vel).magnitude(), 0.0f, 1e-6f);
  // Far targets are approached slowly: after 1 s the viewpoint has covered little of 1.6 m.
  d.stepSeconds(1.0);
  EXPECT_GT(g.sceneCamera.z, 0.0f);
  EXPECT_LT(g.sceneCamera.z, 0.4f);
  ASSERT_TRUE(d.stepUntil([&] { return !g.MovingToGazeTarget; }, 20.0));
  EXPECT_LT((g.GazeTarget - g.sceneCamera).sqrMagnitude(), 1e-4f);
  // Arrived, the same gaze finds the same target (measured from the shifted world): the viewpoint stays.
  const Vec3 arrived = g.sceneCamera;
  d.stepSeconds(3.0);
  EXPECT_LT((g.sceneCamera - arrived).magnitude(), 0.01f);
}

TEST_F(GalleryDrift, HeadTurningHoldsTheDriftBack) {
  Gallery& g = d.g();
  // A head that keeps turning never counts as still: swaying at about 30 degrees per second, or
  // turning steadily at only 3 degrees per second.
  struct Case {
    const char* name;
    float (*yaw)(float t);
  } cases[] = {{"sway", [](float t) { return 20.0f * std::sin(t * 1.5f); }},
               {"slow turn", [](float t) { return 3.0f * t; }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double start = d.now();
    for (int i = 0; i < 12 * 60; ++i) {
      d.look(c.yaw(static_cast<float>(d.now() - start)), 0.0f);
      d.step();
      ASSERT_FALSE(g.MovingToGazeTarget) << i;
    }
    EXPECT_GT(g.cameraRotationSpeed, 0.5f);
  }
}

// The head speed is the angular rate in degrees per second through the 3 s follower.
TEST_F(GalleryDrift, HeadSpeedIsTheFilteredAngularRate) {
  Gallery& g = d.g();
  d.look(6.0f, 0.0f);
  const Vec3 before = g.prevCamDir;
  float cur = g.cameraRotationSpeed, vel = g.cameraRotationSpeedVel;
  d.step();
  const float angle = Vec3::angle(g.prevCamDir, before);
  ASSERT_NEAR(angle, 6.0f, 1e-3f);
  Gallery::filter12db(angle / d.dt(), 3.0f, d.dt(), cur, vel);
  EXPECT_FLOAT_EQ(g.cameraRotationSpeed, cur);
  EXPECT_FLOAT_EQ(g.cameraRotationSpeedVel, vel);
}

TEST_F(GalleryDrift, NoGazeHitOrNoBoundHitLeavesItIdle) {
  Gallery& g = d.g();
  // Looking up into the sky, above the far wall.
  d.look(0.0f, -80.0f);
  d.stepSeconds(12.0);
  EXPECT_FALSE(g.MovingToGazeTarget);
  // Idle for want of a hit, not because the head still counts as moving.
  EXPECT_LT(g.cameraRotationSpeed, 0.5f);
  // Looking at the wall with the movement bound switched off.
  for (auto* c : d.world().findObjectsOfType<engine::SphereCollider>())
    if (c->node().name() == "MoveBound") c->setEnabled(false);
  d.look(0.0f, 0.0f);
  d.stepSeconds(12.0);
  EXPECT_FALSE(g.MovingToGazeTarget);
  EXPECT_LT(g.cameraRotationSpeed, 0.5f);
  EXPECT_TRUE(exactEquals(g.sceneCamera, Vec3::zero()));
}

// The settling time follows the distance still to go: 9 s from half a metre on, 1 s close by; the
// move ends within 1 cm of the target.
TEST_F(GalleryDrift, SettlingTimeFollowsTheDistanceAndTheMoveEndsWithinOneCentimetre) {
  Gallery& g = d.g();
  struct Case {
    float distance, settle;
    bool stillMoving;
  } cases[] = {{2.0f, 9.0f, true},   {0.5f, 9.0f, true},       {0.25f, 5.0f, true},
               {0.1f, 1.832f, true}, {0.0105f, 1.0104f, true}, {0.0099f, 1.0093f, false}};
  const Vec3 dir = Vec3(0.6f, 0.0f, 0.8f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    g.sceneCamera = Vec3(0.1f, 0.0f, 0.2f);
    g.sceneCameraVel = Vec3(0.005f, 0.0f, 0.01f);
    g.GazeTarget = g.sceneCamera + dir * c.distance;
    g.MovingToGazeTarget = true;
    Vec3 cur = g.sceneCamera, vel = g.sceneCameraVel;
    Gallery::filter12db(g.GazeTarget, c.settle, d.dt(), cur, vel);
    d.step();
    EXPECT_NEAR((g.sceneCamera - cur).magnitude(), 0.0f, 1e-6f);
    EXPECT_NEAR((g.sceneCameraVel - vel).magnitude(), 0.0f, 1e-5f);
    EXPECT_EQ(g.MovingToGazeTarget, c.stillMoving);
  }
}

// Settled inside, every adjustment node sits at its camera pose less the offset (the origin less the
// offset without one); rotation and scale stay as the transition left them.
TEST_F(GalleryDrift, AdjustmentNodesFollowTheOffset) {
  Gallery& g = d.g();
  Gallery::GalleryItem* cur = g.currentlySelectedItem;
  ASSERT_NE(cur, nullptr);
  ASSERT_FALSE(cur->transitionAdjustments.empty());
  TransitionAdjustment& ta = cur->transitionAdjustments[0];
  ASSERT_NE(ta.forCamera, nullptr);
  ASSERT_FALSE(ta.nodes.empty());
  engine::Node* n = ta.nodes[0];
  const engine::Quat rot = engine::Quat::euler(0.0f, 30.0f, 0.0f);
  n->setLocalRotation(rot);
  n->setLocalScale(Vec3(2.0f, 2.0f, 2.0f));
  ta.forCamera->setLocalPosition(Vec3(0.5f, -0.25f, 1.0f));
  for (bool withCamera : {true, false}) {
    SCOPED_TRACE(withCamera);
    if (!withCamera) ta.forCamera = nullptr;
    // Keep the drift from choosing a target of its own.
    g.lastTransitionStoppedTime = static_cast<float>(d.now());
    g.MovingToGazeTarget = false;
    g.sceneCamera = Vec3(0.1f, 0.2f, 0.3f);
    d.step();
    const Vec3 base = withCamera ? Vec3(0.5f, -0.25f, 1.0f) : Vec3::zero();
    EXPECT_TRUE(exactEquals(n->localPosition(), base - Vec3(0.1f, 0.2f, 0.3f))) << n->localPosition().x;
    EXPECT_TRUE(n->localRotation() == rot);
    EXPECT_TRUE(exactEquals(n->localScale(), Vec3(2.0f, 2.0f, 2.0f)));
  }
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

// Leaving the painting while leaning out must not leave the rig shifted in the gallery room.
TEST_F(GalleryDrift, LeavingWhileLeaningOutRestoresTheRig) {
  engine::Node* rig = d.world().find("CameraFolder");
  ASSERT_NE(rig, nullptr);
  const Vec3 home = rig->localPosition();
  d.lean(Vec3(1.0f, 0.0f, 0.0f));
  d.step(30);
  ASSERT_GT((rig->localPosition() - home).magnitude(), 0.5f);
  d.pressBack();
  d.step();
  ASSERT_TRUE(d.stepUntil([&] { return !d.g().insidePainting; }, 3.0));
  d.step();
  EXPECT_NEAR((rig->localPosition() - home).magnitude(), 0.0f, 1e-5f);
}

}  // namespace
