/*
 * Both behaviours poll the input service in update and carry state between frames: an index into
 * the root list, or the last pointer position.
 */
#include "scene_fx/pointer_controls.h"

#include "platform/input.h"
#include "platform/world.h"

void lxEnableOnMouseButton::start() {
  // Adopts the first root already active, so the next press advances from what is shown; if none
  // is active, current keeps its value.
  if (!setCurrentOnStart)
    for (std::size_t i = 0; i < roots.size(); ++i)
      if (const engine::Node* n = roots[i].get(); n && n->activeSelf()) {
        current = static_cast<int>(i);
        break;
      }
  apply();
}

void lxEnableOnMouseButton::update() {
  if (roots.empty() || !world().service<engine::Input>().getMouseButtonDown(0)) return;
  current = (current + 1) % static_cast<int>(roots.size());
  apply();
}

void lxEnableOnMouseButton::apply() {
  if (roots.empty()) return;
  // An authored index outside the list selects nothing rather than reading past it.
  for (std::size_t i = 0; i < roots.size(); ++i)
    if (engine::Node* n = roots[i].get()) n->setActive(static_cast<int>(i) == current);
}

void testMoveByMouse::update() {
  const engine::Input& in = world().service<engine::Input>();
  const engine::Vec3 mouse(in.mousePosition());
  if (in.getMouseButton(0)) node().setLocalPosition(node().localPosition() + (mouse - prevPos) * kUnitsPerPixel);
  // Stored even while the button is up, so a press doesn't jump by the distance moved since the
  // last drag.
  prevPos = mouse;
}
