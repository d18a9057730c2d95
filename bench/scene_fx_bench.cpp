// The particle swarm's simulation per particle and frame, at 1,000, 10,000 and 100,000 particles,
// beside a plain scalar loop over a structure of arrays doing the same arithmetic (the bound); the
// two interleaved frame by frame, the behaviour on every SIMD path the CPU has; the worst of 600
// frames against their mean; collisions against growing numbers of colliders; one whole demo frame
// inside the swarm painting. Counters: ns_per_particle; for the interleaved run ns_<path>, ns_bound
// (medians) and best_over_bound; for the frame runs mean_ms, worst_ms and worst_over_mean.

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

// The same arithmetic as the simulation loop (noise every seventh frame, drag, gravity, vortex,
// spin, neighbour check and spacing, texel writes) over separate arrays per component.
struct SoA {
  std::vector<float> px, py, pz, vx, vy, vz, rx, ry, rz, rw, wx, wy, wz, fx, fy, fz, nx, ny, nz, inv;
  std::vector<int> counter, nearest;
  std::vector<float> tex;
  explicit SoA(int n) {
    for (auto* v :
         {&px, &py, &pz, &vx, &vy, &vz, &rx, &ry, &rz, &rw, &wx, &wy, &wz, &fx, &fy, &fz, &nx, &ny, &nz, &inv})
      v->assign(n, 0.0f);
    counter.assign(n, 0);
    nearest.assign(n, 0);
    tex.assign(static_cast<std::size_t>(n) * 8, 0.0f);
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
    for (int i = 0; i < n; ++i) {
      px[i] = 0.05f * (i % side);
      py[i] = 0.05f * ((i / side) % side);
      pz[i] = 0.05f * (i / (side * side));
      rw[i] = 1.0f;
      wx[i] = 0.1f;
      wy[i] = 0.2f;
      inv[i] = 1.0f;
      counter[i] = i % 6;
      nearest[i] = (i + 1) % n;
    }
  }
  void frame(float dt, float flux) {
    const int n = static_cast<int>(px.size());
    const float drag = 0.5f, dragRot = 0.2f, R = 3.0f, col2 = 0.01f;
    for (int i = 0; i < n; ++i) {
      if (++counter[i] > 6) {
        counter[i] = 0;
        nx[i] = std::cos(0.632f * px[i] + std::sin(pz[i]) + fx[i] + flux);
        ny[i] = std::cos(0.632f * py[i] + std::sin(px[i]) + fy[i] + flux);
        nz[i] = std::cos(0.632f * pz[i] + std::sin(pz[i]) + fz[i] + flux);
      }
      // vortex
      float hx = px[i], hz = pz[i];
      const float hl = std::sqrt(hx * hx + hz * hz);
      hx = hl > 1e-5f ? hx / hl : 0.0f;
      hz = hl > 1e-5f ? hz / hl : 0.0f;
      const float tx = hx * R - px[i], ty = -py[i], tz = hz * R - pz[i];
      const float tl = std::sqrt(tx * tx + ty * ty + tz * tz);
      const float sx = std::clamp((tl - 0.6f) / 11.4f, 0.0f, 1.0f);
      const float sm = sx * sx * (3.0f - 2.0f * sx) * dt * inv[i];
      vx[i] += tx * sm + (hz - hx / (R * drag)) * dt * inv[i];
      vy[i] += ty * sm;
      vz[i] += tz * sm + (-hx - hz / (R * drag)) * dt * inv[i];
      // flux, drag, gravity, move
      vx[i] += nx[i] * dt * inv[i];
      vy[i] += ny[i] * dt * inv[i];
      vz[i] += nz[i] * dt * inv[i];
      wx[i] += nx[i] * dt * 0.5f;
      wy[i] += ny[i] * dt * 0.5f;
      wz[i] += nz[i] * dt * 0.5f;
      const float sp = std::sqrt(vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
      const float k = std::min(1.0f, sp * drag * dt) * inv[i];
      vx[i] -= k * vx[i];
      vy[i] -= k * vy[i];
      vz[i] -= k * vz[i];
      const float m = std::sqrt(wx[i] * wx[i] + wy[i] * wy[i] + wz[i] * wz[i]);
      const float kr = std::min(1.0f, m * dragRot * dt);
      wx[i] -= kr * wx[i];
      wy[i] -= kr * wy[i];
      wz[i] -= kr * wz[i];
      px[i] += vx[i] * dt;
      py[i] += vy[i] * dt;
      pz[i] += vz[i] * dt;
      // spin
      const float h = m * dt * 0.00872664626f;
      const float s = std::sin(h) / (m > 0.0f ? m : 1.0f), c = std::cos(h);
      const float ax = wx[i] * s, ay = wy[i] * s, az = wz[i] * s;
      const float qx = c * rx[i] + ax * rw[i] + ay * rz[i] - az * ry[i];
      const float qy = c * ry[i] + ay * rw[i] + az * rx[i] - ax * rz[i];
      const float qz = c * rz[i] + az * rw[i] + ax * ry[i] - ay * rx[i];
      const float qw = c * rw[i] - ax * rx[i] - ay * ry[i] - az * rz[i];
      const float ql = 1.0f / std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
      rx[i] = qx * ql;
      ry[i] = qy * ql;
      rz[i] = qz * ql;
      rw[i] = qw * ql;
      // spacing against the recorded neighbour
      const int q = nearest[i];
      const float dx = px[i] - px[q], dy = py[i] - py[q], dz = pz[i] - pz[q];
      const float d2 = dx * dx + dy * dy + dz * dz;
      if (d2 < col2) {
        const float x = d2 / col2;
        const float cv = x * 0.965f / (2.0f * 0.965f * x - 0.965f - x + 1.0f);
        const float f = dt * (1.0f - cv) / std::sqrt(d2 + 1e-12f);
        vx[i] += dx * f;
        vx[q] -= dx * f;
      }
      float* t = &tex[static_cast<std::size_t>(i) * 8];
      t[0] = px[i];
      t[1] = py[i];
      t[2] = pz[i];
      t[3] = 1.0f;
      t[4] = rx[i];
      t[5] = ry[i];
      t[6] = rz[i];
      t[7] = rw[i];
    }
  }
};

void BM_SoABound(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SoA s(n);
  float flux = 0.0f;
  for (auto _ : state) {
    s.frame(kDt, flux);
    flux += 0.01f;
    benchmark::DoNotOptimize(s.tex.data());
  }
  state.counters["ns_per_particle"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The behaviour on each code path the CPU has and the plain loop, frame after frame in turn, so
// that the shared machine's load falls on all alike; medians of the per-frame times, as ns per
// particle, and the behaviour (best path) over the plain loop.
void BM_SwarmAgainstBound(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SwarmWorld s(n);
  SoA bound(n);
  const std::string best = mesh_particle_kernels::isaName();
  std::vector<std::string> paths;
  for (const char* isa : {"sse2", "avx2", "avx512"})
    if (mesh_particle_kernels::selectIsa(isa)) paths.emplace_back(isa);
  std::vector<std::vector<double>> times(paths.size());
  std::vector<double> boundTimes;
  float flux = 0.0f;
  auto timed = [](auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      mesh_particle_kernels::selectIsa(paths[k].c_str());
      times[k].push_back(timed([&] { s.ps->SimulateFrame(kDt); }));
      benchmark::DoNotOptimize(s.ps->_transformData.data());
    }
    boundTimes.push_back(timed([&] { bound.frame(kDt, flux); }));
    flux += 0.01f;
    benchmark::DoNotOptimize(bound.tex.data());
  }
  mesh_particle_kernels::selectIsa(best.c_str());
  const double boundNs = medianOf(boundTimes) / n;
  for (std::size_t k = 0; k < paths.size(); ++k) state.counters["ns_" + paths[k]] = medianOf(times[k]) / n;
  state.counters["ns_bound"] = boundNs;
  state.counters["best_over_bound"] = medianOf(times.back()) / n / boundNs;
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
BENCHMARK(BM_SoABound)->Name("SoA bound/simulate")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwarmAgainstBound)
    ->Name("MeshParticleSystem/against bound")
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
