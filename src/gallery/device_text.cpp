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
  if (stereo && stereo->enabled() && !stereo->loadedDeviceName().empty()) return Device::Cardboard;
  return Device::Phone;
}

void DeviceText::apply() {
  const Device d = current(world());
  if (static_cast<int>(d) == applied_) return;
  applied_ = static_cast<int>(d);
  const std::string& t = d == Device::Headset ? headset : d == Device::Phone ? phone : cardboard;
  if (t.empty()) return;
  if (auto* tm = getComponent<engine::TextMesh>()) tm->text = t;
}

void DeviceText::awake() { apply(); }

void DeviceText::update() { apply(); }
