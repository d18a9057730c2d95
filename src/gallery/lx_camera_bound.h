#pragma once
// Keeps the camera rig within a small radius of this behaviour's node: when the viewer leans more
// than 0.3 m away it shows a boundary effect, and beyond 0.45 m it pushes the rig back so that the
// head never gets further than that.

#include "platform/behaviour.h"
#include "platform/math.h"
#include "platform/node.h"

class lxCameraBound : public engine::Behaviour {
 public:
  lxCameraBound() = default;
  lxCameraBound(const lxCameraBound&) = default;

  // Distance from the node at which the effect appears, and the extra lean the rig absorbs.
  static constexpr float kEffectRadius = 0.3f;
  static constexpr float kFreeLean = 0.15f;

  engine::Node* cameraObj = nullptr;
  engine::Node* idealCameraPos = nullptr;  // kept for content compatibility; not read
  // Needs a renderer whose material has "_Intensity" and "_DeformDir".
  engine::Node* cameraBoundEffect = nullptr;
  bool useCameraBound = true;  // kept for content compatibility; not read
  // The correction the rig carries now (zero while the viewer is within the free lean).
  engine::Vec3 cameraMoveBoundWorldOffset;

 protected:
  void update() override;
  void onDisable() override;

 private:
  bool warnedNoCamera_ = false;
};
