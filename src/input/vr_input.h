#pragma once
// One small vocabulary of buttons and one touchpad axis over whatever the user holds (the headset's
// built-in touchpad, a hand controller or a tracked remote), with two mechanisms on top:
//
// - Injection: code that recognises a gesture of its own injects a synthetic press, optionally with
//   the screen position of the click. Readers cannot tell it from a device press; claims do not apply
//   to it.
// - Claiming: a reader that consumed a device press claims it; until the device reports the button
//   released, every other requester sees the button as untouched.
//
// All state is process-wide. One VRInput behaviour must sit in the running scene: its world's headset
// is the device the queries read, and its late update (after every behaviour's update) ages injected
// presses and releases claims. The order within a frame matters: an injection is seen as pressed only
// by readers that run after the injector in the same frame, and is released in the next frame.
//
// Misuse of claims is reported in the engine log and never throws. Main thread only; nothing
// allocates after a requester's first use.

#include <cstdint>
#include <optional>

#include "platform/behaviour.h"
#include "platform/math.h"
#include "platform/node_ref.h"

namespace engine {
class Headset;
class Node;
}  // namespace engine

namespace Luxmere {

class VRInput : public engine::Behaviour {
 public:
  enum class Button : std::int32_t {
    MainOrTrigger = 0,  // Main, else Trigger; has no state of its own and cannot be claimed
    Main = 1,
    Trigger = 2,
    Back = 3,
    Left = 4,
    Right = 5,
    TouchPadTouch = 6,  // contact, not a click
    TouchPadClick = 7,
  };
  enum class Axis : std::int32_t { TouchPadXY = 0 };

  // The checks of wrap_Button: held, pressed this frame, released this frame.
  static constexpr int isDown = 0;
  static constexpr int wasPressed = 1;
  static constexpr int wasReleased = 2;
  static constexpr int _firstButtonId = 1;
  static constexpr int _lastButtonId = 7;
  static constexpr int _slots = 8;

  VRInput() = default;
  VRInput(const VRInput& o) : engine::Behaviour(o) {}
  ~VRInput() override;

  // requester: the reading scene node, or nullptr. Buttons outside the enumeration read false.
  static bool GetButton(Button button, const engine::Node* requester);
  static bool GetButtonDown(Button button, const engine::Node* requester);
  static bool GetButtonUp(Button button, const engine::Node* requester);

  // A press of `time` seconds (0: a one-frame tap), with the screen position (pixels) of the click.
  // An empty position replaces an earlier one of this frame. MainOrTrigger and values outside the
  // enumeration are refused with a log line and change nothing.
  static void InjectButton(Button button, float time, std::optional<engine::Vec2> clickPosition = std::nullopt);
  // The position given with this frame's injection. Test HasClickPosition first: without one,
  // GetClickPosition logs an error and answers (0, 0).
  static bool HasClickPosition();
  static engine::Vec2 GetClickPosition();

  // Claims the current device press of `button` for `owner`; misuse is logged.
  static void ClaimButtonEvent(Button button, const engine::Node* owner);

  static engine::Vec2 GetAxis(Axis axis);

  // A laser controller is in use: the active controller is not the headset's touchpad and a left or
  // right hand controller or a right-hand tracked remote is connected.
  static bool IsVRCursorActive();

  // The end-of-frame step: ages injections by the frame time and releases claims of buttons the
  // device no longer reports held. The VRInput behaviour calls it from its late update.
  static void globalLateUpdate();

  // Enumeration name, as used in the log ("Main"); "Invalid" outside the enumeration.
  static const char* ButtonName(Button button);

  // Forgets every injection, claim and access record and the registered device (for tests). Call it
  // before building a test's world: a VRInput that already woke registers again only at its next
  // late update.
  static void ResetState();

 protected:
  void awake() override;
  void lateUpdate() override;
  void onDestroy() override;

 private:
  static bool wrap_Button(Button button, int check, const engine::Node* requester);
  static bool input_Button(Button button, int check);
  static engine::Vec2 input_Axis(Axis axis);
  static engine::Headset* device();
  static bool valid(Button button);

  static float _injected[_slots];
  static float _prevInjected[_slots];
  static std::optional<engine::Vec2> _clickPosition;
  static bool _wasAccessed[_slots];
  // Handles, not pointers: the tables outlive nodes and worlds. A claim whose node has gone is void,
  // and a first reader that has gone matches nobody any more.
  static engine::NodeRef _firstAccessedBy[_slots];
  static engine::NodeRef _claimed[_slots];

  // The behaviour whose world provides the device, and the frame its late update last ran, so that a
  // second VRInput in the scenes does not age the injections twice.
  static VRInput* _instance;
  static const engine::World* _lastLateWorld;
  static std::int64_t _lastLateFrame;

  // Compared, never followed: a later world may be built at the same address and count its frames
  // from the start again, so a world's VRInput going away forgets its frame.
  const engine::World* _world = nullptr;
  void forgetLateFrame() const;
};

}  // namespace Luxmere
