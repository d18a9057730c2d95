// The gallery's device-dependent presentation: hints that name the device's controls, the overlay
// kept inside every eye's view, and the wall's portal plane for the painting worlds.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gallery/device_text.h"
#include "gallery/overlay_fit.h"
#include "gallery/portal_clip_plane.h"
#include "platform/camera.h"
#include "platform/headset.h"
#include "platform/material.h"
#include "platform/stereo.h"
#include "platform/text_mesh.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

namespace {

using engine::Node;
using engine::Vec3;

struct DeviceCase {
  const char* name;
  bool headset;
  bool stereo;
  const char* cardboardText;
  const char* expected;
};

class DeviceHint : public ::testing::TestWithParam<DeviceCase> {
 protected:
  test_support::ProcessStateGuard processState;
};

TEST_P(DeviceHint, NamesTheControlsOfTheDeviceInUse) {
  const DeviceCase& c = GetParam();
  engine::World w;
  w.service<engine::Headset>().setPresent(c.headset);
  auto& stereo = w.service<engine::StereoSettings>();
  if (c.stereo) stereo.loadDeviceByName("cardboard");
  w.step(0.02f);  // the device loads
  if (c.stereo) {
    ASSERT_TRUE(stereo.setEnabled(true));
  }
  Node* n = w.createNode("Hint");
  n->setActive(false);
  auto* text = n->addComponent<engine::TextMesh>();
  text->text = "authored";
  auto* d = n->addComponent<DeviceText>();
  d->headset = "left and right";
  d->phone = "drag and tap";
  d->cardboard = c.cardboardText;
  n->setActive(true);
  w.step(0.02f);
  EXPECT_EQ(text->text, c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceHint,
                         ::testing::Values(DeviceCase{"headset", true, false, "press", "left and right"},
                                           DeviceCase{"headset in stereo", true, true, "press", "left and right"},
                                           DeviceCase{"phone in the hand", false, false, "press", "drag and tap"},
                                           DeviceCase{"phone in a viewer", false, true, "press", "press"},
                                           DeviceCase{"viewer without its own text", false, true, "", "authored"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DeviceHintSwitch, FollowsThePhoneIntoTheViewerAndOut) {
  test_support::ProcessStateGuard processState;
  engine::World w;
  auto& stereo = w.service<engine::StereoSettings>();
  stereo.loadDeviceByName("cardboard");
  w.step(0.02f);
  auto* text = w.createNode("Hint")->addComponent<engine::TextMesh>();
  auto* d = text->node().addComponent<DeviceText>();
  d->phone = "tap";
  d->cardboard = "press";
  w.step(0.02f);
  EXPECT_EQ(text->text, "tap");
  stereo.setEnabled(true);
  w.step(0.02f);
  EXPECT_EQ(text->text, "press");
  stereo.setEnabled(false);
  w.step(0.02f);
  EXPECT_EQ(text->text, "tap");
}

// The widest overlay part, `contentHalfWidth` at the overlay's distance, must end a margin inside
// the view; in stereo the view is an eye's half of the screen and the overlay sits half the eye
// separation nearer the seam.
struct FitCase {
  const char* name;
  float aspect, fov, distance;
  bool stereo;
  float halfWidth;
  float expected;
};

class OverlayFitScale : public ::testing::TestWithParam<FitCase> {};

TEST_P(OverlayFitScale, KeepsTheContentInsideTheView) {
  const FitCase& c = GetParam();
  OverlayFit f;
  f.contentHalfWidth = c.halfWidth;
  f.margin = 0.1f;
  const float k = f.FitScale(c.aspect, c.fov, c.distance, c.stereo);
  EXPECT_NEAR(k, c.expected, 1e-3f) << c.name;
  if (k < 1.0f) {
    // The scaled content's outer edge, seen from the eye, lands exactly at the margin.
    const float half = c.distance * std::tan(c.fov * 0.5f * engine::kDeg2Rad) * c.aspect;
    EXPECT_NEAR(c.halfWidth * k + (c.stereo ? 0.032f : 0.0f), half * 0.9f, 1e-4f) << c.name;
  }
}

// tan(30 deg) = 0.57735: at 0.5 m a 16:9 view is 0.5132 m wide each side, an 8:9 eye 0.2566 m.
INSTANTIATE_TEST_SUITE_P(
    Table, OverlayFitScale,
    ::testing::Values(FitCase{"phone: fits as authored", 16.0f / 9.0f, 60, 0.5f, false, 0.23f, 1.0f},
                      FitCase{"eye of a 16:9 screen", 8.0f / 9.0f, 60, 0.5f, true, 0.23f, 0.8650f},
                      FitCase{"eye, twice as far", 8.0f / 9.0f, 60, 1.0f, true, 0.46f, 0.9345f},
                      FitCase{"narrow phone held upright", 9.0f / 16.0f, 60, 0.5f, false, 0.23f, 0.6354f},
                      FitCase{"nothing to fit", 8.0f / 9.0f, 60, 0.5f, true, 0.0f, 1.0f}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(OverlayFitFrame, ScalesTheOverlayForTheEyesAndBack) {
  test_support::ProcessStateGuard processState;
  engine::World w;
  Node* cam = w.createNode("Camera");
  cam->setTag("MainCamera");
  cam->addComponent<engine::Camera>();
  Node* overlay = w.createNode("Overlay", cam);
  overlay->setLocalPosition(Vec3(0, 0, 0.5f));
  overlay->addComponent<OverlayFit>()->contentHalfWidth = 0.23f;
  w.step(0.02f);
  const float mono = overlay->localScale().x;
  auto& stereo = w.service<engine::StereoSettings>();
  stereo.loadDeviceByName("cardboard");
  w.step(0.02f);
  stereo.setEnabled(true);
  w.step(0.02f);
  const float eyes = overlay->localScale().x;
  EXPECT_LT(eyes, mono);
  EXPECT_TRUE(overlay->localScale() == Vec3(eyes, eyes, eyes));
  stereo.setEnabled(false);
  w.step(0.02f);
  EXPECT_FLOAT_EQ(overlay->localScale().x, mono);
}

// The plane is the wall's, facing into the painting; clipping is on exactly while the wall's room is.
TEST(PortalClip, OnWhileTheRoomIsShownWithTheWallsPlane) {
  test_support::ProcessStateGuard processState;
  engine::World w;
  Node* room = w.createNode("Gallery");
  Node* wall = w.createNode("MainWall", room);
  wall->setLocalPosition(Vec3(0, 1.685f, 5.05f));
  EXPECT_EQ(engine::Shader::getGlobalFloat("_PortalClip"), 0.0f);
  wall->addComponent<PortalClipPlane>();
  w.step(0.02f);
  EXPECT_EQ(engine::Shader::getGlobalFloat("_PortalClip"), 1.0f);
  const auto keeps = [](Vec3 p) {
    return engine::Shader::getGlobalFloat("_PortalPlaneX") * p.x +
               engine::Shader::getGlobalFloat("_PortalPlaneY") * p.y +
               engine::Shader::getGlobalFloat("_PortalPlaneZ") * p.z +
               engine::Shader::getGlobalFloat("_PortalPlaneW") >=
           0.0f;
  };
  EXPECT_TRUE(keeps(Vec3(3, 0, 8))) << "behind the wall: the painting's side";
  EXPECT_FALSE(keeps(Vec3(0, 1.7f, 4))) << "in the room";
  room->setActive(false);  // the transition's midpoint
  EXPECT_EQ(engine::Shader::getGlobalFloat("_PortalClip"), 0.0f);
  room->setActive(true);
  EXPECT_EQ(engine::Shader::getGlobalFloat("_PortalClip"), 1.0f);
  // A wall turned round faces the other way.
  wall->setLocalEulerAngles(Vec3(0, 180, 0));
  w.step(0.02f);
  EXPECT_TRUE(keeps(Vec3(0, 1.7f, 4)));
}

}  // namespace
