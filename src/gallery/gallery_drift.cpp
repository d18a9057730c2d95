// The viewpoint drift inside a painting: once the head has been still for a while, the painting's
// adjustment nodes slide so that the viewer seems to travel towards the point looked at, stopping
// at the painting's movement boundary.

#include <cmath>

#include "gallery/gallery.h"
#include "platform/physics.h"
#include "platform/world.h"

using engine::Vec3;

float Gallery::filter12db(float target, float time, float dt, float& cur, float& vel) {
  const float k = 4.0f / time;
  const float a = std::exp(-k * dt);
  const float p = cur + vel / k;
  const float b = p + (1.0f - a) * (target - p);
  cur = cur + (1.0f - a) * (b - cur);
  vel = k * (b - cur);
  return cur;
}

Vec3 Gallery::filter12db(Vec3 target, float time, float dt, Vec3& cur, Vec3& vel) {
  const float k = 4.0f / time;
  const float a = std::exp(-k * dt);
  const Vec3 p = cur + vel / k;
  const Vec3 b = p + (target - p) * (1.0f - a);
  cur = cur + (b - cur) * (1.0f - a);
  vel = (b - cur) * k;
  return cur;
}

void Gallery::frameDriftReset(FrameValues& fv) {
  sceneCamera = Vec3::zero();
  MovingToGazeTarget = false;
  fv.galleryGain = 1.0f;
}

void Gallery::frameDrift(FrameValues& fv) {
  const float dt = fv.dt;
  // A zero frame time has no rotation speed; dividing by it would poison the filter with NaN.
  if (dt > 0.0f) {
    const float angle = Vec3::angle(fv.fwdN, prevCamDir);
    filter12db(angle / dt, 3.0f, dt, cameraRotationSpeed, cameraRotationSpeedVel);
  }

  const float now = static_cast<float>(world().time().time);
  if (!MovingToGazeTarget && now - lastTransitionStoppedTime > 10.0f && cameraRotationSpeed < 0.5f)
    chooseGazeTarget(fv);

  if (MovingToGazeTarget) {
    const float d = (GazeTarget - sceneCamera).magnitude();
    const float s = smoothstepInline(0.0f, 0.5f, d);
    // Far targets are approached slowly, the last half metre quickly.
    const float settle = 1.0f + 8.0f * s;
    filter12db(GazeTarget, settle, dt, sceneCamera, sceneCameraVel);
    if ((GazeTarget - sceneCamera).sqrMagnitude() < 1e-4f) MovingToGazeTarget = false;
  }

  if (GalleryItem* cur = currentlySelectedItem) {
    for (const TransitionAdjustment& ta : cur->transitionAdjustments) {
      const Vec3 pos = (ta.forCamera ? ta.forCamera->localPosition() : Vec3::zero()) - sceneCamera;
      for (engine::Node* n : ta.nodes)
        if (n) n->setLocalPosition(pos);
    }
  }
  fv.galleryGain = 0.0f;
}

void Gallery::chooseGazeTarget(FrameValues& fv) {
  const auto gaze = engine::Physics::raycast(world(), engine::Ray(fv.camPos, fv.fwdN), engine::Physics::kInfinity,
                                             GazePointLayerMask, engine::QueryTriggerInteraction::Collide);
  if (!gaze) return;
  const Vec3 p = gaze->point;
  const Vec3 o = fv.camPos - sceneCamera;
  const Vec3 dir = (o - p).normalized();
  const auto bound = engine::Physics::raycast(world(), engine::Ray(p, dir), engine::Physics::kInfinity,
                                              MoveBoundLayerMask, engine::QueryTriggerInteraction::Collide);
  if (!bound) return;
  GazeTarget = (bound->point - fv.camPos) + sceneCamera;
  if (!MovingToGazeTarget) {
    MovingToGazeTarget = true;
    sceneCameraVel = Vec3::zero();
  }
}
