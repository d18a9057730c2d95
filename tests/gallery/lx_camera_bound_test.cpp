#include "gallery/lx_camera_bound.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/camera.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/world.h"

using engine::Vec3;
using engine::Vec4;

namespace {

// A bound node at c, a rig, an effect with a material, and a main camera that is either free (placed
// in world space by the test) or the rig's child (the head offset is then its local position).
struct BoundRig {
  engine::World w;
  engine::Node* bound;
  engine::Node* rig;
  engine::Node* effect;
  engine::Node* cam;
  lxCameraBound* cb;
  const Vec3 c{0.0f, 1.5f, 2.0f};

  explicit BoundRig(bool cameraOnRig) {
    bound = w.createNode("Bound");
    bound->setPosition(c);
    rig = w.createNode("Rig");
    effect = w.createNode("Effect");
    effect->addComponent<engine::MeshRenderer>()->setSharedMaterial(std::make_shared<engine::Material>());
    effect->setActive(false);
    cam = w.createNode("Camera", cameraOnRig ? rig : nullptr);
    cam->setTag("MainCamera");
    cam->addComponent<engine::Camera>();
    cb = bound->addComponent<lxCameraBound>();
    cb->cameraObj = rig;
    cb->cameraBoundEffect = effect;
  }
  engine::Material& fx() { return *effect->getComponent<engine::Renderer>()->material(); }
  void step() { w.step(1.0f / 60.0f); }
};

TEST(LxCameraBound, LeanWithinTheFreeZoneShowsTheEffectWithoutMovingTheRig) {
  BoundRig r(false);
  const Vec3 dir = Vec3(1.0f, 0.0f, 1.0f).normalized();
  r.cam->setPosition(r.c + dir * 0.4f);
  r.step();
  EXPECT_TRUE(r.effect->activeSelf());
  EXPECT_NEAR(r.fx().getFloat("_Intensity"), 0.4f, 1e-5f);
  const Vec4 dd = r.fx().getVector("_DeformDir");
  EXPECT_NEAR(dd.x, dir.x, 1e-5f);
  EXPECT_NEAR(dd.z, dir.z, 1e-5f);
  EXPECT_NEAR(dd.w, 0.1f, 1e-5f);
  EXPECT_TRUE(exactEquals(r.rig->localPosition(), r.c) || (r.rig->localPosition() - r.c).magnitude() < 1e-6f);
  EXPECT_NEAR(r.cb->cameraMoveBoundWorldOffset.magnitude(), 0.0f, 1e-7f);
}

TEST(LxCameraBound, LeanBeyondTheFreeZonePushesTheRigBack) {
  BoundRig r(false);
  const Vec3 dir(1.0f, 0.0f, 0.0f);
  r.cam->setPosition(r.c + dir * 0.6f);
  r.step();
  EXPECT_NEAR(r.fx().getFloat("_Intensity"), 1.2f, 1e-5f);
  EXPECT_NEAR((r.rig->localPosition() - (r.c - dir * 0.15f)).magnitude(), 0.0f, 1e-5f);
  EXPECT_NEAR((r.effect->localPosition() - (r.c - dir * 0.15f)).magnitude(), 0.0f, 1e-5f);
  EXPECT_NEAR((r.cb->cameraMoveBoundWorldOffset - dir * 0.15f).magnitude(), 0.0f, 1e-5f);
}

TEST(LxCameraBound, IntensityIsCappedAtThree) {
  BoundRig r(false);
  r.cam->setPosition(r.c + Vec3(0.0f, 0.0f, 2.0f));
  r.step();
  EXPECT_FLOAT_EQ(r.fx().getFloat("_Intensity"), 3.0f);
}

TEST(LxCameraBound, CameraOnTheRigSettlesWithTheHeadHeldAtTheBound) {
  // The correction moves the camera with the rig; adding it back keeps the measured lean steady.
  BoundRig r(true);
  const Vec3 dir(0.0f, 0.0f, -1.0f);
  r.cam->setLocalPosition(dir * 0.6f);
  for (int i = 0; i < 30; ++i) r.step();
  EXPECT_NEAR((r.rig->localPosition() - (r.c - dir * 0.15f)).magnitude(), 0.0f, 1e-4f);
  EXPECT_NEAR(r.fx().getFloat("_Intensity"), 1.2f, 1e-4f);
  EXPECT_NEAR((r.cam->position() - r.c).magnitude(), 0.45f, 1e-4f);

  // Back inside the radius: the effect goes and the rig returns to the node.
  r.cam->setLocalPosition(Vec3(0.0f, 0.0f, 0.05f));
  for (int i = 0; i < 3; ++i) r.step();
  EXPECT_FALSE(r.effect->activeSelf());
  EXPECT_NEAR((r.rig->localPosition() - r.c).magnitude(), 0.0f, 1e-5f);
}

// A head that jumps back from far out (a recentre, a tracking glitch) lands the rig at the node in
// one frame; the bound must then measure from the node again, the same in every direction.
TEST(LxCameraBound, BackInsideTheRadiusTheBoundIsCentredAgain) {
  BoundRig r(true);
  const Vec3 dir(1.0f, 0.0f, 0.0f);
  r.cam->setLocalPosition(dir * 0.6f);
  for (int i = 0; i < 30; ++i) r.step();
  ASSERT_NEAR(r.cb->cameraMoveBoundWorldOffset.magnitude(), 0.15f, 1e-4f);
  r.cam->setLocalPosition(Vec3::zero());
  for (int i = 0; i < 3; ++i) r.step();
  ASSERT_NEAR((r.rig->localPosition() - r.c).magnitude(), 0.0f, 1e-5f);
  EXPECT_TRUE(exactEquals(r.cb->cameraMoveBoundWorldOffset, Vec3::zero()));
  // 0.25 m either way is within the free radius.
  for (float side : {1.0f, -1.0f}) {
    r.cam->setLocalPosition(dir * (0.25f * side));
    for (int i = 0; i < 3; ++i) r.step();
    EXPECT_FALSE(r.effect->activeSelf()) << side;
    EXPECT_NEAR((r.rig->localPosition() - r.c).magnitude(), 0.0f, 1e-5f) << side;
  }
}

// Switched off while it holds the rig back (its painting world left while leaning out), the bound
// hands the rig back at the node; without a correction it leaves the rig alone.
TEST(LxCameraBound, DisablingWithdrawsTheCorrection) {
  {
    BoundRig r(true);
    r.cam->setLocalPosition(Vec3(0.0f, 0.0f, 0.9f));
    for (int i = 0; i < 30; ++i) r.step();
    ASSERT_GT((r.rig->localPosition() - r.c).magnitude(), 0.3f);
    r.bound->setActive(false);
    EXPECT_NEAR((r.rig->localPosition() - r.c).magnitude(), 0.0f, 1e-6f);
    EXPECT_TRUE(exactEquals(r.cb->cameraMoveBoundWorldOffset, Vec3::zero()));
    // Back on with the head still out: the bound takes it up again from the node.
    r.bound->setActive(true);
    for (int i = 0; i < 30; ++i) r.step();
    EXPECT_NEAR((r.cam->position() - r.c).magnitude(), 0.45f, 1e-4f);
  }
  {
    BoundRig r(true);
    for (int i = 0; i < 3; ++i) r.step();
    ASSERT_TRUE(exactEquals(r.cb->cameraMoveBoundWorldOffset, Vec3::zero()));
    const Vec3 elsewhere(4.0f, 0.0f, 0.0f);
    r.rig->setLocalPosition(elsewhere);
    r.bound->setActive(false);
    EXPECT_TRUE(exactEquals(r.rig->localPosition(), elsewhere));
  }
}

TEST(LxCameraBound, MissingPartsAreSkipped) {
  BoundRig r(false);
  r.cb->cameraObj = nullptr;
  r.cam->setPosition(r.c + Vec3(1.0f, 0.0f, 0.0f));
  // With no rig to move there is no correction to add back: the measured lean stays the real one
  // and the effect stays at the node.
  for (int i = 0; i < 5; ++i) r.step();
  EXPECT_TRUE(exactEquals(r.cb->cameraMoveBoundWorldOffset, Vec3::zero()));
  EXPECT_NEAR(r.fx().getFloat("_Intensity"), 2.8f, 1e-5f);
  EXPECT_NEAR((r.effect->localPosition() - r.c).magnitude(), 0.0f, 1e-6f);
  r.cb->cameraBoundEffect = nullptr;
  r.step();

  engine::Log::clear();
  r.w.destroy(r.cam);
  r.step();
  r.step();
  EXPECT_EQ(engine::Log::count("lxCameraBound: no main camera"), 1u);
}

}  // namespace
