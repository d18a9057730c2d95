#pragma once
// Removes nodes that do not belong to the build's platform flavour. Each flag names one flavour;
// the flavour that runs is LX_USE_HMD (the mobile headset runtime) unless the host says otherwise
// (a desktop host simulating a phone runs the phone's LX_USE_CARDBOARD flavour). When the running
// flavour's flag is set, the node is deactivated the first time it wakes.

#include <cstdint>

#include "platform/behaviour.h"

namespace Luxmere {

class DisableByPlatform : public engine::Behaviour {
 public:
  enum class Flavour : std::uint8_t { LX_USE_STEAMVR, LX_USE_HMD, LX_USE_GVR, LX_USE_CARDBOARD, others };

  bool Disable_for_LX_USE_STEAMVR = false;
  bool Disable_for_LX_USE_HMD = false;
  bool Disable_for_LX_USE_GVR = false;
  bool Disable_for_LX_USE_CARDBOARD = false;
  bool Disable_for_others = false;

  DisableByPlatform() = default;
  DisableByPlatform(const DisableByPlatform&) = default;

  // Process-wide; the process reset restores LX_USE_HMD.
  static Flavour RunningFlavour();
  static void SetRunningFlavour(Flavour f);
  static const char* toString(Flavour f);

  // The flag of flavour `f`.
  bool DisabledFor(Flavour f) const;

 protected:
  void awake() override;
};

}  // namespace Luxmere
