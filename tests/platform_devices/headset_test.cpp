/*
 * Plays the host of a headset: each test feeds state through the setters of the world's headset
 * service and reads it back through the getters. Buttons and touchpad contact are read after a
 * world step, which turns fed state into held, down and up for that frame. Trigger, poses,
 * controllers and the quit counter are read straight after the call, with no step between. Refused
 * input returns false, and the tests then read the earlier value back to show that nothing was
 * half stored.
 */
#include "platform/headset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/world.h"
#include "support/process_state_guard.h"

namespace engine {
namespace {

constexpr float kFrame = 1.0f / 60.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The constructor runs one frame before the test body, so the first state a test feeds is seen by
// the second frame.
class HeadsetTest : public ::testing::Test {
 protected:
  HeadsetTest() : hs(world.service<Headset>()) { world.step(kFrame); }
  // Declared ahead of the world, so it is built before it and destroyed after it.
  test_support::ProcessStateGuard processState;
  World world;
  // Bound in the constructor from the world, which therefore has to stay declared above it.
  Headset& hs;
};

TEST_F(HeadsetTest, StartsAbsentWithoutControllers) {
  EXPECT_FALSE(hs.present());
  EXPECT_EQ(hs.activeController(), Controller::None);
  EXPECT_EQ(hs.connectedControllers(), 0u);
  EXPECT_EQ(hs.confirmQuitRequests(), 0);
}

TEST_F(HeadsetTest, ButtonsAreIndependent) {
  hs.setButton(HeadsetButton::PrimaryIndexTrigger, true);
  hs.setButton(HeadsetButton::DpadLeft, true);
  world.step(kFrame);
  // The press was consumed by the step above, so this release is a separate edge in the following
  // frame.
  hs.setButton(HeadsetButton::DpadLeft, false);
  world.step(kFrame);
  EXPECT_TRUE(hs.getButton(HeadsetButton::PrimaryIndexTrigger));
  EXPECT_FALSE(hs.getButtonUp(HeadsetButton::PrimaryIndexTrigger));
  EXPECT_TRUE(hs.getButtonUp(HeadsetButton::DpadLeft));
  EXPECT_FALSE(hs.getButton(HeadsetButton::One));
}

TEST_F(HeadsetTest, InvalidButtonsAreRefusedAndReadNeutral) {
  // A value that names no button; like Count it must be refused on writing and read as not
  // pressed.
  const auto bogus = static_cast<HeadsetButton>(200);
  EXPECT_FALSE(hs.setButton(HeadsetButton::Count, true));
  EXPECT_FALSE(hs.setButton(bogus, true));
  world.step(kFrame);
  EXPECT_FALSE(hs.getButton(bogus));
  EXPECT_FALSE(hs.getButtonDown(bogus));
  EXPECT_FALSE(hs.getButtonUp(HeadsetButton::Count));
  EXPECT_STREQ(toString(HeadsetButton::PrimaryTouchpad), "PrimaryTouchpad");
  EXPECT_STREQ(toString(bogus), "Invalid");
}

TEST_F(HeadsetTest, ControllersActiveAndConnected) {
  ASSERT_TRUE(hs.setConnectedControllers(Controller::HeadsetTouchpad | Controller::RightTrackedRemote));
  ASSERT_TRUE(hs.setActiveController(Controller::RightTrackedRemote));
  EXPECT_TRUE(hs.isConnected(Controller::HeadsetTouchpad));
  EXPECT_TRUE(hs.isConnected(Controller::RightTrackedRemote));
  EXPECT_FALSE(hs.isConnected(Controller::LeftHand));
  // None has no bit of its own to find in the mask, so it does not count as connected.
  EXPECT_FALSE(hs.isConnected(Controller::None));

  // The active controller is one controller; masks with unknown bits are refused.
  EXPECT_FALSE(hs.setActiveController(static_cast<Controller>(Controller::LeftHand | Controller::RightHand)));
  EXPECT_FALSE(hs.setActiveController(static_cast<Controller>(1u << 20)));
  EXPECT_FALSE(hs.setConnectedControllers(1u << 20));
  // The question is about one controller: a mask of two reads false although both are connected.
  EXPECT_FALSE(hs.isConnected(static_cast<Controller>(Controller::HeadsetTouchpad | Controller::RightTrackedRemote)));
  EXPECT_EQ(hs.activeController(), Controller::RightTrackedRemote);
  EXPECT_EQ(hs.connectedControllers(), Controller::HeadsetTouchpad | Controller::RightTrackedRemote);
  EXPECT_TRUE(hs.setActiveController(Controller::None));
  EXPECT_STREQ(toString(Controller::LeftTrackedRemote), "LeftTrackedRemote");
  EXPECT_STREQ(toString(Controller::None), "None");
  // 3 sets the two lowest bits at once, so it is a mask and has no name.
  EXPECT_STREQ(toString(static_cast<Controller>(3u)), "Invalid");
}

TEST_F(HeadsetTest, TriggerIsClampedAndKeepsItsValueOnNaN) {
  ASSERT_TRUE(hs.setTrigger(0.4f));
  EXPECT_FALSE(hs.setTrigger(kNaN));
  EXPECT_FLOAT_EQ(hs.trigger(), 0.4f);
  // A finite value out of range is clamped to 0..1 rather than refused: 7 is stored as 1, and -1
  // as 0.
  hs.setTrigger(7.0f);
  EXPECT_FLOAT_EQ(hs.trigger(), 1.0f);
  hs.setTrigger(-1.0f);
  EXPECT_FLOAT_EQ(hs.trigger(), 0.0f);
}

TEST_F(HeadsetTest, TouchpadRefusalLeavesContactAndPositionUnchanged) {
  ASSERT_TRUE(hs.setTouchpad(true, {0.325f, 0.75f}));
  world.step(kFrame);
  ASSERT_TRUE(hs.touchpadTouchDown());
  // A broken reading must not end the contact.
  EXPECT_FALSE(hs.setTouchpad(false, {kNaN, 0}));
  // Had the refused call recorded its release, this frame would report the up edge.
  world.step(kFrame);
  EXPECT_TRUE(hs.touchpadTouched());
  EXPECT_FALSE(hs.touchpadTouchUp());
  EXPECT_TRUE(exactEquals(hs.touchpadPosition(), Vec2(0.325f, 0.75f)));
}

// Facing raw +x (yaw 90) and recentring makes that direction forward: moving towards it reads as
// moving along +z, and the pitch is kept.
TEST_F(HeadsetTest, RecenterTakesOutYawAndPositionOnly) {
  ASSERT_TRUE(hs.setHeadPose(Quat::euler(20, 90, 0), {1, 1.6f, 2}));
  ASSERT_TRUE(hs.setControllerPose(Controller::RightHand, Quat::euler(0, 90, 0), {1.2f, 1.2f, 2}));
  hs.recenter();
  EXPECT_EQ(hs.recenterCount(), 1);
  EXPECT_TRUE(hs.headRotation() == Quat::euler(20, 0, 0));
  EXPECT_TRUE(hs.headPosition() == Vec3::zero());

  hs.setHeadPose(Quat::euler(20, 90, 0), {2, 1.6f, 2});
  // The head moved by raw (1, 0, 0); taking out the yaw of 90 turns that into (0, 0, 1).
  EXPECT_TRUE(hs.headPosition() == Vec3(0, 0, 1));
  // The controller sits 0.2 to raw +x of the old head position: straight ahead after recentring.
  EXPECT_TRUE(hs.controllerRotation(Controller::RightHand) == Quat::identity());
  // The raw offset from the old head position is (0.2, -0.4, 0); the same turn carries the 0.2
  // from x to z and leaves the height difference alone.
  EXPECT_TRUE(hs.controllerPosition(Controller::RightHand) == Vec3(0, -0.4f, 0.2f));
}

TEST_F(HeadsetTest, PosesRefuseNonsense) {
  ASSERT_TRUE(hs.setHeadPose(Quat::euler(0, 30, 0), {0, 1, 0}));
  // A quaternion of length zero describes no rotation, so the whole pose is refused, including its
  // valid position.
  EXPECT_FALSE(hs.setHeadPose(Quat(0, 0, 0, 0), {0, 0, 0}));
  EXPECT_FALSE(hs.setHeadPose(Quat::identity(), {kNaN, 0, 0}));
  EXPECT_TRUE(hs.headRotation() == Quat::euler(0, 30, 0));
  EXPECT_TRUE(hs.headPosition() == Vec3(0, 1, 0));
  EXPECT_FALSE(hs.setControllerPose(Controller::None, Quat::identity(), {}));
  EXPECT_FALSE(hs.setControllerPose(static_cast<Controller>(Controller::LeftHand | Controller::RightHand),
                                    Quat::identity(), {}));
  EXPECT_TRUE(exactEquals(hs.controllerRotation(Controller::None), Quat::identity()));
  EXPECT_TRUE(exactEquals(hs.controllerPosition(static_cast<Controller>(1u << 30)), Vec3::zero()));
}

TEST_F(HeadsetTest, ConfirmQuitRequestsAreCounted) {
  hs.showConfirmQuit();
  // No frame runs between the two calls, yet they count as two.
  hs.showConfirmQuit();
  EXPECT_EQ(hs.confirmQuitRequests(), 2);
}

}  // namespace
}  // namespace engine
