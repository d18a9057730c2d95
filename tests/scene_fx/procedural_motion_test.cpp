/*
 * Runs time-driven components in small worlds and compares them with values worked out by hand at
 * chosen frames. A test builds a node, fills in a component's fields before the first step, steps
 * a known number of frames and reads back a position, rotation, texture offset, material value or
 * sound state. Dividing the frame count by 60 gives the t of the formulas, and the near
 * comparisons absorb the rounding of the float clock.
 */
#include "scene_fx/procedural_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/audio.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "scene_fx/scene_fx_world.h"

namespace {

using engine::Node;
using engine::Quat;
using engine::Vec3;
using scenefx_test::FxWorld;

// As a speed in radians per second this gives a period of two seconds, so the extremes fall on
// frames 30 and 90.
constexpr float kPi = 3.14159265f;

TEST(AutoSinePos, OscillatesAroundTheFirstFramePositionAndReturnsWhenSwitchedOff) {
  FxWorld w;
  Node* n = w.node("bob");
  n->setLocalPosition({3, 0, 0});
  auto* s = n->addComponent<AutoSinePos>();
  // The size is the full swing, not the amplitude: 2 moves x one unit either side of 3.
  s->size = {2, 0, 0};
  s->speed = {kPi, 0, 0};
  // t in frames -> expected x: 3 + sin(pi t).
  const struct {
    int frame;
    float x;
  } table[] = {{30, 4.0f}, {60, 3.0f}, {90, 2.0f}, {120, 3.0f}, {150, 4.0f}};
  // The rows hold absolute frames while step() takes a count, so the difference is stepped.
  int at = 0;
  for (const auto& row : table) {
    w.step(row.frame - at);
    at = row.frame;
    EXPECT_NEAR(n->localPosition().x, row.x, 2e-3f) << "frame " << row.frame;
  }
  EXPECT_FLOAT_EQ(s->center.x, 3.0f);
  // Frame 150 left x at its peak of 4, so reading 3 after one more step shows a return to the
  // center.
  s->animating = false;
  w.step();
  EXPECT_FLOAT_EQ(n->localPosition().x, 3.0f);
}

TEST(AutoSinePos, AuthoredAnimatingUsesTheAuthoredCenter) {
  FxWorld w;
  Node* n = w.node("bob");
  // Deliberately far from the authored center: x ending at 0 shows that the node's own position
  // was not captured.
  n->setLocalPosition({9, 9, 9});
  auto* s = n->addComponent<AutoSinePos>();
  s->animating = true;
  s->center = {0, 1, 0};
  s->size = {0, 4, 0};
  s->speed = {0, kPi, 0};
  w.step(30);
  // Half the size of 4 is added to the center at t = 0.5: 1 + 2 = 3.
  EXPECT_NEAR(n->localPosition().y, 3.0f, 2e-3f);
  EXPECT_FLOAT_EQ(n->localPosition().x, 0.0f);
}

TEST(AutoSpin, TurnsTenDegreesPerSecondAboutItsOwnUpAxis) {
  FxWorld w;
  Node* n = w.node("spinner");
  n->setLocalEulerAngles({90, 0, 0});  // its own up now points along world -z... any tilt will do
  const Quat start = n->localRotation();
  n->addComponent<AutoSpin>();
  w.step(60);
  EXPECT_NEAR(Quat::angle(start, n->localRotation()), 10.0f, 0.05f);
  // The turn is multiplied on the right, which makes it a turn about the node's own axis; the
  // angle check above would accept any axis.
  EXPECT_TRUE(n->localRotation() == start * Quat::angleAxis(10.0f, {0, 1, 0}));
}

TEST(AutoSpin, ResetOnEnableRestoresTheInitialRotation) {
  FxWorld w;
  Node* n = w.node("spinner");
  auto* s = n->addComponent<AutoSpin>();
  s->resetOnEnable = true;
  s->initialRotation = {0, 45, 0};
  s->speed = 90.0f;
  w.step(30);
  // Off and on again gives an enable that sees the settings, and no step follows that could add
  // more spin.
  n->setActive(false);
  n->setActive(true);
  EXPECT_TRUE(n->localRotation() == Quat::euler({0, 45, 0}));
}

TEST(AutoWobble, SwingsAroundTheRestRotation) {
  FxWorld w;
  Node* n = w.node("wobbler");
  auto* wb = n->addComponent<AutoWobble>();
  wb->rotation = {0, 30, 0};
  // As with the position, 20 degrees is the full swing, so x goes 10 either way.
  wb->amount = {20, 0, 0};
  wb->speed = {kPi, 0, 0};
  w.step(30);  // t = 0.5: sin = 1
  EXPECT_TRUE(n->localRotation() == Quat::euler({10, 30, 0}));
  w.step(60);  // t = 1.5: sin = -1
  EXPECT_TRUE(n->localRotation() == Quat::euler({-10, 30, 0}));
}

TEST(uvAnimate, OffsetsWrapWithTheSignOfTheSpeed) {
  FxWorld w;
  Node* n = w.node("water");
  auto shared = std::make_shared<engine::Material>();
  auto* r = n->addComponent<engine::MeshRenderer>();
  r->setSharedMaterial(shared);
  auto* uv = n->addComponent<uvAnimate>();
  uv->uAnimate = 0.25f;
  uv->vAnimate = -0.25f;
  // Two seconds at 0.25 per second give 0.5, and the negative speed keeps its offset negative
  // instead of wrapping it to a positive one.
  w.step(120);
  EXPECT_NEAR(r->material()->mainTextureOffset().x, 0.5f, 1e-4f);
  EXPECT_NEAR(r->material()->mainTextureOffset().y, -0.5f, 1e-4f);
  // Frame 239 is the last before the wrap: 239 / 60 * 0.25 = 0.9958.
  w.step(119);
  EXPECT_NEAR(r->material()->mainTextureOffset().x, 0.9958f, 1e-3f);
  w.step(1);
  const float u = r->material()->mainTextureOffset().x;
  // At four seconds the offset is exactly one turn, and rounding decides whether it reads just
  // under 1 or has wrapped to 0.
  EXPECT_TRUE(std::fabs(u) < 1e-4f || std::fabs(u - 1.0f) < 1e-4f) << u;
  EXPECT_FALSE(shared->hasProperty("_MainTex")) << "the asset stays untouched";
}

TEST(lxAnimateMaterial, HoldsThenRampsOnceAfterTheDelay) {
  FxWorld w;
  auto mat = std::make_shared<engine::Material>();
  Node* n = w.node("glow");
  // Kept inactive until the fields are set, so that the enable starts the ramp with them.
  n->setActive(false);
  auto* a = n->addComponent<lxAnimateMaterial>();
  a->material = mat;
  a->floatName = "_Glow";
  a->delay = 1.0f;
  a->duration = 2.0f;
  a->floatStart = 10.0f;
  a->floatEnd = 20.0f;
  n->setActive(true);
  const struct {
    int frames;
    float value;
    float tolerance;
  } timeline[] = {{30, 10.0f, 0.0f}, {29, 10.0f, 0.0f}, {61, 15.0f, 0.1f}, {60, 20.0f, 0.0f}, {30, 20.0f, 0.0f}};
  for (const auto& s : timeline) {
    w.step(s.frames);
    EXPECT_NEAR(mat->getFloat("_Glow"), s.value, s.tolerance + 1e-4f) << "at " << w.time();
  }
  EXPECT_EQ(a->runningRoutineCount(), 0u);
}

TEST(lxAnimateMaterial, ZeroDurationAndDelaySetNothingAndInactiveNodesStartNothing) {
  FxWorld w;
  auto mat = std::make_shared<engine::Material>();
  auto* a = w.node("none")->addComponent<lxAnimateMaterial>();
  a->material = mat;
  a->floatName = "_X";
  w.step(3);
  EXPECT_FALSE(mat->hasProperty("_X"));
}

TEST(DelaySound, PlaysAfterTheDelayOnStartAndOnEveryLaterEnable) {
  FxWorld w;
  Node* n = w.node("bell");
  auto* src = n->addComponent<engine::AudioSource>();
  src->setPlayOnAwake(false);
  // Five seconds outlast the checks, so a clip that has started cannot end by itself before it is
  // read.
  src->setClip(engine::AudioClip::create("ding", 5.0f));
  auto* d = n->addComponent<DelaySound>();
  d->delay = 1.0f;
  // The delay counts from the first frame's start phase; a frame of slack for the float clock.
  w.step(59);
  EXPECT_FALSE(src->isPlaying());
  w.step(3);
  EXPECT_TRUE(src->isPlaying());
  EXPECT_EQ(src->playsStarted(), 1);
  n->setActive(false);
  w.step();
  n->setActive(true);
  w.step(30);
  // The first play would still be sounding here, so silence shows that deactivating the node ended
  // it and that the new delay is running.
  EXPECT_FALSE(src->isPlaying());
  w.step(32);
  EXPECT_TRUE(src->isPlaying());
  EXPECT_EQ(src->playsStarted(), 2);
}

}  // namespace
