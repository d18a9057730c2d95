// The demo gallery: one whole frame once start-up has finished (every behaviour's update, the
// routines, rendering and the screen fades), and the whole start-up from the loading scene.

#include <benchmark/benchmark.h>

#include "gallery/gallery.h"
#include "host.h"
#include "startup_trace.h"

namespace {

void BM_GalleryFrameAfterStartUp(benchmark::State& state) {
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  const auto r = gallery_app::runStartup(host, 60.0, nullptr);
  if (r.outcome != gallery_app::StartupOutcome::Running) {
    state.SkipWithError("the demo did not start");
    return;
  }
  for (int i = 0; i < 60; ++i) host.step();
  for (auto _ : state) host.step();
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GalleryFrameAfterStartUp);

void BM_GalleryStartUp(benchmark::State& state) {
  for (auto _ : state) {
    gallery_app::Host host(60.0f, demo::DemoOptions{});
    const auto r = gallery_app::runStartup(host, 60.0, nullptr);
    benchmark::DoNotOptimize(r.frames);
    if (r.outcome != gallery_app::StartupOutcome::Running) state.SkipWithError("the demo did not start");
  }
}
BENCHMARK(BM_GalleryStartUp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
