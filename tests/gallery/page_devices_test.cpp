#include "page_devices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/math.h"
#include "script.h"

namespace {

using engine::Quat;
using engine::Touch;
using engine::TouchPhase;
using engine::Vec3;
using gallery_app::OrientationSensor;
using gallery_app::PageTouches;

void expectNear(Vec3 a, Vec3 b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

// Where the camera looks and which way is up for the phone's poses, in the engine's frame (x east,
// y up, z north).
TEST(PageOrientation, DevicePosesGiveTheCameraTheyShow) {
  struct Case {
    const char* pose;
    double alpha, beta, gamma, screen;
    Vec3 forward, up;
  };
  const Case cases[] = {
      {"portrait, upright, facing north", 0, 90, 0, 0, {0, 0, 1}, {0, 1, 0}},
      {"portrait, turned left to face west", 90, 90, 0, 0, {-1, 0, 0}, {0, 1, 0}},
      {"portrait, turned right to face east", -90, 90, 0, 0, {1, 0, 0}, {0, 1, 0}},
      {"flat on a table, screen up: looks down", 0, 0, 0, 0, {0, -1, 0}, {0, 0, 1}},
      {"tilted back 45 degrees: looks down 45", 0, 45, 0, 0, {0, -0.70711f, 0.70711f}, {0, 0.70711f, 0.70711f}},
      {"landscape (screen turned 90), upright", 0, 0, -90, 90, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    const Quat q = gallery_app::cameraRotationFromOrientation(c.alpha, c.beta, c.gamma, c.screen);
    expectNear(q * Vec3::forward(), c.forward, c.pose);
    expectNear(q * Vec3::up(), c.up, c.pose);
  }
}

// The sensor's attitude is the one the scripted phone gets for the same yaw and pitch, so the
// magic-window control sees a real turn as it sees a scripted one.
TEST(PageOrientation, AttitudeMatchesTheScriptedPhone) {
  OrientationSensor s;
  ASSERT_TRUE(s.read(-30, 100, 0, 0, 1.0));  // turned right 30 degrees, tilted to look up 10
  const Quat want = gallery_app::attitudeFor(30.0f, -10.0f);
  const Quat got = s.attitude();
  const float dot = want.x * got.x + want.y * got.y + want.z * got.z + want.w * got.w;
  EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
}

TEST(PageOrientation, RateComesFromSuccessiveReadings) {
  OrientationSensor s;
  EXPECT_FALSE(s.read(std::nan(""), 90, 0, 0, 0.0)) << "a reading without angles";
  EXPECT_FALSE(s.hasReading());
  ASSERT_TRUE(s.read(0, 90, 0, 0, 0.0));
  expectNear(s.rotationRate(), Vec3::zero(), "the first reading has no rate");
  // 3 degrees to the right in a tenth of a second: a negative y rate of 30 degrees per second.
  ASSERT_TRUE(s.read(-3, 90, 0, 0, 0.1));
  expectNear(s.rotationRate(), Vec3(0, -30 * engine::kDeg2Rad, 0), "turning right");
  ASSERT_TRUE(s.read(-1, 90, 0, 0, 0.2));
  expectNear(s.rotationRate(), Vec3(0, 20 * engine::kDeg2Rad, 0), "turning back left");
  EXPECT_FALSE(s.read(5, 90, std::nan(""), 0, 0.3));
  expectNear(s.rotationRate(), Vec3(0, 20 * engine::kDeg2Rad, 0), "a bad reading changes nothing");
  // After a pause the change is no rate.
  ASSERT_TRUE(s.read(40, 90, 0, 0, 2.0));
  expectNear(s.rotationRate(), Vec3::zero(), "readings far apart");
}

std::vector<Touch> frame(PageTouches& t) {
  std::vector<Touch> out;
  t.frame(out);
  return out;
}

TEST(PageTouchEvents, TapsDragsAndCancelsBecomeFramesOfTouches) {
  PageTouches t;
  // A tap between two frames: its start in one frame, its end in the next, then nothing.
  t.event(PageTouches::Event::Start, 7, 100, 40, 500);
  t.event(PageTouches::Event::End, 7, 100, 40, 500);
  auto f = frame(t);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].phase, TouchPhase::Began);
  EXPECT_EQ(f[0].fingerId, 7);
  EXPECT_EQ(f[0].position, engine::Vec2(100, 460)) << "page y runs down, the engine's up";
  f = frame(t);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].phase, TouchPhase::Ended);
  EXPECT_TRUE(frame(t).empty());

  // A drag: moved with its movement since the last frame, stationary while still.
  t.event(PageTouches::Event::Start, 1, 10, 10, 500);
  frame(t);
  t.event(PageTouches::Event::Move, 1, 20, 15, 500);
  t.event(PageTouches::Event::Move, 1, 30, 20, 500);
  f = frame(t);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].phase, TouchPhase::Moved);
  EXPECT_EQ(f[0].deltaPosition, engine::Vec2(20, -10));
  EXPECT_EQ(frame(t)[0].phase, TouchPhase::Stationary);
  // A second finger joins; the first is cancelled (the browser took the gesture).
  t.event(PageTouches::Event::Start, 2, 50, 50, 500);
  t.event(PageTouches::Event::Cancel, 1, 30, 20, 500);
  f = frame(t);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].phase, TouchPhase::Canceled);
  EXPECT_EQ(f[1].phase, TouchPhase::Began);
  // Events for fingers that are not down, and bad numbers, are dropped.
  t.event(PageTouches::Event::Move, 9, 1, 1, 500);
  t.event(PageTouches::Event::Start, 3, std::nanf(""), 1, 500);
  f = frame(t);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].fingerId, 2);
}

TEST(PageTouchEvents, NoMoreFingersThanTheEngineTakes) {
  PageTouches t;
  for (int i = 0; i < engine::Input::kMaxTouches + 3; ++i) t.event(PageTouches::Event::Start, i, 1, 1, 10);
  EXPECT_EQ(frame(t).size(), static_cast<std::size_t>(engine::Input::kMaxTouches));
}

}  // namespace
