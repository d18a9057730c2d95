/*
 * Publishes the node's plane and an on/off switch as global shader floats: enabling writes both,
 * each lateUpdate refreshes the plane, and disabling clears only the switch.
 */
#include "gallery/portal_clip_plane.h"

#include "platform/material.h"
#include "platform/node.h"

namespace {

struct Ids {
  int clip = engine::Shader::propertyToId("_PortalClip");
  int x = engine::Shader::propertyToId("_PortalPlaneX");
  int y = engine::Shader::propertyToId("_PortalPlaneY");
  int z = engine::Shader::propertyToId("_PortalPlaneZ");
  int w = engine::Shader::propertyToId("_PortalPlaneW");
};

const Ids& ids() {
  // Built on first use, so the property lookups do not run during static initialisation.
  static const Ids i;
  return i;
}

}  // namespace

void PortalClipPlane::writePlane() {
  const engine::Vec3 n = node().forward();
  const engine::Vec3 p = node().position();
  const Ids& i = ids();
  engine::Shader::setGlobalFloat(i.x, n.x);
  engine::Shader::setGlobalFloat(i.y, n.y);
  engine::Shader::setGlobalFloat(i.z, n.z);
  // For a wall at z = 5 facing +z, w is -5: a point at z = 7 gives 2 and is kept.
  engine::Shader::setGlobalFloat(i.w, -engine::Vec3::dot(n, p));
}

void PortalClipPlane::onEnable() {
  writePlane();
  engine::Shader::setGlobalFloat(ids().clip, 1.0f);
}

// The wall may move with its room; the plane follows before the cameras render.
void PortalClipPlane::lateUpdate() { writePlane(); }

void PortalClipPlane::onDisable() { engine::Shader::setGlobalFloat(ids().clip, 0.0f); }
