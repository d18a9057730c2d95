#pragma once
// The gallery wall as a portal: while this behaviour is enabled (on the wall, so while the gallery
// room is shown) the painting worlds' shaders discard what lies on the room side of the plane
// through its node, facing along the node's forward axis. A painting's world that reaches past the
// wall (a ground to the horizon, a swarm) is then seen only through the portal, never in the room.
// Global shader floats: "_PortalClip" (1 while enabled, 0 otherwise) and the plane
// "_PortalPlaneX/Y/Z/W" (world normal and offset: a point p is kept when dot(n, p) + w >= 0).

#include "platform/behaviour.h"

class PortalClipPlane : public engine::Behaviour {
 public:
  PortalClipPlane() = default;
  PortalClipPlane(const PortalClipPlane& o) : engine::Behaviour(o) {}

 protected:
  void onEnable() override;
  void lateUpdate() override;
  void onDisable() override;

 private:
  void writePlane();
};
