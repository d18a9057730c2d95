#pragma once
// The phone's magic window. Held in the hand, the phone's gyroscope and one- or two-finger drags turn
// the camera, a two-finger pinch zooms it, and a short tap acts as VRInput's Main button carrying the
// tap's screen position. On phones small enough for a cardboard viewer, a tap in the bottom-left
// corner switches the engine's cardboard stereo rendering on or off; while stereo is on, the headset
// pose drives the camera and this behaviour only watches for that tap and the back key.
//
// Sits on the camera rig; every frame it rewrites the (world) rotation of its target, so that the view
// follows the phone whatever the rig's parents do, and the field of view and dolly distance of its
// zoom camera. Device presses of Main and Trigger are claimed by this node in magic-window mode, so
// that readers elsewhere only see the taps this behaviour injects.
//
// Screen positions are pixels from the bottom-left corner; U = 1 / max(width, height) turns a pixel
// distance into units of the larger screen dimension. Angles are degrees.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/behaviour.h"
#include "platform/math.h"
#include "platform/routine.h"

namespace engine {
class Camera;
class Input;
class Material;
class Node;
struct Touch;
}  // namespace engine

namespace Luxmere {

enum class RotationBehaviour : std::int32_t { OnlyTouch = 0, OnlyGyro = 1, AutoSwitch = 2, Combined = 3 };

class SwipeAndGyroControl : public engine::Behaviour {
  // Settings and state in their authored order; the underscored fields are this behaviour's own.
 public:
  RotationBehaviour Behaviour = RotationBehaviour::AutoSwitch;

 private:
  bool _usingGyro = false;
  engine::Vec3 _accumSwitch;  // device rotation (degrees per axis) gathered in drag mode

 public:
  float RotationLeftRight = 0.0f;  // yaw of the target
  float RotationUpDown = 0.0f;     // pitch, kept within -90..90 in drag mode
  float RotationRoll = 0.0f;

 private:
  float _touchRotationLeftRight = 0.0f;  // drag yaw not yet applied
  float _touchRotationUpDown = 0.0f;     // drag pitch not yet applied
  float _gyroRotationOffset = 0.0f;      // yaw put in front of the attitude in gyroscope mode

 public:
  float Zoom = 0.0f;  // 0..1
  float TouchRotateSensitivity = 1.0f;
  float RotateSensByFov = 0.8f;                 // how much the zoom camera's field of view scales the drag gain
  float ZoomSensitivity = 0.5f;                 // zoom per unit of pinch-distance change
  engine::Vec2 ZoomFovRange{50.0f, 90.0f};      // field of view at Zoom 0 and 1
  engine::Vec2 ZoomDollyRange{0.0f, 0.0f};      // local z of the zoom camera at Zoom 0 and 1
  engine::Node* TargetOverride = nullptr;       // node to rotate; nullptr: this node
  engine::Node* TargetCameraForZoom = nullptr;  // node with the camera that zooms (required)
  bool SetTargetFrameRate = false;
  int TargetFrameRate = 60;
  bool SupportCardboardVR = true;
  std::shared_ptr<engine::Material> CardboardLogo;  // the corner icon of the cardboard toggle (required)
  // Written every frame by whoever decides when the user is heard (the gallery, while it starts):
  // touches and the back key are ignored, the gyroscope still turns the view.
  bool IgnoreInput = false;

 private:
  bool _isZooming = true;
  float _zoomStartDiff = 0.0f;
  float _zoomStartZoom = 0.0f;
  bool _waitingForModeSwitch = false;
  bool _touchWithoutMoveOrZoom = false;  // the current touch can still become a tap
  engine::Vec2 _orgPos;                  // where the current touch began
  bool _reportedNoLogo = false;
  bool _reportedNoZoomCamera = false;

 public:
  SwipeAndGyroControl() = default;
  SwipeAndGyroControl(const SwipeAndGyroControl&) = default;

  // The device attitude in the engine's frame: (0.5, 0.5, -0.5, 0.5) * attitude * (0, 0, 1, 0).
  engine::Quat GetMagicWindowRot() const;
  // Stereo rendering is on with a loaded stereo device.
  bool IsVREnabled() const;
  // Switches cardboard stereo rendering on or off; loading another device takes one frame.
  void EnableVR(bool enable);
  // Screen diagonal in inches; infinite while the density is unknown (0), so no cardboard toggle.
  float GetScreenSize() const;
  // Above 7.3 inches a phone is too large for a cardboard viewer.
  bool IsTablet() const { return GetScreenSize() > 7.3f; }
  bool SupportsCardBoard() const { return SupportCardboardVR && !IsTablet(); }
  // from * (to / from)^x; from when from == to.
  static float LogScale(float x, float from, float to);

  bool usingGyro() const { return _usingGyro; }
  bool waitingForModeSwitch() const { return _waitingForModeSwitch; }
  bool isZooming() const { return _isZooming; }

 protected:
  void onEnable() override;
  void update() override;

 private:
  engine::Routine LoadDevice(std::string newDevice, bool enable);
  engine::Node* target();
  void resetMainCameraAspect();
  // The steps of update, in the order it runs them; U is one over the screen's longer side.
  bool handleModeKeys(engine::Input& in, float U, int touchCount, const engine::Touch& t0);
  void showCardboardLogo(bool vr);
  void readTouches(engine::Input& in, float U, int touchCount, const engine::Touch& t0,
                   const engine::Camera* zoomCamera);
  void applyZoom(engine::Camera* zoomCamera);
  bool chooseRotationSource(engine::Vec3 rate, float dt, engine::Node* tgt);
  void applyGyroRotation(engine::Node* tgt);
  void applyDragRotation(engine::Node* tgt);
};

}  // namespace Luxmere
