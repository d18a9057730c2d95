#pragma once
// A text that names the controls of the device in use: the headset's buttons, the phone's gestures,
// or the cardboard viewer's single button. Sets the TextMesh on its node when it wakes and whenever
// the device changes (a phone put into a viewer or taken out of it); an empty text for a device
// leaves the authored text.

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

  int applied_ = -1;
};
