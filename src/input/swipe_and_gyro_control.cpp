#include "input/swipe_and_gyro_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "input/vr_input.h"
#include "platform/application.h"
#include "platform/camera.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/node.h"
#include "platform/stereo.h"
#include "platform/world.h"

namespace Luxmere {

using engine::Quat;
using engine::Touch;
using engine::TouchPhase;
using engine::Vec2;
using engine::Vec3;

namespace {

constexpr const char* kCardboardDevice = "cardboard";

}  // namespace

Quat SwipeAndGyroControl::GetMagicWindowRot() const {
  const Quat attitude = world().service<engine::Input>().gyroAttitude();
  // Both constant quaternions have length one, so a unit attitude gives a unit rotation.
  return Quat(0.5f, 0.5f, -0.5f, 0.5f) * attitude * Quat(0.0f, 0.0f, 1.0f, 0.0f);
}

bool SwipeAndGyroControl::IsVREnabled() const {
  const auto& stereo = world().service<engine::StereoSettings>();
  return stereo.enabled() && !stereo.loadedDeviceName().empty();
}

float SwipeAndGyroControl::GetScreenSize() const {
  const auto& in = world().service<engine::Input>();
  const float w = static_cast<float>(in.screenWidth());
  const float h = static_cast<float>(in.screenHeight());
  // The negated test also catches a NaN density. An infinite size makes IsTablet() true.
  if (!(in.screenDpi() > 0.0f)) return std::numeric_limits<float>::infinity();
  return std::sqrt(w * w + h * h) / in.screenDpi();
}

float SwipeAndGyroControl::LogScale(float x, float from, float to) {
  // Returning early avoids 0 / 0 for a range of two zeros. Otherwise equal steps of x multiply the
  // result by equal factors: halfway from 50 to 90 is about 67, not 70.
  if (from == to) return from;
  return from * std::pow(to / from, x);
}

engine::Node* SwipeAndGyroControl::target() { return TargetOverride ? TargetOverride : &node(); }

void SwipeAndGyroControl::resetMainCameraAspect() {
  if (engine::Camera* cam = engine::Camera::main(world())) cam->resetAspect();
}

void SwipeAndGyroControl::EnableVR(bool enable) {
  const char* device = enable ? kCardboardDevice : "";
  auto& stereo = world().service<engine::StereoSettings>();
  // When the wanted device is already loaded, stereo can be switched at once without the routine.
  if (stereo.loadedDeviceName() == device) {
    stereo.setEnabled(enable);
    if (!enable) resetMainCameraAspect();
    return;
  }
  // Pitch and roll are dropped: in stereo the head pose takes over from a level view.
  target()->setRotation(Quat::euler(0.0f, RotationLeftRight, 0.0f));
  startRoutine(LoadDevice(device, enable));
}

// The name is taken by value because the coroutine outlives the call: a reference to the caller's
// temporary string would dangle after the first suspension.
engine::Routine SwipeAndGyroControl::LoadDevice(std::string newDevice, bool enable) {
  _waitingForModeSwitch = true;
  world().service<engine::StereoSettings>().loadDeviceByName(newDevice);
  // Stereo is switched only in the frame after the load request; the service is then looked up
  // again instead of being held across the suspension.
  co_await engine::nextFrame();
  world().service<engine::StereoSettings>().setEnabled(enable);
  if (!enable) resetMainCameraAspect();
  _waitingForModeSwitch = false;
}

void SwipeAndGyroControl::onEnable() {
  // Deactivating the node stops a pending switch routine, also while this behaviour was disabled;
  // without this the frame work would stay suspended for good.
  if (_waitingForModeSwitch && runningRoutineCount() == 0) _waitingForModeSwitch = false;
}

// One frame: the mode keys first (either may end the frame), then, outside VR, the touches turn and
// zoom the view and the rotation source (touch, gyroscope, or both) is applied to the target.
void SwipeAndGyroControl::update() {
  auto& in = world().service<engine::Input>();
  if (_waitingForModeSwitch) {
    engine::Log::info("SwipeAndGyroControl: waiting for the stereo device switch");
    return;
  }
  const float U = 1.0f / static_cast<float>(std::max(in.screenWidth(), in.screenHeight()));
  // While the user is not yet heard (IgnoreInput) there are no touches and no back key; the
  // gyroscope still turns the view.
  const int touchCount = IgnoreInput ? 0 : in.touchCount();
  const Touch t0 = in.touch(0);
  if (handleModeKeys(in, U, touchCount, t0)) return;
  const bool vr = IsVREnabled();
  showCardboardLogo(vr);
  if (vr) return;

  in.setBackButtonLeavesApp(false);
  in.setGyroEnabled(true);
  if (SetTargetFrameRate && engine::Application::targetFrameRate() != TargetFrameRate)
    engine::Application::setTargetFrameRate(TargetFrameRate);

  engine::Node* tgt = target();
  engine::Node* self = &node();
  if (VRInput::GetButtonDown(VRInput::Button::Main, self)) VRInput::ClaimButtonEvent(VRInput::Button::Main, self);
  if (VRInput::GetButtonDown(VRInput::Button::Trigger, self)) VRInput::ClaimButtonEvent(VRInput::Button::Trigger, self);

  engine::Camera* zoomCamera = TargetCameraForZoom ? TargetCameraForZoom->getComponent<engine::Camera>() : nullptr;
  readTouches(in, U, touchCount, t0, zoomCamera);
  applyZoom(zoomCamera);

  if (chooseRotationSource(in.gyroRotationRateUnbiased(), world().time().deltaTime, tgt)) return;
  if (_usingGyro)
    applyGyroRotation(tgt);
  else
    applyDragRotation(tgt);
}

// The cardboard toggle (a tap that begins in the bottom-left corner) and Escape (leaves VR, else
// the app). True when one of them took the frame.
bool SwipeAndGyroControl::handleModeKeys(engine::Input& in, float U, int touchCount, const Touch& t0) {
  if (SupportsCardBoard() && touchCount == 1 && t0.phase == TouchPhase::Began && t0.position.magnitude() * U < 0.1f) {
    VRInput::ClaimButtonEvent(VRInput::Button::Main, &node());
    EnableVR(!world().service<engine::StereoSettings>().enabled());
    return true;
  }
  if (!IgnoreInput && in.getKeyDown(engine::KeyCode::Escape)) {
    if (IsVREnabled())
      EnableVR(false);
    else
      engine::Application::quit();
    return true;
  }
  return false;
}

void SwipeAndGyroControl::showCardboardLogo(bool vr) {
  if (CardboardLogo) {
    CardboardLogo->setColor(engine::Color(1.0f, 1.0f, 1.0f, SupportsCardBoard() && !vr ? 0.2f : 0.0f));
  } else if (!_reportedNoLogo) {
    _reportedNoLogo = true;
    engine::Log::error("SwipeAndGyroControl: CardboardLogo is not set; the cardboard icon is not shown");
  }
}

// A tap (a touch that ends without having moved or pinched) presses Main; a drag, once the touch has
// left its tap radius, adds to the pending turn; two touches pinch the zoom.
void SwipeAndGyroControl::readTouches(engine::Input& in, float U, int touchCount, const Touch& t0,
                                      const engine::Camera* zoomCamera) {
  if (touchCount >= 1 && t0.phase == TouchPhase::Began) {
    _touchWithoutMoveOrZoom = true;
    _orgPos = t0.position;
  } else if (touchCount >= 1 && t0.phase == TouchPhase::Ended && _touchWithoutMoveOrZoom) {
    VRInput::InjectButton(VRInput::Button::Main, 0.0f, t0.position);
    _touchWithoutMoveOrZoom = false;
  }

  if (touchCount >= 1 && t0.phase == TouchPhase::Moved &&
      (!_touchWithoutMoveOrZoom || (t0.position - _orgPos).magnitude() * U >= 0.02f)) {
    _touchWithoutMoveOrZoom = false;
    Vec2 s;
    for (int i = 0; i < touchCount; ++i) s += in.touch(i).deltaPosition;
    const float f = zoomCamera ? engine::lerpf(1.0f, zoomCamera->fieldOfView(), RotateSensByFov) : 1.0f;
    const float k = U * (2.0f * TouchRotateSensitivity * f) / static_cast<float>(touchCount);
    _touchRotationUpDown += s.y * k;
    _touchRotationLeftRight -= s.x * k;
  }

  if (zoomCamera && touchCount == 2) {
    const float d = (in.touch(0).position - in.touch(1).position).magnitude() * U;
    if (_isZooming) {
      Zoom = engine::clampf(_zoomStartZoom + ZoomSensitivity * (d - _zoomStartDiff), 0.0f, 1.0f);
    } else {
      _zoomStartDiff = d;
      _zoomStartZoom = Zoom;
      _isZooming = true;
      _touchWithoutMoveOrZoom = false;  // a pinch never ends in a tap
    }
  } else if (touchCount != 2) {
    _isZooming = false;
  }
}

void SwipeAndGyroControl::applyZoom(engine::Camera* zoomCamera) {
  if (zoomCamera) {
    zoomCamera->setFieldOfView(LogScale(Zoom, ZoomFovRange.x, ZoomFovRange.y));
    Vec3 p = TargetCameraForZoom->localPosition();
    p.z = engine::lerpf(ZoomDollyRange.x, ZoomDollyRange.y, Zoom);
    TargetCameraForZoom->setLocalPosition(p);
  } else if (!_reportedNoZoomCamera) {
    _reportedNoZoomCamera = true;
    engine::Log::error("SwipeAndGyroControl: TargetCameraForZoom with a camera is not set; zoom is off");
  }
}

// Whether the gyroscope or the touch turns the view this frame (switching between them in
// AutoSwitch). Combined applies both to the target at once and returns true.
bool SwipeAndGyroControl::chooseRotationSource(Vec3 rate, float dt, engine::Node* tgt) {
  switch (Behaviour) {
    case RotationBehaviour::OnlyTouch: _usingGyro = false; break;
    case RotationBehaviour::OnlyGyro: _usingGyro = true; break;
    case RotationBehaviour::AutoSwitch:
      if (_usingGyro) {
        if (std::fabs(_touchRotationUpDown) + std::fabs(_touchRotationLeftRight) > 0.0f) {
          _usingGyro = false;
          _accumSwitch = Vec3::zero();
          // Snap the roll to a quarter turn; halves go to the even neighbour, the remainder keeps
          // its sign.
          const int n = engine::roundToInt(RotationRoll / 90.0f + 4.0f);
          RotationRoll = static_cast<float>((n % 4) * 90);
        }
      } else {
        _accumSwitch += rate * (dt * 180.0f / engine::kPi);
        const Vec3 e = GetMagicWindowRot().eulerAngles();
        if (_accumSwitch.magnitude() > 20.0f && e.x < 35.0f) {
          _usingGyro = true;
          _touchRotationUpDown = 0.0f;
          _touchRotationLeftRight = 0.0f;
          // The view keeps its yaw across the switch.
          _gyroRotationOffset = RotationLeftRight - e.y;
        }
      }
      break;
    case RotationBehaviour::Combined:
      RotationUpDown += _touchRotationUpDown;
      RotationLeftRight += _touchRotationLeftRight;
      _touchRotationUpDown = 0.0f;
      _touchRotationLeftRight = 0.0f;
      RotationUpDown += dt * rate.x * (-180.0f / engine::kPi);
      RotationLeftRight += dt * rate.y * (-180.0f / engine::kPi);
      RotationUpDown = engine::clampf(RotationUpDown, -90.0f, 90.0f);
      tgt->setRotation(Quat::euler(RotationUpDown, RotationLeftRight, 0.0f));
      return true;
  }
  return false;
}

void SwipeAndGyroControl::applyGyroRotation(engine::Node* tgt) {
  const Quat r = Quat::euler(0.0f, _gyroRotationOffset, 0.0f) * GetMagicWindowRot();
  const Vec3 e = r.eulerAngles();
  RotationLeftRight = e.y;
  RotationUpDown = std::fmod(e.x + 360.0f, 360.0f);
  if (RotationUpDown > 180.0f) RotationUpDown -= 360.0f;
  RotationRoll = e.z;
  tgt->setRotation(r);
}

// Drag mode: the pending drag is turned by the roll, so that it follows the screen's axes.
void SwipeAndGyroControl::applyDragRotation(engine::Node* tgt) {
  const float a = RotationRoll * engine::kPi / 180.0f;
  const float x = _touchRotationLeftRight, y = _touchRotationUpDown;
  RotationUpDown += y * std::cos(a) - x * std::sin(a);
  RotationLeftRight += x * std::cos(a) + y * std::sin(a);
  _touchRotationUpDown = 0.0f;
  _touchRotationLeftRight = 0.0f;
  RotationUpDown = engine::clampf(RotationUpDown, -90.0f, 90.0f);
  tgt->setRotation(Quat::euler(RotationUpDown, RotationLeftRight, RotationRoll));
}

}  // namespace Luxmere
