#include "input/swipe_and_gyro_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/disable_by_platform.h"
#include "input/vr_input.h"
#include "input_test_world.h"
#include "platform/application.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/stereo.h"
#include "support/process_state_guard.h"

namespace {

using engine::Application;
using engine::Log;
using engine::Node;
using engine::Quat;
using engine::Touch;
using engine::TouchPhase;
using engine::Vec2;
using engine::Vec3;
using input_test::InputWorld;
using Luxmere::DisableByPlatform;
using Luxmere::RotationBehaviour;
using Luxmere::SwipeAndGyroControl;
using Luxmere::VRInput;

constexpr float kScreenW = 1920.0f;  // the larger dimension of the default 5-inch screen

Touch touch(int finger, Vec2 pos, TouchPhase phase, Vec2 delta = Vec2()) {
  Touch t;
  t.fingerId = finger;
  t.position = pos;
  t.deltaPosition = delta;
  t.phase = phase;
  return t;
}

// The gyroscope attitude for which the magic-window rotation is `view`.
Quat attitudeFor(Quat view) {
  // Solves view = A * attitude * B for the attitude. Quaternion products do not commute, so each
  // inverse has to stay on the side where its factor stood.
  return Quat::inverse(Quat(0.5f, 0.5f, -0.5f, 0.5f)) * view * Quat::inverse(Quat(0.0f, 0.0f, 1.0f, 0.0f));
}

// What the probe saw of the Main button in one step. An empty click means that no position was
// offered, which a plain Vec2 could not tell from a click at the origin.
struct MainReading {
  bool down = false, held = false, up = false;
  std::optional<Vec2> click;
};

class SwipeAndGyroTest : public ::testing::Test {
 protected:
  SwipeAndGyroTest() {
    rig = w.world->createNode("CameraRig");
    // A turned rig: the control sets its target's rotation in the world, not relative to the rig.
    rig->setLocalRotation(Quat::euler(0.0f, 30.0f, 0.0f));
    camNode = w.world->createNode("Camera", rig);
    cam = camNode->addComponent<engine::Camera>();
    camNode->setTag("MainCamera");
    logo = std::make_shared<engine::Material>();
    sg = rig->addComponent<SwipeAndGyroControl>();
    // One node is both the rotated target and the zoom camera, so a test can check rotation, field
    // of view and dolly on camNode.
    sg->TargetOverride = camNode;
    sg->TargetCameraForZoom = camNode;
    sg->CardboardLogo = logo;
    // The gallery reads after the camera control, with no requester.
    w.probe("reader", [this] {
      MainReading r;
      r.down = VRInput::GetButtonDown(VRInput::Button::Main, nullptr);
      r.held = VRInput::GetButton(VRInput::Button::Main, nullptr);
      r.up = VRInput::GetButtonUp(VRInput::Button::Main, nullptr);
      // The position is fetched only after HasClickPosition agrees, so the optional stays empty in
      // steps without a click.
      if (VRInput::HasClickPosition()) r.click = VRInput::GetClickPosition();
      readings.push_back(r);
      triggerDown.push_back(VRInput::GetButtonDown(VRInput::Button::Trigger, nullptr));
    });
    // The probe runs in this step too. Its record is readings[0], and the first frame of a test
    // lands in readings[1].
    w.step();  // warm-up: gyroscope on, zoom camera at Zoom 0
  }

  // Comparing the returned count with the list size catches touches that were not accepted. A
  // failed ASSERT leaves this helper only, so the calling test goes on to its next statement.
  void feed(std::initializer_list<Touch> touches) {
    std::vector<Touch> v(touches);
    ASSERT_EQ(w.input->setTouches(v), static_cast<int>(v.size()));
  }
  // The touches are set before the step, so the control and the probe both handle them within that
  // same step.
  void frame(std::initializer_list<Touch> touches) {
    feed(touches);
    w.step();
  }
  // Sets the sample without stepping; the caller has to step, or call frame, for it to take
  // effect. The rate is in radians per second, while the view is built from degrees.
  void gyro(Quat view, Vec3 rate = Vec3()) { ASSERT_TRUE(w.input->setGyro(attitudeFor(view), rate)); }
  engine::StereoSettings& stereo() { return w.world->service<engine::StereoSettings>(); }
  Quat targetRotation() const { return camNode->rotation(); }

  InputWorld w;
  Node* rig = nullptr;
  Node* camNode = nullptr;
  engine::Camera* cam = nullptr;
  std::shared_ptr<engine::Material> logo;
  SwipeAndGyroControl* sg = nullptr;
  std::vector<MainReading> readings;
  std::vector<bool> triggerDown;
};

// The tap radius is 0.02 of the larger screen dimension, 38.4 pixels here. The finger ends about
// 16 pixels from its start, so lifting it counts as a tap.
TEST_F(SwipeAndGyroTest, TapBecomesOneInjectedMainWithItsPosition) {
  frame({touch(0, Vec2(900, 500), TouchPhase::Began)});
  frame({touch(0, Vec2(910, 505), TouchPhase::Moved, Vec2(10, 5))});  // within the tap radius
  frame({touch(0, Vec2(915, 505), TouchPhase::Ended)});
  w.step();
  w.step();
  // One warm-up step plus five here. Entry 3 is the step with the Ended touch and carries the
  // press, entry 4 the release, and entry 5 has to be quiet again.
  ASSERT_EQ(readings.size(), 6u);
  for (int i : {1, 2}) EXPECT_FALSE(readings[i].down || readings[i].held || readings[i].click) << "frame " << i;
  EXPECT_TRUE(readings[3].down);
  EXPECT_TRUE(readings[3].held);
  ASSERT_TRUE(readings[3].click.has_value());
  // The click is where the finger was lifted, not (900, 500) where it went down.
  EXPECT_EQ(*readings[3].click, Vec2(915, 505));
  EXPECT_TRUE(readings[4].up);
  EXPECT_FALSE(readings[4].held || readings[4].down || readings[4].click);
  EXPECT_FALSE(readings[5].up || readings[5].held || readings[5].down);
  // Small moves inside the radius do not turn the view.
  EXPECT_EQ(sg->RotationLeftRight, 0.0f);
}

struct CancelCase {
  const char* name;
  bool pinch;
  float move;  // pixels from the start, single finger
  bool tap;
};

class SwipeAndGyroTapCancel : public SwipeAndGyroTest, public ::testing::WithParamInterface<CancelCase> {};

// The Main presses are counted over the whole run, so a still finger has to give exactly one and a
// cancelled tap none, whatever step they would appear in.
TEST_P(SwipeAndGyroTapCancel, MoveOrPinchCancelsTheTap) {
  const CancelCase& c = GetParam();
  const Vec2 start(900, 500);
  frame({touch(0, start, TouchPhase::Began)});
  // The first finger stays put and c.move is 0 in the pinch case, so nothing but the second finger
  // can cancel the tap, even though it is lifted first.
  if (c.pinch) {
    frame({touch(0, start, TouchPhase::Stationary), touch(1, Vec2(1100, 500), TouchPhase::Began)});
    frame({touch(0, start, TouchPhase::Stationary), touch(1, Vec2(1100, 500), TouchPhase::Ended)});
  } else {
    const Vec2 end = start + Vec2(c.move, 0);
    frame({touch(0, end, TouchPhase::Moved, Vec2(c.move, 0))});
  }
  frame({touch(0, start + Vec2(c.move, 0), TouchPhase::Ended)});
  int taps = 0;
  for (const auto& r : readings) taps += r.down;
  EXPECT_EQ(taps, c.tap ? 1 : 0);
}

// The radius is 0.02 * 1920 = 38.4 pixels. The case just inside moves 37.44, and the one at the
// radius moves 38.41, where the extra 0.01 keeps float rounding from pulling it back inside.
INSTANTIATE_TEST_SUITE_P(Cases, SwipeAndGyroTapCancel,
                         ::testing::Values(CancelCase{"still", false, 0.0f, true},
                                           CancelCase{"just_inside", false, 0.0195f * kScreenW, true},
                                           CancelCase{"at_the_radius", false, 0.02f * kScreenW + 0.01f, false},
                                           CancelCase{"long_drag", false, 600.0f, false},
                                           CancelCase{"pinch", true, 0.0f, false}),
                         [](const ::testing::TestParamInfo<CancelCase>& i) { return std::string(i.param.name); });

TEST_F(SwipeAndGyroTest, DevicePressesAreClaimedAwayFromOtherReaders) {
  // Both buttons go down for one step and up in the next, so the records cover the press, the held
  // state and the release.
  w.headset->setButton(engine::HeadsetButton::One, true);
  w.headset->setButton(engine::HeadsetButton::PrimaryIndexTrigger, true);
  w.step();
  w.headset->setButton(engine::HeadsetButton::One, false);
  w.headset->setButton(engine::HeadsetButton::PrimaryIndexTrigger, false);
  w.step();
  w.step();
  // Entry 0 is the warm-up step, before any button was touched, so the check starts at 1.
  for (std::size_t i = 1; i < readings.size(); ++i) {
    EXPECT_FALSE(readings[i].down || readings[i].held || readings[i].up) << "frame " << i;
    EXPECT_FALSE(triggerDown[i]) << "frame " << i;
  }
  EXPECT_FALSE(Log::contains("ClaimButtonEvent before"));
}

struct DragCase {
  const char* name;
  int fingers;
  Vec2 delta;  // per finger, pixels
  float yaw, pitch;
};

class SwipeAndGyroDrag : public SwipeAndGyroTest, public ::testing::WithParamInterface<DragCase> {};

// Two fingers that move together are expected to turn the view as far as one finger does: their
// movements are not added up, or the two-finger case would reach -160.8 degrees.
TEST_P(SwipeAndGyroDrag, DragGainFollowsTheFieldOfView) {
  const DragCase& c = GetParam();
  // The expected angles in the table are worked out for a field of view of 50 degrees, so another
  // default would make them meaningless.
  ASSERT_FLOAT_EQ(cam->fieldOfView(), 50.0f);
  const Vec2 p0(700, 400), p1(1100, 400);
  if (c.fingers == 1) {
    frame({touch(0, p0, TouchPhase::Began)});
    frame({touch(0, p0 + c.delta, TouchPhase::Moved, c.delta)});
  } else {
    frame({touch(0, p0, TouchPhase::Began), touch(1, p1, TouchPhase::Began)});
    frame({touch(0, p0 + c.delta, TouchPhase::Moved, c.delta), touch(1, p1 + c.delta, TouchPhase::Moved, c.delta)});
  }
  EXPECT_NEAR(sg->RotationLeftRight, c.yaw, 1e-3f);
  // A quarter of the 1920 pixels gives 80.4 / 4 = 20.1 degrees. The clamped case asks for 1.5 *
  // -80.4 = -120.6 and has to stop at -90.
  EXPECT_NEAR(sg->RotationUpDown, c.pitch, 1e-3f);
  EXPECT_EQ(sg->Zoom, 0.0f);  // fingers moving together do not pinch
  EXPECT_EQ(targetRotation(), Quat::euler(c.pitch, c.yaw, 0.0f));
}

// f = lerp(1, 50, 0.8) = 40.2; a drag over the larger screen dimension turns 2 f = 80.4 degrees.
INSTANTIATE_TEST_SUITE_P(Cases, SwipeAndGyroDrag,
                         ::testing::Values(DragCase{"one_finger_full_width", 1, Vec2(kScreenW, 0), -80.4f, 0.0f},
                                           DragCase{"two_fingers_full_width", 2, Vec2(kScreenW, 0), -80.4f, 0.0f},
                                           DragCase{"upwards", 1, Vec2(0, kScreenW / 4), 0.0f, 20.1f},
                                           DragCase{"pitch_clamped", 1, Vec2(0, -kScreenW * 1.5f), 0.0f, -90.0f}),
                         [](const ::testing::TestParamInfo<DragCase>& i) { return std::string(i.param.name); });

TEST_F(SwipeAndGyroTest, PinchZoomsFromWhereItStarted) {
  // The dolly moves the camera along its local z from 0 at Zoom 0 to -1 at Zoom 1, so z is simply
  // minus the zoom in this test.
  sg->ZoomDollyRange = Vec2(0.0f, -1.0f);
  const float y = 500;
  // The fingers start 0.2 of the larger screen dimension apart. That distance is the reference for
  // the whole pinch, so this frame must not change the zoom.
  frame({touch(0, Vec2(800, y), TouchPhase::Began), touch(1, Vec2(800 + 0.2f * kScreenW, y), TouchPhase::Began)});
  EXPECT_TRUE(sg->isZooming());
  EXPECT_EQ(sg->Zoom, 0.0f);
  frame({touch(0, Vec2(800, y), TouchPhase::Stationary),
         touch(1, Vec2(800 + 0.6f * kScreenW, y), TouchPhase::Moved, Vec2(0.4f * kScreenW, 0))});
  EXPECT_NEAR(sg->Zoom, 0.2f, 1e-5f);  // 0.5 per unit of distance change
  // The field of view follows the zoom geometrically: 50 * (90 / 50)^0.2 is about 56.2 degrees,
  // where a linear blend would give 58.
  EXPECT_NEAR(cam->fieldOfView(), SwipeAndGyroControl::LogScale(0.2f, 50.0f, 90.0f), 1e-3f);
  EXPECT_NEAR(camNode->localPosition().z, -0.2f, 1e-5f);
  // Lifting a finger ends the pinch; a new one starts from the zoom reached.
  frame({touch(0, Vec2(800, y), TouchPhase::Stationary)});
  EXPECT_FALSE(sg->isZooming());
  frame({touch(0, Vec2(800, y), TouchPhase::Stationary), touch(1, Vec2(800 + 0.1f * kScreenW, y), TouchPhase::Began)});
  frame({touch(0, Vec2(800, y), TouchPhase::Stationary),
         touch(1, Vec2(800 + 0.9f * kScreenW, y), TouchPhase::Moved, Vec2(0.8f * kScreenW, 0))});
  // This pinch goes from 0.1 to 0.9 apart, which adds 0.8 * 0.5 = 0.4 to the 0.2 reached before.
  EXPECT_NEAR(sg->Zoom, 0.6f, 1e-5f);
  frame({touch(0, Vec2(0, y), TouchPhase::Moved), touch(1, Vec2(kScreenW, y), TouchPhase::Moved)});
  // The change is measured from the start of the pinch, not from the last frame: 0.2 + (1.0 - 0.1)
  // * 0.5 = 0.65. These touches carry no delta, so the result comes from their positions alone.
  EXPECT_NEAR(sg->Zoom, 0.65f, 1e-5f);
  sg->ZoomSensitivity = 5.0f;
  // The fingers are now about 1.147 apart along the diagonal. At sensitivity 5 that asks for 0.2 +
  // 1.047 * 5, about 5.4, far beyond the upper limit of 1.
  frame({touch(0, Vec2(0, 0), TouchPhase::Moved), touch(1, Vec2(kScreenW, 1080), TouchPhase::Moved)});
  EXPECT_EQ(sg->Zoom, 1.0f);  // clamped
  EXPECT_NEAR(cam->fieldOfView(), 90.0f, 1e-3f);
}

TEST(SwipeAndGyroLogScaleTest, LogScaleInterpolatesGeometrically) {
  // Halfway on a geometric scale is the square root of the product of the ends: sqrt(50 * 90) =
  // 67.082, against 70 for a linear blend.
  EXPECT_NEAR(SwipeAndGyroControl::LogScale(0.5f, 50.0f, 90.0f), 67.082f, 1e-3f);
  EXPECT_NEAR(SwipeAndGyroControl::LogScale(0.0f, 50.0f, 90.0f), 50.0f, 1e-4f);
  EXPECT_NEAR(SwipeAndGyroControl::LogScale(1.0f, 50.0f, 90.0f), 90.0f, 1e-4f);
  // With equal ends the ratio is 1, so the result has to be exactly 60 and the comparison has no
  // tolerance.
  EXPECT_EQ(SwipeAndGyroControl::LogScale(0.3f, 60.0f, 60.0f), 60.0f);
}

// In OnlyGyro mode the yaw jumps from 0 to the 30 degrees of the attitude. This differs from the
// automatic switch tested further down, which keeps the yaw the view already had.
TEST_F(SwipeAndGyroTest, GyroscopeDrivesTheTargetWithItsYawOffset) {
  sg->Behaviour = RotationBehaviour::OnlyGyro;
  gyro(Quat::euler(-20.0f, 30.0f, 10.0f));
  w.step();
  EXPECT_TRUE(sg->usingGyro());
  EXPECT_NEAR(sg->RotationLeftRight, 30.0f, 1e-3f);
  EXPECT_NEAR(sg->RotationUpDown, -20.0f, 1e-3f);  // folded into -180..180
  EXPECT_NEAR(sg->RotationRoll, 10.0f, 1e-3f);
  EXPECT_EQ(targetRotation(), Quat::euler(-20.0f, 30.0f, 10.0f));
}

struct RollCase {
  float roll, snapped;
};

class SwipeAndGyroRollSnap : public SwipeAndGyroTest, public ::testing::WithParamInterface<RollCase> {};

TEST_P(SwipeAndGyroRollSnap, SwitchToDragsSnapsTheRollToAQuarterTurn) {
  sg->Behaviour = RotationBehaviour::OnlyGyro;
  // A level attitude in OnlyGyro mode gets the control into gyroscope use within one step.
  // AutoSwitch then starts from there, and the drag has something to switch away from.
  gyro(Quat::euler(0.0f, 0.0f, 0.0f));
  w.step();
  ASSERT_TRUE(sg->usingGyro());
  sg->Behaviour = RotationBehaviour::AutoSwitch;
  sg->RotationRoll = GetParam().roll;
  frame({touch(0, Vec2(700, 400), TouchPhase::Began)});  // the begin frame does not drag
  EXPECT_TRUE(sg->usingGyro());
  // While the gyroscope is in use, a step writes the roll of the attitude into RotationRoll. The
  // test value therefore has to be set again just before the step that makes the switch.
  sg->RotationRoll = GetParam().roll;
  frame({touch(0, Vec2(1000, 400), TouchPhase::Moved, Vec2(300, 0))});
  EXPECT_FALSE(sg->usingGyro());
  // The roll is shifted by 360, rounded to quarters with halves going to the even number, and
  // reduced by 360. For 135 that is 495 / 90 = 5.5, rounded to 6, so 540 and then 180; for -500 it
  // is -140 / 90, rounded to -2, so -180.
  EXPECT_EQ(sg->RotationRoll, GetParam().snapped);
  EXPECT_EQ(targetRotation(), Quat::euler(sg->RotationUpDown, sg->RotationLeftRight, GetParam().snapped));
}

INSTANTIATE_TEST_SUITE_P(Rolls, SwipeAndGyroRollSnap,
                         ::testing::Values(RollCase{100.0f, 90.0f}, RollCase{135.0f, 180.0f},  // 5.5 rounds to 6
                                           RollCase{45.0f, 0.0f},                              // 4.5 rounds to 4
                                           RollCase{-100.0f, 270.0f}, RollCase{350.0f, 0.0f},
                                           RollCase{-500.0f, -180.0f}));  // the remainder keeps its sign

TEST_F(SwipeAndGyroTest, DragIsTurnedByTheRoll) {
  // OnlyTouch keeps the gyroscope from taking over and writing its own roll over the 90 degrees
  // set next.
  sg->Behaviour = RotationBehaviour::OnlyTouch;
  sg->RotationRoll = 90.0f;
  frame({touch(0, Vec2(700, 400), TouchPhase::Began)});
  frame({touch(0, Vec2(700 + kScreenW / 4, 400), TouchPhase::Moved, Vec2(kScreenW / 4, 0))});
  // A sideways drag of -20.1 degrees of yaw becomes pitch on a phone turned a quarter.
  EXPECT_NEAR(sg->RotationLeftRight, 0.0f, 1e-3f);
  EXPECT_NEAR(sg->RotationUpDown, 20.1f, 1e-3f);
}

// The attitude stays fixed while the rate reports a turn, which shows that the switch is decided
// by adding up the rotation rate and not by comparing attitudes.
TEST_F(SwipeAndGyroTest, SteadyTurnSwitchesToTheGyroscopeKeepingTheYaw) {
  sg->RotationLeftRight = 15.0f;
  const Quat view = Quat::euler(10.0f, 70.0f, 0.0f);
  int switchedAt = -1;
  for (int i = 0; i < 60 && switchedAt < 0; ++i) {
    gyro(view, Vec3(0.0f, 0.5f, 0.0f));  // 0.5 rad/s: 20 degrees after about 0.7 s
    w.step();
    if (sg->usingGyro()) switchedAt = i;
  }
  // 0.5 rad/s is 28.65 degrees per second, so 20 degrees take 0.698 s, or about 41.9 steps at 60
  // per second. That is index 41, with one step of slack on either side.
  ASSERT_GE(switchedAt, 40);
  ASSERT_LE(switchedAt, 42);
  EXPECT_NEAR(sg->RotationLeftRight, 15.0f, 1e-3f);
  // Pitch and roll come from the gyroscope, but its yaw of 70 is offset by -55, so the view does
  // not jump sideways at the moment of the switch.
  EXPECT_EQ(targetRotation(), Quat::euler(10.0f, 15.0f, 0.0f));
}

// Each half cycle stays below the 20 degrees that cause a switch. If the turns were added up
// regardless of direction, the second half of the first cycle would already pass that limit.
TEST_F(SwipeAndGyroTest, BackAndForthOrSteepPitchNeverSwitches) {
  // 15 degrees one way and back, again and again: the accumulated turn cancels.
  const float rate = 15.0f * engine::kDeg2Rad / 0.5f;  // 15 degrees in half a second
  for (int cycle = 0; cycle < 4; ++cycle)
    for (int i = 0; i < 60; ++i) {
      gyro(Quat::euler(10.0f, 0.0f, 0.0f), Vec3(i < 30 ? rate : -rate, 0.0f, 0.0f));
      w.step();
      ASSERT_FALSE(sg->usingGyro()) << "cycle " << cycle << " frame " << i;
    }
  // A steady turn while the phone points steeply down stays with drags too.
  for (int i = 0; i < 120; ++i) {
    // 1 rad/s over 120 steps is about 115 degrees, far more than a switch needs, so it is the
    // pitch of 60 degrees that holds it back.
    gyro(Quat::euler(60.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
    w.step();
  }
  EXPECT_FALSE(sg->usingGyro());
}

TEST_F(SwipeAndGyroTest, CombinedAddsDragsAndRotationRate) {
  sg->Behaviour = RotationBehaviour::Combined;
  frame({touch(0, Vec2(700, 400), TouchPhase::Began)});
  // The rate is set after the begin frame so that just one step adds it up; the expected values
  // below use a single dt.
  gyro(Quat::identity(), Vec3(0.6f, -1.2f, 0.0f));
  frame({touch(0, Vec2(700 + kScreenW / 4, 400), TouchPhase::Moved, Vec2(kScreenW / 4, 0))});
  const float dt = input_test::kFrame;
  // The drag gives -20.1 degrees and the rate 1.2 * 57.3 / 60, about +1.15, so the yaw ends near
  // -18.95. The rate counts with its sign reversed.
  EXPECT_NEAR(sg->RotationLeftRight, -20.1f + dt * -1.2f * -engine::kRad2Deg, 1e-3f);
  EXPECT_NEAR(sg->RotationUpDown, dt * 0.6f * -engine::kRad2Deg, 1e-3f);
  EXPECT_EQ(targetRotation(), Quat::euler(sg->RotationUpDown, sg->RotationLeftRight, 0.0f));
}

TEST_F(SwipeAndGyroTest, CornerTapSwitchesCardboardStereoOnAndOff) {
  EXPECT_FLOAT_EQ(logo->color().a, 0.2f);
  sg->RotationUpDown = 30.0f;
  sg->RotationLeftRight = 40.0f;
  // The toggle corner reaches 0.1 of the larger screen dimension, 192 pixels here. The request is
  // made as soon as the finger goes down, and the view is levelled while the switch is pending.
  frame({touch(0, Vec2(50, 50), TouchPhase::Began)});
  EXPECT_TRUE(sg->waitingForModeSwitch());
  EXPECT_EQ(targetRotation(), Quat::euler(0.0f, 40.0f, 0.0f));  // level, same yaw
  frame({touch(0, Vec2(50, 50), TouchPhase::Ended)});
  EXPECT_FALSE(sg->waitingForModeSwitch());
  EXPECT_TRUE(sg->IsVREnabled());
  EXPECT_EQ(stereo().loadedDeviceName(), "cardboard");
  EXPECT_TRUE(Log::contains("SwipeAndGyroControl: waiting for the stereo device switch"));
  for (const auto& r : readings) EXPECT_FALSE(r.down);  // the corner tap is no Main press

  // The logo is checked one step after the switch. Its alpha is 0.2 in magic-window mode on a
  // phone and 0 in stereo.
  w.step();
  EXPECT_EQ(logo->color().a, 0.0f);
  // In stereo the head pose drives the camera; device presses are not claimed.
  w.headset->setButton(engine::HeadsetButton::One, true);
  w.step();
  EXPECT_TRUE(readings.back().down);
  w.headset->setButton(engine::HeadsetButton::One, false);

  frame({touch(0, Vec2(30, 60), TouchPhase::Began)});
  frame({touch(0, Vec2(30, 60), TouchPhase::Ended)});
  EXPECT_FALSE(sg->IsVREnabled());
  EXPECT_EQ(stereo().loadedDeviceName(), "");
  w.step();
  EXPECT_FLOAT_EQ(logo->color().a, 0.2f);
}

class SwipeAndGyroCornerClaim : public SwipeAndGyroTest, public ::testing::WithParamInterface<bool> {};

// A device press that comes with the corner tap belongs to the toggle, in either direction.
TEST_P(SwipeAndGyroCornerClaim, DevicePressWithTheCornerTapIsClaimed) {
  // The parameter is the mode the test starts in, so the same corner tap is tried both entering
  // and leaving stereo.
  const bool fromStereo = GetParam();
  if (fromStereo) {
    // EnableVR only starts the switch when the device still has to be loaded; the steps that
    // follow let it finish.
    sg->EnableVR(true);
    w.step();
    w.step();
    ASSERT_TRUE(sg->IsVREnabled());
    // In stereo nothing else claims: the reader sees an ordinary press.
    w.headset->setButton(engine::HeadsetButton::One, true);
    w.step();
    ASSERT_TRUE(readings.back().down);
    w.headset->setButton(engine::HeadsetButton::One, false);
    // Two steps without the button let the release pass, so the press below counts as a new one.
    w.step();
    w.step();
  }
  // The button is set before the frame, so the press and the corner touch arrive in the same step.
  // The release below is paired with the lifted finger in the same way and has to be hidden as
  // well.
  w.headset->setButton(engine::HeadsetButton::One, true);
  frame({touch(0, Vec2(50, 50), TouchPhase::Began)});
  EXPECT_TRUE(sg->waitingForModeSwitch());
  EXPECT_FALSE(readings.back().down);
  EXPECT_FALSE(readings.back().held);
  w.headset->setButton(engine::HeadsetButton::One, false);
  frame({touch(0, Vec2(50, 50), TouchPhase::Ended)});
  EXPECT_FALSE(readings.back().up);
  EXPECT_EQ(sg->IsVREnabled(), !fromStereo);
}

INSTANTIATE_TEST_SUITE_P(Directions, SwipeAndGyroCornerClaim, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "leaving_stereo" : "entering_stereo");
                         });

TEST_F(SwipeAndGyroTest, TouchOutsideTheCornerIsNoToggle) {
  // One pixel past the corner limit of 0.1 * 1920 = 192. The touch is handled like a touch
  // elsewhere, and lifting it gives a Main press.
  frame({touch(0, Vec2(0.1f * kScreenW + 1.0f, 0), TouchPhase::Began)});
  EXPECT_FALSE(sg->waitingForModeSwitch());
  frame({touch(0, Vec2(0.1f * kScreenW + 1.0f, 0), TouchPhase::Ended)});
  EXPECT_FALSE(sg->IsVREnabled());
  EXPECT_TRUE(readings.back().down);  // an ordinary tap
}

TEST_F(SwipeAndGyroTest, OnATabletTheCornerTapIsAnOrdinaryTapAndTheLogoHides) {
  ASSERT_TRUE(w.input->setScreen(1920, 1080, 200.0f));  // 11 inches
  // Asked without a step in between, so the answer has to follow the new screen values at once.
  EXPECT_TRUE(sg->IsTablet());
  frame({touch(0, Vec2(50, 50), TouchPhase::Began)});
  frame({touch(0, Vec2(50, 50), TouchPhase::Ended)});
  EXPECT_FALSE(sg->waitingForModeSwitch());
  EXPECT_FALSE(sg->IsVREnabled());
  EXPECT_TRUE(readings.back().down);
  EXPECT_EQ(logo->color().a, 0.0f);
}

TEST_F(SwipeAndGyroTest, ScreenSizeIsTheDiagonalInInches) {
  // A 3-4-5 triangle: sqrt(300² + 400²) = 500 pixels, which is 5 inches at 100 pixels per inch.
  ASSERT_TRUE(w.input->setScreen(300, 400, 100.0f));
  EXPECT_FLOAT_EQ(sg->GetScreenSize(), 5.0f);
  EXPECT_TRUE(sg->SupportsCardBoard());
  // The flag overrules the size: the screen still counts as a phone, but cardboard is no longer on
  // offer.
  sg->SupportCardboardVR = false;
  EXPECT_FALSE(sg->SupportsCardBoard());
  ASSERT_TRUE(w.input->setScreen(300, 400, 0.0f));  // unknown density: not taken for a phone
  EXPECT_TRUE(sg->IsTablet());
}

TEST_F(SwipeAndGyroTest, BackKeyQuitsInMagicWindowMode) {
  w.input->setKey(engine::KeyCode::Escape, true);
  w.step();
  EXPECT_TRUE(Application::quitRequested());
  EXPECT_FALSE(w.input->backButtonLeavesApp());
}

TEST_F(SwipeAndGyroTest, BackKeyInStereoReturnsToMagicWindowMode) {
  sg->EnableVR(true);
  w.step();
  w.step();
  ASSERT_TRUE(sg->IsVREnabled());
  cam->setAspect(0.5f);  // as a stereo device would leave it
  w.input->setKey(engine::KeyCode::Escape, true);
  w.step();
  w.input->setKey(engine::KeyCode::Escape, false);
  w.step();
  EXPECT_FALSE(sg->IsVREnabled());
  // The key press that leaves stereo must not count a second time as the quit request it would be
  // in magic-window mode.
  EXPECT_FALSE(Application::quitRequested());
  EXPECT_FALSE(cam->hasCustomAspect());
  w.step();
  EXPECT_FLOAT_EQ(logo->color().a, 0.2f);
}

TEST_F(SwipeAndGyroTest, EnableWithTheDeviceLoadedSwitchesAtOnce) {
  // No device loaded is already the state that disabling asks for.
  cam->setAspect(0.5f);
  sg->EnableVR(false);
  EXPECT_FALSE(sg->waitingForModeSwitch());
  EXPECT_FALSE(cam->hasCustomAspect());

  sg->EnableVR(true);
  w.step();
  w.step();
  ASSERT_TRUE(sg->IsVREnabled());
  // Turning stereo off here leaves the device loaded. The next EnableVR has nothing to wait for
  // and must take effect before it returns, without a step.
  stereo().setEnabled(false);
  sg->EnableVR(true);  // cardboard is still loaded
  EXPECT_TRUE(sg->IsVREnabled());
  EXPECT_FALSE(sg->waitingForModeSwitch());
}

// A pending switch cut short in each way the engine can stop or pause its routine.
struct InterruptCase {
  const char* name;
  bool disableBehaviour;  // the behaviour is switched off first
  bool deactivateNode;    // the rig is deactivated (which stops the routine)
};

class SwipeAndGyroInterruptedSwitch : public SwipeAndGyroTest, public ::testing::WithParamInterface<InterruptCase> {};

// The world steps once while the control is off, and both switches are then undone. Whichever way
// the routine was interrupted, the control must not go on waiting for it.
TEST_P(SwipeAndGyroInterruptedSwitch, SwitchCutShortDoesNotLeaveTheControlSuspended) {
  const InterruptCase& c = GetParam();
  sg->EnableVR(true);
  ASSERT_TRUE(sg->waitingForModeSwitch());
  if (c.disableBehaviour) sg->setEnabled(false);
  if (c.deactivateNode) rig->setActive(false);
  w.step();
  if (c.deactivateNode) rig->setActive(true);
  if (c.disableBehaviour) sg->setEnabled(true);
  EXPECT_FALSE(sg->waitingForModeSwitch());
  // A routine that was only paused with the behaviour finished its switch.
  EXPECT_EQ(sg->IsVREnabled(), !c.deactivateNode);
  // In stereo the head pose drives the camera, so the drag check below applies only where the
  // switch was lost.
  if (sg->IsVREnabled()) return;
  frame({touch(0, Vec2(700, 400), TouchPhase::Began)});
  frame({touch(0, Vec2(700 + kScreenW / 4, 400), TouchPhase::Moved, Vec2(kScreenW / 4, 0))});
  // A quarter of the screen gives the usual 80.4 / 4 = 20.1 degrees, which shows that the control
  // handles drags again.
  EXPECT_NEAR(sg->RotationLeftRight, -20.1f, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Cases, SwipeAndGyroInterruptedSwitch,
                         ::testing::Values(InterruptCase{"node_deactivated", false, true},
                                           InterruptCase{"behaviour_disabled", true, false},
                                           InterruptCase{"disabled_then_deactivated", true, true}),
                         [](const ::testing::TestParamInfo<InterruptCase>& i) { return std::string(i.param.name); });

TEST_F(SwipeAndGyroTest, FrameRateIsImposedOnlyWhenAsked) {
  // The warm-up step has already run by now, so this shows that the control leaves the frame rate
  // alone by default.
  EXPECT_EQ(Application::targetFrameRate(), Application::kDefaultFrameRate);
  sg->SetTargetFrameRate = true;
  sg->TargetFrameRate = 30;
  w.step();
  EXPECT_EQ(Application::targetFrameRate(), 30);
  EXPECT_TRUE(w.input->gyroEnabled());
}

TEST_F(SwipeAndGyroTest, MissingLogoAndZoomCameraAreReportedOnceAndTheRestCarriesOn) {
  sg->CardboardLogo = nullptr;
  sg->TargetCameraForZoom = nullptr;
  frame({touch(0, Vec2(700, 400), TouchPhase::Began)});
  frame({touch(0, Vec2(700 + kScreenW, 400), TouchPhase::Moved, Vec2(kScreenW, 0))});
  // A third step gives the messages another chance to repeat; the counts below must still be 1.
  w.step();
  EXPECT_EQ(Log::count("CardboardLogo is not set"), 1u);
  EXPECT_EQ(Log::count("TargetCameraForZoom with a camera is not set"), 1u);
  // A full-width drag turns 2 f degrees. With f = 1 that is 2 degrees instead of 80.4.
  EXPECT_NEAR(sg->RotationLeftRight, -2.0f, 1e-3f);  // without a zoom camera the gain is 1
}

struct FlavourCase {
  const char* name;
  bool DisableByPlatform::*flag;
  bool stays;
  DisableByPlatform::Flavour running = DisableByPlatform::Flavour::LX_USE_HMD;
};

class DisableByPlatformTest : public ::testing::TestWithParam<FlavourCase> {
 protected:
  test_support::ProcessStateGuard processState;
};

TEST_P(DisableByPlatformTest, OnlyTheRunningFlavourFlagRemovesTheNode) {
  DisableByPlatform::SetRunningFlavour(GetParam().running);
  engine::World world;
  Node* n = world.createNode("PhoneOnly");
  n->setActive(false);
  auto* d = n->addComponent<Luxmere::DisableByPlatform>();
  d->*(GetParam().flag) = true;
  n->setActive(true);
  EXPECT_EQ(n->activeSelf(), GetParam().stays);
  world.step(0.02f);
  EXPECT_EQ(n->activeSelf(), GetParam().stays);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, DisableByPlatformTest,
    ::testing::Values(FlavourCase{"hmd", &DisableByPlatform::Disable_for_LX_USE_HMD, false},
                      FlavourCase{"steamvr", &DisableByPlatform::Disable_for_LX_USE_STEAMVR, true},
                      FlavourCase{"gvr", &DisableByPlatform::Disable_for_LX_USE_GVR, true},
                      FlavourCase{"cardboard", &DisableByPlatform::Disable_for_LX_USE_CARDBOARD, true},
                      FlavourCase{"others", &DisableByPlatform::Disable_for_others, true},
                      // A host simulating a phone runs the cardboard flavour.
                      FlavourCase{"phone_hmd", &DisableByPlatform::Disable_for_LX_USE_HMD, true,
                                  DisableByPlatform::Flavour::LX_USE_CARDBOARD},
                      FlavourCase{"phone_cardboard", &DisableByPlatform::Disable_for_LX_USE_CARDBOARD, false,
                                  DisableByPlatform::Flavour::LX_USE_CARDBOARD}),
    [](const ::testing::TestParamInfo<FlavourCase>& i) { return std::string(i.param.name); });

}  // namespace
