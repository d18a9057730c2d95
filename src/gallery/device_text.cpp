/*
 * Polls for the device in use on waking and at every update, and writes the matching text into the
 * node's TextMesh.
 */
#include "gallery/device_text.h"

#include "platform/headset.h"
#include "platform/node.h"
#include "platform/stereo.h"
#include "platform/text_mesh.h"
#include "platform/world.h"

DeviceText::Device DeviceText::current(const engine::World& w) {
  const auto* hs = w.findService<engine::Headset>();
  if (hs && hs->present()) return Device::Headset;
  const auto* stereo = w.findService<engine::StereoSettings>();
  // Stereo that is enabled but has an empty device name still counts as a phone.
  if (stereo && stereo->enabled() && !stereo->loadedDeviceName().empty()) return Device::Cardboard;
  return Device::Phone;
}

void DeviceText::apply() {
  auto* tm = getComponent<engine::TextMesh>();
  if (!tm) return;
  // Captured once, before the first write below: afterwards the mesh may hold a device's text,
  // which would overwrite the authored one.
  if (!authoredKept_) {
    authored_ = tm->text;
    authoredKept_ = true;
  }
  const Device d = current(world());
  const std::string& t = d == Device::Headset ? headset : d == Device::Phone ? phone : cardboard;
  const std::string& want = t.empty() ? authored_ : t;
  if (tm->text != want) tm->text = want;
}

void DeviceText::awake() { apply(); }

void DeviceText::update() { apply(); }
