/*
 * Gives a test a fresh world with an empty log and shader state, and advances it in fixed frames
 * so that expected values follow from a frame count.
 */
#pragma once
// A world stepped at 60 frames per second, for the painting-scene behaviours.

#include <memory>

#include "platform/log.h"
#include "platform/material.h"
#include "platform/world.h"

namespace scenefx_test {

inline constexpr float kFrame = 1.0f / 60.0f;

struct FxWorld {
  FxWorld() {
    engine::Log::clear();
    engine::Shader::reset();
  }
  ~FxWorld() {
    // Released by hand because members outlive the destructor's body: the components must be gone
    // before the shader state is reset.
    world.reset();
    engine::Shader::reset();
  }
  engine::Node* node(const char* name, engine::Node* parent = nullptr) { return world->createNode(name, parent); }
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) world->step(kFrame);
  }
  double time() const { return world->time().time; }

  std::unique_ptr<engine::World> world = std::make_unique<engine::World>();
};

}  // namespace scenefx_test
