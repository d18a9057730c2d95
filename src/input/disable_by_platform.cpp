/*
 * Switches a node off as it wakes if its flag for the process-wide running flavour is set. The
 * flavour is read only at that moment, so a host must set it before the nodes wake; a later change
 * does not revisit them.
 */
#include "input/disable_by_platform.h"

#include "platform/node.h"
#include "platform/process_state.h"

namespace Luxmere {

namespace {

DisableByPlatform::Flavour g_running = DisableByPlatform::Flavour::LX_USE_HMD;

void resetRunningFlavour() { g_running = DisableByPlatform::Flavour::LX_USE_HMD; }

// Nothing reads this constant; its initializer registers the reset during static initialization.
[[maybe_unused]] const bool kFlavourReset = engine::registerProcessReset("DisableByPlatform", &resetRunningFlavour);

}  // namespace

DisableByPlatform::Flavour DisableByPlatform::RunningFlavour() { return g_running; }

void DisableByPlatform::SetRunningFlavour(Flavour f) { g_running = f; }

const char* DisableByPlatform::toString(Flavour f) {
  switch (f) {
    case Flavour::LX_USE_STEAMVR: return "LX_USE_STEAMVR";
    case Flavour::LX_USE_HMD: return "LX_USE_HMD";
    case Flavour::LX_USE_GVR: return "LX_USE_GVR";
    case Flavour::LX_USE_CARDBOARD: return "LX_USE_CARDBOARD";
    case Flavour::others: return "others";
  }
  return "?";
}

bool DisableByPlatform::DisabledFor(Flavour f) const {
  switch (f) {
    case Flavour::LX_USE_STEAMVR: return Disable_for_LX_USE_STEAMVR;
    case Flavour::LX_USE_HMD: return Disable_for_LX_USE_HMD;
    case Flavour::LX_USE_GVR: return Disable_for_LX_USE_GVR;
    case Flavour::LX_USE_CARDBOARD: return Disable_for_LX_USE_CARDBOARD;
    case Flavour::others: return Disable_for_others;
  }
  // Reached only by a value outside the enumeration, which leaves the node active.
  return false;
}

void DisableByPlatform::awake() {
  // With LX_USE_CARDBOARD running and only Disable_for_LX_USE_HMD set, this is false and the node
  // stays.
  if (DisabledFor(g_running)) node().setActive(false);
}

}  // namespace Luxmere
