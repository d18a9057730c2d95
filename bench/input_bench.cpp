// softAction::process is called for several values every frame; these measure one step of the
// straight ramp, the smooth filter and a blend, with the value kept moving so that the early return
// for a landed value does not hide the work.

#include <benchmark/benchmark.h>

#include "input/soft_action.h"

namespace {

void runProcess(benchmark::State& state, float filterAmount) {
  Luxmere::softAction s;
  s.filterAmount = filterAmount;
  float target = 1.0f;
  for (auto _ : state) {
    const float v = s.process(1.0f / 60.0f, target, 0.5f, 0.5f, 0.0f, 0.0f);
    benchmark::DoNotOptimize(v);
    // Turn round near the ends so that every step computes.
    if (v > 0.95f) target = 0.0f;
    if (v < 0.05f) target = 1.0f;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_process_ramp(benchmark::State& state) { runProcess(state, 0.0f); }
void BM_process_filter(benchmark::State& state) { runProcess(state, 1.0f); }
void BM_process_blend(benchmark::State& state) { runProcess(state, 0.5f); }

// The early return of a value that has landed on its target.
void BM_process_at_rest(benchmark::State& state) {
  Luxmere::softAction s;
  s.reset(1.0f);
  for (auto _ : state) benchmark::DoNotOptimize(s.process(1.0f / 60.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f));
}

}  // namespace

BENCHMARK(BM_process_ramp)->Name("softAction::process/ramp");
BENCHMARK(BM_process_filter)->Name("softAction::process/filter");
BENCHMARK(BM_process_blend)->Name("softAction::process/blend");
BENCHMARK(BM_process_at_rest)->Name("softAction::process/at_rest");

BENCHMARK_MAIN();
