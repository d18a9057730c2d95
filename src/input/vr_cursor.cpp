/*
 * Keeps the enabled cursors in a shared list with one of them as current, and drives how
 * transparent each one is drawn. Enabling adds a cursor and may make it current; when the current
 * one leaves, the list is searched for a successor. Each frame update() turns LaserEnabled into a
 * fade, multiplies in a sine pulse and writes the result to the materials.
 */
#include "input/vr_cursor.h"

#include <algorithm>
#include <cmath>

#include "platform/material.h"
#include "platform/node.h"
#include "platform/process_state.h"
#include "platform/renderer.h"
#include "platform/world.h"

namespace Luxmere {

std::vector<VRCursor*> VRCursor::_activeInstances;
VRCursor* VRCursor::_current = nullptr;

VRCursor::~VRCursor() {
  // A world that ends destroys its cursors without disabling them first.
  leaveRegistry();
}

void VRCursor::onEnable() {
  if (!_current || _current->Priority < Priority) _current = this;
  if (_activeInstances.capacity() == 0) _activeInstances.reserve(8);
  _activeInstances.push_back(this);
  _registered = true;
  // A copied or re-enabled cursor fades in from zero, whatever fade it held before.
  _smoothActive.reset(0.0f);
}

void VRCursor::onDisable() { leaveRegistry(); }

// Can run on disable and again on destruction; _registered makes the second call return at once.
void VRCursor::leaveRegistry() {
  if (!_registered) return;
  _registered = false;
  _activeInstances.erase(std::remove(_activeInstances.begin(), _activeInstances.end(), this), _activeInstances.end());
  if (_current != this) return;
  if (_activeInstances.empty()) {
    _current = nullptr;
    return;
  }
  // Among equal highest priorities the last enabled wins.
  _current = _activeInstances.front();
  for (VRCursor* c : _activeInstances)
    if (c->Priority >= _current->Priority) _current = c;
}

void VRCursor::update() {
  const engine::World& w = world();
  const float a = _smoothActive.process(w.time().deltaTime, LaserEnabled ? 1.0f : 0.0f, 0.3f, 0.3f, 0.0f, 0.0f);
  const double t = w.time().time;
  // Maps the sine to 0..1: with the default SoftBlinkAmount of 0.15 the final alpha swings between
  // 0.85 * a and a.
  const float pulse = static_cast<float>(std::sin(t * SoftBlinkHz * 2.0 * 3.141592653589793) * 0.5 + 0.5);
  SetMaterialAlpha(AnimationOverride ? AnimationOverride : &node(), a * (1.0f - SoftBlinkAmount * pulse));
}

void VRCursor::SetMaterialAlpha(const std::shared_ptr<engine::Material>& m, float a) {
  if (!m) return;
  engine::Color c = m->color();
  c.a = a;
  m->setColor(c);
}

void VRCursor::SetMaterialAlpha(engine::Node* o, float val) {
  if (!o) return;
  if (auto* line = o->getComponent<engine::LineRenderer>()) SetMaterialAlpha(line->material(), val);
  if (auto* mesh = o->getComponent<engine::MeshRenderer>()) SetMaterialAlpha(mesh->material(), val);
}

void VRCursor::ResetRegistry() {
  // With the flag cleared, a later disable or destruction of these cursors leaves the emptied
  // registry alone.
  for (VRCursor* c : _activeInstances) c->_registered = false;
  _activeInstances.clear();
  _current = nullptr;
  LaserEnabled = true;
}

}  // namespace Luxmere

namespace {
[[maybe_unused]] const bool kVRCursorReset =
    engine::registerProcessReset("VRCursor", &Luxmere::VRCursor::ResetRegistry);
}  // namespace
