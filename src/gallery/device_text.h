#pragma once
// A text that names the controls of the device in use: the headset's buttons, the phone's gestures,
// or the cardboard viewer's single button. Keeps the TextMesh on its node at the text of the device
// in use from when it wakes, so the text changes with the device (a phone put into a viewer or taken
// out of it); a device without a text of its own shows the authored one.

#include <cstdint>
#include <string>

#include "platform/behaviour.h"

namespace engine {
class World;
}

class DeviceText : public engine::Behaviour {
 public:
  enum class Device : std::uint8_t { Headset, Phone, Cardboard };

  DeviceText() = default;
  DeviceText(const DeviceText& o) : engine::Behaviour(o), headset(o.headset), phone(o.phone), cardboard(o.cardboard) {}

  std::string headset;
  std::string phone;
  std::string cardboard;

  // A headset when its runtime reports one, a phone in a viewer while stereo rendering is on, else a
  // phone in the hand.
  static Device current(const engine::World& w);

 protected:
  void awake() override;
  void update() override;

 private:
  void apply();

  std::string authored_;  // the text as authored, for devices without one of their own
  bool authoredKept_ = false;
};
