/*
 * Answers button and touchpad queries from two sources: presses injected by code, and the headset
 * of the registered instance's world. A query goes through wrap_Button(), which lets an injection
 * answer first, then records the first reader and applies claims before input_Button() asks the
 * device. Injections and claims live in static tables indexed by button. globalLateUpdate() closes
 * the frame by ageing injections, dropping the click position and freeing claims, so whatever
 * belongs to a frame must happen before it.
 */
#include "input/vr_input.h"

#include <algorithm>
#include <string>

#include "platform/headset.h"
#include "platform/log.h"
#include "platform/node.h"
#include "platform/process_state.h"
#include "platform/world.h"

namespace Luxmere {

// Seconds left of each injected press; _prevInjected holds the value from before the last ageing.
// The pair encodes the phase: only _injected set means just pressed, both set means held, only
// _prevInjected set means just released.
float VRInput::_injected[_slots] = {};
float VRInput::_prevInjected[_slots] = {};
std::optional<engine::Vec2> VRInput::_clickPosition;
bool VRInput::_wasAccessed[_slots] = {};
engine::NodeRef VRInput::_firstAccessedBy[_slots] = {};
engine::NodeRef VRInput::_claimed[_slots] = {};
VRInput* VRInput::_instance = nullptr;
const engine::World* VRInput::_lastLateWorld = nullptr;
std::int64_t VRInput::_lastLateFrame = -1;

namespace {

// Indexed by the Button value, like kDeviceButtons, so the order must follow the enumeration.
constexpr const char* kButtonNames[VRInput::_slots] = {
    "MainOrTrigger", "Main", "Trigger", "Back", "Left", "Right", "TouchPadTouch", "TouchPadClick",
};

// The runtime's input behind each button with state of its own (TouchPadTouch has its own query).
constexpr engine::HeadsetButton kDeviceButtons[VRInput::_slots] = {
    engine::HeadsetButton::Count,  // MainOrTrigger: none
    engine::HeadsetButton::One,
    engine::HeadsetButton::PrimaryIndexTrigger,
    engine::HeadsetButton::Back,
    engine::HeadsetButton::DpadLeft,
    engine::HeadsetButton::DpadRight,
    engine::HeadsetButton::Count,  // TouchPadTouch: the contact query
    engine::HeadsetButton::PrimaryTouchpad,
};

int slot(VRInput::Button b) { return static_cast<int>(b); }

}  // namespace

VRInput::~VRInput() {
  if (_instance == this) _instance = nullptr;
  forgetLateFrame();
}

void VRInput::awake() {
  _world = &world();
  if (!_instance) _instance = this;
}

// device() follows _instance, so the pointer must not outlive its object. Until another VRInput
// wakes or runs its late update, device queries answer false or zero.
void VRInput::onDestroy() {
  if (_instance == this) _instance = nullptr;
  forgetLateFrame();
}

void VRInput::forgetLateFrame() const {
  if (!_world || _lastLateWorld != _world) return;
  _lastLateWorld = nullptr;
  _lastLateFrame = -1;
}

void VRInput::lateUpdate() {
  // Takes over when the registered instance has gone or ResetState() cleared it.
  if (!_instance) _instance = this;
  const engine::World* w = &world();
  const std::int64_t frame = w->time().frameCount;
  if (_lastLateWorld == w && _lastLateFrame == frame) return;
  _lastLateWorld = w;
  _lastLateFrame = frame;
  globalLateUpdate();
}

// A Button can hold any 32-bit value through a cast, so this check has to come before slot() is
// used as a table index.
bool VRInput::valid(Button button) {
  const int i = slot(button);
  return i >= 0 && i < _slots;
}

const char* VRInput::ButtonName(Button button) { return valid(button) ? kButtonNames[slot(button)] : "Invalid"; }

engine::Headset* VRInput::device() {
  if (!_instance) return nullptr;
  return &_instance->world().service<engine::Headset>();
}

bool VRInput::GetButton(Button button, const engine::Node* requester) { return wrap_Button(button, isDown, requester); }

bool VRInput::GetButtonDown(Button button, const engine::Node* requester) {
  return wrap_Button(button, wasPressed, requester);
}

bool VRInput::GetButtonUp(Button button, const engine::Node* requester) {
  return wrap_Button(button, wasReleased, requester);
}

bool VRInput::wrap_Button(Button button, int check, const engine::Node* requester) {
  if (!valid(button)) return false;
  // Short-circuit: when Main answers, Trigger is not read and gets no access record.
  if (button == Button::MainOrTrigger)
    return wrap_Button(Button::Main, check, requester) || wrap_Button(Button::Trigger, check, requester);

  const int b = slot(button);
  // An injection answers for its button alone, the device is not asked, and this includes the
  // frame of its release. Returning here also skips the access record and the claim test.
  if (_injected[b] != 0.0f || _prevInjected[b] != 0.0f) {
    if (check == isDown) return _injected[b] != 0.0f;
    if (check == wasPressed) return _prevInjected[b] == 0.0f;
    return _injected[b] == 0.0f;
  }

  // Written once per button and kept until ResetState(), so it names the first reader since then,
  // not the first of the current frame.
  if (!_wasAccessed[b]) {
    _wasAccessed[b] = true;
    _firstAccessedBy[b] = requester;
  }
  // A claim of a node that has gone reads as none.
  if (_claimed[b] && _claimed[b] != requester) return false;
  return input_Button(button, check);
}

bool VRInput::input_Button(Button button, int check) {
  engine::Headset* h = device();
  if (!h || !valid(button)) return false;
  if (button == Button::TouchPadTouch) {
    if (check == wasPressed) return h->touchpadTouchDown();
    if (check == isDown) return h->touchpadTouched();
    return h->touchpadTouchUp();
  }
  const engine::HeadsetButton hb = kDeviceButtons[slot(button)];
  // Count marks a button without a device input of its own.
  if (hb == engine::HeadsetButton::Count) return false;
  switch (check) {
    case isDown: return h->getButton(hb);
    case wasPressed: return h->getButtonDown(hb);
    case wasReleased: return h->getButtonUp(hb);
    default: return false;
  }
}

// A tap with time 0 stores 1e-5 s and reads as pressed and down in this frame. The late update
// moves that value to _prevInjected and leaves 0, so the next frame reads as released; one late
// update later the device answers again.
void VRInput::InjectButton(Button button, float time, std::optional<engine::Vec2> clickPosition) {
  if (!valid(button)) {
    engine::Log::error("VRInput: InjectButton ignored for a value outside the Button enumeration");
    return;
  }
  // MainOrTrigger has no state of its own: readers of it see Main and Trigger, never its slot, so
  // such a press would be lost without a word.
  if (button == Button::MainOrTrigger) {
    engine::Log::error("VRInput: InjectButton ignored for MainOrTrigger, inject Main or Trigger");
    return;
  }
  // One position serves all buttons, so the last injection of a frame decides it.
  _clickPosition = clickPosition;
  // max with the constant first, so that a NaN time still makes a one-frame tap.
  _injected[slot(button)] = std::max(1e-5f, time);
}

bool VRInput::HasClickPosition() { return _clickPosition.has_value(); }

engine::Vec2 VRInput::GetClickPosition() {
  if (!_clickPosition) {
    engine::Log::error("VRInput: GetClickPosition without a click position this frame; answering (0, 0)");
    return engine::Vec2::zero();
  }
  return *_clickPosition;
}

void VRInput::ClaimButtonEvent(Button button, const engine::Node* owner) {
  if (!valid(button)) {
    engine::Log::error("VRInput: ClaimButtonEvent ignored for a value outside the Button enumeration");
    return;
  }
  const int b = slot(button);
  // Only logs; the refusal comes from the next test, because wrap_Button() splits MainOrTrigger
  // before it records an access and slot 0 is therefore never marked.
  if (b < _firstButtonId)
    engine::Log::info("ClaimButtonEvent Sorry, not supported yet, use Main or Trigger separately");
  if (!_wasAccessed[b]) {
    engine::Log::info(std::string("ClaimButtonEvent before GetButtonDown (1) ") + ButtonName(button));
    return;
  }
  // Asking as the owner accepts a claim just in the frame of the press, and also fails when
  // another node already holds the button.
  if (!wrap_Button(button, wasPressed, owner)) {
    engine::Log::info(std::string("ClaimButtonEvent before GetButtonDown (2) ") + ButtonName(button));
    return;
  }
  // A warning only, the claim still goes through: the earlier reader may have acted on the press
  // already, and a claim hides it just from later queries.
  if (_firstAccessedBy[b].expired() || _firstAccessedBy[b] != owner)
    engine::Log::info(
        std::string(
            "Warning, GetButtonDown was called earlier by another requester than the one claiming the event: ") +
        ButtonName(button));
  _claimed[b] = owner;
}

engine::Vec2 VRInput::GetAxis(Axis axis) { return input_Axis(axis); }

engine::Vec2 VRInput::input_Axis(Axis axis) {
  engine::Headset* h = device();
  if (!h || axis != Axis::TouchPadXY) return engine::Vec2::zero();
  engine::Vec2 v = h->touchpadPosition();
  // The built-in touchpad reports a smaller range than the controllers' pads.
  if (h->activeController() == engine::Controller::HeadsetTouchpad) {
    // Scales 0.325 in x and 0.75 in y to about 1.0. Nothing is clamped, so larger readings give
    // results above 1.
    v.x *= 3.0769231f;
    v.y *= 1.3333333f;
  }
  return v;
}

bool VRInput::IsVRCursorActive() {
  engine::Headset* h = device();
  if (!h) return false;
  if (h->activeController() == engine::Controller::HeadsetTouchpad) return false;
  return h->isConnected(engine::Controller::LeftHand) || h->isConnected(engine::Controller::RightHand) ||
         h->isConnected(engine::Controller::RightTrackedRemote);
}

void VRInput::globalLateUpdate() {
  _clickPosition.reset();
  // Without an instance no time passes and injected presses keep their remaining seconds.
  const float dt = _instance ? _instance->world().time().deltaTime : 0.0f;
  for (int b = _firstButtonId; b <= _lastButtonId; ++b) {
    // Must be copied before the subtraction: when the time runs out, the old non-zero value beside
    // the new 0 is what makes the next frame read as released.
    _prevInjected[b] = _injected[b];
    if (_injected[b] > 0.0f) _injected[b] = std::max(0.0f, _injected[b] - dt);
    // Asks the device directly, so neither an injection nor a claim can hide its state. A claim
    // survives through the frame in which the device reports the release, which leaves GetButtonUp
    // to the owner too.
    if (!input_Button(static_cast<Button>(b), isDown)) _claimed[b] = nullptr;
  }
}

void VRInput::ResetState() {
  std::fill(std::begin(_injected), std::end(_injected), 0.0f);
  std::fill(std::begin(_prevInjected), std::end(_prevInjected), 0.0f);
  _clickPosition.reset();
  std::fill(std::begin(_wasAccessed), std::end(_wasAccessed), false);
  std::fill(std::begin(_firstAccessedBy), std::end(_firstAccessedBy), engine::NodeRef());
  std::fill(std::begin(_claimed), std::end(_claimed), engine::NodeRef());
  _instance = nullptr;
  _lastLateWorld = nullptr;
  _lastLateFrame = -1;
}

}  // namespace Luxmere

namespace {
// The constant exists for its initialiser, which registers ResetState() during static
// initialisation.
[[maybe_unused]] const bool kVRInputReset = engine::registerProcessReset("VRInput", &Luxmere::VRInput::ResetState);
}  // namespace
