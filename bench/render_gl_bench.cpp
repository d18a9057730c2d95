// Headless 1280 x 720 frames drawn by the OpenGL backend on Mesa's llvmpipe: a clear-only frame
// (the floor every frame pays), the demo gallery at rest, and settled inside a painting world.
// Each iteration steps the world one frame and waits for the GPU to finish it. Counters: draw calls
// and uploads of the last frame, and allocations are checked by render_gl_alloc_tests.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "gallery/gallery.h"
#include "host.h"
#include "input/vr_input.h"
#include "platform/camera.h"
#include "render_gl/gl_backend.h"
#include "render_gl/headless_context.h"
#include "startup_trace.h"
#include "tour.h"

namespace {

constexpr int kW = 1280, kH = 720;

struct Gl {
  std::unique_ptr<render_gl::HeadlessContext> context;
  std::unique_ptr<render_gl::GlBackend> backend;
  explicit Gl(benchmark::State& state) {
    std::string error;
    context = render_gl::HeadlessContext::create(kW, kH, &error, 0);
    if (!context) {
      state.SkipWithError(("no headless OpenGL: " + error).c_str());
      return;
    }
    backend = std::make_unique<render_gl::GlBackend>();
    backend->setTarget(context->framebuffer(), kW, kH);
  }
};

void report(benchmark::State& state, const render_gl::GlBackend& b) {
  const auto& s = b.lastFrame();
  state.counters["draw_calls"] = s.drawCalls;
  state.counters["uploads"] = s.meshUploads + s.textureUploads;
  state.counters["views"] = s.views;
}

void BM_ClearOnly(benchmark::State& state) {
  Gl gl(state);
  if (!gl.backend) return;
  engine::World w;
  w.createNode("camera")->addComponent<engine::Camera>();
  w.service<engine::RenderSystem>().setBackend(gl.backend.get());
  for (auto _ : state) {
    w.step(1.0f / 60.0f);
    gl.context->finish();
  }
  report(state, *gl.backend);
  w.service<engine::RenderSystem>().setBackend(nullptr);
}

// The demo on a phone (one view), after start-up; with `enter`, settled inside the centred painting.
void demoFrame(benchmark::State& state, gallery_app::Device device, bool enter) {
  Gl gl(state);
  if (!gl.backend) return;
  Luxmere::VRInput::ResetState();
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  host.world().service<engine::RenderSystem>().setBackend(gl.backend.get());
  gallery_app::setupDevice(host.world(), device);
  gallery_app::RunOptions ro;
  ro.device = device;
  ro.traceEvery = 0;
  std::FILE* sink = std::fopen("/dev/null", "w");
  gallery_app::ScriptedRun run(gallery_app::parseScript(enter ? "7 tap 960 540\n30 end\n" : "7 gyro 0 0 0.1\n9 end\n"),
                               ro, sink);
  host.setFeed([&run](engine::World& w, float dt) { run.feed(w, dt); });
  gl.backend->setDrawing(false);
  if (gallery_app::runStartup(host, 60.0, nullptr).outcome != gallery_app::StartupOutcome::Running) {
    state.SkipWithError("demo did not start");
    return;
  }
  gallery_app::runToEnd(host, run, sink);
  if (enter && !(host.gallery()->insidePainting && !host.gallery()->duringTransition)) {
    state.SkipWithError("not inside the painting");
    return;
  }
  gl.backend->setDrawing(true);
  for (int i = 0; i < 10; ++i) host.step();
  for (auto _ : state) {
    host.step();
    gl.context->finish();
  }
  report(state, *gl.backend);
  host.world().service<engine::RenderSystem>().setBackend(nullptr);
  std::fclose(sink);
}

void BM_GalleryFrame(benchmark::State& state) { demoFrame(state, gallery_app::Device::Phone, false); }
void BM_GalleryFrameStereo(benchmark::State& state) { demoFrame(state, gallery_app::Device::Cardboard, false); }
void BM_PaintingWorldFrame(benchmark::State& state) { demoFrame(state, gallery_app::Device::Phone, true); }

BENCHMARK(BM_ClearOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryFrameStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintingWorldFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
