#pragma once
// Trace lines of the painting worlds' effects and the back-button menu: at each status tick, a line
// with the blinks and eye flashes so far, the particle swarm's size and extent and the title
// texture the language chose, for the effects that are running; and a line whenever the back-button
// menu reports a gesture.

#include <cstdint>
#include <cstdio>

#include "platform/world.h"
#include "scene_fx/component_ref.h"

class PlatformMenuKelvane;

namespace gallery_app {

struct SceneFxStatus {
  long blinks = 0;   // EyeBlink blinks
  long flashes = 0;  // AnimateEyes flashes
  std::size_t swarms = 0;
  std::size_t particles = 0;
  engine::Bounds extent;  // of all swarms' particles
  bool any() const { return blinks > 0 || flashes > 0 || particles > 0; }
};

// The running effects of the active painting worlds.
SceneFxStatus sceneFxStatus(const engine::World& world);

class SceneFxTrace {
 public:
  // Every frame; `tick` when the run prints its status line.
  void observe(engine::World& world, double now, bool tick, std::FILE* out);

 private:
  scenefx::ComponentRef<PlatformMenuKelvane> menu_;
  std::int64_t lastMenuFrame_ = -1;
  bool looked_ = false;
};

}  // namespace gallery_app
