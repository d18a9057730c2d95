/*
 * Keeps the latest headset state fed by the host and answers queries about it. The setters check a
 * value first and store it after, so a refused call changes nothing. Poses are stored raw, and the
 * recentre rotation and origin are applied when a pose is read, so a recentre also shifts poses
 * that were fed before it. Buttons and touchpad contact go through latches that beginFrame
 * advances, while poses, trigger and touchpad position read back as soon as they are set.
 */
#include "platform/headset.h"

#include <bit>
#include <cmath>

namespace engine {

namespace {

// A usable rotation: finite and not (nearly) zero; the caller normalises it.
bool usable(Quat q) {
  // This is the squared length, so the 1e-12 limit means a length of about 1e-6. Components large
  // enough to overflow the sum give infinity and are refused too.
  const float n2 = Quat::dot(q, q);
  return std::isfinite(n2) && n2 >= 1e-12f;
}

// Indexed by the value of HeadsetButton, so the order must match the enum.
constexpr const char* kButtonNames[Headset::kButtonCount] = {
    "One",    "Two",      "Start",    "Back",      "PrimaryIndexTrigger", "PrimaryHandTrigger", "PrimaryTouchpad",
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight",
};

// Indexed by bit position in Controller: LeftTrackedRemote is 1 << 3 and takes entry 3.
constexpr const char* kControllerNames[kControllerKinds] = {
    "HeadsetTouchpad", "LeftHand", "RightHand", "LeftTrackedRemote", "RightTrackedRemote", "Remote", "Gamepad",
};

}  // namespace

const char* toString(HeadsetButton button) {
  const auto i = static_cast<unsigned>(button);
  return i < static_cast<unsigned>(Headset::kButtonCount) ? kButtonNames[i] : "Invalid";
}

const char* toString(Controller controller) {
  if (controller == Controller::None) return "None";
  // A combination such as LeftHand | RightHand has two bits set, gets slot -1 and prints as
  // "Invalid".
  const int slot = std::has_single_bit(static_cast<ControllerMask>(controller))
                       ? std::countr_zero(static_cast<ControllerMask>(controller))
                       : -1;
  return slot >= 0 && slot < kControllerKinds ? kControllerNames[slot] : "Invalid";
}

Headset::Headset(World&) {}

void Headset::beginFrame(World&) {
  for (auto& b : buttons_) b.beginFrame();
  touch_.beginFrame();
}

// Turns a single controller into its index in the pose arrays, or -1 for None, combinations and
// bits outside kAllControllers. RightHand is 4, which has two trailing zeros, so its slot is 2.
int Headset::controllerSlot(Controller controller) {
  const auto bits = static_cast<ControllerMask>(controller);
  if (!std::has_single_bit(bits) || (bits & ~kAllControllers) != 0) return -1;
  return std::countr_zero(bits);
}

bool Headset::setHeadPose(Quat rotation, Vec3 position) {
  if (!usable(rotation) || !finite(position)) return false;
  headRotation_ = rotation.normalized();
  headPosition_ = position;
  return true;
}

bool Headset::setActiveController(Controller controller) {
  if (controller != Controller::None && controllerSlot(controller) < 0) return false;
  active_ = controller;
  return true;
}

bool Headset::setConnectedControllers(ControllerMask mask) {
  if ((mask & ~kAllControllers) != 0) return false;
  connected_ = mask;
  return true;
}

bool Headset::isConnected(Controller controller) const {
  return controllerSlot(controller) >= 0 && (connected_ & static_cast<ControllerMask>(controller)) != 0;
}

// A pose is kept whether or not the controller is in the connected mask.
bool Headset::setControllerPose(Controller controller, Quat rotation, Vec3 position) {
  const int slot = controllerSlot(controller);
  if (slot < 0 || !usable(rotation) || !finite(position)) return false;
  controllerRotations_[slot] = rotation.normalized();
  controllerPositions_[slot] = position;
  return true;
}

Quat Headset::headRotation() const { return (recenterRotation_ * headRotation_).normalized(); }

// The origin is subtracted before rotating because recenterOrigin_ is a raw position, not yet
// turned into the recentred axes.
Vec3 Headset::headPosition() const { return recenterRotation_ * (headPosition_ - recenterOrigin_); }

Quat Headset::controllerRotation(Controller controller) const {
  const int slot = controllerSlot(controller);
  if (slot < 0) return Quat::identity();
  return (recenterRotation_ * controllerRotations_[slot]).normalized();
}

Vec3 Headset::controllerPosition(Controller controller) const {
  const int slot = controllerSlot(controller);
  if (slot < 0) return Vec3::zero();
  return recenterRotation_ * (controllerPositions_[slot] - recenterOrigin_);
}

void Headset::recenter() {
  ++recenterCount_;
  // Only the yaw is taken out: the runtime keeps pitch and roll relative to gravity.
  const Vec3 f = headRotation_ * Vec3::forward();
  // Yaw is the angle of the head's forward vector in the horizontal plane: f = (1, 0, 0) gives
  // atan2(1, 0), or 90 degrees, and so a correction of -90. Looking straight up or down leaves no
  // horizontal part to measure, and yaw falls back to 0.
  const float yaw = (f.x * f.x + f.z * f.z) > 1e-8f ? std::atan2(f.x, f.z) * kRad2Deg : 0.0f;
  recenterRotation_ = Quat::angleAxis(-yaw, Vec3::up());
  // Both values come from the raw head pose, so a new recentre replaces the previous one instead
  // of adding to it.
  recenterOrigin_ = headPosition_;
}

bool Headset::setButton(HeadsetButton button, bool held) {
  const auto i = static_cast<unsigned>(button);
  if (i >= static_cast<unsigned>(kButtonCount)) return false;
  buttons_[i].feed(held);
  return true;
}

// Returns nullptr for a value outside the enum, Count included, which the three button queries
// turn into false.
const ButtonLatch* Headset::latch(HeadsetButton button) const {
  const auto i = static_cast<unsigned>(button);
  return i < static_cast<unsigned>(kButtonCount) ? &buttons_[i] : nullptr;
}

bool Headset::getButton(HeadsetButton button) const {
  const ButtonLatch* l = latch(button);
  return l && l->held();
}

bool Headset::getButtonDown(HeadsetButton button) const {
  const ButtonLatch* l = latch(button);
  return l && l->down();
}

bool Headset::getButtonUp(HeadsetButton button) const {
  const ButtonLatch* l = latch(button);
  return l && l->up();
}

bool Headset::setTrigger(float value) {
  if (!std::isfinite(value)) return false;
  trigger_ = clamp01(value);
  return true;
}

bool Headset::setTouchpad(bool touched, Vec2 position) {
  // Checked before the latch is fed, so a bad position cannot leave a contact change behind.
  if (!finite(position)) return false;
  touch_.feed(touched);
  touchpadPosition_ = position;
  return true;
}

}  // namespace engine
