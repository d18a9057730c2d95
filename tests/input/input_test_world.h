#pragma once
// A world with the VRInput behaviour in it and the headset the host feeds, plus a probe behaviour
// whose update runs a test's callback, so that tests can place readers and injectors in the frame.

#include <functional>
#include <utility>

#include "input/vr_input.h"
#include "platform/behaviour.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

namespace input_test {

inline constexpr float kFrame = 1.0f / 60.0f;

class Probe : public engine::Behaviour {
 public:
  std::function<void()> onUpdate;

 protected:
  void update() override {
    if (onUpdate) onUpdate();
  }
};

struct InputWorld {
  InputWorld() {
    world = std::make_unique<engine::World>();
    engine::Node* n = world->createNode("VRInput");
    n->addComponent<Luxmere::VRInput>();
    headset = &world->service<engine::Headset>();
    input = &world->service<engine::Input>();
  }
  ~InputWorld() { world.reset(); }

  // A node with a probe; probes update in creation order.
  Probe* probe(const char* name, std::function<void()> fn = {}) {
    engine::Node* n = world->createNode(name);
    Probe* p = n->addComponent<Probe>();
    p->onUpdate = std::move(fn);
    return p;
  }

  void step() { world->step(kFrame); }

  test_support::ProcessStateGuard processState;
  std::unique_ptr<engine::World> world;
  engine::Headset* headset = nullptr;
  engine::Input* input = nullptr;
};

}  // namespace input_test
