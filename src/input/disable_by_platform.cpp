/*
 * Switches its own node off on waking if flagged.
 */
#include "input/disable_by_platform.h"

#include "platform/node.h"

namespace Luxmere {

void DisableByPlatform::awake() {
  if (Disable_for_LX_USE_HMD) node().setActive(false);
}

}  // namespace Luxmere
