// Inside the painting worlds with their effects running, frames allocate nothing once warm: the
// swarm with its collisions, the blinking eyes, the ambience-driven parts.

#include <gtest/gtest.h>

#include "painting_effects_harness.h"
#include "support/alloc_counter.h"

using demo_test::Demo;

namespace {

std::size_t allocationsOver(Demo& d, int frames) {
  alloc_counter::Scope scope;
  for (int i = 0; i < frames; ++i) d.host().step();
  return scope.finish();
}

TEST(PaintingEffectsAllocations, NoneInsideTheWorldsOnceWarm) {
  const struct {
    int slot;
    const char* name;
  } worlds[] = {{3, "Lantern (swarm)"}, {0, "Kelvane (eyes)"}, {2, "Harbour (ambience)"}, {1, "Orchard (motion)"}};
  for (const auto& w : worlds) {
    Demo d;
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(demo_test::enterPainting(d, w.slot)) << w.name;
    d.stepSeconds(2.0);
    EXPECT_EQ(allocationsOver(d, 600), 0u) << w.name;
  }
}

}  // namespace
