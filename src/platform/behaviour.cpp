/*
 * Turns changes of the enabled flag into activation notices to the world and forwards routine
 * calls there, adding only the checks that need the node's state.
 */
#include "platform/behaviour.h"

#include "platform/log.h"
#include "platform/world.h"

namespace engine {

Behaviour::~Behaviour() = default;

bool Behaviour::isActiveAndEnabled() const { return enabled_ && node().activeInHierarchy() && awoken_; }

void Behaviour::setEnabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  // Before awake only the flag is recorded. Afterwards, enabling under an inactive node sends no
  // notice, while disabling sends one even there.
  if (!awoken_) return;
  if (e && node().activeInHierarchy())
    world().onBecameActive(*this);
  else if (!e)
    world().onBecameInactive(*this);
}

RoutineId Behaviour::startRoutine(Routine r) {
  if (!node().activeInHierarchy()) {
    Log::error("Routine not started: node '" + node().name() + "' is inactive");
    return {};
  }
  return world().startRoutine(*this, std::move(r));
}

void Behaviour::stopRoutine(RoutineId id) { world().stopRoutine(*this, id); }
void Behaviour::stopAllRoutines() { world().stopRoutinesOf(*this); }
std::size_t Behaviour::runningRoutineCount() const { return world().routineCount(*this); }

}  // namespace engine
