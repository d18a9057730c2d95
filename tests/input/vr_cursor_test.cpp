/*
 * Checks how VRCursor chooses the current cursor among the enabled ones and how it fades renderers
 * in and out. The registry and the LaserEnabled switch are static and outlive a world, so the
 * fixture holds a process state guard and ends its world first. Registry tests enable, disable or
 * destroy cursors and look at the choice straight away or after a step; fading tests step the
 * world by fixed times and compare material alpha with the expected ramp or pulse.
 */
#include "input/vr_cursor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

namespace {

using engine::Color;
using engine::LineRenderer;
using engine::Material;
using engine::MeshRenderer;
using engine::Node;
using Luxmere::VRCursor;

class VRCursorTest : public ::testing::Test {
 protected:
  // Ends the world while processState still exists, so cursors leave the static registry before
  // the guard goes. A test that has already reset the world is fine, as resetting an empty
  // unique_ptr does nothing.
  ~VRCursorTest() override { world.reset(); }

  // Enabling again also puts the cursor at the end of the active list, so cursors made one after
  // another stand there in order of creation.
  VRCursor* cursor(const char* name, int priority) {
    Node* n = world->createNode(name);
    auto* c = n->addComponent<VRCursor>();
    c->Priority = priority;
    // The registry choice happens when the cursor is enabled: re-enable with the priority set.
    c->setEnabled(false);
    c->setEnabled(true);
    return c;
  }

  // A cursor whose node has a mesh renderer with a red material.
  VRCursor* visibleCursor(std::shared_ptr<Material>* shared) {
    Node* n = world->createNode("cursor");
    *shared = std::make_shared<Material>();
    (*shared)->setColor(Color(1.0f, 0.0f, 0.0f, 1.0f));
    // The caller keeps a pointer to this material, so it can check later that fading left the
    // asset itself alone.
    n->addComponent<MeshRenderer>()->setSharedMaterial(*shared);
    return n->addComponent<VRCursor>();
  }

  static float alphaOf(Node& n) { return n.getComponent<MeshRenderer>()->sharedMaterial()->color().a; }

  test_support::ProcessStateGuard processState;
  std::unique_ptr<engine::World> world = std::make_unique<engine::World>();
};

TEST_F(VRCursorTest, HighestPriorityIsCurrentAndTiesKeepTheEarlier) {
  EXPECT_EQ(VRCursor::Current(), nullptr);
  VRCursor* a = cursor("a", 1);
  EXPECT_EQ(VRCursor::Current(), a);
  VRCursor* b = cursor("b", 1);
  EXPECT_EQ(VRCursor::Current(), a);  // not strictly higher
  VRCursor* low = cursor("low", 0);
  EXPECT_EQ(VRCursor::Current(), a);
  VRCursor* high = cursor("high", 5);
  EXPECT_EQ(VRCursor::Current(), high);
  // The list keeps the order of enabling and is not sorted by priority.
  EXPECT_EQ(VRCursor::ActiveInstances(), (std::vector<VRCursor*>{a, b, low, high}));
}

TEST_F(VRCursorTest, DisablingTheCurrentPicksTheLastOfTheHighestPriority) {
  VRCursor* a = cursor("a", 1);
  VRCursor* low = cursor("low", 0);
  VRCursor* b = cursor("b", 1);
  VRCursor* c = cursor("c", 1);
  // With a gone, b and c share the highest priority, and the later one wins. Enabling settles ties
  // the other way round, in favour of the cursor that is already current.
  a->setEnabled(false);
  EXPECT_EQ(VRCursor::Current(), c);
  EXPECT_EQ(VRCursor::ActiveInstances(), (std::vector<VRCursor*>{low, b, c}));
  // Disabling one that is not current leaves the choice alone.
  b->setEnabled(false);
  EXPECT_EQ(VRCursor::Current(), c);
  c->node().setActive(false);  // deactivating the node disables it too
  EXPECT_EQ(VRCursor::Current(), low);
  low->setEnabled(false);
  EXPECT_EQ(VRCursor::Current(), nullptr);
  EXPECT_TRUE(VRCursor::ActiveInstances().empty());
}

TEST_F(VRCursorTest, DestroyedCursorsAndEndedWorldsLeaveTheRegistry) {
  VRCursor* a = cursor("a", 2);
  VRCursor* b = cursor("b", 1);
  // The step after destroy lets the removal take place before the registry is checked.
  world->destroy(&a->node());
  world->step(0.02f);
  EXPECT_EQ(VRCursor::Current(), b);
  // The registry outlives the world, so cursors still in it would leave dangling pointers behind.
  world.reset();
  EXPECT_EQ(VRCursor::Current(), nullptr);
  EXPECT_TRUE(VRCursor::ActiveInstances().empty());
}

TEST_F(VRCursorTest, FadesInAndOutInAThirdOfASecondWithTheLaserSwitch) {
  std::shared_ptr<Material> shared;
  VRCursor* c = visibleCursor(&shared);
  // Without the blink, alpha equals the visibility ramp and can be compared directly.
  c->SoftBlinkAmount = 0.0f;
  Node& n = c->node();
  const float dt = 0.05f;
  std::vector<float> alphas;
  for (int i = 0; i < 8; ++i) {
    world->step(dt);
    alphas.push_back(alphaOf(n));
  }
  // The first frame starts it; the ramp gains dt / 0.3 per frame and lands on 1 exactly.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(alphas[i], (i + 1) * dt / 0.3f, 1e-5f) << "frame " << i;
  // Index 5 is left unchecked: six steps of 0.05 / 0.3 add up to 1 only within rounding. One step
  // later the clamp has to give exactly 1.
  EXPECT_EQ(alphas[6], 1.0f);
  EXPECT_EQ(alphas[7], 1.0f);

  VRCursor::LaserEnabled = false;
  world->step(dt);
  EXPECT_NEAR(alphaOf(n), 1.0f - dt / 0.3f, 1e-5f);
  // Seven steps in all ask for 7 / 6 of the full range, so alpha must stop at exactly 0.
  for (int i = 0; i < 6; ++i) world->step(dt);
  EXPECT_EQ(alphaOf(n), 0.0f);

  VRCursor::LaserEnabled = true;
  world->step(dt);
  EXPECT_NEAR(alphaOf(n), dt / 0.3f, 1e-5f);  // no delay on the way back either
  // The renderer faded its own instance; the asset and its colour stayed as they were.
  EXPECT_EQ(shared->color(), Color(1.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(n.getComponent<MeshRenderer>()->material()->color().r, 1.0f);
}

TEST_F(VRCursorTest, EnablingStartsInvisible) {
  std::shared_ptr<Material> shared;
  VRCursor* c = visibleCursor(&shared);
  for (int i = 0; i < 20; ++i) world->step(0.05f);
  ASSERT_EQ(c->visibility(), 1.0f);
  c->setEnabled(false);
  c->setEnabled(true);
  // No step is run after enabling, so the reset to 0 has to happen in the enabling itself.
  EXPECT_EQ(c->visibility(), 0.0f);
}

TEST_F(VRCursorTest, VisibleAlphaPulsesBetween085And1TenTimesASecond) {
  std::shared_ptr<Material> shared;
  VRCursor* c = visibleCursor(&shared);
  // Steps of 1/40 s sample the 10 Hz pulse at its quarter periods.
  const float dt = 0.025f;
  // 16 steps make 0.4 s, longer than the 0.3 s fade, so only the pulse is left to change alpha.
  // The 8 steps below cover two periods of 0.1 s.
  for (int i = 0; i < 16; ++i) world->step(dt);
  ASSERT_EQ(c->visibility(), 1.0f);
  float lo = 2.0f, hi = -1.0f;
  for (int i = 0; i < 8; ++i) {
    world->step(dt);
    const double t = world->time().time;
    const float a = alphaOf(c->node());
    // The sine is mapped to 0..1 and scaled by 0.15: at its peak alpha is 0.85, at zero 0.925 and
    // at its lowest 1. The phase comes from world time, not from the moment the cursor appeared.
    EXPECT_NEAR(a, 1.0f - 0.15f * (std::sin(t * 10.0 * 2.0 * M_PI) * 0.5 + 0.5), 1e-4) << "t " << t;
    lo = std::min(lo, a);
    hi = std::max(hi, a);
  }
  EXPECT_NEAR(lo, 0.85f, 1e-4f);
  EXPECT_NEAR(hi, 1.0f, 1e-4f);
}

TEST_F(VRCursorTest, LineAndMeshRenderersAreBothFadedAndOverrideIsHonoured) {
  Node* pointer = world->createNode("pointer");
  auto line = std::make_shared<Material>();
  line->setColor(Color(0.0f, 1.0f, 0.0f, 1.0f));
  auto mesh = std::make_shared<Material>();
  mesh->setColor(Color(0.0f, 0.0f, 1.0f, 1.0f));
  pointer->addComponent<LineRenderer>()->setSharedMaterial(line);
  pointer->addComponent<MeshRenderer>()->setSharedMaterial(mesh);
  // The cursor sits elsewhere and fades the pointer's renderers.
  Node* holder = world->createNode("holder");
  auto own = std::make_shared<Material>();
  own->setColor(Color(1.0f, 1.0f, 1.0f, 1.0f));
  // The holder gets a visible renderer of its own, to show that the override replaces it as the
  // target and does not merely add the pointer.
  holder->addComponent<MeshRenderer>()->setSharedMaterial(own);
  auto* c = holder->addComponent<VRCursor>();
  c->AnimationOverride = pointer;
  c->SoftBlinkAmount = 0.0f;
  // One step of 0.15 s is half of the 0.3 s fade, hence an alpha of 0.5.
  world->step(0.15f);
  EXPECT_NEAR(pointer->getComponent<LineRenderer>()->sharedMaterial()->color().a, 0.5f, 1e-5f);
  EXPECT_NEAR(pointer->getComponent<MeshRenderer>()->sharedMaterial()->color().a, 0.5f, 1e-5f);
  EXPECT_EQ(pointer->getComponent<LineRenderer>()->sharedMaterial()->color().g, 1.0f);
  EXPECT_EQ(holder->getComponent<MeshRenderer>()->sharedMaterial()->color().a, 1.0f);  // untouched

  // A node without renderers or materials is skipped.
  VRCursor::SetMaterialAlpha(world->createNode("bare"), 0.5f);
  // The cast gives the null argument the type Node*; the call has to return without doing
  // anything.
  VRCursor::SetMaterialAlpha(static_cast<Node*>(nullptr), 0.5f);
}

}  // namespace
