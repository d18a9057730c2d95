// One frame of the demo gallery: in the gallery with the row moving, during a transition, and
// settled inside a painting with the viewpoint drift running.

#include <benchmark/benchmark.h>

#include <memory>

#include "gallery/gallery.h"
#include "host.h"
#include "platform/headset.h"
#include "tour.h"

namespace {

struct Demo {
  gallery_app::Host host{60.0f, demo::DemoOptions{}};
  Gallery* g = nullptr;
  bool setupPending = true;

  Demo() {
    gallery_app::setupDevice(host.world(), gallery_app::Device::Headset);
    host.setFeed([this](engine::World& w, float) {
      gallery_app::finishDeviceSetup(w, gallery_app::Device::Headset, setupPending);
    });
    host.open();
    for (int i = 0; i < 60 * 60 && !(g && !g->blockInput && g->initialZoomDone); ++i) {
      host.step();
      if (!g) g = host.gallery();
    }
  }
  void press(engine::HeadsetButton b) {
    auto& hs = host.world().service<engine::Headset>();
    hs.setButton(b, true);
    hs.setButton(b, false);
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) host.step();
  }
  // Start-up done and two more seconds in the gallery; false (and the benchmark skipped) otherwise.
  bool ready(benchmark::State& state) {
    if (!g) {
      state.SkipWithError("demo did not start");
      return false;
    }
    steps(120);
    return true;
  }
  // ready(), then a press of the main button that starts the entry into the centred painting.
  bool entering(benchmark::State& state) {
    if (!ready(state)) return false;
    press(engine::HeadsetButton::One);
    return true;
  }
};

void BM_FrameInGallery(benchmark::State& state) {
  Demo d;
  if (!d.ready(state)) return;
  int frame = 0;
  double moving = 0;
  for (auto _ : state) {
    // Keep the row on the move: a new target every two seconds.
    if (++frame % 120 == 0) d.g->selectionTarget = d.g->selectionTarget == 0.0f ? 3.0f : 0.0f;
    d.host.step();
    moving += d.g->currentSelection != d.g->selectionTarget;
  }
  state.counters["row_moving"] = moving / frame;
}
BENCHMARK(BM_FrameInGallery);

void BM_FrameDuringTransition(benchmark::State& state) {
  Demo d;
  if (!d.entering(state)) return;
  d.steps(2);
  if (!d.g->duringTransition) {
    state.SkipWithError("the transition did not start");
    return;
  }
  double during = 0;
  int frames = 0;
  for (auto _ : state) {
    // Stay within the entry, crossing the midpoint now and then.
    if (d.g->transT > 0.9f) d.g->transT = d.g->prevTransT = 0.2f;
    d.host.step();
    during += d.g->duringTransition;
    ++frames;
  }
  state.counters["in_transition"] = during / frames;
}
BENCHMARK(BM_FrameDuringTransition);

void BM_FrameInsideDrifting(benchmark::State& state) {
  Demo d;
  if (!d.entering(state)) return;
  d.steps(60 * 21);
  if (!d.g->insidePainting || d.g->duringTransition) {
    state.SkipWithError("did not settle inside");
    return;
  }
  int frame = 0;
  double drifting = 0;
  for (auto _ : state) {
    // Restart the drift now and then so that it keeps moving and re-aiming.
    if (++frame % 300 == 0) d.g->sceneCamera = engine::Vec3::zero();
    d.host.step();
    drifting += d.g->MovingToGazeTarget;
  }
  state.counters["drifting"] = drifting / frame;
}
BENCHMARK(BM_FrameInsideDrifting);

}  // namespace

BENCHMARK_MAIN();
