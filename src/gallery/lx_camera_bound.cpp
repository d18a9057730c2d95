#include "gallery/lx_camera_bound.h"

#include <algorithm>

#include "platform/camera.h"
#include "platform/log.h"
#include "platform/renderer.h"

using engine::Vec3;
using engine::Vec4;

void lxCameraBound::update() {
  static const int kIntensityId = engine::Shader::propertyToId("_Intensity");
  static const int kDeformDirId = engine::Shader::propertyToId("_DeformDir");
  engine::Camera* cam = engine::Camera::main(world());
  if (!cam) {
    // Without a camera there is nothing to keep in bounds; say so once rather than every frame.
    if (!warnedNoCamera_) engine::Log::warning("lxCameraBound: no main camera, the movement bound is idle");
    warnedNoCamera_ = true;
    return;
  }
  warnedNoCamera_ = false;
  const Vec3 camPos = cam->node().position();
  const Vec3 c = node().position();
  const Vec3 p = camPos + cameraMoveBoundWorldOffset;
  const float d = (p - c).magnitude();
  if (d > kEffectRadius) {
    const Vec3 dir = (p - c).normalized();
    const float e = d - kEffectRadius;
    if (cameraBoundEffect) {
      cameraBoundEffect->setActive(true);
      if (auto* r = cameraBoundEffect->getComponent<engine::Renderer>()) {
        if (auto m = r->material()) {
          m->setFloat(kIntensityId, engine::clampf(4.0f * e, 0.0f, 3.0f));
          m->setVector(kDeformDirId, Vec4(dir.x, dir.y, dir.z, e));
        }
      }
    }
    const float m = std::max(0.0f, e - kFreeLean);
    // Without a rig nothing is corrected; recording a correction anyway would feed back into the next
    // measurement and grow without end.
    const Vec3 off = cameraObj ? dir * m : Vec3::zero();
    // The node's world position serves as the rig's local position: the rig sits in world space.
    if (cameraObj) cameraObj->setLocalPosition(c - off);
    if (cameraBoundEffect) cameraBoundEffect->setLocalPosition(c - off);
    cameraMoveBoundWorldOffset = off;
  } else {
    if (cameraBoundEffect) cameraBoundEffect->setActive(false);
    if (cameraObj) cameraObj->setLocalPosition(c);
    // The rig is back at the node, so the camera no longer carries a correction. Keeping the old one
    // would add it to every later measurement and leave the bound lopsided by that much.
    cameraMoveBoundWorldOffset = Vec3::zero();
  }
}

void lxCameraBound::onDisable() {
  // Leaving this behaviour's world while leaning out would leave the rig shifted wherever the viewer
  // goes next (the gallery room, when the bound sits in a painting world): withdraw the correction.
  if (exactEquals(cameraMoveBoundWorldOffset, Vec3::zero())) return;
  if (cameraObj) cameraObj->setLocalPosition(node().position());
  cameraMoveBoundWorldOffset = Vec3::zero();
}
