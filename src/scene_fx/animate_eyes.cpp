#include "scene_fx/animate_eyes.h"

#include "platform/world.h"

std::vector<engine::Node*> AnimateEyes::getChildren(const engine::Node& node) {
  std::vector<engine::Node*> out;
  out.reserve(node.childCount());
  for (std::size_t i = 0; i < node.childCount(); ++i) out.push_back(node.child(i));
  return out;
}

void AnimateEyes::hookupEyes() {
  if (_hooked) return;
  _hooked = true;
  for (engine::Node* c : getChildren(node())) eyePairs.emplace_back(c);
  for (const engine::NodeRef* e :
       {&eyePair1, &eyePair2, &eyePair3, &eyePair4, &eyePair5, &eyePair6, &eyePair7, &eyePair8})
    if (e->get()) eyePairs.push_back(*e);
}

void AnimateEyes::awake() { _rng = engine::Rng(world().rng().nextU32()); }

void AnimateEyes::onEnable() { startCycles(); }

void AnimateEyes::start() { startCycles(); }

void AnimateEyes::startCycles() {
  hookupEyes();
  for (const engine::NodeRef& e : eyePairs) {
    engine::Node* n = e.get();
    if (!n) continue;
    n->setActive(false);
    startRoutine(WaitAndActivate(e));
  }
}

engine::Routine AnimateEyes::WaitAndActivate(engine::NodeRef eye) { return cycle(eye, false); }

engine::Routine AnimateEyes::WaitAndInactivate(engine::NodeRef eye) { return cycle(eye, true); }

// The two halves of a flash, alternating for as long as the routine runs. One loop instead of each
// half starting the other keeps the cycle free of allocations after it has started.
engine::Routine AnimateEyes::cycle(engine::NodeRef eye, bool visible) {
  for (;;) {
    if (!visible) {
      co_await engine::seconds(wait(blinkWait, blinkWaitRandom));
      engine::Node* n = eye.get();
      if (!n) co_return;
      n->setActive(true);
      ++_blinks;
    }
    visible = false;
    co_await engine::seconds(wait(blinkDuration, blinkDurationRandom));
    engine::Node* n = eye.get();
    if (!n) co_return;
    n->setActive(false);
  }
}
