// Teardown and deactivation of large trees: N nodes with a behaviour each under one parent, every
// behaviour running a routine. Destroying the nodes one by one and deactivating the parent should
// cost what the nodes have, so the 16k case stays within about 16 times the 1k case.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/behaviour.h"
#include "platform/routine.h"
#include "platform/world.h"

namespace {

class Waiter : public engine::Behaviour {
 protected:
  void onEnable() override { startRoutine(wait()); }

 private:
  // A long wait: the frame that removes the nodes checks the routines but resumes none, so the
  // figures are the teardown's.
  engine::Routine wait() {
    for (;;) co_await engine::seconds(3600.0f);
  }
};

struct Tree {
  engine::World world;
  engine::Node* parent = nullptr;
  std::vector<engine::Node*> children;

  explicit Tree(int n) {
    parent = world.createNode("parent");
    children.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      engine::Node* c = world.createNode("child", parent);
      c->addComponent<Waiter>();
      children.push_back(c);
    }
    world.step(0.0f);
  }
};

void BM_destroy_nodes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = std::make_unique<Tree>(n);
    state.ResumeTiming();
    for (engine::Node* c : tree->children) tree->world.destroy(c);
    tree->world.step(0.0f);
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_deactivate_parent(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Tree tree(n);
  for (auto _ : state) {
    tree.parent->setActive(false);
    state.PauseTiming();
    tree.parent->setActive(true);
    tree.world.step(0.0f);  // stopped routines are released at the end of the frame
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_destroy_nodes)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deactivate_parent)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
