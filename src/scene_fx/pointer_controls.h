#pragma once
// Mouse-driven helpers of test scenes: lxEnableOnMouseButton cycles through alternative node sets on
// each press of the primary pointer button; testMoveByMouse drags its node while the button is held.

#include <vector>

#include "platform/behaviour.h"
#include "platform/math.h"
#include "platform/node_ref.h"

class lxEnableOnMouseButton : public engine::Behaviour {
 public:
  lxEnableOnMouseButton() = default;
  lxEnableOnMouseButton(const lxEnableOnMouseButton&) = default;

  bool setCurrentOnStart = false;
  int current = 0;
  std::vector<engine::NodeRef> roots;

 protected:
  void start() override;
  void update() override;

 private:
  void apply();
};

class testMoveByMouse : public engine::Behaviour {
 public:
  static constexpr float kUnitsPerPixel = 0.008f;

  testMoveByMouse() = default;
  testMoveByMouse(const testMoveByMouse&) = default;

  engine::Vec3 prevPos{0, 0, 0};

 protected:
  void update() override;
};
