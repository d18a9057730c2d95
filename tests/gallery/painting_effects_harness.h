#pragma once
// Walks the demo into one of its painting worlds, for the tests of the worlds' effects.

#include "demo_harness.h"

namespace demo_test {

// Moves the row to slot `index`, enters it and waits until the transition has settled inside.
inline bool enterPainting(Demo& d, int index) {
  Gallery& g = d.g();
  for (int guard = 0; guard < 10 && static_cast<int>(g.selectionTarget) != index; ++guard) {
    d.press(static_cast<int>(g.selectionTarget) < index ? engine::HeadsetButton::DpadRight
                                                        : engine::HeadsetButton::DpadLeft);
    d.step(2);
  }
  if (!d.stepUntil([&] { return g.currentSelection == g.selectionTarget; }, 10.0)) return false;
  d.pressMain();
  d.step(2);
  return d.stepUntil([&] { return g.insidePainting && !g.duringTransition; }, 20.0);
}

// The first node named `name` in the painting scene of `slot`.
inline engine::Node* paintingNode(Demo& d, const std::string& slot, const char* name) {
  engine::Scene* s = d.world().sceneByName(slot + "_Main");
  if (!s) return nullptr;
  for (auto& r : s->roots)
    if (engine::Node* n = r->findDeep(name)) return n;
  return nullptr;
}

}  // namespace demo_test
