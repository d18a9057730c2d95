/*
 * Two behaviours copy tracked poses onto their nodes each time update() runs, and a registration
 * function makes them available by name. Both read the shared Headset service. Head tracking
 * writes a local pose, so a parent can still move the node, while the controller behaviour builds
 * its position from the anchor it was given.
 */
#include "demo/demo_interaction.h"

#include "platform/component_registry.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/stereo.h"
#include "platform/world.h"

using engine::Quat;
using engine::Vec3;

namespace demo {

void DemoHeadTracking::update() {
  auto& hs = world().service<engine::Headset>();
  if (hs.present()) {
    node().setLocalRotation(hs.headRotation());
    node().setLocalPosition(hs.headPosition());
    return;
  }
  // A phone in a cardboard viewer: the phone's attitude is the head's.
  auto* stereo = world().findService<engine::StereoSettings>();
  // Without a loaded viewer device the node keeps whatever pose it had.
  if (stereo && stereo->enabled() && !stereo->loadedDeviceName().empty()) {
    // The viewer's tracking needs the gyroscope, which the magic-window control only switches on
    // outside stereo mode.
    auto& in = world().service<engine::Input>();
    in.setGyroEnabled(true);
    const Quat att = in.gyroAttitude();
    // Quaternion products do not commute, so the attitude must stay between the two constants.
    // Position is left alone here.
    node().setLocalRotation(Quat(0.5f, 0.5f, -0.5f, 0.5f) * att * Quat(0.0f, 0.0f, 1.0f, 0.0f));
  }
}

void DemoControllerPose::update() {
  auto& hs = world().service<engine::Headset>();
  const engine::Controller c = hs.activeController();
  const Vec3 base = anchor ? anchor->position() : Vec3::zero();
  // The offset is added unrotated: an anchor at (1, 0, 0) with the default offset and a controller
  // at the origin gives (1.2, -0.3, 0.2).
  node().setPosition(base + handOffset + hs.controllerPosition(c));
  node().setRotation(hs.controllerRotation(c));
}

void registerDemoComponents() {
  engine::ComponentRegistry::add<DemoHeadTracking>("DemoHeadTracking",
                                                   [](DemoHeadTracking&, engine::SettingsVisitor&) {});
  engine::ComponentRegistry::add<DemoControllerPose>("DemoControllerPose",
                                                     [](DemoControllerPose& c, engine::SettingsVisitor& v) {
                                                       v.field("anchor", c.anchor);
                                                       v.field("handOffset", c.handOffset);
                                                     });
}

}  // namespace demo
