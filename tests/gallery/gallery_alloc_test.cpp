// The frame update allocates nothing once warm: in the gallery, during a transition and inside a
// painting with the drift running.

#include <gtest/gtest.h>

#include "support/alloc_counter.h"

#include <string>
#include "demo_harness.h"

using demo_test::Demo;

namespace {

std::size_t allocationsOver(Demo& d, int frames) {
  alloc_counter::Scope scope;
  for (int i = 0; i < frames; ++i) d.host().step();
  return scope.finish();
}

TEST(GalleryAllocations, TheCounterSeesAllocations) {
  alloc_counter::Scope scope;
  auto* p = new std::string(100, 'x');
  delete p;
  EXPECT_GE(scope.finish(), 1u);
}

TEST(GalleryAllocations, NoneInSteadyFrames) {
  Demo d;
  ASSERT_TRUE(d.ready());
  Gallery& g = d.g();
  // The row moving and a hovered painting glowing.
  d.press(engine::HeadsetButton::DpadRight);
  d.step(30);
  d.step(30);
  EXPECT_EQ(allocationsOver(d, 60), 0u) << "in the gallery";

  d.stepUntil([&] { return g.currentSelection == g.selectionTarget; }, 10.0);
  d.pressMain();
  d.step(30);
  ASSERT_TRUE(g.duringTransition);
  EXPECT_EQ(allocationsOver(d, 120), 0u) << "entering";
  // Across the midpoint switch.
  g.transT = g.prevTransT = 0.49f;
  EXPECT_EQ(allocationsOver(d, 30), 0u) << "across the midpoint";

  ASSERT_TRUE(d.stepUntil([&] { return g.MovingToGazeTarget; }, 30.0));
  EXPECT_EQ(allocationsOver(d, 120), 0u) << "inside, drifting";
  d.stepSeconds(12.0);
  EXPECT_EQ(allocationsOver(d, 60), 0u) << "inside, drift re-aiming every frame";

  d.pressBack();
  d.step(10);
  EXPECT_EQ(allocationsOver(d, 40), 0u) << "leaving";
}

}  // namespace
