/*
 * Computes an action's value by pulling: a read first asks the provider for its value, which may
 * itself be an action, then reshapes the input and passes it through the fade in _action. The
 * provider is looked up again on each read, so a vanished node gives an input of 0.
 */
#include "scene_fx/lx_action.h"

#include <cmath>

#include "platform/math.h"
#include "platform/world.h"

float LxAction::MapSource(float a, LinearSourceMapping linear, NonLinearSourceMapping easing) {
  switch (linear) {
    case NoChange: break;
    case Inverse: a = 1.0f - a; break;
    // Peaks in the middle: 0 and 1 give 0, 0.25 gives 0.5, and 0.5 gives 1.
    case TriangularWindow: a = 1.0f - engine::clamp01(2.0f * std::fabs(0.5f - a)); break;
    case InverseTriangularWindow: a = engine::clamp01(2.0f * std::fabs(0.5f - a)); break;
  }
  switch (easing) {
    case None: break;
    case Smoothstep: a = a * a * (3.0f - 2.0f * a); break;
    case Smootherstep: a = a * a * a * (a * (6.0f * a - 15.0f) + 10.0f); break;
  }
  return a;
}

void LxAction::onEnable() {
  engine::Node* parent = node().parent();
  _parentSource = parent && parent->getComponent<floatValue>() ? parent : nullptr;
}

LxAction::floatValue* LxAction::parentSource() const {
  engine::Node* n = _parentSource.get();
  return n ? n->getComponent<floatValue>() : nullptr;
}

LxAction::floatValue* LxAction::provider() const {
  // A chosen Source that is gone or has no provider does not fall back to the parent.
  if (Source.id() != 0) {
    engine::Node* n = Source.get();
    return n ? n->getComponent<floatValue>() : nullptr;
  }
  return parentSource();
}

float LxAction::UpdateActionVal() {
  // A chain that reaches this action again reads the value it had, instead of recursing forever.
  if (_evaluating) return _action.get();
  float a = 0.0f;
  // The negative default means no override; 0 is a real override that holds the input at 0.
  if (SourceOverride >= 0.0f) {
    a = SourceOverride;
  } else if (floatValue* p = provider()) {
    _evaluating = true;
    a = p->GetActionValue();
    _evaluating = false;
  }
  a = MapSource(a, SourceTranform, SourceEasing);

  const float now = static_cast<float>(world().time().time);
  // The input has been read by now, but it is dropped when time has not moved since the last
  // processed call.
  if (_lastTime == now) return _action.get();
  const float dt = now - _lastTime;
  _lastTime = now;
  _action.filterAmount = Smoothness;
  return _action.process(dt, a, InFade, OutFade, InDelay, OutDelay);
}
