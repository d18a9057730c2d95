/*
 * Checks the timing of two eye components by stepping a small world frame by frame and watching
 * which overlay nodes are active. EyeBlink switches between a half-closed and a closed node, and
 * its states are recorded as a string with one letter per frame. AnimateEyes flashes each overlay
 * in its list on a separate cycle. Timing tests set their fields, restart the component so that
 * one cycle runs, and then count frames; a wait ends at the first frame that reaches its time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene_fx/animate_eyes.h"
#include "scene_fx/eye_blink.h"
#include "scene_fx/scene_fx_world.h"

namespace {

using engine::Node;
using scenefx_test::FxWorld;

// The first activation starts two cycles (enable and first frame); a later one starts one. The
// routine tests re-activate first, so that a single cycle is observed.
template <class T>
void restartWithOneCycle(FxWorld& w, T& behaviour) {
  // This step lets the first-frame start happen now, so that the deactivation stops it together
  // with the one from enabling. Without it, that start would still be pending after the
  // reactivation.
  w.step();
  behaviour.node().setActive(false);
  behaviour.node().setActive(true);
}

// Members are initialised in order, each node needing the world and its parent before it. The
// random parts are zeroed so that frame counts are exact.
struct BlinkFixture {
  FxWorld w;
  Node* face = w.node("face");
  Node* closed = w.node("closed", face);
  Node* half = w.node("half", face);
  EyeBlink* blink = face->addComponent<EyeBlink>();
  BlinkFixture() {
    blink->eyePairClosed = closed;
    blink->eyePairHalfClosed = half;
    blink->blinkWaitRandom = 0.0f;
    blink->blinkDurationRandom = 0.0f;
  }
  // One letter per frame: '-' open, 'h' half-closed, 'c' closed, '!' both.
  std::string run(int frames) {
    std::string s;
    for (int i = 0; i < frames; ++i) {
      w.step();
      const bool h = half->activeSelf(), c = closed->activeSelf();
      s += h && c ? '!' : h ? 'h' : c ? 'c' : '-';
    }
    return s;
  }
};

TEST(EyeBlink, DefaultBlinkFrameByFrameAtSixtyFps) {
  BlinkFixture f;
  restartWithOneCycle(f.w, *f.blink);
  const std::string frames = f.run(460);
  // 7 s wait (frame 420), then 0.03 s half-closed, 0.15 s closed, 0.12 s half-closed.
  const std::string expected =
      std::string(419, '-') + std::string(2, 'h') + std::string(9, 'c') + std::string(8, 'h') + std::string(22, '-');
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(f.blink->blinkCount(), 1);
}

TEST(EyeBlink, WaitsOfZeroOrNegativeLengthResumeAtTheNextFrame) {
  BlinkFixture f;
  f.blink->blinkWait = 0.1f;
  f.blink->blinkDuration = 0.3f;
  f.blink->OpeningDurationPercentage = 0.0f;
  f.blink->FullyClosedDurationPercentage = 120.0f;  // the last wait is -0.06 s
  restartWithOneCycle(f.w, *f.blink);
  const std::string frames = f.run(40);
  // Half-closed at 0.1 s, closed the next frame (zero wait), for 0.36 s, half-closed for one frame.
  const std::string expected =
      std::string(5, '-') + "h" + std::string(22, 'c') + "h" + std::string(6, '-') + "h" + std::string(4, 'c');
  EXPECT_EQ(frames.substr(0, expected.size()), expected);
}

TEST(EyeBlink, DeactivatingStopsTheCycleAndTheFirstActivationRunsTwo) {
  BlinkFixture f;
  f.blink->blinkWait = 1.0f;
  f.w.step();
  EXPECT_EQ(f.blink->runningRoutineCount(), 2u);
  f.face->setActive(false);
  EXPECT_EQ(f.blink->runningRoutineCount(), 0u);
  f.face->setActive(true);
  EXPECT_EQ(f.blink->runningRoutineCount(), 1u);
  EXPECT_FALSE(f.half->activeSelf());
  EXPECT_FALSE(f.closed->activeSelf());
}

TEST(AnimateEyes, EveryOverlayFlashesOnItsOwnRandomCycleWithinTheDefaults) {
  FxWorld w;
  Node* face = w.node("face");
  std::vector<Node*> eyes = {w.node("e0", face), w.node("e1", face), w.node("e2", face)};
  auto* a = face->addComponent<AnimateEyes>();
  restartWithOneCycle(w, *a);
  ASSERT_EQ(a->eyePairs.size(), 3u);

  const float dt = scenefx_test::kFrame;
  std::vector<double> since(3, w.time());
  std::vector<bool> on(3, false);
  std::vector<int> flashes(3, 0);
  for (int frame = 0; frame < 60 * 30; ++frame) {
    w.step();
    for (int e = 0; e < 3; ++e) {
      if (eyes[e]->activeSelf() == on[e]) continue;
      const double held = w.time() - since[e];
      // A change ends the previous state, so on[e] still tells which interval was measured. The
      // upper limits allow one more frame, because a wait that ends between two frames is noticed
      // at the later one.
      if (on[e]) {
        EXPECT_GE(held, 0.05 - 1e-4);
        EXPECT_LE(held, 0.1 + dt + 1e-4);
      } else {
        EXPECT_GE(held, 0.5 - 1e-4);
        EXPECT_LE(held, 1.0 + dt + 1e-4);
        ++flashes[e];
      }
      on[e] = !on[e];
      since[e] = w.time();
    }
  }
  // The slowest possible cycle is about 1.0 + 0.1 s plus two frames, 1.13 s, so 30 s hold at least
  // 26 flashes.
  for (int e = 0; e < 3; ++e) EXPECT_GE(flashes[e], 25) << "overlay " << e;
  EXPECT_EQ(a->blinkCount(), flashes[0] + flashes[1] + flashes[2]);
}

TEST(AnimateEyes, OverlayListIsChildrenThenSettingsAndDuplicatesStay) {
  FxWorld w;
  Node* face = w.node("face");
  Node* child = w.node("child", face);
  Node* other = w.node("other");
  // Inactive while the component is added, so the settings are in place when the first activation
  // builds the list.
  face->setActive(false);
  auto* a = face->addComponent<AnimateEyes>();
  a->eyePair2 = other;
  a->eyePair5 = child;
  face->setActive(true);
  ASSERT_EQ(a->eyePairs.size(), 3u);
  EXPECT_EQ(a->eyePairs[0].get(), child);
  EXPECT_EQ(a->eyePairs[1].get(), other);
  EXPECT_EQ(a->eyePairs[2].get(), child);
  face->setActive(false);
  face->setActive(true);
  EXPECT_EQ(a->eyePairs.size(), 3u) << "built once";
}

TEST(AnimateEyes, NoOverlaysDoNothingAndFixedFractionsGiveFixedIntervals) {
  FxWorld w;
  auto* none = w.node("empty")->addComponent<AnimateEyes>();
  w.step(5);
  EXPECT_EQ(none->runningRoutineCount(), 0u);

  Node* face = w.node("face");
  Node* eye = w.node("eye", face);
  auto* a = face->addComponent<AnimateEyes>();
  a->blinkWaitRandom = 0.0f;
  a->blinkDurationRandom = 0.0f;
  a->blinkDuration = 0.2f;
  restartWithOneCycle(w, *a);
  std::string s;
  for (int i = 0; i < 150; ++i) {
    w.step();
    s += eye->activeSelf() ? '#' : '.';
  }
  // The wait is 60 frames and the flash 0.2 s, 12 frames, so the pattern repeats every 72. The
  // last dot already belongs to the next wait, whose other 59 are checked below.
  const std::string period = std::string(59, '.') + std::string(12, '#') + ".";
  EXPECT_EQ(s.substr(0, 72), period);
  EXPECT_EQ(s.substr(72, 71), std::string(59, '.') + std::string(12, '#'));
}

}  // namespace
