/*
 * Keeps a requested stereo device name aside until beginFrame makes it the loaded one and switches
 * stereo off. setEnabled tests the loaded name, so stereo cannot be switched on for a first device
 * in the frame that requests it.
 */
#include "platform/stereo.h"

#include <algorithm>

#include "platform/log.h"

namespace engine {

namespace {
bool isNone(std::string_view name) { return name.empty() || name == "None"; }
}  // namespace

StereoSettings::StereoSettings(World&) {
  // Device names are short; keeping room avoids allocating when the name changes at a frame start.
  loaded_.reserve(32);
  requested_.reserve(32);
}

void StereoSettings::beginFrame(World&) {
  if (!pending_) return;
  pending_ = false;
  // Asking for the device that is already loaded ends here, so stereo stays on if it was on.
  if (requested_ == loaded_) return;
  loaded_ = requested_;
  enabled_ = false;
}

bool StereoSettings::setEnabled(bool enabled) {
  if (enabled && loaded_.empty()) {
    Log::warning("StereoSettings: stereo cannot be enabled without a loaded device");
    return false;
  }
  enabled_ = enabled;
  return true;
}

bool StereoSettings::isSupported(std::string_view name) const {
  if (isNone(name)) return true;
  return std::find(supported_.begin(), supported_.end(), name) != supported_.end();
}

bool StereoSettings::loadDeviceByName(std::string_view name) {
  if (!isSupported(name)) {
    Log::warning("StereoSettings: unsupported stereo device '" + std::string(name) + "'");
    return false;
  }
  // Both spellings of no device are stored as the empty string, which lets setEnabled test
  // loaded_.empty() alone.
  requested_.assign(isNone(name) ? std::string_view{} : name);
  pending_ = true;
  return true;
}

void StereoSettings::setSupportedDevices(std::vector<std::string> names) { supported_ = std::move(names); }

}  // namespace engine
