// One frame of the demo gallery: in the gallery with the row moving, during a transition, and
// settled inside a painting with the viewpoint drift running; and the frame in the gallery with
// 5, 50 and 200 paintings in the row (the demo's five, copied), which should cost about the same:
// the worlds of the paintings not entered are inactive.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gallery/gallery.h"
#include "host.h"
#include "platform/headset.h"
#include "platform/image_prefetch.h"
#include "tour.h"

namespace {

namespace fs = std::filesystem;

// The demo folder with its paintings copied until the row has `n` (Kelvane, Orchard, ... then
// Kelvane2, Orchard2, ...), made once per process.
demo::DemoOptions rowOf(int n) {
  demo::DemoOptions o;
  if (n <= 5) return o;
  const fs::path src = demo::demoContentFolder();
  // A folder of this process's own (benchmarks may run side by side), gone when the process ends.
  struct Folders {
    std::vector<fs::path> made;
    ~Folders() {
      std::error_code ec;
      for (const auto& d : made) fs::remove_all(d, ec);
    }
  };
  static Folders folders;
  const fs::path dir =
      fs::temp_directory_path() / ("luxmere-bench-row-" + std::to_string(::getpid()) + "-" + std::to_string(n));
  fs::remove_all(dir);
  folders.made.push_back(dir);
  fs::copy(src, dir, fs::copy_options::recursive);
  const char* base[] = {"Kelvane", "Orchard", "Harbour", "Lantern", "Nocturne"};
  std::string list;
  for (int i = 0; i < n; ++i) {
    std::string name = base[i % 5];
    if (i >= 5) {
      name += std::to_string(i / 5 + 1);
      fs::copy(dir / "paintings" / base[i % 5], dir / "paintings" / name, fs::copy_options::recursive);
    }
    list += (i ? ", \"" : "\"") + name + "\"";
  }
  std::ifstream in(src / "gallery.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto from = text.find('[');
  const auto to = text.find(']');
  text = text.substr(0, from + 1) + list + text.substr(to);
  std::ofstream(dir / "gallery.json") << text;
  o.folder = dir;
  return o;
}

struct Demo {
  gallery_app::Host host;
  Gallery* g = nullptr;
  bool setupPending = true;

  explicit Demo(const demo::DemoOptions& content = {}) : host(60.0f, content) {
    gallery_app::setupDevice(host.world(), gallery_app::Device::Headset);
    host.setFeed([this](engine::World& w, float) {
      gallery_app::finishDeviceSetup(w, gallery_app::Device::Headset, setupPending);
    });
    host.open();
    // A long row takes a while to load: up to ten simulated minutes.
    for (int i = 0; i < 60 * 600 && !(g && !g->blockInput && g->initialZoomDone); ++i) {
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

// The demo with a row of n paintings, started once and kept for every benchmark of that row (a
// long row takes a while to start); one at a time, as the gallery's registries are process-wide.
// The last one is left to the end of the process (ending it then would outlive the registries).
Demo& rowDemo(int n) {
  static Demo* demo = nullptr;
  static int rowOfN = -1;
  if (rowOfN != n) {
    delete demo;
    demo = nullptr;
    demo = new Demo(rowOf(n));
    rowOfN = n;
  }
  return *demo;
}

// range(0) paintings; range(1) 1: the row moves (a new target every two seconds), 0: it stands;
// range(2) 1: the row's shortcuts (far slots owing their position, the hover search skipping far
// paintings), 0: the plain way, every slot visited every frame.
void BM_FrameInGalleryRowOf(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool moving = state.range(1) != 0;
  Demo& d = rowDemo(n);
  if (!d.ready(state)) return;
  if (static_cast<int>(d.g->galleryItems.size()) != n) {
    state.SkipWithError("the row does not have the paintings asked for");
    return;
  }
  d.g->rowShortcuts = state.range(2) != 0;
  // The row moves once first, so that it is placed the way this run asks for, and comes back to
  // the first painting.
  d.g->selectionTarget = 1.0f;
  d.steps(240);
  d.g->selectionTarget = 0.0f;
  d.steps(240);
  int frame = 0;
  for (auto _ : state) {
    if (moving && ++frame % 120 == 0) d.g->selectionTarget = d.g->selectionTarget == 0.0f ? 3.0f : 0.0f;
    d.host.step();
  }
  state.counters["paintings"] = n;
}
BENCHMARK(BM_FrameInGalleryRowOf)
    ->ArgsProduct({{5, 50, 200}, {0, 1}, {1, 0}})
    ->ArgNames({"paintings", "moving", "shortcuts"})
    ->Unit(benchmark::kMicrosecond);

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

// The start-up of a row of range(0) paintings at 90 frames per second, frame by frame: the longest
// main-thread frame, the wall time from the first frame until the gallery runs, and the time the
// content takes to load before it. range(1) 0: frames are stepped back
// to back; 1: paced as a headset paces them (a frame starts every 1/90 s of wall time), which
// leaves the image decoding workers the time between frames. range(2) 0: no image is decoded
// ahead (every image is decoded on the main thread, when its scene is built), 1: the workers do.
void BM_StartUpRowOf(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool paced = state.range(1) != 0;
  const bool ahead = state.range(2) != 0;
  engine::ImagePrefetch::configure(ahead ? 4 : 0, std::size_t(512) << 20);
  const demo::DemoOptions content = rowOf(n);
  const auto period = std::chrono::nanoseconds(1000000000 / 90);
  double worst = 0, total = 0, frames = 0, over = 0, load = 0;
  for (auto _ : state) {
    const auto l0 = std::chrono::steady_clock::now();
    gallery_app::Host host(90.0f, content);
    load += std::chrono::duration<double>(std::chrono::steady_clock::now() - l0).count();
    bool pending = true;
    gallery_app::setupDevice(host.world(), gallery_app::Device::Headset);
    host.setFeed(
        [&](engine::World& w, float) { gallery_app::finishDeviceSetup(w, gallery_app::Device::Headset, pending); });
    const auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    host.open();
    Gallery* g = nullptr;
    for (int i = 0; i < 90 * 600 && !(g && !g->blockInput && g->initialZoomDone); ++i) {
      if (paced) std::this_thread::sleep_until(next);
      const auto f0 = std::chrono::steady_clock::now();
      next = f0 + period;
      host.step();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f0).count();
      worst = std::max(worst, ms);
      over += ms > 1000.0 / 90.0;
      frames += 1;
      if (!g) g = host.gallery();
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!g || !g->initialZoomDone) {
      state.SkipWithError("start-up did not finish");
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["worst_frame_ms"] = worst;
  state.counters["frames_over_11ms"] = over / runs;
  state.counters["wall_s"] = total / runs;
  // Reading and checking the content before the first frame (every image is decoded once here).
  state.counters["load_s"] = load / runs;
  state.counters["frames"] = frames / runs;
  engine::ImagePrefetch::configure(4, std::size_t(512) << 20);
}
BENCHMARK(BM_StartUpRowOf)
    ->ArgsProduct({{5, 50, 200}, {0, 1}, {0, 1}})
    ->ArgNames({"paintings", "paced", "ahead"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
