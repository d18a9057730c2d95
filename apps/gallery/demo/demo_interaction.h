#pragma once
// The demo's own behaviours, placed by its scene files:
//
//   DemoHeadTracking    keeps its node on the headset's head pose (or, in a cardboard viewer, on
//                       the phone's attitude); on the main camera
//   DemoControllerPose  keeps its node on the active hand controller's pose, relative to `anchor`
//                       (the camera rig); on the hand controller with its laser cursor
//
// The gallery reads this frame's input and poses, so the scene files place these before the
// Gallery.

#include "platform/behaviour.h"
#include "platform/math.h"
#include "platform/node.h"

namespace demo {

class DemoHeadTracking : public engine::Behaviour {
 public:
  DemoHeadTracking() = default;
  DemoHeadTracking(const DemoHeadTracking&) = default;

 protected:
  void update() override;
};

class DemoControllerPose : public engine::Behaviour {
 public:
  DemoControllerPose() = default;
  DemoControllerPose(const DemoControllerPose&) = default;

  engine::Node* anchor = nullptr;
  engine::Vec3 handOffset{0.2f, -0.3f, 0.2f};  // where the hand rests relative to the head

 protected:
  void update() override;
};

// Registers DemoHeadTracking and DemoControllerPose as component types.
void registerDemoComponents();

}  // namespace demo
