/*
 * Recomputes a node's uniform local scale each frame: lateUpdate passes its depth along the main
 * camera's forward axis and one eye's aspect to FitScale, then applies the result.
 */
#include "gallery/overlay_fit.h"

#include <algorithm>
#include <cmath>

#include "platform/camera.h"
#include "platform/node.h"
#include "platform/stereo.h"
#include "platform/world.h"

float OverlayFit::FitScale(float aspect, float fovDegrees, float distance, bool stereo) const {
  // The negated comparisons make NaN, like zero or a negative value, yield the neutral scale 1.
  if (!(contentHalfWidth > 0.0f) || !(distance > 0.0f) || !(aspect > 0.0f)) return 1.0f;
  const float halfView = distance * std::tan(fovDegrees * 0.5f * engine::kDeg2Rad) * aspect;
  // Each eye sits half the separation off the centre, so the overlay appears that much nearer the
  // seam in both eyes, whatever its distance.
  const float room = halfView * (1.0f - margin) - (stereo ? eyeSeparation * 0.5f : 0.0f);
  if (room <= 0.0f) return 1.0f;
  // In stereo with default settings, a 90 degree field of view, aspect 0.5 and distance 0.5 give
  // room 0.188 and a scale of about 0.75.
  return std::min(1.0f, room / contentHalfWidth);
}

void OverlayFit::lateUpdate() {
  engine::Camera* cam = engine::Camera::main(world());
  if (!cam) return;
  const auto* s = world().findService<engine::StereoSettings>();
  const bool stereo = s && s->enabled() && !s->loadedDeviceName().empty();
  const float aspect = cam->aspect() * (stereo ? 0.5f : 1.0f);
  const float distance = engine::Vec3::dot(node().position() - cam->node().position(), cam->node().forward());
  const float k = FitScale(aspect, cam->fieldOfView(), distance, stereo);
  const engine::Vec3 want(k, k, k);
  if (!(node().localScale() == want)) node().setLocalScale(want);
}
