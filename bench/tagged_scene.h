#pragma once
// A world with an lxSync and `count` tagged nodes at seeded random poses, shared by the sync
// benchmarks so that they measure the same documents.

#include <random>
#include <string>

#include "platform/world.h"
#include "sync/lx_sync.h"

struct TaggedScene {
  explicit TaggedScene(int count) {
    sync = world.createNode("sync")->addComponent<lxSync>();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    for (int i = 0; i < count; ++i) {
      engine::Node* n = world.createNode("Node_" + std::to_string(i));
      n->setTag("lxSynced");
      n->setLocalPosition({d(rng), d(rng), d(rng)});
      n->setLocalEulerAngles({d(rng) * 9, d(rng) * 9, d(rng) * 9});
      n->setLocalScale({1, 1.5f, 2});
    }
  }
  engine::World world;
  lxSync* sync = nullptr;
};
