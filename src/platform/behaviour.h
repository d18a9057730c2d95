#pragma once
// Behaviours: components with lifecycle phases, called by the world in this order:
//
//   awake        once, when the node is first active in the hierarchy (even if the behaviour is
//                disabled); for a loaded scene, after the whole scene is built
//   onEnable     each time the behaviour becomes active and enabled (right after awake the first time)
//   start        once, before the first update, in the frame's start phase
//   update       every frame while active and enabled
//   lateUpdate   every frame, after all updates and routine resumptions
//   onPostRender after a camera on the same node rendered (and via Camera hooks for others)
//   onDisable    each time it stops being active and enabled, and before destruction
//   onDestroy    once, when destroyed (only if awake ran)
//   onApplicationPause  when the host pauses or resumes the application (World::setApplicationPaused),
//                between frames, for every active and enabled behaviour in creation order
//
// Behaviours are updated in creation order, which is stable across frames. A behaviour created
// before a frame's start phase (between frames, or by a scene that activates in the frame's load
// step) starts and updates in that frame; one created later in a frame (during update, a routine,
// lateUpdate or rendering) gets its start and first update in the next frame.

#include <cstdint>
#include <vector>

#include "platform/node.h"
#include "platform/routine.h"

namespace engine {

class Camera;

class Behaviour : public Component {
 public:
  ~Behaviour() override;

  bool enabled() const { return enabled_; }
  void setEnabled(bool e);
  bool isActiveAndEnabled() const;
  bool hasAwoken() const { return awoken_; }
  bool hasStarted() const { return started_; }

  // Runs `r` until its first wait; it stops when this node is deactivated or this is destroyed.
  // Starting a routine on an inactive node logs an error and returns an empty id.
  RoutineId startRoutine(Routine r);
  void stopRoutine(RoutineId id);
  void stopAllRoutines();
  std::size_t runningRoutineCount() const;

 protected:
  Behaviour() = default;
  Behaviour(const Behaviour& o) : Component(o), enabled_(o.enabled_) {}
  Behaviour& operator=(const Behaviour&) = delete;

  virtual void awake() {}
  virtual void onEnable() {}
  virtual void start() {}
  // The base update and lateUpdate do nothing and tell the world so: a behaviour that does not
  // override one is not called for it again. An override does not call the base.
  virtual void update() { noUpdate_ = true; }
  virtual void lateUpdate() { noLateUpdate_ = true; }
  virtual void onPostRender(Camera&) {}
  virtual void onDisable() {}
  virtual void onDestroy() {}
  virtual void onApplicationPause(bool /*paused*/) {}

 private:
  friend class World;
  friend class Node;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enabledCalled_ = false;  // onEnable delivered and not yet matched by onDisable
  bool noUpdate_ = false;
  bool noLateUpdate_ = false;
  // Where this behaviour sits in the world's update order, so retiring it costs nothing extra.
  std::size_t slot_ = static_cast<std::size_t>(-1);
  // Creation serial: the update order, and the key of this behaviour's entry in the active list.
  std::uint64_t seq_ = 0;
  // The routines it started that have not been released, so stopping them costs what it has.
  std::vector<RoutineTask*> routines_;
};

}  // namespace engine
