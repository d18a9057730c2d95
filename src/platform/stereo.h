#pragma once
// Stereo rendering settings: which stereo device (cardboard viewer, headset SDK) is loaded and
// whether stereo rendering is on. Loading a device takes a frame, as on the phone: the name
// requested with loadDeviceByName becomes loadedDeviceName at the next frame's start. A newly
// loaded device starts with stereo off; unloading (the empty name or "None") switches it off.

#include <string>
#include <string_view>
#include <vector>

#include "platform/world.h"

namespace engine {

class StereoSettings : public Service {
 public:
  explicit StereoSettings(World&);
  void beginFrame(World&) override;

  // Stereo rendering; switching it on needs a loaded device (returns false otherwise).
  bool enabled() const { return enabled_; }
  bool setEnabled(bool enabled);

  // Empty while no device is loaded.
  const std::string& loadedDeviceName() const { return loaded_; }
  // Requests `name` ("" or "None" unloads) for the next frame; the last request before a frame
  // wins. An unsupported name is refused with a log line and changes nothing.
  bool loadDeviceByName(std::string_view name);
  bool loadPending() const { return pending_; }

  // Names the device supports, "None" included; set by the host.
  const std::vector<std::string>& supportedDevices() const { return supported_; }
  void setSupportedDevices(std::vector<std::string> names);
  bool isSupported(std::string_view name) const;

 private:
  bool enabled_ = false;
  std::string loaded_;
  std::string requested_;
  bool pending_ = false;
  std::vector<std::string> supported_{"None", "cardboard", "daydream"};
};

}  // namespace engine
