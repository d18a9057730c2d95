// The demo's content from files against the same scenes built by C++ code: reading and checking the
// folder, building every scene into a world, and the whole start-up.

#include <benchmark/benchmark.h>

#include "cpp_demo_scenes.h"
#include "demo/demo_content.h"
#include "gallery/node_lookup.h"
#include "gallery/screen_fade_lx.h"
#include "host.h"
#include "input/vr_input.h"
#include "platform/physics.h"
#include "platform/world.h"
#include "startup_trace.h"

namespace {

enum Source { kFiles = 0, kCpp = 1 };

void resetProcessRegistries() {
  NodeLookup::reset();
  ScreenFadeLX::resetRegistry();
  Luxmere::VRInput::ResetState();
}

std::vector<std::string> registerScenes(Source source) {
  engine::SceneRegistry::reset();
  engine::LayerMask::reset();
  if (source == kCpp) {
    cpp_demo::registerCppDemoScenes();
    return cpp_demo::cppDemoSceneNames();
  }
  const demo::DemoContent c = demo::registerDemoContent();
  std::vector<std::string> names{"Loading", "start"};
  for (const auto& s : c.slots)
    if (s.hasScene) names.push_back(s.name + "_Main");
  return names;
}

void BM_ReadAndCheckDemoContent(benchmark::State& state) {
  const auto folder = demo::demoContentFolder();
  for (auto _ : state) {
    const demo::DemoContent c = demo::checkContent(folder);
    if (!c.ok()) state.SkipWithError("the demo content is not valid");
    benchmark::DoNotOptimize(c.slots.data());
  }
}
BENCHMARK(BM_ReadAndCheckDemoContent)->Unit(benchmark::kMicrosecond);

// Every scene of the demo built into a fresh world (the loading scene, the gallery and the
// painting scenes), from the files already read (arg 0) or from C++ (arg 1).
void BM_BuildDemoScenes(benchmark::State& state) {
  const auto names = registerScenes(static_cast<Source>(state.range(0)));
  for (auto _ : state) {
    {
      engine::World w;
      for (const auto& n : names)
        if (!w.loadScene(n, engine::LoadSceneMode::Additive)) state.SkipWithError("a scene is missing");
      benchmark::DoNotOptimize(w.sceneCount());
    }
    resetProcessRegistries();
  }
  engine::SceneRegistry::reset();
}
BENCHMARK(BM_BuildDemoScenes)->Arg(kFiles)->Arg(kCpp)->Unit(benchmark::kMicrosecond);

// The app's start-up in-process, from the registration (files: read, checked and registered; C++:
// registered) to the gallery running.
void BM_DemoStartUp(benchmark::State& state) {
  const auto source = static_cast<Source>(state.range(0));
  for (auto _ : state) {
    // The host registers the files; for C++ that registration is not part of the measurement.
    if (source == kCpp) state.PauseTiming();
    gallery_app::Host host(60.0f, demo::DemoOptions{});
    if (source == kCpp) {
      state.ResumeTiming();
      registerScenes(kCpp);
    }
    const auto r = gallery_app::runStartup(host, 60.0, nullptr);
    if (r.outcome != gallery_app::StartupOutcome::Running) state.SkipWithError("the demo did not start");
    benchmark::DoNotOptimize(r.frames);
  }
}
BENCHMARK(BM_DemoStartUp)->Arg(kFiles)->Arg(kCpp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
