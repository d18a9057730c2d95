#include "gallery/look_hover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gallery/lx_vr_inc_dec.h"
#include "platform/camera.h"
#include "platform/input.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/text_mesh.h"
#include "platform/world.h"

namespace {

using engine::Node;
using engine::Vec3;

constexpr float kDt = 1.0f / 60.0f;

struct GazeWorld {
  std::unique_ptr<engine::World> world = std::make_unique<engine::World>();
  Node* cam = world->createNode("camera");
  GazeWorld() {
    LookHover::ResetGroup();
    engine::Shader::reset();
    cam->setTag("MainCamera");
    cam->addComponent<engine::Camera>();
  }
  ~GazeWorld() {
    world.reset();
    LookHover::ResetGroup();
    engine::Shader::reset();
  }
  // An element seen `deg` degrees to the right of the view axis at distance `dist`.
  LookHover* element(const char* name, float deg, float dist) {
    Node* n = world->createNode(name);
    const float r = deg * engine::kDeg2Rad;
    n->setLocalPosition({std::sin(r) * dist, 0, std::cos(r) * dist});
    return n->addComponent<LookHover>();
  }
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) world->step(kDt);
  }
};

struct GazeCase {
  const char* name;
  float deg, dist, angleFalloff, distThreshold, distFalloff;
  float input;
};

class GazeInput : public ::testing::TestWithParam<GazeCase> {};

TEST_P(GazeInput, AngleAndDistanceFactors) {
  const GazeCase c = GetParam();
  GazeWorld g;
  LookHover* h = g.element("e", c.deg, c.dist);
  h->angleFalloff = c.angleFalloff;
  h->distThreshold = c.distThreshold;
  h->distFalloff = c.distFalloff;
  g.step();
  EXPECT_NEAR(h->lastInput(), c.input, 2e-3f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, GazeInput,
                         ::testing::Values(GazeCase{"defaults, inside", 19.9f, 5, 0, 0, 0, 1.0f},
                                           GazeCase{"defaults, outside", 20.1f, 5, 0, 0, 0, 0.0f},
                                           GazeCase{"linear ramp at 0", 0.0f, 5, 1, 0, 0, 1.0f},
                                           GazeCase{"linear ramp at 10", 10.0f, 5, 1, 0, 0, 0.5f},
                                           GazeCase{"linear ramp at 15", 15.0f, 5, 1, 0, 0, 0.25f},
                                           GazeCase{"distance, inner metre", 0.0f, 0.8f, 1, 2, 0.5f, 1.0f},
                                           GazeCase{"distance ramp", 0.0f, 1.5f, 1, 2, 0.5f, 0.5f},
                                           GazeCase{"beyond the distance", 0.0f, 2.1f, 1, 2, 0.5f, 0.0f}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(LookHoverGroup, TheChoiceLagsAFrameAndTiesKeepTheFirstUpdated) {
  GazeWorld g;
  LookHover* a = g.element("a", 5, 5);
  LookHover* b = g.element("b", -5, 5);
  a->groupId = 0;
  b->groupId = 0;
  a->optionName = "left";
  b->optionName = "right";
  g.step();
  EXPECT_FALSE(LookHover::GetHoveringOptionName(0)) << "no competition closed yet";
  EXPECT_EQ(a->lastInput(), 0.0f);
  g.step();
  EXPECT_EQ(LookHover::GetHoveringOptionName(0), "left");
  EXPECT_EQ(a->lastInput(), 1.0f);
  EXPECT_EQ(b->lastInput(), 0.0f);
  // Look away from both: the last closed competition still names a for one more frame.
  g.cam->setLocalEulerAngles({0, 180, 0});
  g.step();
  EXPECT_EQ(LookHover::GetHoveringOptionName(7), "left");
  EXPECT_EQ(a->lastInput(), 0.0f) << "a is no longer looked at";
  g.step();
  EXPECT_FALSE(LookHover::GetHoveringOptionName(0));
}

TEST(LookHover, SpinFollowsTheRawInputWhileMaterialAndPoseFollowTheSmoothedValue) {
  GazeWorld g;
  Node* n = g.world->createNode("button");
  n->setLocalPosition({0, 0, 5});
  Node* obj = g.world->createNode("obj", n);
  Node* on = g.world->createNode("transformOn", n);
  Node* off = g.world->createNode("transformOff", n);
  on->setLocalPosition({0, 1, 0});
  off->setLocalPosition({0, -1, 0});
  auto mat = std::make_shared<engine::Material>();
  auto* h = n->addComponent<LookHover>();
  h->material = mat;
  h->materialProperty = "_Glow";
  h->materialPropertyOn = 10.0f;
  h->fadeInTime = 1.0f;
  h->spinRotOn = {0, 90, 0};
  g.cam->setLocalEulerAngles({0, 180, 0});
  g.step();
  EXPECT_FLOAT_EQ(obj->localPosition().y, -1.0f) << "starts on transformOff";
  g.cam->setLocalEulerAngles({0, 0, 0});
  g.step(30);
  EXPECT_NEAR(mat->getFloat("_Glow"), 5.0f, 0.2f);
  EXPECT_NEAR(obj->localPosition().y, 0.0f, 0.04f);
  // Thirty frames at the full spin rate of 90 degrees per second.
  EXPECT_NEAR(engine::Quat::angle(engine::Quat::identity(), obj->localRotation()), 45.0f, 0.1f);
}

TEST(LxVRIncDec, PlusAndMinusClicksOnTheGazedButtonsClampTheGlobalValue) {
  GazeWorld g;
  auto& in = g.world->service<engine::Input>();
  engine::Shader::setGlobalFloat("_Exposure", 0.98f);
  LookHover* plus = g.element("plus", 0, 5);
  LookHover* minus = g.element("minus", 180, 5);
  plus->groupId = 0;
  minus->groupId = 0;
  Node* label = g.world->createNode("label");
  label->addComponent<engine::TextMesh>();
  auto* c = g.world->createNode("control")->addComponent<LxVRIncDec>();
  c->inc = &plus->node();
  c->dec = &minus->node();
  c->text = label;
  c->ShaderParam = "_Exposure";
  c->displayPrefix = "Exposure ";
  g.step(2);
  EXPECT_EQ(plus->optionName, "_Exposureinc");
  EXPECT_EQ(minus->optionName, "_Exposuredec");
  EXPECT_EQ(label->getComponent<engine::TextMesh>()->text, "Exposure 0.98");
  auto click = [&] {
    in.setMouseButton(0, true);
    g.step();
    in.setMouseButton(0, false);
    g.step();
  };
  click();
  EXPECT_FLOAT_EQ(engine::Shader::getGlobalFloat("_Exposure"), 1.0f);
  EXPECT_EQ(label->getComponent<engine::TextMesh>()->text, "Exposure 1");
  g.cam->setLocalEulerAngles({0, 180, 0});
  g.step(2);
  click();
  EXPECT_FLOAT_EQ(engine::Shader::getGlobalFloat("_Exposure"), 0.95f);
}

}  // namespace
