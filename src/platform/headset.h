#pragma once
// Stand-in for the mobile headset runtime: presence, head pose, controllers, the active
// controller's buttons, trigger and touchpad, recentring and the platform's confirm-quit dialog.
// The host feeds what the runtime would report; buttons and the touchpad contact follow the frame
// rule of input.h (a press fed before frame N is down in frame N, its release is up in the frame
// after it was fed, and a press and release fed in one gap show in two consecutive frames).
//
// Buttons, trigger and touchpad are those of the active controller, as the runtime reports them;
// they read as fed whichever controller is active. Refused host values (non-finite numbers, unknown
// controllers or buttons) leave the state as it was and make the setter return false; queries with
// invalid arguments answer neutral values.

#include <array>
#include <cstdint>

#include "platform/input.h"
#include "platform/math.h"
#include "platform/world.h"

namespace engine {

// One bit each, so that the connected controllers form a mask.
enum class Controller : std::uint32_t {
  None = 0,
  HeadsetTouchpad = 1u << 0,  // the touchpad built into the headset
  LeftHand = 1u << 1,
  RightHand = 1u << 2,
  LeftTrackedRemote = 1u << 3,
  RightTrackedRemote = 1u << 4,
  Remote = 1u << 5,
  Gamepad = 1u << 6,
};
using ControllerMask = std::uint32_t;
inline constexpr int kControllerKinds = 7;
inline constexpr ControllerMask kAllControllers = (1u << kControllerKinds) - 1u;
constexpr ControllerMask operator|(Controller a, Controller b) {
  return static_cast<ControllerMask>(a) | static_cast<ControllerMask>(b);
}
constexpr ControllerMask operator|(ControllerMask a, Controller b) { return a | static_cast<ControllerMask>(b); }
const char* toString(Controller controller);

enum class HeadsetButton : std::uint8_t {
  One,  // the primary button
  Two,
  Start,
  Back,
  PrimaryIndexTrigger,  // the trigger as a button; trigger() is its analogue value
  PrimaryHandTrigger,
  PrimaryTouchpad,  // the touchpad's click (its contact is touchpadTouched)
  DpadUp,
  DpadDown,
  DpadLeft,
  DpadRight,
  Count
};
const char* toString(HeadsetButton button);

class Headset : public Service {
 public:
  static constexpr int kButtonCount = static_cast<int>(HeadsetButton::Count);

  explicit Headset(World&);
  void beginFrame(World&) override;

  void setPresent(bool present) { present_ = present; }
  bool setHeadPose(Quat rotation, Vec3 position);
  // A single controller or None.
  bool setActiveController(Controller controller);
  // Any combination of kAllControllers.
  bool setConnectedControllers(ControllerMask mask);
  bool setControllerPose(Controller controller, Quat rotation, Vec3 position);
  bool setButton(HeadsetButton button, bool held);
  bool setTrigger(float value);  // clamped to 0..1
  // Contact on the active controller's touchpad; position in the runtime's touchpad units.
  bool setTouchpad(bool touched, Vec2 position);

  bool present() const { return present_; }
  // Head pose in the tracking space, after recentring.
  Quat headRotation() const;
  Vec3 headPosition() const;
  Controller activeController() const { return active_; }
  ControllerMask connectedControllers() const { return connected_; }
  bool isConnected(Controller controller) const;
  // Pose of a single controller after recentring; identity and origin for None or combinations.
  Quat controllerRotation(Controller controller) const;
  Vec3 controllerPosition(Controller controller) const;

  bool getButton(HeadsetButton button) const;
  bool getButtonDown(HeadsetButton button) const;
  bool getButtonUp(HeadsetButton button) const;
  float trigger() const { return trigger_; }
  bool touchpadTouched() const { return touch_.held(); }
  bool touchpadTouchDown() const { return touch_.down(); }
  bool touchpadTouchUp() const { return touch_.up(); }
  Vec2 touchpadPosition() const { return touchpadPosition_; }

  // Makes the current head yaw the forward direction and the current head position the origin.
  void recenter();
  int recenterCount() const { return recenterCount_; }
  // Asks the platform to show its confirm-quit dialog; the host shows it.
  void showConfirmQuit() { ++confirmQuitRequests_; }
  int confirmQuitRequests() const { return confirmQuitRequests_; }

 private:
  const ButtonLatch* latch(HeadsetButton button) const;
  static int controllerSlot(Controller controller);

  bool present_ = false;
  Quat headRotation_ = Quat::identity();
  Vec3 headPosition_;
  Quat recenterRotation_ = Quat::identity();  // applied to raw poses
  Vec3 recenterOrigin_;
  Controller active_ = Controller::None;
  ControllerMask connected_ = 0;
  std::array<Quat, kControllerKinds> controllerRotations_{};
  std::array<Vec3, kControllerKinds> controllerPositions_{};
  std::array<ButtonLatch, kButtonCount> buttons_{};
  float trigger_ = 0.0f;
  ButtonLatch touch_;
  Vec2 touchpadPosition_;
  int recenterCount_ = 0;
  int confirmQuitRequests_ = 0;
};

}  // namespace engine
