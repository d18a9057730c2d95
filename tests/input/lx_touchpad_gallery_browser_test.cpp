#include "input/lx_touchpad_gallery_browser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

using engine::Log;
using engine::Vec2;
using Browser = lxTouchpadGalleryBrowser;

// Reaches the state and the private steps that the per-frame call hides.
struct lxTouchpadGalleryBrowserTestPeer {
  Browser& b;
  bool isScrolling() const { return b.isScrolling; }
  bool isTracking() const { return b.isTrackingTouches; }
  float target() const { return b.targetScrollOffset; }
  float lastReturned() const { return b.lastReturnedScrollOffset; }
  int snapTarget() const { return b.activeSnapTargetId; }
  Vec2 velocity() const { return b.overallVelocity; }
  void setScrolling(float target, float velocityX) {
    b.isScrolling = true;
    b.targetScrollOffset = target;
    b.overallVelocity = Vec2(velocityX, 0.0f);
  }
  void stopScrolling() { b.StopScrolling(); }
  void trackTouch() { b.TrackTouch(); }
  void snapInDirection(int direction) { b.SnapToPageInDirection(static_cast<Browser::SnapDirection>(direction)); }
  int indexFromOffset(float offset, bool& didClamp) const { return b.IndexFromOffset(offset, didClamp); }
};

namespace {

constexpr float kFrame = 1.0f / 60.0f;

// An owner that displays what the browser returns and hands that back as its scroll position.
class TouchpadBrowserTest : public ::testing::Test {
 protected:
  test_support::ProcessStateGuard processState;
  engine::Time clock;
  Browser b;
  lxTouchpadGalleryBrowserTestPeer peer{b};
  float shown = 0.0f;
  Vec2 touch;  // the last contact position given

  TouchpadBrowserTest() {
    Log::clear();
    clock.deltaTime = kFrame;
    b.setClock(&clock);
  }

  float frame(bool touching, Vec2 pos = Vec2()) {
    if (touching) touch = pos;
    clock.time += clock.deltaTime;
    shown = b.ScrollPages(shown, touching, pos);
    return shown;
  }
  // Two idle frames: after them the browser has adopted `pos` as its offset.
  void settleAt(float pos) {
    shown = pos;
    frame(false);
    shown = pos;
    frame(false);
  }
  // Puts the contact down at `at` and, in the next frame, moves it `dx` across, beyond the click
  // threshold, so that the drag starts and follows that whole first move.
  void beginDrag(Vec2 at, float dx) {
    frame(true, at);
    frame(true, at + Vec2(dx, 0.0f));
  }
  // Moves the held contact evenly to `to` over `steps` frames.
  void moveTo(Vec2 to, int steps) {
    const Vec2 from = touch;
    for (int i = 1; i <= steps; ++i) frame(true, from + (to - from) * (static_cast<float>(i) / steps));
  }
  // Releases and runs frames until the snap is over; returns the frames it took.
  int releaseAndSettle(int maxFrames = 600) {
    frame(false);
    for (int i = 1; i <= maxFrames; ++i) {
      if (!b.IsMoving() && peer.snapTarget() == -1) return i;
      frame(false);
    }
    return -1;
  }
};

TEST_F(TouchpadBrowserTest, ConstructionSitsOnTheStartPageAndAdoptsTheOwnerFromTheSecondCall) {
  EXPECT_EQ(b.ScrollSensitivity, 0.5f);
  EXPECT_EQ(b.SnapSpeed, 6.0f);
  EXPECT_EQ(b.StartPage, 0);
  EXPECT_FALSE(b.loop);
  EXPECT_EQ(b.pageSpacing, 1.0f);
  EXPECT_EQ(b.PageCount(), 6);
  EXPECT_TRUE(b.CanScroll());
  EXPECT_EQ(b.ScrollOffset(), 0.0f);
  EXPECT_EQ(peer.target(), 0.0f);
  EXPECT_EQ(peer.lastReturned(), -111.0f);
  EXPECT_EQ(peer.snapTarget(), -1);
  EXPECT_FALSE(b.IsMoving());

  EXPECT_EQ(b.ScrollPages(3.0f, false, Vec2()), 0.0f);
  EXPECT_EQ(b.ScrollOffset(), 0.0f);
  EXPECT_EQ(b.ScrollPages(3.0f, false, Vec2()), 3.0f);
  EXPECT_EQ(b.ScrollOffset(), 3.0f);
  EXPECT_EQ(peer.target(), 3.0f);
}

TEST_F(TouchpadBrowserTest, OnlyAMostlyHorizontalTravelBeyondTheClickThresholdStartsADrag) {
  struct Case {
    const char* what;
    Vec2 travel;
    bool drags;
  };
  const Case cases[] = {
      {"0.1 across", {0.1f, 0.0f}, false},
      {"exactly the threshold", {0.125f, 0.0f}, false},
      {"0.3 across, 0.4 up", {0.3f, 0.4f}, false},
      {"0.126 across, less up", {0.126f, 0.1f}, true},
      {"0.126 the other way", {-0.126f, 0.0f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Browser fresh;
    b = fresh;
    b.setClock(&clock);
    settleAt(2.0f);
    const Vec2 start(0.25f, -0.25f);
    frame(true, start);
    const float during = frame(true, start + c.travel);
    EXPECT_EQ(peer.isScrolling(), c.drags);
    EXPECT_EQ(b.IsMoving(), c.drags);
    if (c.drags) {
      // The pages follow the finger: travel towards +x lowers the offset.
      EXPECT_FLOAT_EQ(during, 2.0f - c.travel.x * 0.5f);
    } else {
      EXPECT_EQ(during, 2.0f);
      // A click or a vertical stroke leaves the offset alone after the release too.
      EXPECT_EQ(frame(false), 2.0f);
      EXPECT_EQ(peer.snapTarget(), -1);
      EXPECT_FALSE(peer.isTracking());
    }
  }
}

TEST_F(TouchpadBrowserTest, SlowDragSnapsToTheClosestPageAndAFlickToTheNextOne) {
  b.pageSpacing = 2.0f;
  settleAt(4.0f);  // page 2
  // 0.6 units towards -x move the offset by 0.6 * 0.5 * 2 = 0.6, to 4.6: closest is still page 2.
  beginDrag({0.3f, 0.0f}, -0.2f);
  for (int i = 0; i < 30; ++i) frame(true, touch);  // hold still: the first jump's speed dies away
  moveTo({-0.3f, 0.0f}, 80);
  EXPECT_NEAR(shown, 4.6f, 1e-4f);  // eighty small steps add up their rounding
  EXPECT_LT(std::fabs(peer.velocity().x), Browser::kSwipeThreshold);
  ASSERT_GT(releaseAndSettle(), 0);
  EXPECT_EQ(shown, 4.0f);
  EXPECT_EQ(b.ScrollOffset(), 4.0f);

  // The same travel in five frames is a flick: it carries on to page 3.
  beginDrag({0.3f, 0.0f}, -0.2f);
  moveTo({-0.3f, 0.0f}, 4);
  EXPECT_FLOAT_EQ(shown, 4.6f);
  EXPECT_LT(peer.velocity().x, -Browser::kSwipeThreshold);
  ASSERT_GT(releaseAndSettle(), 0);
  EXPECT_EQ(shown, 6.0f);
  EXPECT_EQ(b.ScrollOffset(), 6.0f);
}

TEST_F(TouchpadBrowserTest, ReleaseVelocityChoosesThePageWithinTheRow) {
  struct Case {
    float target;
    float velocityX;
    int page;
  };
  const Case cases[] = {
      {2.3f, 2.0f, 2},   // 2.3 - 0.55 = 1.75
      {2.3f, -2.0f, 3},  // 2.85
      {2.3f, 0.5f, 2},   // closest
      {2.3f, 1.0f, 2},   // the threshold itself is no flick
      {2.6f, -1.0f, 3},  // closest
      {5.8f, -2.0f, 5},  // beyond the last page: clamped
      {-0.3f, 2.0f, 0},  // before the first: clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << " velocity " << c.velocityX);
    peer.setScrolling(c.target, c.velocityX);
    peer.stopScrolling();
    EXPECT_FALSE(peer.isScrolling());
    EXPECT_EQ(peer.snapTarget(), c.page);
  }
}

TEST_F(TouchpadBrowserTest, TheVelocityIsALowPassOfTheContactSpeed) {
  settleAt(0.0f);
  frame(true, {0.0f, 0.0f});
  EXPECT_EQ(peer.velocity().x, 0.0f);  // the first frame of a contact adds nothing
  frame(true, {0.1f, 0.05f});
  const float a = kFrame / (kFrame + 1.0f / (2.0f * 3.14159265f * 10.0f));
  EXPECT_NEAR(peer.velocity().x, 6.0f * a, 1e-3f);
  EXPECT_NEAR(peer.velocity().y, 3.0f * a, 1e-3f);
  const Vec2 v1 = peer.velocity();
  // A call in the same instant is too short a step to measure anything.
  shown = b.ScrollPages(shown, true, {0.5f, 0.5f});
  EXPECT_TRUE(exactEquals(peer.velocity(), v1));
  frame(true, {0.5f, 0.5f});
  // The movement since the last measured position counts, not since the skipped call.
  EXPECT_NEAR(peer.velocity().x, v1.x + (0.4f / kFrame - v1.x) * a, 1e-2f);
  frame(false);
  EXPECT_FALSE(peer.isTracking());
  EXPECT_TRUE(exactEquals(peer.velocity(), Vec2()));
}

TEST_F(TouchpadBrowserTest, ASnapClosesTheGapTwiceAFrameAndLandsExactlyOnThePage) {
  // The owner shows the smoothed offset here, so the approach is visible frame by frame.
  b.SnapToPage(1, false);
  std::vector<float> offsets;
  for (int i = 0; i < 200 && peer.snapTarget() != -1; ++i) {
    const float before = b.ScrollOffset();
    b.ScrollPages(b.ScrollOffset(), false, Vec2());
    clock.time += kFrame;
    const float after = b.ScrollOffset();
    if (after == before) break;
    const float gap = 1.0f - before;
    if (gap < 0.02f)
      EXPECT_EQ(after, 1.0f) << "frame " << i;
    else
      EXPECT_NEAR(1.0f - after, gap * 0.81f, 1e-5f) << "frame " << i;
    offsets.push_back(after);
  }
  ASSERT_GE(offsets.size(), 3u);
  EXPECT_NEAR(offsets[0], 0.19f, 1e-6f);
  EXPECT_NEAR(offsets[1], 0.3439f, 1e-6f);
  EXPECT_EQ(offsets.back(), 1.0f);
  b.ScrollPages(b.ScrollOffset(), false, Vec2());
  EXPECT_EQ(peer.snapTarget(), -1);
  EXPECT_FALSE(b.IsMoving());
}

TEST_F(TouchpadBrowserTest, ANewDragCancelsARunningSnap) {
  settleAt(1.0f);
  beginDrag({0.0f, 0.0f}, -0.6f);  // to 1.3
  for (int i = 0; i < 30; ++i) frame(true, touch);
  frame(false);
  ASSERT_EQ(peer.snapTarget(), 1);
  ASSERT_TRUE(b.IsMoving());
  frame(true, {0.0f, 0.0f});
  frame(true, {0.2f, 0.0f});
  EXPECT_EQ(peer.snapTarget(), -1);
  EXPECT_TRUE(peer.isScrolling());
  EXPECT_FLOAT_EQ(shown, 1.0f - 0.1f);
}

TEST_F(TouchpadBrowserTest, TurningScrollingOffMidDragSnapsAndFreezesTheContact) {
  settleAt(0.0f);
  beginDrag({0.0f, 0.0f}, -1.4f);  // to 0.7
  for (int i = 0; i < 30; ++i) frame(true, touch);
  b.CanScroll(false);
  EXPECT_FALSE(b.CanScroll());
  EXPECT_FALSE(peer.isScrolling());
  EXPECT_FALSE(peer.isTracking());
  EXPECT_EQ(peer.snapTarget(), 1);
  // Moving the contact no longer drags, but the snap still completes.
  moveTo({-2.0f, 0.0f}, 20);
  EXPECT_EQ(shown, 1.0f);
  EXPECT_EQ(b.ScrollOffset(), 1.0f);
  EXPECT_EQ(peer.snapTarget(), -1);
  EXPECT_FALSE(peer.isTracking());

  // Turning it off again changes nothing; turning it on lets the held contact drag afresh.
  b.CanScroll(false);
  EXPECT_EQ(peer.snapTarget(), -1);
  b.CanScroll(true);
  frame(true, {-2.0f, 0.0f});
  frame(true, {-1.8f, 0.0f});
  EXPECT_TRUE(peer.isScrolling());
  EXPECT_FLOAT_EQ(shown, 0.9f);
}

TEST_F(TouchpadBrowserTest, IndexFromOffsetRoundsHalvesToEvenAndClampsOnlyWithoutLoop) {
  struct Case {
    bool loop;
    float spacing;
    float offset;
    int index;
    bool clamped;
  };
  const Case cases[] = {
      {false, 1.0f, 2.5f, 2, false},
      {false, 1.0f, 3.5f, 4, false},
      {false, 1.0f, -0.5f, 0, false},
      {false, 1.0f, 2.49f, 2, false},
      {false, 2.0f, 5.0f, 2, false},  // 2.5 spacings
      {false, 2.0f, 7.0f, 4, false},  // 3.5 spacings
      {false, 1.0f, 7.2f, 5, true},
      {false, 1.0f, -3.0f, 0, true},
      {false, 1.0f, std::numeric_limits<float>::infinity(), 5, true},
      {true, 1.0f, 7.2f, 7, false},
      {true, 1.0f, -3.0f, -3, false},
      {true, 1.0f, -2.5f, -2, false},
      {true, 1.0f, 1e30f, INT_MAX, false},
      {true, 1.0f, -1e30f, INT_MIN, false},
      {false, 0.0f, 3.0f, 0, false},  // no spacing: every page sits at 0
      {true, 0.0f, 0.0f, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "loop " << c.loop << " spacing " << c.spacing << " offset " << c.offset);
    b.loop = c.loop;
    b.pageSpacing = c.spacing;
    bool clamped = !c.clamped;
    EXPECT_EQ(peer.indexFromOffset(c.offset, clamped), c.index);
    EXPECT_EQ(clamped, c.clamped);
  }
}

TEST_F(TouchpadBrowserTest, SnapToAMissingPageWarnsAndChangesNothingUnlessPagesLoop) {
  const char* kWarning = "Attempting to snap to non-existant page: ";
  settleAt(2.0f);
  b.SnapToPage(6, false);
  b.SnapToPage(-1, true);
  EXPECT_EQ(Log::count(std::string(kWarning) + "6"), 1u);
  EXPECT_EQ(Log::count(std::string(kWarning) + "-1"), 1u);
  EXPECT_EQ(peer.snapTarget(), -1);
  EXPECT_EQ(b.ScrollOffset(), 2.0f);
  EXPECT_EQ(peer.target(), 2.0f);

  // An immediate snap moves the offset only: the target and a running snap stay.
  b.SnapToPage(4, false);
  b.SnapToPage(5, true);
  EXPECT_EQ(b.ScrollOffset(), 5.0f);
  EXPECT_EQ(peer.target(), 2.0f);
  EXPECT_EQ(peer.snapTarget(), 4);

  Log::clear();
  b.loop = true;
  b.SnapToPage(-1, true);
  b.SnapToPage(6, false);
  EXPECT_EQ(Log::count(kWarning), 0u);
  EXPECT_EQ(b.ScrollOffset(), -1.0f);
  EXPECT_EQ(peer.snapTarget(), 6);
}

TEST_F(TouchpadBrowserTest, PageCountOnlyStoresAndLogsNegativeCountsKeepingThePreviousOne) {
  settleAt(5.0f);
  b.SnapToPage(5, false);
  b.PageCount(3);
  EXPECT_EQ(b.PageCount(), 3);
  EXPECT_EQ(peer.snapTarget(), 5);  // no re-snap
  EXPECT_EQ(b.ScrollOffset(), 5.0f);
  Log::clear();
  EXPECT_NO_THROW(b.PageCount(-1));
  EXPECT_EQ(b.PageCount(), 3);
  EXPECT_EQ(Log::count("page count must not be negative, got -1; keeping 3"), 1u);
  EXPECT_EQ(b.ScrollOffset(), 5.0f);
  b.PageCount(0);
  EXPECT_EQ(b.PageCount(), 0);
}

TEST_F(TouchpadBrowserTest, AnEmptyRowOrAZeroSpacingNeverDividesByZero) {
  // No pages: a release has no page to go to and says so; the offset stays where the drag left it.
  b.PageCount(0);
  settleAt(0.0f);
  beginDrag({0.0f, 0.0f}, -0.4f);
  for (int i = 0; i < 30; ++i) frame(true, touch);
  frame(false);
  EXPECT_EQ(Log::count("Attempting to snap to non-existant page: "), 1u);
  EXPECT_EQ(peer.snapTarget(), -1);
  EXPECT_FLOAT_EQ(frame(false), 0.2f);

  // No spacing: the drag cannot move anything and the release goes to page 0.
  b.PageCount(6);
  b.pageSpacing = 0.0f;
  beginDrag({0.0f, 0.0f}, 0.6f);
  frame(false);
  EXPECT_EQ(peer.snapTarget(), 0);
  for (int i = 0; i < 5; ++i) frame(false);
  EXPECT_TRUE(std::isfinite(shown));
  EXPECT_TRUE(std::isfinite(b.ScrollOffset()));
  EXPECT_EQ(peer.snapTarget(), -1);
}

TEST_F(TouchpadBrowserTest, NonFiniteInputLeavesTheOffsetsUsable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  settleAt(1.0f);
  beginDrag({0.0f, 0.0f}, 0.2f);
  const float before = shown;
  EXPECT_EQ(frame(true, {nan, 0.0f}), before);
  EXPECT_EQ(frame(true, {0.2f, std::numeric_limits<float>::infinity()}), before);
  EXPECT_TRUE(std::isfinite(peer.velocity().x) && std::isfinite(peer.velocity().y));
  EXPECT_FLOAT_EQ(frame(true, {0.4f, 0.0f}), before - 0.1f);

  // An owner position that is not a number is not adopted.
  frame(true, {0.4f, 0.0f});
  const float kept = peer.target();
  EXPECT_EQ(b.ScrollPages(nan, true, {0.4f, 0.0f}), kept);
  EXPECT_TRUE(std::isfinite(b.ScrollOffset()));
}

TEST_F(TouchpadBrowserTest, MisusedStepsAreReported) {
  peer.trackTouch();
  EXPECT_EQ(Log::count("StartTouchTracking must be called before touches can be tracked."), 1u);
  EXPECT_TRUE(exactEquals(peer.velocity(), Vec2()));

  try {
    peer.snapInDirection(7);
    FAIL() << "no error for an unknown direction";
  } catch (const Browser::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Invalid SnapDirection: 7");
  }
  EXPECT_EQ(peer.snapTarget(), -1);
}

}  // namespace
