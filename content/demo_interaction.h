#pragma once
// The demo's interaction content: what lets every device drive the gallery.
//
//   - the phone's magic-window control on the camera rig (drags, pinch zoom, taps as presses), with
//     the camera as its zoom camera;
//   - head tracking: the camera follows the headset's head pose, or in a cardboard viewer the phone's
//     gyroscope;
//   - a hand controller with a laser cursor that follows the active controller's pose;
//   - in every painting world, a movement bound around the viewing position with its effect.
//
// The gallery reads this frame's input and poses, so the behaviours here must be created before the
// Gallery: call addGalleryInteraction before adding it, then connectGallery after.

#include "platform/math.h"
#include "platform/node.h"
#include "platform/world.h"

class Gallery;

namespace Luxmere {
class SwipeAndGyroControl;
class VRCursor;
}  // namespace Luxmere

namespace demo {

struct GalleryInteraction {
  Luxmere::SwipeAndGyroControl* swipeAndGyro = nullptr;
  Luxmere::VRCursor* cursor = nullptr;
  engine::Node* controller = nullptr;
};

// Adds the rig's phone control, the head tracking and the hand controller. `rig` is the camera rig
// (the gallery's cameraFolder) and `camera` the main camera's node below it.
GalleryInteraction addGalleryInteraction(engine::World& w, engine::Node* rig, engine::Node* camera);
// Hands the gallery what it uses of the interaction content.
void connectGallery(Gallery& g, const GalleryInteraction& gi);

// Adds the movement bound to a painting world: a node at the viewing position `viewPoint` (world
// space) that keeps the camera rig named "CameraFolder" within reach, with its boundary effect.
// It is switched off without a headset runtime (nothing tracks the head's position then).
void addPaintingInteraction(engine::World& w, engine::Node* main, engine::Vec3 viewPoint);

// Keeps a node on the headset's head pose (or, in a cardboard viewer, on the phone's attitude).
class DemoHeadTracking : public engine::Behaviour {
 public:
  DemoHeadTracking() = default;
  DemoHeadTracking(const DemoHeadTracking&) = default;

 protected:
  void update() override;
};

// Keeps a node on the active hand controller's pose, relative to `anchor` (the rig).
class DemoControllerPose : public engine::Behaviour {
 public:
  DemoControllerPose() = default;
  DemoControllerPose(const DemoControllerPose&) = default;

  engine::Node* anchor = nullptr;
  engine::Vec3 handOffset{0.2f, -0.3f, 0.2f};  // where the hand rests relative to the head

 protected:
  void update() override;
};

}  // namespace demo
