// The particle swarm's simulation per particle and frame, at 1,000, 10,000 and 100,000 particles,
// beside a plain vectorised loop over a structure of arrays doing the same work (swarm_plain_loop);
// the two interleaved frame by frame on every SIMD path the CPU has; the worst of 600 frames
// against their mean; collisions against growing numbers of colliders; one whole demo frame inside
// the swarm painting. Counters: ns_per_particle; for the interleaved run ns_<path> and
// plain_<path> (medians) and ratio_<path> (ours over plain); for the frame runs mean_ms, worst_ms
// and worst_over_mean.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gallery/painting_effects_harness.h"
#include "platform/physics.h"
#include "platform/world.h"
#include "scene_fx/mesh_particle_kernels.h"
#include "scene_fx/mesh_particle_point.h"
#include "scene_fx/mesh_particle_system.h"
#include "swarm_plain_loop.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;

struct SwarmWorld {
  std::unique_ptr<engine::World> world = std::make_unique<engine::World>();
  MeshParticleSystem* ps = nullptr;

  explicit SwarmWorld(int particles) {
    engine::Node* root = world->createNode("swarm");
    ps = root->addComponent<MeshParticleSystem>();
    ps->FollowNodes = false;
    auto& g = ps->SimulationParams;
    g.TimeScale = 1.0f;
    g.RandomFlux = 1.0f;
    g.RandomFluxRotational = 0.5f;
    g.Drag = 0.5f;
    g.DragRotational = 0.2f;
    g.ParticleColRadius = 0.1f;
    g.ParticleColAdjustVel = 1.0f;
    g.VortexEnabled = true;
    g.VortexCenter = world->createNode("centre");
    g.VortexTargetRadius = 3.0f;
    g.VortexAmount = 1.0f;
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(particles))));
    for (int i = 0; i < particles; ++i) {
      engine::Node* p = world->createNode("p", root);
      p->setLocalPosition({0.05f * (i % side), 0.05f * ((i / side) % side), 0.05f * (i / (side * side))});
      p->addComponent<MeshParticlePoint>();
    }
    ps->Init();
    for (int i = 0; i < 10; ++i) ps->SimulateFrame(kDt);
  }
};

void BM_SwarmFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SwarmWorld s(n);
  for (auto _ : state) {
    s.ps->SimulateFrame(kDt);
    benchmark::DoNotOptimize(s.ps->_transformData.data());
  }
  state.counters["ns_per_particle"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The plain loop alone, on the best path this CPU has.
void BM_PlainLoop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  PlainSwarm s(n);
  const char* isa = mesh_particle_kernels::isaName();
  float flux = 0.0f;
  for (auto _ : state) {
    s.frame(isa, kDt, flux);
    flux += 0.01f;
    benchmark::DoNotOptimize(s.tex.data());
  }
  state.SetLabel(isa);
  state.counters["ns_per_particle"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The behaviour and the plain loop on each code path the CPU has, frame after frame in turn, so
// that the shared machine's load falls on all alike; medians of the per-frame times as ns per
// particle, and on each path the behaviour over the plain loop (below 1: the behaviour is faster).
void BM_SwarmAgainstPlainLoop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SwarmWorld s(n);
  PlainSwarm plain(n);
  const std::string best = mesh_particle_kernels::isaName();
  std::vector<std::string> paths;
  for (const char* isa : {mesh_particle_kernels::baselineIsaName(), "avx2", "avx512"})
    if (mesh_particle_kernels::selectIsa(isa)) paths.emplace_back(isa);
  std::vector<std::vector<double>> ours(paths.size()), theirs(paths.size());
  float flux = 0.0f;
  auto timed = [](auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      mesh_particle_kernels::selectIsa(paths[k].c_str());
      ours[k].push_back(timed([&] { s.ps->SimulateFrame(kDt); }));
      benchmark::DoNotOptimize(s.ps->_transformData.data());
      theirs[k].push_back(timed([&] { plain.frame(paths[k].c_str(), kDt, flux); }));
      benchmark::DoNotOptimize(plain.tex.data());
    }
    flux += 0.01f;
  }
  mesh_particle_kernels::selectIsa(best.c_str());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const double a = medianOf(ours[k]) / n, b = medianOf(theirs[k]) / n;
    state.counters["ns_" + paths[k]] = a;
    state.counters["plain_" + paths[k]] = b;
    state.counters["ratio_" + paths[k]] = a / b;
  }
  state.SetLabel(best);
}

// 600 frames through the behaviour's own update (simulation and texture upload), timed one by one.
void BM_Swarm600Frames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SwarmWorld s(n);
  std::vector<double> frames(600);
  double mean = 0.0, worst = 0.0;
  for (auto _ : state) {
    for (double& f : frames) {
      const auto t0 = std::chrono::steady_clock::now();
      s.world->step(kDt);
      f = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    double sum = 0.0;
    for (double f : frames) sum += f;
    mean = sum / static_cast<double>(frames.size());
    worst = *std::max_element(frames.begin(), frames.end());
  }
  state.counters["mean_ms"] = mean;
  state.counters["worst_ms"] = worst;
  state.counters["worst_over_mean"] = worst / mean;
}

// 10,000 particles spread through a field of colliders: one engine query per frame, then each
// particle tests the candidates' bounds.
void BM_SwarmCollisions(benchmark::State& state) {
  const int colliders = static_cast<int>(state.range(0));
  engine::LayerMask::reset();
  engine::LayerMask::define(8, "Rocks");
  SwarmWorld s(10000);
  s.ps->SimulationParams.Collision = 1 << 8;
  s.ps->SimulationParams.CollisionRadius = 0.05f;
  s.ps->SimulationParams.CollisionAdjustVel = 5.0f;
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(colliders))));
  for (int i = 0; i < colliders; ++i) {
    engine::Node* rock = s.world->createNode("rock");
    rock->setLayer(8);
    rock->setLocalPosition({0.3f * (i % side), 0.2f, 0.3f * (i / side)});
    rock->addComponent<engine::SphereCollider>()->radius = 0.05f;
  }
  for (auto _ : state) s.ps->SimulateFrame(kDt);
  state.counters["ns_per_particle"] =
      benchmark::Counter(10000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  engine::LayerMask::reset();
}

// One whole frame of the demo inside the firefly painting: the gallery, the input, the drift and the
// swarm of 3,000 particles with its vortex and collisions.
void BM_DemoFrameInSwarmPainting(benchmark::State& state) {
  demo_test::Demo d;
  if (!d.ready() || !demo_test::enterPainting(d, 3)) {
    state.SkipWithError("the demo did not reach the swarm painting");
    return;
  }
  d.stepSeconds(1.0);
  for (auto _ : state) d.host().step();
}

}  // namespace

BENCHMARK(BM_DemoFrameInSwarmPainting)->Name("demo frame/inside the swarm painting")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwarmFrame)
    ->Name("MeshParticleSystem/simulate")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Name("plain loop/simulate")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwarmAgainstPlainLoop)
    ->Name("MeshParticleSystem/against plain loop")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Swarm600Frames)
    ->Name("MeshParticleSystem/600 frames")
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwarmCollisions)
    ->Name("MeshParticleSystem/collisions")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
