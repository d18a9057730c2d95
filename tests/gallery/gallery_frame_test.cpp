// The gallery's frame update on the demo: the typical visit of a painting end to end, frame by
// frame, and the row of paintings with its buttons, clicks, hover selection and deferred entries.

#include <gtest/gtest.h>

#include <cmath>

#include "demo_harness.h"
#include "gallery/gallery_item.h"
#include "input/swipe_and_gyro_control.h"

using demo_test::Demo;
using demo_test::materialVector;
using demo_test::mixerDb;
using demo_test::OneShotCounter;
using engine::HeadsetButton;
using engine::Vec3;
using engine::Vec4;
using gallery_app::Device;

namespace {

bool allActive(const SharedList<engine::NodeRef>& nodes, bool active) {
  for (engine::Node* n : nodes)
    if (n->activeSelf() != active) return false;
  return true;
}

// Settles the row where start-up left it.
void settleRow(Demo& d) {
  ASSERT_TRUE(d.ready());
  ASSERT_TRUE(d.stepUntil([&] { return d.g().currentSelection == d.g().selectionTarget; }, 10.0));
}

TEST(GalleryTypicalEvent, EnterDriftAndLeaveFrameByFrame) {
  Demo d;
  settleRow(d);
  Gallery& g = d.g();
  Gallery::GalleryItem& cur = d.item(0);
  ASSERT_EQ(g.currentlySelectedItem, &cur);
  d.step(30);
  // Looking straight at the centred painting: it is the row's target, so it is not "hovered".
  EXPECT_EQ(g.hoverItem, nullptr);
  EXPECT_GT(cur.hilightFrame, 0.5f);
  EXPECT_NEAR(mixerDb(g.GalleryMixer, "Gallery"), 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(mixerDb(g.PortalMixer, "Portal"), -80.0f);

  OneShotCounter sounds(g.GlobalSound);
  d.afterFrame = [&] { sounds.sample(); };

  // The press: the transition starts in the same frame.
  d.pressMain();
  d.step();
  const double t0 = d.now();
  EXPECT_TRUE(g.insidePainting);
  EXPECT_EQ(g.targetT, 1.0f);
  EXPECT_TRUE(g.duringTransition);
  EXPECT_TRUE(cur.main->activeSelf());
  EXPECT_TRUE(g.GlobalSoundEnterPortal->isPlaying());
  EXPECT_EQ(sounds.count("Click2"), 1);
  const Vec4 rect = materialVector(g.GalleryMainWall, "_PosAndSize");
  EXPECT_TRUE(exactEquals(rect, Vec4(0.0f, 0.0f, 1.2f + 0.015f, 0.9f + 0.015f)));
  EXPECT_NEAR(engine::Shader::getGlobalFloat("_ResetTimeStamp"), static_cast<float>(t0), 1e-3f);
  EXPECT_NEAR(g.transT, 0.1f * d.dt(), 1e-7f);

  // The entry: constant speed, the room off on the first frame above 0.5.
  double midAt = -1.0, endAt = -1.0;
  float galleryAtQuarter = NAN, portalAtThreeQuarters = NAN, envAtThreeQuarters = NAN;
  while (g.duringTransition && d.now() - t0 < 12.0) {
    const float prev = g.transT;
    const bool roomBefore = g.GalleryRoot->activeSelf();
    d.step();
    ASSERT_NEAR(g.transT - prev, std::min(0.1f * d.dt(), 1.0f - prev), 1e-6f);
    if (g.transT > 0.5f && prev <= 0.5f) {
      midAt = d.now();
      EXPECT_TRUE(roomBefore);
      EXPECT_FALSE(g.GalleryRoot->activeSelf());
      EXPECT_FALSE(g.GalleryItemsRoot->activeSelf());
      EXPECT_TRUE(allActive(cur.behind, true));
      EXPECT_TRUE(g.userHasSuccessfullyEnteredAPainting);
    } else if (midAt < 0) {
      EXPECT_TRUE(allActive(cur.behind, false));
    }
    if (std::isnan(galleryAtQuarter) && g.transT >= 0.275f) galleryAtQuarter = mixerDb(g.GalleryMixer, "Gallery");
    if (std::isnan(portalAtThreeQuarters) && g.transT >= 0.75f) {
      portalAtThreeQuarters = mixerDb(g.PortalMixer, "Portal");
      envAtThreeQuarters = mixerDb(g.Environment, "Environment");
    }
    if (!g.duringTransition) endAt = d.now();
  }
  EXPECT_NEAR(midAt - t0, 5.0, 2.5 * d.dt());
  EXPECT_NEAR(endAt - t0, 10.0, 2.5 * d.dt());
  EXPECT_EQ(g.transT, 1.0f);
  EXPECT_TRUE(g.insidePainting);
  // Gallery gain 0.5 at 0.275: (0.5)^2 in dB. The tunnel sound is straight ahead at 0.75: a = 0.5.
  // (one frame moves the level by about 0.16 dB there)
  EXPECT_NEAR(galleryAtQuarter, -12.04f, 0.25f);
  EXPECT_NEAR(portalAtThreeQuarters, -6.02f, 0.1f);
  EXPECT_FLOAT_EQ(envAtThreeQuarters, -1000.0f);
  EXPECT_FLOAT_EQ(mixerDb(g.GalleryMixer, "Gallery"), -1000.0f);
  EXPECT_NEAR(mixerDb(g.PortalMixer, "Portal"), 0.0f, 1e-4f);

  // Turning round inside: the painting's own ambience takes over.
  d.look(180.0f, 0.0f);
  d.step();
  EXPECT_FLOAT_EQ(mixerDb(g.PortalMixer, "Portal"), -1000.0f);
  EXPECT_NEAR(mixerDb(g.Environment, "Environment"), 0.0f, 1e-4f);
  d.look(0.0f, 0.0f);

  // The drift: nothing for 10 s after the end, then a target from the gaze.
  const double settled = d.now();
  ASSERT_TRUE(d.stepUntil([&] { return g.MovingToGazeTarget; }, 12.0));
  EXPECT_NEAR(d.now() - endAt, 10.0, 3.0 * d.dt());
  EXPECT_GT(d.now() - settled, 9.0);
  EXPECT_NEAR((g.GazeTarget - Vec3(0.0f, 0.0f, 1.6f)).magnitude(), 0.0f, 1e-3f);
  d.stepSeconds(16.0);
  EXPECT_NEAR((g.sceneCamera - Vec3(0.0f, 0.0f, 1.6f)).magnitude(), 0.0f, 0.02f);
  for (const TransitionAdjustment& ta : cur.transitionAdjustments)
    for (engine::Node* n : ta.nodes)
      EXPECT_NEAR((n->localPosition() - (ta.forCamera->localPosition() - g.sceneCamera)).magnitude(), 0.0f, 1e-5f);

  // Back: the leave takes about 1.67 s; the room returns below 0.5.
  sounds.clear();
  d.pressBack();
  d.step();
  const double t1 = d.now();
  EXPECT_EQ(g.targetT, 0.0f);
  EXPECT_EQ(sounds.count("Click2"), 1);
  EXPECT_EQ(sounds.count("exitportal"), 1);
  double roomAt = -1.0;
  bool endedSameFrame = false;
  while (g.insidePainting && d.now() - t1 < 3.0) {
    const bool roomBefore = g.GalleryRoot->activeSelf();
    // A marker value: only the hover search changes it, and it runs only while transT is 0.
    cur.hilightFrame = 0.3f;
    d.step();
    if (!roomBefore && g.GalleryRoot->activeSelf()) {
      roomAt = d.now();
      EXPECT_LT(g.transT, 0.5f);
      EXPECT_TRUE(allActive(cur.behind, false));
    }
    if (!g.insidePainting) {
      endedSameFrame = exactEquals(materialVector(g.GalleryMainWall, "_PosAndSize"), Vec4(0, 0, 0, 0)) &&
                       g.transT == 0.0f && !cur.main->activeSelf() && !g.duringTransition;
      // The hover search runs again in the frame the leave completes.
      EXPECT_NE(cur.hilightFrame, 0.3f);
    } else {
      EXPECT_EQ(cur.hilightFrame, 0.3f);
    }
  }
  EXPECT_TRUE(endedSameFrame);
  EXPECT_NEAR(roomAt - t1, 0.5 / 0.6, 2.5 * d.dt());
  EXPECT_NEAR(d.now() - t1, 1.0 / 0.6, 2.5 * d.dt());
  EXPECT_FLOAT_EQ(mixerDb(g.PortalMixer, "Portal"), -1000.0f);
  EXPECT_FLOAT_EQ(mixerDb(g.Environment, "Environment"), -1000.0f);
  d.step();
  EXPECT_TRUE(exactEquals(g.sceneCamera, Vec3::zero()));
  EXPECT_NEAR(mixerDb(g.GalleryMixer, "Gallery"), 0.0f, 1e-4f);
}

TEST(GalleryRow, ButtonsMoveTheTargetAndSwapWithALaserController) {
  struct Case {
    bool laser;
    HeadsetButton button;
    float from;
    float expected;
  } cases[] = {
      {false, HeadsetButton::DpadRight, 0, 1}, {false, HeadsetButton::DpadLeft, 2, 1},
      {false, HeadsetButton::DpadLeft, 0, 0},  {false, HeadsetButton::DpadRight, 4, 4},
      {true, HeadsetButton::DpadRight, 2, 1},  {true, HeadsetButton::DpadLeft, 2, 3},
      {true, HeadsetButton::DpadLeft, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "laser " << c.laser << " from " << c.from);
    Demo d;
    settleRow(d);
    if (c.laser) d.connectLaser();
    d.g().selectionTarget = c.from;
    d.step();
    d.press(c.button);
    d.step();
    EXPECT_EQ(d.g().selectionTarget, c.expected);
    EXPECT_FALSE(d.g().insidePainting);
  }
}

TEST(GalleryRow, RowArrivesAndPlacesTheSlots) {
  Demo d;
  settleRow(d);
  Gallery& g = d.g();
  d.press(HeadsetButton::DpadRight);
  d.step(2);
  d.press(HeadsetButton::DpadRight);
  ASSERT_TRUE(d.stepUntil([&] { return g.currentSelection == g.selectionTarget; }, 20.0));
  EXPECT_EQ(g.currentSelection, 2.0f);
  EXPECT_EQ(g.currentlySelectedItem, &d.item(2));
  // The slot at the row position sits at x = 0, earlier ones at positive x, later ones negative.
  const float w2 = d.item(2).widthSumOffset;
  for (int i = 0; i < 5; ++i) {
    const float expect = 2.0f * 0.6f + w2 - (static_cast<float>(i) * 0.6f + d.item(i).widthSumOffset);
    EXPECT_NEAR(d.item(i).root->position().x, expect, 1e-5f) << i;
  }
  EXPECT_NEAR(d.item(2).root->position().x, 0.0f, 1e-6f);
  // The centred painting's information panel fades in while it is looked at.
  const Vec3 toInfo = d.item(2).info->position() - engine::Camera::main(d.world())->node().position();
  d.look(0.0f, std::atan2(-toInfo.y, toInfo.z) * engine::kRad2Deg);
  d.step(30);
  EXPECT_TRUE(d.item(2).info->activeSelf());
  EXPECT_GT(demo_test::materialFloat(d.item(2).info, "_Opacity"), 0.5f);
  EXPECT_FALSE(d.item(0).info->activeSelf());
}

TEST(GalleryRow, RoundingOfTheRowPositionGoesHalfToEven) {
  struct Case {
    float from, to;
    int centred;
  } cases[] = {{2.5f, 3.0f, 2}, {3.5f, 3.0f, 4}, {1.5f, 1.0f, 2}, {0.4f, 1.0f, 0}};
  for (const Case& c : cases) {
    Demo d;
    settleRow(d);
    Gallery& g = d.g();
    // One jump straight to the target: the centred slot is chosen from the position before it.
    g.currentSelection = c.from;
    g.selectionTarget = c.to;
    g.instantSelect = true;
    d.step();
    EXPECT_EQ(g.currentlySelectedItem, &d.item(c.centred)) << c.from;
    EXPECT_EQ(g.currentSelection, c.to);
    EXPECT_FALSE(g.instantSelect);
  }
}

// One frame of row movement: the speed depends on the gap between the two slots around the
// position, and a pending request makes it seven times faster. The constant is 1.4000001: the
// comparison is exact, and in the last case 1.4 would land one float step away.
TEST(GalleryRow, RowStepSpeedFollowsTheGapAroundThePosition) {
  struct Case {
    float from, to;
    bool requested;
    int i0, i1;
  } cases[] = {
      {0.0f, 1.0f, false, 0, 1}, {2.0f, 3.0f, false, 2, 3}, {2.0f, 3.0f, true, 2, 3}, {3.4f, 2.0f, false, 3, 4},
      {2.6f, 4.0f, false, 2, 3}, {4.0f, 1.0f, false, 4, 4}, {4.0f, 1.0f, true, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << (c.requested ? " requested" : ""));
    Demo d;
    settleRow(d);
    Gallery& g = d.g();
    g.currentSelection = c.from;
    g.selectionTarget = c.to;
    g.actionRequested = c.requested;
    d.step();
    const float gap = d.item(c.i1).widthSumOffset - d.item(c.i0).widthSumOffset;
    const float k = 1.4000001f / (gap + 0.6f) * (c.requested ? 7.0f : 1.0f);
    EXPECT_EQ(g.currentSelection, Gallery::stepTowards(c.from, c.to, k * 0.006f, k * 2.1f, d.dt()));
    EXPECT_FALSE(g.insidePainting);
  }
}

// Between two slots the row shifts by the fraction of the way from the lower slot's offset to the
// upper one's, on top of 0.6 m per index.
TEST(GalleryRow, PositionBetweenSlotsInterpolatesTheirOffsets) {
  struct Case {
    float from, to;
    int lower, upper;
  } cases[] = {{1.2f, 1.3f, 1, 2}, {1.8f, 1.7f, 1, 2}, {3.9f, 3.95f, 3, 4}, {2.5f, 2.25f, 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    Demo d;
    settleRow(d);
    Gallery& g = d.g();
    g.currentSelection = c.from;
    g.selectionTarget = c.to;
    g.instantSelect = true;
    d.step();
    ASSERT_EQ(g.currentSelection, c.to);
    const float frac = c.to - std::floor(c.to);
    const float wl = d.item(c.lower).widthSumOffset, wu = d.item(c.upper).widthSumOffset;
    const float scroll = c.to * 0.6f + wl + (wu - wl) * frac;
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(d.item(i).root->position().x, scroll - (static_cast<float>(i) * 0.6f + d.item(i).widthSumOffset),
                  1e-5f)
          << i;
  }
}

TEST(GalleryRow, PositionBeforeTheFirstSlotLaysOutFromTheFirstSlot) {
  Demo d;
  settleRow(d);
  Gallery& g = d.g();
  // Nothing in the gallery moves the row below 0, but a position there must not reach for a slot
  // before the first: the neighbours are clamped to the row.
  g.currentSelection = -0.3f;
  g.selectionTarget = 0.0f;
  d.step();
  const float cs = g.currentSelection;
  ASSERT_LT(cs, 0.0f);
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(d.item(i).root->position().x, cs * 0.6f - (static_cast<float>(i) * 0.6f + d.item(i).widthSumOffset),
                1e-5f)
        << i;
  ASSERT_TRUE(d.stepUntil([&] { return g.currentSelection == 0.0f; }, 10.0));
}

// A "GalleryItems" without an active child gives an empty row: the buttons find nothing to move to
// or enter, and the target stays where it is.
TEST(GalleryRow, EmptyRowTakesTheButtonsWithoutMoving) {
  Demo d;
  settleRow(d);
  Gallery& g = d.g();
  g.hoverItem = nullptr;
  g.currentlySelectedItem = nullptr;
  g.galleryItems.clear();
  for (HeadsetButton b : {HeadsetButton::DpadLeft, HeadsetButton::One, HeadsetButton::Back, HeadsetButton::DpadRight}) {
    d.press(b);
    d.step(2);
  }
  EXPECT_EQ(g.selectionTarget, 0.0f);
  EXPECT_FALSE(g.insidePainting);
  EXPECT_FALSE(g.duringTransition);
}

// The phone: a tap is injected as a press with its screen point; the gallery picks the tapped
// painting through it.
TEST(GalleryRow, TapOnAPaintingMovesTheRowAndTapOnTheTargetEnters) {
  Demo d(Device::Phone);
  settleRow(d);
  Gallery& g = d.g();
  ASSERT_NE(g.swipeAndGyro, nullptr);
  OneShotCounter sounds(g.GlobalSound);
  d.afterFrame = [&] { sounds.sample(); };

  d.tap(d.screenPointOf(d.item(1).painting));
  d.step(2);
  EXPECT_EQ(g.selectionTarget, 1.0f);
  EXPECT_EQ(sounds.count("Click2"), 1);
  EXPECT_FALSE(g.insidePainting);
  ASSERT_TRUE(d.stepUntil([&] { return g.currentSelection == 1.0f; }, 20.0));

  sounds.clear();
  d.tap(d.screenPointOf(d.item(1).painting));
  d.step(2);
  EXPECT_TRUE(g.insidePainting);
  EXPECT_EQ(g.currentlySelectedItem, &d.item(1));
  EXPECT_EQ(sounds.count("Click2"), 1);

  // A tap beside every painting is a plain select: with nothing hovered it acts on the centre, so
  // from inside past the midpoint it leads back out.
  d.stepUntil([&] { return g.transT > 0.6f; }, 10.0);
  d.tap({5.0f, 1000.0f});
  d.step(2);
  EXPECT_EQ(g.targetT, 0.0f);
}

TEST(GalleryRow, MagicWindowZoomRangesFollowTheTransition) {
  for (Device dev : {Device::Phone, Device::Cardboard, Device::Headset}) {
    Demo d(dev);
    settleRow(d);
    Gallery& g = d.g();
    ASSERT_NE(g.swipeAndGyro, nullptr);
    if (dev == Device::Headset) {
      // The magic-window control is not part of the headset build.
      EXPECT_FALSE(g.swipeAndGyro->node().activeInHierarchy());
      continue;
    }
    EXPECT_TRUE(g.swipeAndGyro->ZoomFovRange == engine::Vec2(60.0f, 16.0f));
    d.pressMain();
    if (dev == Device::Phone) d.tap({960.0f, 540.0f});
    ASSERT_TRUE(d.stepUntil([&] { return g.transT == 1.0f; }, 12.0));
    d.step();
    const bool phone = dev == Device::Phone;
    EXPECT_TRUE(g.swipeAndGyro->ZoomFovRange == (phone ? engine::Vec2(52.0f, 14.0f) : engine::Vec2(60.0f, 16.0f)));
    EXPECT_TRUE(g.swipeAndGyro->ZoomDollyRange == (phone ? engine::Vec2(-0.15f, -0.6f) : engine::Vec2(0.0f, 0.0f)));
  }
}

TEST(GalleryRow, HoverSelectsWithASoundAndTheTargetOnlyGlows) {
  Demo d;
  settleRow(d);
  Gallery& g = d.g();
  OneShotCounter sounds(g.GlobalSound);
  d.afterFrame = [&] { sounds.sample(); };

  // Look at the next painting: it becomes the hovered item, once, with one hover sound.
  const Vec3 cam = engine::Camera::main(d.world())->node().position();
  const Vec3 to = d.item(1).painting->position() - cam;
  d.look(std::atan2(to.x, to.z) * engine::kRad2Deg, 0.0f);
  d.step(30);
  EXPECT_EQ(g.hoverItem, &d.item(1));
  EXPECT_EQ(sounds.count("hover"), 1);
  EXPECT_GT(d.item(1).hilight, 0.3f);
  EXPECT_GT(d.item(1).hilightFrame, 0.3f);
  EXPECT_TRUE(d.item(1).litFrame->activeSelf());

  // Select moves the row to it instead of entering.
  sounds.clear();
  d.pressMain();
  d.step();
  EXPECT_EQ(g.selectionTarget, 1.0f);
  EXPECT_FALSE(g.insidePainting);
  EXPECT_EQ(sounds.count("Click2"), 1);
  // Now the row's target: no longer hovered (a sound for the change), but its frame keeps glowing
  // while it is looked at.
  EXPECT_EQ(g.hoverItem, nullptr);
  EXPECT_EQ(sounds.count("hover"), 1);
  const float glow = d.item(1).hilight;
  d.step(5);
  EXPECT_LT(d.item(1).hilight, glow);

  // Looked away from, both decay to exactly 0, and the lit frame is switched off when it gets there.
  d.look(0.0f, 80.0f);
  ASSERT_TRUE(d.stepUntil([&] { return d.item(1).hilightFrame == 0.0f; }, 10.0));
  EXPECT_FALSE(d.item(1).litFrame->activeSelf());
  ASSERT_TRUE(d.stepUntil([&] { return d.item(1).hilight == 0.0f; }, 10.0));
  EXPECT_FLOAT_EQ(demo_test::materialFloat(d.item(1).painting, "_EmissiveMul"), 0.0f);

  // The glow settles near 2.15 while hovered (it swings with the pulse, so over whole periods of
  // it), the lit frame near 0.75: per-frame steps, the same at any frame rate.
  for (float fps : {30.0f, 60.0f, 90.0f}) {
    Demo d2(Device::Headset, {}, fps);
    settleRow(d2);
    d2.look(std::atan2(to.x, to.z) * engine::kRad2Deg, 0.0f);
    d2.step(900);
    double sum = 0.0;
    const int period = static_cast<int>(std::lround(2.0 * engine::kPi / 4.0 / d2.dt()));
    for (int i = 0; i < 2 * period; ++i) {
      d2.step();
      sum += d2.item(1).hilight;
    }
    EXPECT_NEAR(sum / (2 * period), 2.15, 0.08) << fps;
    EXPECT_NEAR(d2.item(1).hilightFrame, 0.75f, 0.05f) << fps;
  }
}

TEST(GalleryRow, SelectWhileMovingPlaysOnceAndEntersOnArrivalSevenTimesFaster) {
  // Looking at the floor, nothing is hovered while the paintings pass.
  auto arrival = [](bool select, int* clicks, bool* enteredOnArrival) {
    Demo d;
    settleRow(d);
    Gallery& g = d.g();
    d.look(0.0f, 70.0f);
    d.step();
    OneShotCounter sounds(g.GlobalSound);
    d.afterFrame = [&] { sounds.sample(); };
    // A press shows in one frame and its release in the next; the second press waits for that.
    d.press(HeadsetButton::DpadRight);
    d.step(2);
    d.press(HeadsetButton::DpadRight);
    d.step();
    EXPECT_EQ(g.selectionTarget, 2.0f);
    if (select) {
      d.pressMain();
      d.step();
      EXPECT_TRUE(g.actionRequested);
      EXPECT_FALSE(g.insidePainting);
    }
    const double start = d.now();
    bool arrivedInside = false;
    while (d.now() - start < 20.0) {
      d.step();
      if (g.currentSelection == g.selectionTarget) {
        arrivedInside = g.insidePainting && g.currentlySelectedItem == &d.item(2);
        break;
      }
      EXPECT_FALSE(g.insidePainting);
    }
    *clicks = sounds.count("Click2");
    *enteredOnArrival = arrivedInside && !g.actionRequested;
    return d.now() - start;
  };
  int clicksPlain = 0, clicksSelect = 0;
  bool enteredPlain = false, enteredSelect = false;
  const double plain = arrival(false, &clicksPlain, &enteredPlain);
  const double fast = arrival(true, &clicksSelect, &enteredSelect);
  EXPECT_EQ(clicksPlain, 0);
  EXPECT_EQ(clicksSelect, 1);
  EXPECT_FALSE(enteredPlain);
  EXPECT_TRUE(enteredSelect);
  EXPECT_LT(fast, plain / 4.0);
}

TEST(GalleryRow, EntryWaitsForASceneStillLoadingAndIsForgottenWhenTheRowMoves) {
  Demo d;
  settleRow(d);
  Gallery& g = d.g();
  Gallery::GalleryItem& cur = d.item(0);
  // As if the slot's scene were still streaming in.
  cur.isLoaded = false;
  OneShotCounter sounds(g.GlobalSound);
  d.afterFrame = [&] { sounds.sample(); };
  d.pressMain();
  d.step();
  EXPECT_EQ(g.triggerActionAfterLoad, &cur);
  EXPECT_TRUE(cur.loading->activeSelf());
  EXPECT_FALSE(g.insidePainting);
  d.step(10);
  d.pressMain();
  d.step();
  EXPECT_EQ(g.triggerActionAfterLoad, &cur);
  EXPECT_FALSE(g.insidePainting);

  cur.isLoaded = true;
  d.step();
  EXPECT_TRUE(g.insidePainting);
  EXPECT_EQ(g.triggerActionAfterLoad, nullptr);

  // A parked entry is dropped when another painting comes to the centre.
  Demo d2;
  settleRow(d2);
  Gallery& g2 = d2.g();
  d2.item(0).isLoaded = false;
  d2.pressMain();
  d2.step();
  ASSERT_EQ(g2.triggerActionAfterLoad, &d2.item(0));
  d2.look(0.0f, 70.0f);
  d2.press(HeadsetButton::DpadRight);
  ASSERT_TRUE(d2.stepUntil([&] { return g2.currentlySelectedItem == &d2.item(1); }, 10.0));
  EXPECT_EQ(g2.triggerActionAfterLoad, nullptr);
  d2.item(0).isLoaded = true;
  d2.step(60);
  EXPECT_FALSE(g2.insidePainting);
}

TEST(GalleryRow, NoMainCameraIsReportedEveryFrameAndNothingBreaks) {
  Demo d;
  settleRow(d);
  engine::Camera::main(d.world())->setEnabled(false);
  engine::Log::clear();
  d.step(3);
  EXPECT_EQ(engine::Log::count("Gallery: Please define main camera!"), 3u);
  d.pressMain();
  d.step();
  EXPECT_TRUE(d.g().insidePainting);
}

TEST(GalleryFades, HintShowsForTheFirstHalfMinuteAndThePromptAfterItUntilAnEntry) {
  Demo d;
  settleRow(d);
  Gallery& g = d.g();
  // Looking down at the floor keeps the information panel away.
  d.look(0.0f, 80.0f);
  d.stepSeconds(3.5);
  EXPECT_TRUE(g.InfoHintObj->activeSelf());
  EXPECT_GT(demo_test::materialFloat(g.InfoHintObj, "_Opacity"), 0.9f);
  ASSERT_TRUE(d.stepUntil([&] { return g._galleryTime >= 30.0f; }, 40.0));
  d.stepSeconds(0.6);
  EXPECT_FALSE(g.InfoHintObj->activeSelf());
  EXPECT_FALSE(g.tapToEnterObj->activeSelf());
  ASSERT_TRUE(d.stepUntil([&] { return g._galleryTime > 35.0f; }, 10.0));
  d.step();
  EXPECT_TRUE(g.tapToEnterObj->activeSelf());
  d.stepSeconds(1.1);
  EXPECT_FLOAT_EQ(demo_test::materialFloat(g.tapToEnterObj, "_Opacity"), 1.0f);

  // An entry takes it away; gallery time stands still inside.
  d.look(0.0f, 0.0f);
  d.step();
  d.pressMain();
  d.step();
  ASSERT_TRUE(g.insidePainting);
  const float galleryTime = g._galleryTime;
  d.stepSeconds(1.1);
  EXPECT_FALSE(g.tapToEnterObj->activeSelf());
  EXPECT_EQ(g._galleryTime, galleryTime);
}

TEST(GalleryFades, PromptOnlyForAnEnterableCentredPaintingUntilTheFirstEntry) {
  struct Case {
    const char* name;
    bool canEnter, entered, shown;
  } cases[] = {
      {"plain", true, false, true}, {"cannot enter", false, false, false}, {"entered once", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Demo d;
    settleRow(d);
    Gallery& g = d.g();
    d.look(0.0f, 80.0f);
    g.currentlySelectedItem->root->getComponent<GalleryItem>()->CanEnter = c.canEnter;
    g.userHasSuccessfullyEnteredAPainting = c.entered;
    g._galleryTime = 35.5f;
    d.stepSeconds(0.5);
    EXPECT_EQ(g.tapToEnterObj->activeSelf(), c.shown);
    if (c.shown) {
      EXPECT_NEAR(demo_test::materialFloat(g.tapToEnterObj, "_Opacity"), 0.5f, 0.05f);
    }
  }
}

TEST(GalleryLaser, ControllerRayHoversAndSwitchesWithTheTransition) {
  Demo d;
  settleRow(d);
  Gallery& g = d.g();
  d.connectLaser();
  d.step();
  EXPECT_TRUE(Luxmere::VRCursor::LaserEnabled);
  ASSERT_NE(Luxmere::VRCursor::Current(), nullptr);
  // The head looks straight on; the hand points at the next painting.
  engine::Node* hand = &Luxmere::VRCursor::Current()->node();
  const Vec3 to = d.item(1).painting->position() - hand->position();
  auto& hs = d.world().service<engine::Headset>();
  hs.setControllerPose(engine::Controller::RightHand, engine::Quat::lookRotation(to), Vec3::zero());
  d.step(10);
  EXPECT_EQ(g.hoverItem, &d.item(1));

  // Pointing at the floor, a press enters the centred painting.
  hs.setControllerPose(engine::Controller::RightHand, engine::Quat::euler(80.0f, 0.0f, 0.0f), Vec3::zero());
  d.step();
  EXPECT_EQ(g.hoverItem, nullptr);
  d.pressMain();
  d.step();
  ASSERT_TRUE(g.insidePainting);
  EXPECT_FALSE(Luxmere::VRCursor::LaserEnabled);
}

TEST(GalleryReclaim, EveryFifteenthFrameUnlessSelectOrASwitchHappened) {
  Demo d;
  settleRow(d);
  Gallery& g = d.g();
  d.look(0.0f, 80.0f);
  d.step(30);
  const auto before = engine::Application::memoryReclaimRequests();
  d.step(150);
  EXPECT_EQ(engine::Application::memoryReclaimRequests() - before, 10);

  // A select on a reclamation frame withholds it.
  d.look(0.0f, 0.0f);
  while ((d.world().time().frameCount + 1) % 15 != 0) d.step();
  const auto atPress = engine::Application::memoryReclaimRequests();
  d.pressMain();
  d.step();
  ASSERT_TRUE(g.insidePainting);
  EXPECT_EQ(engine::Application::memoryReclaimRequests(), atPress);

  // So does the midpoint switch: land the crossing on a fifteenth frame.
  ASSERT_TRUE(d.stepUntil([&] { return g.transT > 0.45f; }, 6.0));
  while ((d.world().time().frameCount + 1) % 15 != 0) d.step();
  g.transT = g.prevTransT = 0.5f;
  const auto atSwitch = engine::Application::memoryReclaimRequests();
  d.step();
  ASSERT_FALSE(g.GalleryRoot->activeSelf());
  EXPECT_EQ(engine::Application::memoryReclaimRequests(), atSwitch);
  d.step(15);
  EXPECT_EQ(engine::Application::memoryReclaimRequests(), atSwitch + 1);
}

TEST(GalleryHelpers, StepTowardsAndDotFromViewCenter) {
  EXPECT_FLOAT_EQ(Gallery::stepTowards(0.0f, 1.0f, 0.5f, 0.0f, 0.5f), 0.25f);
  EXPECT_FLOAT_EQ(Gallery::stepTowards(0.9f, 1.0f, 0.5f, 0.0f, 0.5f), 1.0f);
  EXPECT_FLOAT_EQ(Gallery::stepTowards(1.0f, 0.0f, 0.5f, 0.0f, 0.5f), 0.75f);
  EXPECT_NEAR(Gallery::stepTowards(0.0f, 1.0f, 0.0f, 2.0f, 0.5f), 1.0f - std::exp(-1.0f), 1e-6f);
  // Exponential first, then linear from where it left off.
  EXPECT_NEAR(Gallery::stepTowards(0.0f, 1.0f, 0.1f, 2.0f, 0.5f), 1.0f - std::exp(-1.0f) + 0.05f, 1e-6f);
  EXPECT_EQ(Gallery::stepTowards(3.0f, 3.0f, 1.0f, 1.0f, 0.1f), 3.0f);

  engine::World w;
  engine::Node* n = w.createNode("n");
  n->setPosition(Vec3(0.0f, 0.0f, 5.0f));
  EXPECT_FLOAT_EQ(Gallery::DotFromViewCenter(Vec3::zero(), Vec3(0, 0, 1), n), 1.0f);
  // rd is not normalised.
  EXPECT_FLOAT_EQ(Gallery::DotFromViewCenter(Vec3::zero(), Vec3(0, 0, 2), n), 2.0f);
  EXPECT_FLOAT_EQ(Gallery::DotFromViewCenter(Vec3::zero(), Vec3(1, 0, 0), n), 0.0f);
  EXPECT_FLOAT_EQ(Gallery::DotFromViewCenter(Vec3::zero(), Vec3(0, 0, 1), nullptr), -1.0f);
}

}  // namespace
