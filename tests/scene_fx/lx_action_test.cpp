/*
 * Steps actions frame by frame and checks the values they reach and the effects they write to
 * poses, active flags, materials, blend shapes and a swarm. An action takes its input from an
 * override, a source node or the action above it, reshapes it and fades towards it; a target
 * component then applies the result. The tests set inputs first and step the world afterwards,
 * because values and effects follow only as frames run. Frame counts stand for time at 60 frames a
 * second, so 30 frames are half a second.
 */
#include "scene_fx/lx_action.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/audio.h"
#include "platform/material.h"
#include "platform/mesh.h"
#include "platform/renderer.h"
#include "scene_fx/lx_action_from_audio_source.h"
#include "scene_fx/lx_action_targets.h"
#include "scene_fx/mesh_particle_system.h"
#include "scene_fx/scene_fx_world.h"

namespace {

using engine::Node;
using engine::Vec3;
using scenefx_test::FxWorld;

// Each row of the table uses one of the two reshapings and leaves the other neutral, so a failing
// row points to the stage at fault.
struct MappingCase {
  float input;
  LxAction::LinearSourceMapping linear;
  LxAction::NonLinearSourceMapping easing;
  float expected;
};

class ActionMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ActionMapping, OverrideIsReshapedBeforeTheFade) {
  const MappingCase c = GetParam();
  FxWorld w;
  auto* a = w.node("a")->addComponent<LxAction>();
  a->SourceOverride = c.input;
  a->SourceTranform = c.linear;
  a->SourceEasing = c.easing;
  w.step();
  // Without fades the value follows its input at once.
  EXPECT_NEAR(a->GetActionValue(), c.expected, 1e-5f);
  // The static function has to agree with the component's own path, so that the two cannot drift
  // apart unnoticed.
  EXPECT_NEAR(LxAction::MapSource(c.input, c.linear, c.easing), c.expected, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Table, ActionMapping,
                         ::testing::Values(MappingCase{0.3f, LxAction::TriangularWindow, LxAction::None, 0.6f},
                                           MappingCase{0.3f, LxAction::InverseTriangularWindow, LxAction::None, 0.4f},
                                           MappingCase{0.3f, LxAction::NoChange, LxAction::Smoothstep, 0.216f},
                                           MappingCase{0.5f, LxAction::TriangularWindow, LxAction::None, 1.0f},
                                           MappingCase{0.5f, LxAction::InverseTriangularWindow, LxAction::None, 0.0f},
                                           MappingCase{0.3f, LxAction::Inverse, LxAction::None, 0.7f},
                                           MappingCase{0.25f, LxAction::NoChange, LxAction::Smootherstep, 0.103515625f},
                                           MappingCase{1.0f, LxAction::TriangularWindow, LxAction::None, 0.0f}));

// A source action under which the targets sit, so that they read it as their parent's value.
struct Chain {
  // The world has to stay the first member: the nodes below are made from it, and members are
  // initialised in order of declaration.
  FxWorld w;
  Node* root = w.node("source");
  LxAction* source = root->addComponent<LxAction>();
  Node* off = w.node("off");
  Node* on = w.node("on");
  Chain() {
    source->SourceOverride = 0.0f;
    off->setLocalPosition({0, 0, 0});
    // With the off pose at x = 0 and this one at x = 4, a mover's x divided by four is the action
    // value it applied.
    on->setLocalPosition({4, 0, 0});
    on->setLocalScale({3, 3, 3});
    on->setLocalEulerAngles({0, 90, 0});
  }
  // The fade given here is the mover's own and comes on top of any fade set on the source; a test
  // uses one and leaves the other at zero to know which it measures.
  LxActionToTransform* mover(const char* name, float inFade) {
    Node* n = w.node(name, root);
    auto* t = n->addComponent<LxActionToTransform>();
    t->TransformOff = off;
    t->TransformOn = on;
    t->InFade = inFade;
    return t;
  }
};

TEST(LxActionTimeline, InFadeRampsThePoseStraightToTheOnPose) {
  Chain c;
  LxActionToTransform* t = c.mover("mover", 2.0f);
  c.w.step(10);
  EXPECT_FLOAT_EQ(t->node().localPosition().x, 0.0f);
  c.source->SourceOverride = 1.0f;
  // Quarter, half and whole of the 2 s ramp.
  const struct {
    // 30 frames are 0.5 s of the 2 s ramp, so x = 4 * 0.25 = 1. The steps add up to 30, 60, 120
    // and 150 frames; the last row shows that the pose holds once the ramp is over.
    int frames;
    float x;
  } timeline[] = {{30, 1.0f}, {30, 2.0f}, {60, 4.0f}, {30, 4.0f}};
  for (const auto& step : timeline) {
    c.w.step(step.frames);
    EXPECT_NEAR(t->node().localPosition().x, step.x, 1e-3f) << "at " << c.w.time();
  }
  EXPECT_NEAR(t->node().localScale().y, 3.0f, 1e-4f);
  EXPECT_TRUE(t->node().localRotation() == engine::Quat::euler({0, 90, 0}));
}

// Three movers ask the same source for its value in each frame. If every request advanced the
// fade, 15 frames would bring it to 0.75 instead of 0.25.
TEST(LxActionTimeline, ThreeReadersInOneFrameAdvanceTheActionOnce) {
  Chain c;
  c.source->InFade = 1.0f;
  LxActionToTransform* a = c.mover("a", 0.0f);
  LxActionToTransform* b = c.mover("b", 0.0f);
  LxActionToTransform* d = c.mover("d", 0.0f);
  c.w.step();
  c.source->SourceOverride = 1.0f;
  c.w.step(15);
  // Fifteen frames of a one-second rise: a quarter, whatever the number of readers.
  EXPECT_NEAR(c.source->_action.get(), 0.25f, 1e-4f);
  // Equal positions show that the first and the last reader of a frame saw the same value.
  EXPECT_FLOAT_EQ(a->node().localPosition().x, b->node().localPosition().x);
  EXPECT_FLOAT_EQ(a->node().localPosition().x, d->node().localPosition().x);
  EXPECT_NEAR(a->node().localPosition().x, 1.0f, 1e-3f);
}

TEST(LxActionTimeline, ActivateByValueGoesOnAtOnceAndOffOnlyAtExactlyZero) {
  Chain c;
  c.source->InFade = 0.5f;
  c.source->OutFade = 0.5f;
  Node* lamp = c.w.node("lamp");
  lamp->setActive(false);
  LxActionToTransform* t = c.mover("t", 0.0f);
  t->ActivateByValue = lamp;
  c.w.step(3);
  EXPECT_FALSE(lamp->activeSelf());
  c.source->SourceOverride = 1.0f;
  // One frame of the 0.5 s rise gives only about 0.03, and that is already enough to switch the
  // lamp on.
  c.w.step();
  EXPECT_TRUE(lamp->activeSelf());
  // The rise needs 30 frames; 60 make sure that the fall starts from a full 1.
  c.w.step(60);
  c.source->SourceOverride = 0.0f;
  c.w.step(29);  // 29 of the 30 falling frames: small but positive
  EXPECT_GT(c.source->_action.get(), 0.0f);
  EXPECT_TRUE(lamp->activeSelf());
  // Two frames, one more than the fall still needs, absorb rounding in the frame time. The fade
  // has to stop at exactly 0, or the lamp would stay on.
  c.w.step(2);
  EXPECT_EQ(c.source->_action.get(), 0.0f);
  EXPECT_FALSE(lamp->activeSelf());
}

TEST(LxActionTimeline, MissingSourceOrPoseNodesAreTolerated) {
  FxWorld w;
  Node* n = w.node("lonely");
  n->setLocalPosition({5, 0, 0});
  auto* t = n->addComponent<LxActionToTransform>();
  Node* gone = w.node("gone");
  // The references are set while the node lives and it is destroyed afterwards, so the component
  // is left with handles to a dead node. It has to report 0 and leave its own pose at x = 5.
  t->Source = gone;
  t->TransformOff = gone;
  w.world->destroy(gone);
  w.step(3);
  EXPECT_EQ(t->GetActionValue(), 0.0f);
  EXPECT_FLOAT_EQ(n->localPosition().x, 5.0f);
}

// Each action asks the other for its value, so without a stop the first request would call itself
// until the stack ran out.
TEST(LxActionTimeline, SourcesThatLoopBackDoNotRecurse) {
  FxWorld w;
  Node* a = w.node("a");
  Node* b = w.node("b");
  auto* x = a->addComponent<LxAction>();
  auto* y = b->addComponent<LxAction>();
  x->Source = b;
  y->Source = a;
  w.step(2);
  EXPECT_EQ(x->GetActionValue(), 0.0f);
  EXPECT_EQ(y->GetActionValue(), 0.0f);
}

TEST(LxActionFromAudioSource, GatesPlaybackAfterTheStartTime) {
  FxWorld w;
  Node* n = w.node("speaker");
  auto* src = n->addComponent<engine::AudioSource>();
  // Playback must not begin by itself, so that the clip position counts from the play call below.
  src->setPlayOnAwake(false);
  src->setClip(engine::AudioClip::create("hum", 10.0f));
  src->setLoop(true);
  auto* gate = n->addComponent<LxActionFromAudioSource>();
  gate->ActionStartTime = 2.0f;
  w.step(5);
  EXPECT_EQ(gate->GetActionValue(), 0.0f) << "not playing";
  src->play();
  const struct {
    // The running totals are 60, 119, 121 and 241 frames. Testing at 119 and 121 brackets the 2 s
    // start at frame 120 without depending on how the sum of frame times rounds there.
    int frames;
    float value;
  } timeline[] = {{60, 0.0f}, {59, 0.0f}, {2, 1.0f}, {120, 1.0f}};
  for (const auto& s : timeline) {
    w.step(s.frames);
    EXPECT_EQ(gate->GetActionValue(), s.value) << "position " << src->time();
  }
  src->stop();
  w.step();
  EXPECT_EQ(gate->GetActionValue(), 0.0f);
}

TEST(LxActionFromAudioSource, EndTimeClosesTheGate) {
  FxWorld w;
  Node* n = w.node("speaker");
  auto* src = n->addComponent<engine::AudioSource>();
  src->setPlayOnAwake(false);
  src->setClip(engine::AudioClip::create("hum", 10.0f));
  auto* gate = n->addComponent<LxActionFromAudioSource>();
  gate->ActionStartTime = 0.5f;
  gate->ActionEndTime = 1.0f;
  src->play();
  // 45 frames are 0.75 s, inside the window from 0.5 to 1. 30 more make 1.25 s, past its end
  // although the 10 s clip is still playing.
  w.step(45);
  EXPECT_EQ(gate->GetActionValue(), 1.0f);
  w.step(30);
  EXPECT_EQ(gate->GetActionValue(), 0.0f);
}

TEST(LxActionToMaterialProperty, ValueAndScaledTimeStyles) {
  FxWorld w;
  auto mat = std::make_shared<engine::Material>();
  auto* v = w.node("value")->addComponent<LxActionToMaterialProperty>();
  v->SourceOverride = 0.25f;
  v->MaterialProperty0 = 10.0f;
  v->MaterialProperty1 = 20.0f;
  // The null entry has to be skipped without harm to the material beside it.
  v->Materials = {mat, nullptr};
  w.step();
  // 10 + (20 - 10) * 0.25 = 12.5, written to the property name the component uses when none is
  // set.
  EXPECT_FLOAT_EQ(mat->getFloat("_Opacity"), 12.5f);

  auto* s = w.node("time")->addComponent<LxActionToMaterialProperty>();
  s->SourceOverride = 1.0f;
  s->MaterialProperty = "_Phase";
  s->MaterialProperty1 = 2.0f;
  // In this style the property grows with time instead of following the value: at full input and a
  // rate of 2 a second, 60 frames give 2 and 30 more give 3.
  s->ProcessStyle = LxActionToMaterialProperty::CreateScaledTime;
  s->Materials = {mat};
  w.step(60);
  EXPECT_NEAR(mat->getFloat("_Phase"), 2.0f, 1e-3f);
  w.step(30);
  EXPECT_NEAR(mat->getFloat("_Phase"), 3.0f, 1e-3f);
}

TEST(LxActionToBlendshape, DrivesTheLastShapeOfTheNameAndRetriesUntilFound) {
  FxWorld w;
  Node* face = w.node("face");
  auto* r = face->addComponent<engine::SkinnedMeshRenderer>();
  auto* b = face->addComponent<LxActionToBlendshape>();
  b->SourceOverride = 0.5f;
  b->BlendShapeName = "blink";
  w.step();
  // -1 means not found yet. The name is looked up again in later frames, so a mesh that arrives
  // late is still picked up.
  EXPECT_EQ(b->_blendShapeId, -1) << "no mesh yet";
  auto mesh = std::make_shared<engine::Mesh>();
  mesh->vertices = {{0, 0, 0}};
  // blink stands at indices 1 and 2, and the later one has to win. Weights run to 100, so an input
  // of 0.5 becomes 50.
  for (const char* name : {"smile", "blink", "blink", "frown"}) mesh->blendShapes.push_back({name, {{0, 1, 0}}, {}});
  r->sharedMesh = mesh;
  w.step();
  EXPECT_EQ(b->_blendShapeId, 2);
  EXPECT_FLOAT_EQ(r->getBlendShapeWeight(2), 50.0f);
  EXPECT_FLOAT_EQ(r->getBlendShapeWeight(1), 0.0f);
}

TEST(LxActionToHardcoded, SetsTheSwarmsDirectionalAmount) {
  FxWorld w;
  auto* ps = w.node("swarm")->addComponent<MeshParticleSystem>();
  auto* h = w.node("push")->addComponent<LxActionToHardcoded>();
  h->ParticleSystem = ps;
  h->SourceOverride = 0.4f;
  w.step();
  // At this input the amount written is five times the action value: 0.4 * 5 = 2.
  EXPECT_FLOAT_EQ(ps->SimulationParams.DirectionalAmount, 2.0f);
}

}  // namespace
