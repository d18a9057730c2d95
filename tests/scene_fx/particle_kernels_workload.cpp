/*
 * Builds a fixed set of pseudo-random particles, runs it through the kernels for 24 frames and
 * folds the outputs into one running hash. The blocks carry their state from frame to frame, so a
 * difference in one early result can spread into everything after it. All state is rebuilt on each
 * call, so the only thing that varies between calls is the code path selected beforehand. Changing
 * a constant, a draw or the order of the hashing changes the result, so hashes compare only
 * between builds of the same workload.
 */
#include "scene_fx/particle_kernels_workload.h"

#include <cstring>
#include <memory>
#include <vector>

#include "scene_fx/mesh_particle_kernels.h"

namespace particle_kernels_check {
namespace {

namespace k = mesh_particle_kernels;

struct Hash {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  // Hashes bit patterns, not values: 0.0f and -0.0f compare equal but hash differently.
  void floats(const float* p, std::size_t n) { bytes(p, n * sizeof(float)); }
};

// Deterministic values in [lo, hi), the same on every platform.
struct Lcg {
  std::uint32_t s = 12345;
  // The top 24 bits of the state convert to float exactly, and scaling by 2^-24 maps them to a
  // fraction below 1. For next(-4, 4), top bits of 8388608 give 0.5 and so 0.
  float next(float lo, float hi) {
    s = s * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(s >> 8) * (1.0f / 16777216.0f);
  }
};

}  // namespace

std::uint64_t workloadHash() {
  // Three blocks, the last one short, with particles spread over a few units and some velocities
  // and rotation velocities of zero (no spin), so every branch of the arithmetic is taken.
  constexpr int kCount = 2 * k::kBlock + 37;
  // Holds only while kBlock is at least 37; the due mask below also limits it to 64 lanes.
  constexpr int kBlocks = 3;
  std::vector<k::Block> blocks(kBlocks);
  Lcg r;
  for (int p = 0; p < kCount; ++p) {
    k::Block& b = blocks[p / k::kBlock];
    const int l = p % k::kBlock;
    b.px[l] = r.next(-4, 4), b.py[l] = r.next(-1, 1), b.pz[l] = r.next(-4, 4);
    // A zeroed component skips its draw and so shifts all later values. The comma operators fix
    // the order of the draws.
    b.vx[l] = r.next(-2, 2), b.vy[l] = r.next(-2, 2), b.vz[l] = p % 9 == 0 ? 0.0f : r.next(-2, 2);
    b.qx[l] = 0, b.qy[l] = 0, b.qz[l] = 0, b.qw[l] = 1;
    b.wx[l] = p % 7 == 0 ? 0.0f : r.next(-300, 300), b.wy[l] = p % 7 == 0 ? 0.0f : r.next(-300, 300);
    b.wz[l] = p % 7 == 0 ? 0.0f : r.next(-300, 300);
    b.nx[l] = 0, b.ny[l] = 0, b.nz[l] = 0;
    b.inv[l] = r.next(0.5f, 1.5f);
    b.fx[l] = r.next(-3, 3), b.fy[l] = r.next(-3, 3), b.fz[l] = r.next(-3, 3);
    b.counter[l] = p % 6;
    // Stays within [0, kCount) and often points into another block: particle 0 gets 5, particle 1
    // gets 42.
    b.nearest[l] = static_cast<int>((p * 37 + 5) % kCount);
  }
  std::vector<float> scales(kCount), texels(8 * kCount);
  for (float& s : scales) s = r.next(0.5f, 2.0f);
  auto nb = std::make_unique<k::NoiseBatch>();
  auto before = std::make_unique<k::Block>();
  auto field = std::make_unique<k::Block>();
  k::Neighbours q{};
  std::uint32_t lanes[k::kBlock];
  std::uint8_t flag[k::kBlock];
  float speed2[k::kBlock], d2[k::kBlock];
  Hash h;

  k::AdvanceParams a;
  a.step.noise = true;
  a.step.dt = 1.0f / 60.0f;
  a.step.fluxDt = a.step.dt * 2.0f;
  a.step.fluxRotDt = a.step.dt * 0.5f;
  a.step.drag = 0.4f;
  a.step.dragRot = 0.3f;
  a.step.gravityDt[1] = -9.81f * a.step.dt;
  a.vortexOn = true;
  a.vortex.cx = 0.5f, a.vortex.cy = 0.0f, a.vortex.cz = -0.25f;
  a.vortex.radius = 2.0f;
  a.vortex.attractDt = a.step.dt * 1.5f;
  a.vortex.inward = 1.0f / (2.0f * 0.4f);
  a.vortex.amountDt = a.step.dt * 2.0f;
  a.screen.count = kCount;
  a.screen.spacing2 = 0.5f;
  a.finish.move[0] = 0.01f, a.finish.move[2] = -0.02f;
  a.finish.baseScale = 1.5f;
  a.finish.from[0] = 0.3f, a.finish.from[1] = 0.1f, a.finish.from[2] = -0.7f;
  a.fieldVelocity[0] = field->vx, a.fieldVelocity[1] = field->vy, a.fieldVelocity[2] = field->vz;

  for (int frame = 0; frame < 24; ++frame) {
    // Noise is off in frames 4, 9, 14 and 19, the vortex in 2, 5, 8 and so on; frame 14 has both
    // off.
    a.step.noise = frame % 5 != 4;
    a.vortexOn = frame % 3 != 2;
    for (int bi = 0; bi < kBlocks; ++bi) {
      k::Block& b = blocks[bi];
      const int n = bi + 1 < kBlocks ? k::kBlock : kCount - bi * k::kBlock;
      // Noise for the due lanes, packed.
      int queued = 0;
      // Each set bit is a lane, and due & (due - 1) clears the lowest. A mask of 0b10100 queues
      // lanes 2 and 4 in slots 0 and 1.
      for (std::uint64_t due = k::countNoise(b, n); due; due &= due - 1) {
        const int l = __builtin_ctzll(due);
        nb->x[queued] = b.px[l] * 0.5f + b.fx[l], nb->y[queued] = b.py[l] * 0.5f + b.fy[l];
        nb->z[queued] = b.pz[l] * 0.5f + b.fz[l], nb->index[queued++] = l;
      }
      k::noise(*nb, queued);
      // The noise has replaced the packed inputs in place; index leads each result back to its
      // lane. Lanes that were not due keep their earlier noise.
      for (int j = 0; j < queued; ++j) {
        const int l = nb->index[j];
        b.nx[l] = nb->x[j], b.ny[l] = nb->y[j], b.nz[l] = nb->z[j];
      }
      h.floats(nb->x, static_cast<std::size_t>(queued));
      a.screen.first = static_cast<std::uint32_t>(bi * k::kBlock);
      a.screen.end = a.screen.first + static_cast<std::uint32_t>(n);
      a.scales = scales.data() + bi * k::kBlock;
      const bool ahead = k::neighbours(blocks.data(), b, n, a.screen, q);
      h.bytes(&ahead, 1);
      h.floats(q.x, static_cast<std::size_t>(n));
      // Must precede advance, which changes b, because the single-lane steps below start from this
      // copy.
      k::keepStepState(*before, b);
      // Masks are all ones or zero. The lanes left out shift each frame: 0, 5, 10 in frame 0, then
      // 4, 9, 14 in frame 1.
      for (int l = 0; l < n; ++l) lanes[l] = (l + frame) % 5 == 0 ? 0u : ~0u;
      a.vortexLanes = lanes;
      float* tex = texels.data() + 8 * bi * k::kBlock;
      k::advance(b, n, a, q, flag, speed2, d2, tex);
      h.bytes(flag, static_cast<std::size_t>(n));
      h.floats(speed2, static_cast<std::size_t>(n));
      h.floats(field->vx, static_cast<std::size_t>(n));
      // A few lanes stepped again from the kept state, alone, then a vortex on one lane.
      for (int l = frame % 4; l < n; l += 11) {
        // Steps the kept copy in place, so these lanes are already one step ahead when k::step
        // runs over it below.
        k::stepLane(*before, l, a.step);
        b.px[l] = before->px[l], b.py[l] = before->py[l], b.pz[l] = before->pz[l];
        b.qx[l] = before->qx[l], b.qw[l] = before->qw[l];
        k::relane(b, l, a.finish, a.scales, tex, d2);
      }
      if (a.vortexOn) k::vortexLane(b, frame % n, a.vortex);
      // A copy, so that skip does not carry over into a.finish for the next block.
      k::FinishParams f = a.finish;
      f.skip = frame % n;
      const k::FinishResult fr = k::finish(b, n, f, a.scales, tex, d2, speed2, frame % 2 == 0);
      // Hashed as raw bytes, so padding in FinishResult would enter the hash too.
      h.bytes(&fr, sizeof fr);
      h.floats(d2, static_cast<std::size_t>(n));
      // The separate kernels too.
      k::step(*before, n, a.step);
      k::vortex(*before, n, a.vortex);
      k::screen(*before, n, q, a.screen, flag, speed2);
      // Reads on past px through the arrays that follow it, so the step state must lie
      // contiguously from px.
      h.floats(before->px, k::kStepStateBytes / sizeof(float));
      h.bytes(flag, static_cast<std::size_t>(n));
      const float top = k::largest(speed2, n);
      h.bytes(&top, sizeof top);
    }
    h.floats(texels.data(), texels.size());
  }
  for (const k::Block& b : blocks) h.floats(b.px, k::kStepStateBytes / sizeof(float));
  for (float x : {0.0f, 1.0f, -2.5f, 100.0f, 8191.0f, -1e5f}) {
    const float s = k::sinApprox(x), c = k::cosApprox(x);
    h.bytes(&s, 4), h.bytes(&c, 4);
  }
  return h.h;
}

}  // namespace particle_kernels_check
