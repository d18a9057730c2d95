#pragma once
// Removes nodes that do not belong to the build's platform flavour. Each flag names one flavour; this
// build is LX_USE_HMD (the mobile headset runtime), so only Disable_for_LX_USE_HMD has an effect:
// when set, the node is deactivated the first time it wakes.

#include "platform/behaviour.h"

namespace Luxmere {

class DisableByPlatform : public engine::Behaviour {
 public:
  bool Disable_for_LX_USE_STEAMVR = false;
  bool Disable_for_LX_USE_HMD = false;
  bool Disable_for_LX_USE_GVR = false;
  bool Disable_for_LX_USE_CARDBOARD = false;
  bool Disable_for_others = false;

  DisableByPlatform() = default;
  DisableByPlatform(const DisableByPlatform&) = default;

 protected:
  void awake() override;
};

}  // namespace Luxmere
