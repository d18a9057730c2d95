/*
 * Checks the switching of stereo devices, which takes effect at a frame boundary. A load request
 * is checked against the supported names at once but stays pending until the next step, and stereo
 * can be enabled once a device is loaded. The tests cover switching on, unloading, repeated and
 * refused requests, and the same sequence driven from a routine.
 */
#include "platform/stereo.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/behaviour.h"
#include "platform/log.h"
#include "platform/routine.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

namespace engine {
namespace {

constexpr float kFrame = 1.0f / 60.0f;

class StereoTest : public ::testing::Test {
 protected:
  StereoTest() : stereo(world.service<StereoSettings>()) { world.step(kFrame); }
  test_support::ProcessStateGuard processState;
  World world;
  // Refers into the world, so it has to be declared after it.
  StereoSettings& stereo;
};

TEST_F(StereoTest, LoadingADeviceTakesOneFrameAndStartsDisabled) {
  EXPECT_EQ(stereo.loadedDeviceName(), "");
  ASSERT_TRUE(stereo.loadDeviceByName("cardboard"));
  EXPECT_TRUE(stereo.loadPending());
  EXPECT_EQ(stereo.loadedDeviceName(), "");
  EXPECT_FALSE(stereo.setEnabled(true));  // nothing loaded yet
  EXPECT_FALSE(stereo.enabled());

  world.step(kFrame);
  EXPECT_EQ(stereo.loadedDeviceName(), "cardboard");
  EXPECT_FALSE(stereo.loadPending());
  // Loading alone does not switch stereo on; the caller has to ask again after the frame.
  EXPECT_FALSE(stereo.enabled());
  EXPECT_TRUE(stereo.setEnabled(true));
  EXPECT_TRUE(stereo.enabled());
}

TEST_F(StereoTest, UnloadingSwitchesStereoOff) {
  // The empty name and "None" both mean no device, and each reads back as an empty name.
  for (const char* none : {"", "None"}) {
    SCOPED_TRACE(std::string("'") + none + "'");
    stereo.loadDeviceByName("cardboard");
    world.step(kFrame);
    ASSERT_TRUE(stereo.setEnabled(true));
    ASSERT_TRUE(stereo.loadDeviceByName(none));
    EXPECT_TRUE(stereo.enabled());  // until the next frame
    world.step(kFrame);
    EXPECT_EQ(stereo.loadedDeviceName(), "");
    EXPECT_FALSE(stereo.enabled());
  }
}

TEST_F(StereoTest, ReloadingTheLoadedDeviceKeepsStereoOn) {
  stereo.loadDeviceByName("daydream");
  world.step(kFrame);
  stereo.setEnabled(true);
  // Requesting the device that is already loaded does not pass through an unloaded state.
  stereo.loadDeviceByName("daydream");
  world.step(kFrame);
  EXPECT_TRUE(stereo.enabled());
}

TEST_F(StereoTest, TheLastRequestBeforeAFrameWins) {
  stereo.loadDeviceByName("cardboard");
  stereo.loadDeviceByName("daydream");
  world.step(kFrame);
  EXPECT_EQ(stereo.loadedDeviceName(), "daydream");
}

TEST_F(StereoTest, UnsupportedDeviceIsRefusedAndLosesNothing) {
  stereo.loadDeviceByName("cardboard");
  world.step(kFrame);
  stereo.setEnabled(true);
  EXPECT_FALSE(stereo.loadDeviceByName("Oculus"));
  // The log names the refused device.
  EXPECT_TRUE(Log::contains("Oculus"));
  EXPECT_FALSE(stereo.loadPending());
  world.step(kFrame);
  EXPECT_EQ(stereo.loadedDeviceName(), "cardboard");
  EXPECT_TRUE(stereo.enabled());

  // Replaces the supported list instead of adding to it, so "cardboard" drops out.
  stereo.setSupportedDevices({"None", "Oculus"});
  EXPECT_TRUE(stereo.loadDeviceByName("Oculus"));
  EXPECT_FALSE(stereo.isSupported("cardboard"));
  EXPECT_TRUE(stereo.isSupported(""));
}

// The usual switch: request the device, wait one frame, then switch stereo on.
class DeviceSwitcher : public Behaviour {
 public:
  bool done = false;
  bool enabledAfterWait = false;
  void begin(const char* device) { startRoutine(run(device)); }

 private:
  Routine run(const char* device) {
    StereoSettings& s = world().service<StereoSettings>();
    s.loadDeviceByName(device);
    // The request above is pending until the frame boundary; enabling before this wait would be
    // refused.
    co_await nextFrame();
    enabledAfterWait = s.setEnabled(true);
    done = true;
  }
};

TEST_F(StereoTest, ARoutineWaitingOneFrameFindsTheDeviceLoaded) {
  Node* n = world.createNode("switcher");
  auto* sw = n->addComponent<DeviceSwitcher>();
  world.step(kFrame);
  sw->begin("cardboard");
  // One step both loads the device and resumes the routine, so loading must come first for
  // setEnabled to succeed.
  world.step(kFrame);
  ASSERT_TRUE(sw->done);
  EXPECT_TRUE(sw->enabledAfterWait);
  EXPECT_TRUE(stereo.enabled());
}

}  // namespace
}  // namespace engine
