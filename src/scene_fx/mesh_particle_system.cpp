#include "scene_fx/mesh_particle_system.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/material.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/texture.h"
#include "platform/world.h"
#include "scene_fx/mesh_particle_kernels.h"
#include "scene_fx/mesh_particle_point.h"
#include "toolkit/util.h"

using engine::Color;
using engine::Node;
using engine::Quat;
using engine::Vec3;
using LxHelpers::Util;
namespace kernels = mesh_particle_kernels;

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
// The collider grid: at most 16 cells along an axis; a candidate covering more than 64 cells goes on
// the list tested everywhere instead. Few candidates are simply all tested.
constexpr int kGridMaxDim = 16;
constexpr int kGridMaxCells = kGridMaxDim * kGridMaxDim * kGridMaxDim;
constexpr std::size_t kGridMaxCellsPerCandidate = 64;
constexpr std::size_t kGridMinCandidates = 8;
constexpr float kTwoPow32Inv = 2.3283064365386963e-10f;  // 2^-32, exact

// Normalised vector, zero for a length of 1e-5 or less (the engine's rule), written out so that the
// per-particle loop keeps it inline.
inline Vec3 normalizedOrZero(Vec3 v) {
  const float m = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return m > engine::kEpsilonNormal ? v / m : Vec3{};
}

inline Quat normalizedQuat(Quat q) {
  const float inv = 1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

// Util::Smoothstep, inline for the per-particle loops.
inline float smoothstep(float a, float b, float x) {
  if (x < a) return 0.0f;
  if (x > b) return 1.0f;
  const float t = (x - a) / (b - a);
  return t * t * (3.0f - 2.0f * t);
}

inline Vec3 minOf(Vec3 a, Vec3 b) { return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z}; }
inline Vec3 maxOf(Vec3 a, Vec3 b) { return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z}; }

inline bool boxTouchesSphere(const engine::Bounds& b, Vec3 c, float r) {
  const Vec3 mn = b.min(), mx = b.max();
  return c.x + r >= mn.x && c.x - r <= mx.x && c.y + r >= mn.y && c.y - r <= mx.y && c.z + r >= mn.z && c.z - r <= mx.z;
}

}  // namespace

MeshParticleSystem::~MeshParticleSystem() = default;

// ---------------------------------------------------------------- generator

std::uint32_t MeshParticleSystem::hash(std::uint32_t a) {
  a = (a + 0x7ED55D16u) + (a << 12);
  a = (a ^ 0xC761C23Cu) ^ (a >> 19);
  a = (a + 0x165667B1u) + (a << 5);
  a = (a + 0xD3A2646Cu) ^ (a << 9);
  a = (a + 0xFD7046C5u) + (a << 3);
  a = (a ^ 0xB55A4F09u) ^ (a >> 16);
  return a;
}

float MeshParticleSystem::hashRand() {
  _hashRandPrev = hash(_hashRandPrev) + 0x6841794Fu;
  return static_cast<float>(_hashRandPrev) * kTwoPow32Inv;
}

float MeshParticleSystem::hashRand0_t3() {
  const float a = hashRand0();
  const float b = hashRand0();
  const float c = hashRand0();
  return a + b + c;
}

Vec3 MeshParticleSystem::hashRandV3() {
  const float x = hashRand0_t3();
  const float y = hashRand0_t3();
  const float z = hashRand0_t3();
  return Vec3{x, y, z}.normalized();
}

// ---------------------------------------------------------------- noise and one particle

Vec3 MeshParticleSystem::Sin3D(Vec3 p) {
  return {kernels::sinApprox(p.x), kernels::sinApprox(p.y), kernels::sinApprox(p.z)};
}
Vec3 MeshParticleSystem::Cos3D(Vec3 p) {
  return {kernels::cosApprox(p.x), kernels::cosApprox(p.y), kernels::cosApprox(p.z)};
}

Vec3 MeshParticleSystem::Noise3D(Vec3 p) {
  const Vec3 a = p * 0.632f;
  const Vec3 s = Sin3D({p.z, p.x, p.z});
  return Cos3D(a + s);
}

Quat MeshParticleSystem::Normalized(Quat q) { return normalizedQuat(q); }

namespace {

using kernels::Block;
constexpr std::size_t kLanes = static_cast<std::size_t>(kernels::kBlock);

void loadLane(Block& b, std::size_t l, const MeshParticleSystem::SimPoint& p) {
  b.px[l] = p.pos.x, b.py[l] = p.pos.y, b.pz[l] = p.pos.z;
  b.vx[l] = p.posvel.x, b.vy[l] = p.posvel.y, b.vz[l] = p.posvel.z;
  b.qx[l] = p.rot.x, b.qy[l] = p.rot.y, b.qz[l] = p.rot.z, b.qw[l] = p.rot.w;
  b.wx[l] = p.rotvel.x, b.wy[l] = p.rotvel.y, b.wz[l] = p.rotvel.z;
  b.nx[l] = p.lastNoise.x, b.ny[l] = p.lastNoise.y, b.nz[l] = p.lastNoise.z;
  b.inv[l] = p.invmass;
  b.fx[l] = p.fluxOffset.x, b.fy[l] = p.fluxOffset.y, b.fz[l] = p.fluxOffset.z;
  b.counter[l] = p.nextNoiseCounter;
  b.nearest[l] = p.nearestId;
}

MeshParticleSystem::SimPoint laneOf(const Block& b, std::size_t l) {
  MeshParticleSystem::SimPoint p;
  p.pos = {b.px[l], b.py[l], b.pz[l]};
  p.posvel = {b.vx[l], b.vy[l], b.vz[l]};
  p.rot = {b.qx[l], b.qy[l], b.qz[l], b.qw[l]};
  p.rotvel = {b.wx[l], b.wy[l], b.wz[l]};
  p.fluxOffset = {b.fx[l], b.fy[l], b.fz[l]};
  p.invmass = b.inv[l];
  p.lastNoise = {b.nx[l], b.ny[l], b.nz[l]};
  p.nextNoiseCounter = b.counter[l];
  p.nearestId = b.nearest[l];
  return p;
}

// The step's part of lane `from` of one block into lane `to` of another.
void copyStepLane(const Block& src, std::size_t from, Block& dst, std::size_t to) {
  const float* const a[] = {src.px, src.py, src.pz, src.vx, src.vy, src.vz, src.qx, src.qy, src.qz,
                            src.qw, src.wx, src.wy, src.wz, src.nx, src.ny, src.nz, src.inv};
  float* const b[] = {dst.px, dst.py, dst.pz, dst.vx, dst.vy, dst.vz, dst.qx, dst.qy, dst.qz,
                      dst.qw, dst.wx, dst.wy, dst.wz, dst.nx, dst.ny, dst.nz, dst.inv};
  for (std::size_t k = 0; k < std::size(a); ++k) b[k][to] = a[k][from];
}

// Advances the noise counters of `count` blocks; the particles due a sample are queued at their
// point in the noise field, sampled together, and their samples put in place.
void sampleNoise(Block* blocks, std::size_t count, std::size_t particles, const MeshParticleSystem::SimParams& g,
                 kernels::NoiseBatch& nb) {
  // The due lanes as bits: which lanes are due follows no pattern a branch predictor could learn.
  int queued = 0;
  const float scale = g.RandomFluxScale, offset = g._globalFluxOffset;
  for (std::size_t bi = 0; bi < count; ++bi) {
    Block& b = blocks[bi];
    const std::size_t n = std::min(kLanes, particles - bi * kLanes);
    for (std::uint64_t due = kernels::countNoise(b, static_cast<int>(n)); due; due &= due - 1) {
      const std::size_t l = static_cast<std::size_t>(std::countr_zero(due));
      nb.x[queued] = b.px[l] * scale + b.fx[l] + offset;
      nb.y[queued] = b.py[l] * scale + b.fy[l] + offset;
      nb.z[queued] = b.pz[l] * scale + b.fz[l] + offset;
      nb.index[queued++] = static_cast<int>(bi * kLanes + l);
    }
  }
  if (queued == 0) return;
  kernels::noise(nb, queued);
  for (int k = 0; k < queued; ++k) {
    Block& b = blocks[static_cast<std::size_t>(nb.index[k]) / kLanes];
    const std::size_t l = static_cast<std::size_t>(nb.index[k]) % kLanes;
    b.nx[l] = nb.x[k], b.ny[l] = nb.y[k], b.nz[l] = nb.z[k];
  }
}

kernels::StepParams stepParams(float dt, const MeshParticleSystem::SimParams& g) {
  kernels::StepParams s;
  s.noise = g.RandomFlux != 0.0f || g.RandomFluxRotational != 0.0f;
  s.fluxDt = dt * g.RandomFlux;
  s.fluxRotDt = dt * g.RandomFluxRotational;
  s.drag = g.Drag;
  s.dragRot = g.DragRotational;
  const Vec3 gd = g.Gravity * dt;
  s.gravityDt[0] = gd.x, s.gravityDt[1] = gd.y, s.gravityDt[2] = gd.z;
  s.dt = dt;
  return s;
}

}  // namespace

void MeshParticleSystem::SimulatePoint(SimPoint& p, float dt, const SimParams& g) {
  // One lane of the block kernels, so a particle stepped alone gets the same bits as in a swarm.
  static thread_local Block b;
  static thread_local kernels::NoiseBatch nb;
  const kernels::StepParams s = stepParams(dt, g);
  loadLane(b, 0, p);
  if (s.noise) sampleNoise(&b, 1, 1, g, nb);
  kernels::step(b, 1, s);
  p = laneOf(b, 0);
}

MeshParticleSystem::SimPoint MeshParticleSystem::particle(std::size_t k) const {
  return laneOf(_particleBlocks[k / kLanes], k % kLanes);
}

void MeshParticleSystem::setParticle(std::size_t k, const SimPoint& p) {
  loadLane(_particleBlocks[k / kLanes], k % kLanes, p);
}

std::vector<MeshParticleSystem::SimPoint> MeshParticleSystem::particles() const {
  std::vector<SimPoint> out;
  out.reserve(_particleCount);
  for (std::size_t k = 0; k < _particleCount; ++k) out.push_back(particle(k));
  return out;
}

// ---------------------------------------------------------------- set-up

int MeshParticleSystem::TextureWidthFor(std::size_t particleCount) {
  // Two texels per particle, so the square must hold 2n texels.
  const std::size_t texels = particleCount * 2;
  int w = kMinTexWidth;
  while (static_cast<std::size_t>(w) * static_cast<std::size_t>(w) < texels) w *= 2;
  return w;
}

void MeshParticleSystem::Init() {
  if (_inited) return;
  _inited = true;
  const auto points = node().getComponentsInChildren<MeshParticlePoint>(false);
  _points.clear();
  _pointScales.clear();
  _points.reserve(points.size());
  _pointScales.reserve(points.size());
  for (MeshParticlePoint* p : points) {
    _points.emplace_back(&p->node());
    _pointScales.push_back(p->Scale);
  }

  _texWidth = TextureWidthFor(_points.size());
  _transformsInTexture = std::make_shared<engine::Texture>(_texWidth, _texWidth, "_ParticleTransforms");
  _transformsInTexture->filterMode = engine::FilterMode::Point;
  _transformsInTexture->wrapMode = engine::WrapMode::Clamp;
  _transformData.assign(static_cast<std::size_t>(_texWidth) * static_cast<std::size_t>(_texWidth), Color(0, 0, 0, 0));
  if (auto* r = getComponent<engine::MeshRenderer>())
    if (auto m = r->sharedMaterial()) m->setTexture("_ParticleTransforms", _transformsInTexture);

  _particleCount = _points.size();
  _particleBlocks.assign((_particleCount + kLanes - 1) / kLanes, Block{});
  for (std::size_t k = 0; k < _particleCount; ++k) setParticle(k, SimPoint{});
  if (!_before) _before = std::make_unique<Block>();
  if (!_scratch) _scratch = std::make_unique<Block>();
  if (!_noiseBatch) _noiseBatch = std::make_unique<kernels::NoiseBatch>();
  if (!_neighbours) _neighbours = std::make_unique<kernels::Neighbours>();
  _fieldsEarly.assign(_particleBlocks.size(), 0);
  _candidates.reserve(16);
  _candidateBounds.reserve(16);
  _candidatePositions.reserve(16);
  _gridStart.reserve(kGridMaxCells + 1);
  _gridItems.reserve(256);
  _gridEverywhere.reserve(16);
  ResetParticles();
}

void MeshParticleSystem::ResetParticles() {
  _hashRandPrev = kResetSeed;
  for (std::size_t k = 0; k < _particleCount && k < _points.size(); ++k) {
    SimPoint p = particle(k);
    if (const Node* n = _points[k].get()) {
      p.pos = n->position();
      p.rot = n->rotation();
    }
    p.posvel = hashRandV3() * 0.2f * 0.001f;
    const Vec3 dir = hashRandV3();
    p.rotvel = dir * hashRand() * 250.0f * 0.001f;
    p.fluxOffset = hashRandV3() * engine::kPi;
    p.invmass = _pointScales[k] * (1.0f + hashRand() * 0.1f);
    p.nextNoiseCounter = static_cast<int>(k % 6);
    setParticle(k, p);
  }
  SimulationParams._globalFluxOffset = 0.0f;
  resetBounds();
}

void MeshParticleSystem::resetBounds() {
  _maxSpeedSqr = 0.0f;
  if (_particleCount == 0) {
    _boundsMin = _boundsMax = node().position();
    return;
  }
  _boundsMin = _boundsMax = particle(0).pos;
  for (std::size_t k = 0; k < _particleCount; ++k) {
    const SimPoint p = particle(k);
    _boundsMin = Vec3::min(_boundsMin, p.pos);
    _boundsMax = Vec3::max(_boundsMax, p.pos);
    _maxSpeedSqr = std::max(_maxSpeedSqr, p.posvel.sqrMagnitude());
  }
}

engine::Bounds MeshParticleSystem::ParticleBounds() const {
  engine::Bounds b;
  b.setMinMax(_boundsMin, _boundsMax);
  return b;
}

// ---------------------------------------------------------------- frame

void MeshParticleSystem::update() {
  Init();
  if (FollowNodes) {
    follow();
    upload();
    boundRenderer();
    return;
  }
  if (!Simulate) return;
  SimulateFrame(world().time().deltaTime * SimulationParams.TimeScale);
  upload();
  boundRenderer();
}

void MeshParticleSystem::boundRenderer() {
  // The shader draws the base mesh at every particle, so the renderer's own mesh bounds say nothing
  // about where the swarm is: its box is the particles' box grown by the largest drawn piece.
  auto* r = getComponent<engine::MeshRenderer>();
  if (!r) return;
  if (_particleCount == 0) {
    r->resetBounds();
    return;
  }
  float reach = 0.0f;
  if (const auto* f = getComponent<engine::MeshFilter>(); f && f->mesh) {
    const Vec3 e = f->mesh->bounds.extents;
    const Vec3 c = f->mesh->bounds.center;
    const float piece = (Vec3(std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)) + e).magnitude();
    float scale = 0.0f;
    for (std::size_t k = 0; k < _particleCount; ++k) scale = std::max(scale, std::fabs(_pointScales[k]));
    reach = piece * scale * std::fabs(BaseScale);
  }
  engine::Bounds b = ParticleBounds();
  b.extents += Vec3(reach, reach, reach);
  r->setBounds(b);
}

void MeshParticleSystem::writeTexels(std::size_t k, Vec3 pos, Quat rot) {
  Color* t = _transformData.data() + 2 * k;
  t[0] = Color(pos.x, pos.y, pos.z, _pointScales[k] * BaseScale);
  t[1] = Color(rot.x, rot.y, rot.z, rot.w);
}

void MeshParticleSystem::follow() {
  for (std::size_t k = 0; k < _particleCount; ++k) {
    Block& b = _particleBlocks[k / kLanes];
    const std::size_t l = k % kLanes;
    if (const Node* n = _points[k].get()) {
      const Vec3 pos = n->position();
      const Quat rot = n->rotation();
      b.px[l] = pos.x, b.py[l] = pos.y, b.pz[l] = pos.z;
      b.qx[l] = rot.x, b.qy[l] = rot.y, b.qz[l] = rot.z, b.qw[l] = rot.w;
      if (const auto* mp = n->getComponent<MeshParticlePoint>()) _pointScales[k] = mp->Scale;
    }
    writeTexels(k, {b.px[l], b.py[l], b.pz[l]}, {b.qx[l], b.qy[l], b.qz[l], b.qw[l]});
  }
  resetBounds();
}

void MeshParticleSystem::upload() {
  if (!_transformsInTexture) return;
  auto& px = _transformsInTexture->mutablePixels();
  std::copy(_transformData.begin(), _transformData.end(), px.begin());
  _transformsInTexture->apply(false, false);
}

void MeshParticleSystem::gatherColliders(float dt, Vec3 move) {
  _candidates.clear();
  _candidateBounds.clear();
  _candidatePositions.clear();
  const SimParams& g = SimulationParams;
  // Everything a particle can reach this frame: last frame's box, grown by the distance the fastest
  // particle may travel (twice its speed, for the forces still to come), the follow movement and the
  // collision radius.
  const float reach = 2.0f * std::sqrt(_maxSpeedSqr) * dt + g.Gravity.magnitude() * dt * dt + move.magnitude() +
                      g.CollisionRadius + 0.1f;
  const Vec3 center = (_boundsMin + _boundsMax) * 0.5f;
  const float radius = (_boundsMax - _boundsMin).magnitude() * 0.5f + reach;
  ++_colliderQueries;
  engine::Physics::overlapSphere(world(), center, radius, _candidates, g.Collision,
                                 engine::QueryTriggerInteraction::Ignore);
  for (engine::Collider* c : _candidates) {
    _candidateBounds.push_back(c->bounds());
    _candidatePositions.push_back(c->node().position());
  }
  const Vec3 grow = Vec3::one() * reach;
  buildGrid(_boundsMin - grow, _boundsMax + grow);
}

int MeshParticleSystem::gridCell(float v, int axis) const {
  const float f = (v - _gridMin[axis]) * _gridInvCell;
  if (!(f > 0.0f)) return 0;  // below the region, or NaN
  const int i = f >= static_cast<float>(_gridDims[axis]) ? _gridDims[axis] - 1 : static_cast<int>(f);
  return i;
}

void MeshParticleSystem::buildGrid(Vec3 regionMin, Vec3 regionMax) {
  _useGrid = _candidates.size() > kGridMinCandidates;
  if (!_useGrid) return;
  const Vec3 ext = regionMax - regionMin;
  const float longest = std::max(ext.x, std::max(ext.y, ext.z));
  const float cell =
      std::max({longest / static_cast<float>(kGridMaxDim), 2.0f * SimulationParams.CollisionRadius, 1e-3f});
  _gridMin = regionMin;
  _gridInvCell = 1.0f / cell;
  for (int a = 0; a < 3; ++a)
    _gridDims[a] = std::clamp(static_cast<int>(std::ceil(ext[a] * _gridInvCell)), 1, kGridMaxDim);
  const std::size_t cells = static_cast<std::size_t>(_gridDims[0] * _gridDims[1] * _gridDims[2]);
  _gridStart.assign(cells + 1, 0);
  _gridEverywhere.clear();
  const float r = SimulationParams.CollisionRadius;
  // Two passes over the candidates: count per cell, then place, so each cell lists its candidates
  // in candidate (scene) order.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      for (std::size_t c = 1; c <= cells; ++c) _gridStart[c] += _gridStart[c - 1];
      _gridItems.resize(_gridStart[cells]);
    }
    std::vector<std::uint32_t>& fill = _gridStart;
    for (std::size_t k = 0; k < _candidates.size(); ++k) {
      const Vec3 mn = _candidateBounds[k].min() - Vec3::one() * r;
      const Vec3 mx = _candidateBounds[k].max() + Vec3::one() * r;
      const int x0 = gridCell(mn.x, 0), x1 = gridCell(mx.x, 0);
      const int y0 = gridCell(mn.y, 1), y1 = gridCell(mx.y, 1);
      const int z0 = gridCell(mn.z, 2), z1 = gridCell(mx.z, 2);
      const std::size_t covered = static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(y1 - y0 + 1) *
                                  static_cast<std::size_t>(z1 - z0 + 1);
      if (covered > kGridMaxCellsPerCandidate) {
        if (pass == 0) _gridEverywhere.push_back(static_cast<std::uint32_t>(k));
        continue;
      }
      for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x) {
            const std::size_t cellIndex =
                (static_cast<std::size_t>(z) * static_cast<std::size_t>(_gridDims[1]) + static_cast<std::size_t>(y)) *
                    static_cast<std::size_t>(_gridDims[0]) +
                static_cast<std::size_t>(x);
            if (pass == 0)
              ++fill[cellIndex + 1];
            else
              _gridItems[_gridStart[cellIndex]++] = static_cast<std::uint32_t>(k);
          }
    }
  }
  // The placing pass moved each start to its cell's end: shift back by one cell.
  for (std::size_t c = cells; c > 0; --c) _gridStart[c] = _gridStart[c - 1];
  _gridStart[0] = 0;
}

void MeshParticleSystem::collide(Vec3 pos, Vec3& posvel, float invmass, float dt) {
  const SimParams& g = SimulationParams;
  const float r = g.CollisionRadius;
  const float r2 = r * r;
  std::size_t hits = 0;
  std::array<std::size_t, 3> which{};
  std::array<Vec3, 3> closest{};
  auto test = [&](std::size_t c) {
    if (!boxTouchesSphere(_candidateBounds[c], pos, r)) return;
    Vec3 cp;
    if (!_candidates[c]->closestPointOf(pos, cp) || (cp - pos).sqrMagnitude() > r2) return;
    _tmpColliders[hits] = _candidates[c];
    which[hits] = c;
    closest[hits] = cp;
    ++hits;
  };
  if (!_useGrid) {
    for (std::size_t c = 0; c < _candidates.size() && hits < _tmpColliders.size(); ++c) test(c);
  } else {
    // The cell's candidates and those tested everywhere, merged in candidate order.
    const std::size_t cell = (static_cast<std::size_t>(gridCell(pos.z, 2)) * static_cast<std::size_t>(_gridDims[1]) +
                              static_cast<std::size_t>(gridCell(pos.y, 1))) *
                                 static_cast<std::size_t>(_gridDims[0]) +
                             static_cast<std::size_t>(gridCell(pos.x, 0));
    const std::uint32_t* a = _gridItems.data() + _gridStart[cell];
    const std::uint32_t* aEnd = _gridItems.data() + _gridStart[cell + 1];
    const std::uint32_t* b = _gridEverywhere.data();
    const std::uint32_t* bEnd = b + _gridEverywhere.size();
    while ((a != aEnd || b != bEnd) && hits < _tmpColliders.size()) {
      if (b == bEnd || (a != aEnd && *a < *b))
        test(*a++);
      else
        test(*b++);
    }
  }
  for (std::size_t h = 0; h < hits; ++h) {
    const float dist = (pos - closest[h]).magnitude();
    const Vec3 out = normalizedOrZero(pos - _candidatePositions[which[h]]);
    const Vec3 w = normalizedOrZero(posvel);
    const Vec3 push = normalizedOrZero(out - w * Vec3::dot(w, out));
    posvel += push * (dt * (r - dist) * g.CollisionAdjustVel) * invmass;
  }
}

namespace {

// The field forces of a frame: a directional push from an emitter node and a vortex around a
// centre node, each only when enabled with a non-zero amount. They act on the velocities before
// any particle's step. A particle whose bit is set in `early` (one word per block) has had them
// already this frame, ahead of its block, and its block passes it over.
struct FieldForces {
  FieldForces(const MeshParticleSystem::SimParams& params, float frameDt, std::uint64_t* earlyBits)
      : g(params),
        dt(frameDt),
        early(earlyBits),
        emitter(g.DirectionalEnabled && g.DirectionalAmount != 0.0f ? g.Directional.get() : nullptr),
        vortexCentre(g.VortexEnabled && g.VortexAmount != 0.0f ? g.VortexCenter.get() : nullptr),
        inner(g.DirectionalCutoffAngle * (1.0f - g.DirectionalFalloff)) {
    if (emitter) emitterForward = emitter->forward(), emitterPos = emitter->position();
    if (vortexCentre) {
      const Vec3 c = vortexCentre->position();
      vortex.cx = c.x, vortex.cy = c.y, vortex.cz = c.z;
      vortex.radius = g.VortexTargetRadius;
      vortex.attractDt = dt * g.VortexAttract;
      // The inward term balances the drag; without drag there is nothing to balance.
      vortex.inward = vortex.radius * g.Drag != 0.0f ? 1.0f / (vortex.radius * g.Drag) : 0.0f;
      vortex.amountDt = dt * g.VortexAmount;
    }
  }

  bool any() const { return emitter || vortexCentre; }

  void directionalLanes(Block& b, std::size_t l0, std::size_t l1) const {
    for (std::size_t l = l0; l < l1; ++l) {
      const Vec3 d = Vec3{b.px[l], b.py[l], b.pz[l]} - emitterPos;
      const float u = Util::Cube(1.0f - smoothstep(0.0f, g.DirectionalMaxDist, d.magnitude()));
      const float s = smoothstep(inner, g.DirectionalCutoffAngle, Vec3::angle(emitterForward, d));
      const Vec3 dv = emitterForward * (dt * g.DirectionalAmount * u * (1.0f - s)) * b.inv[l];
      b.vx[l] += dv.x, b.vy[l] += dv.y, b.vz[l] += dv.z;
    }
  }

  // The directional push and (with `withVortex`) the vortex on the first n lanes of `b`, block bi
  // or its copy, but for the lanes that had them early.
  void onBlock(Block& b, std::size_t bi, std::size_t n, bool withVortex) const {
    const std::uint64_t e = early[bi];
    float keep[3][kernels::kBlock];
    if (e)
      for (std::size_t l = 0; l < n; ++l) keep[0][l] = b.vx[l], keep[1][l] = b.vy[l], keep[2][l] = b.vz[l];
    if (emitter) directionalLanes(b, 0, n);
    if (vortexCentre && withVortex) kernels::vortex(b, static_cast<int>(n), vortex);
    for (std::uint64_t m = e; m; m &= m - 1) {
      const int l = std::countr_zero(m);
      b.vx[l] = keep[0][l], b.vy[l] = keep[1][l], b.vz[l] = keep[2][l];
    }
  }

  // Both forces on particle q ahead of its block, once a frame: a spacing push into q from an
  // earlier block must come after them in q's sum.
  void onParticle(Block* blocks, std::size_t q) const {
    const std::size_t bi = q / kLanes, l = q % kLanes;
    if (early[bi] & (std::uint64_t{1} << l)) return;
    early[bi] |= std::uint64_t{1} << l;
    Block& b = blocks[bi];
    if (emitter) directionalLanes(b, l, l + 1);
    if (vortexCentre) kernels::vortexLane(b, static_cast<int>(l), vortex);
  }

  const MeshParticleSystem::SimParams& g;
  const float dt;
  std::uint64_t* const early;
  const Node* const emitter;
  const Node* const vortexCentre;
  const float inner;  // the angle within which the push is whole
  Vec3 emitterForward, emitterPos;
  kernels::VortexParams vortex;
};

Vec3 posOf(const Block& b, std::size_t l) { return Vec3{b.px[l], b.py[l], b.pz[l]}; }

// One particle a frame, the seeker, refines its nearest neighbour: the recorded one stays unless
// another particle is found nearer, in index order, to where the seeker was before the frame. A
// recorded neighbour that is the seeker itself (particle 0 at first) is none, so that search
// starts from an unbounded distance.
struct NearestSearch {
  NearestSearch(const Block* blocks, std::size_t count, std::size_t i)
      : seeker(i),
        from(posOf(blocks[i / kLanes], i % kLanes)),
        best(static_cast<std::size_t>(blocks[i / kLanes].nearest[i % kLanes])) {
    if (best >= count) best = seeker;
    bestD2 = best == seeker ? std::numeric_limits<float>::infinity()
                            : (from - posOf(blocks[best / kLanes], best % kLanes)).sqrMagnitude();
  }

  // The n particles from b0 on, with their squared distances to `from` in d2 and the least of
  // those but the seeker's in nearestD2. Walked only when some lane beats the best so far; the
  // recorded neighbour is passed over until another particle has been found nearer.
  void consider(std::size_t b0, std::size_t n, const float* d2, float nearestD2) {
    if (!(nearestD2 < bestD2)) return;
    for (std::size_t l = 0; l < n; ++l) {
      const std::size_t o = b0 + l;
      if (o != seeker && o != best && d2[l] < bestD2) {
        best = o;
        bestD2 = d2[l];
      }
    }
  }

  const std::size_t seeker;
  const Vec3 from;
  std::size_t best;
  float bestD2;
};

}  // namespace

// One simulated frame, run block by block in index order. Each block goes through its steps:
// the noise samples of its group, the per-particle step of the whole block at once (stepBlock),
// then its particles one by one in index order for everything that couples them (coupleBlock),
// then its closing (finishBlock): the move, the texels, the box and the nearest-neighbour search.
//
// A particle's step depends only on its own state, except for the spacing push an earlier particle
// may give it: a particle of the block pushed that way before its turn is stepped again on its own
// from its state before the block's step, so every particle ends as if stepped just before its
// turn. The field forces belong before every particle's step; they are applied to each block just
// before its step, while it is in cache, and to a particle of a later block at once when a spacing
// push reaches it first (FieldForces).
//
// The steps are forced inline: out of line, a frame of 100,000 particles took 1.5 times as long.
struct MeshParticleSystem::FramePass {
  [[gnu::always_inline]] FramePass(MeshParticleSystem& system, float frameDt, Vec3 frameMove)
      : sys(system),
        g(system.SimulationParams),
        dt(frameDt),
        count(system._particleCount),
        blocks(system._particleBlocks.data()),
        blockCount(system._particleBlocks.size()),
        move(frameMove),
        fields(g, dt, system._fieldsEarly.data()),
        colliding(g.Collision != 0),
        nearest(blocks, count, static_cast<std::size_t>(g._globalSelfCollisionIdCycle)),
        spacing2(g.ParticleColRadius * g.ParticleColRadius),
        step(stepParams(dt, g)),
        before(*system._before),
        // Colliding particles all take their turn; the screen works on 32-bit indices.
        screenable(!colliding && count <= kernels::kMaxScreened),
        texels(reinterpret_cast<float*>(system._transformData.data())),
        prefetch(blockCount * (sizeof(Block) + 8 * sizeof(float) * kLanes) > (std::size_t{1} << 20)) {
    fin.move[0] = move.x, fin.move[1] = move.y, fin.move[2] = move.z;
    fin.baseScale = system.BaseScale;
    fin.from[0] = nearest.from.x, fin.from[1] = nearest.from.y, fin.from[2] = nearest.from.z;
    adv.step = step;
    adv.vortexOn = fields.vortexCentre != nullptr;
    adv.vortex = fields.vortex;
    adv.screen.count = static_cast<std::uint32_t>(count);
    adv.screen.spacing2 = spacing2;
    adv.finish = fin;
    std::fill(allLanes, allLanes + kernels::kBlock, ~0u);
  }

  [[gnu::always_inline]] void runBlock(std::size_t bi) {
    const std::size_t n = std::min(kLanes, count - bi * kLanes);
    const std::size_t b0 = bi * kLanes;
    // Noise for a group of blocks at once (only velocities change before a particle's step, and the
    // samples depend on positions).
    if (step.noise && bi % kernels::kNoiseGroup == 0)
      sampleNoise(blocks + bi, std::min<std::size_t>(kernels::kNoiseGroup, blockCount - bi), count - b0, g,
                  *sys._noiseBatch);
    const bool fetch = prefetch && bi + kPrefetchAhead < blockCount;
    if (fetch) prefetchStateHead(bi);
    bool written = false;
    const std::uint64_t pending = stepBlock(bi, n, written);
    sys._fieldsEarly[bi] = 0;
    if (fetch) prefetchStateTailAndTexels(bi);
    const std::uint64_t restep = coupleBlock(bi, n, pending);
    finishBlock(bi, n, restep, written);
  }

  // The frame's results: the seeker's neighbour, the box around the swarm and its top speed.
  void end() {
    const std::size_t i = nearest.seeker;
    blocks[i / kLanes].nearest[i % kLanes] = static_cast<int>(nearest.best);
    sys._boundsMin = bmin;
    sys._boundsMax = bmax;
    sys._maxSpeedSqr = maxSpeedSqr;
  }

 private:
  // A swarm beyond the second-level cache streams from memory once per frame. Each block is a few
  // lines of each of its arrays, too short for the processor's stream detection, so the blocks (and
  // texels) of the next noise group are fetched explicitly while this one is worked on. The fetches
  // are spread over the block's work (half of the state before its step, the rest and the texels
  // after it), so that they do not crowd out the block's own loads.
  static constexpr std::size_t kPrefetchAhead = kernels::kNoiseGroup;
  static constexpr std::size_t kStateHead = sizeof(Block) / 128 * 64;

  [[gnu::always_inline]] void prefetchStateHead(std::size_t bi) const {
    const char* ahead = reinterpret_cast<const char*>(blocks + bi + kPrefetchAhead);
    for (std::size_t at = 0; at < kStateHead; at += 64) __builtin_prefetch(ahead + at, 1, 3);
  }

  [[gnu::always_inline]] void prefetchStateTailAndTexels(std::size_t bi) const {
    const char* ahead = reinterpret_cast<const char*>(blocks + bi + kPrefetchAhead);
    for (std::size_t at = kStateHead; at < sizeof(Block); at += 64) __builtin_prefetch(ahead + at, 1, 3);
    const std::size_t b0 = bi * kLanes;
    const char* tex = reinterpret_cast<const char*>(texels + 8 * (b0 + kPrefetchAhead * kLanes));
    const std::size_t texBytes = 8 * sizeof(float) * std::min(kLanes, count - b0 - kPrefetchAhead * kLanes);
    for (std::size_t at = 0; at < texBytes; at += 64) __builtin_prefetch(tex + at, 1, 3);
  }

  // The field forces and the per-particle step of the n particles of block bi. Returns the lanes
  // that must take their turn one by one, as bits. Without a screen that is every lane; with it,
  // advance also writes d2 and the texels (`written`) and leaves out the lanes with no spacing
  // push to give or take. `before` holds the block's step state after its field forces and before
  // its step wherever coupleBlock may need to step a lane again.
  [[gnu::always_inline]] std::uint64_t stepBlock(std::size_t bi, std::size_t n, bool& written) {
    Block& b = blocks[bi];
    const std::size_t b0 = bi * kLanes;
    if (!screenable) {
      if (fields.any()) fields.onBlock(b, bi, n, true);
      std::memcpy(static_cast<void*>(&before), &b, kernels::kStepStateBytes);
      kernels::step(b, static_cast<int>(n), step);
      return n == kLanes ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    }
    adv.screen.first = static_cast<std::uint32_t>(b0), adv.screen.end = static_cast<std::uint32_t>(b0 + n);
    adv.scales = sys._pointScales.data() + b0;
    if (fields.emitter) fields.onBlock(b, bi, n, false);
    // The state before the step (with the field forces) is kept only when a particle of the block
    // may be pushed ahead of its turn (its recorded neighbour is later in the same block).
    if (kernels::neighbours(blocks, b, static_cast<int>(n), adv.screen, *sys._neighbours)) {
      kernels::keepStepState(before, b);
      // advance puts the velocities with the field forces into the copy.
      adv.fieldVelocity[0] = before.vx, adv.fieldVelocity[1] = before.vy, adv.fieldVelocity[2] = before.vz;
    } else {
      Block& scratch = *sys._scratch;
      adv.fieldVelocity[0] = scratch.vx, adv.fieldVelocity[1] = scratch.vy, adv.fieldVelocity[2] = scratch.vz;
    }
    const std::uint64_t early = sys._fieldsEarly[bi];
    if (fields.vortexCentre && early) {
      for (std::size_t l = 0; l < n; ++l) vortexLanes[l] = (early >> l) & 1 ? 0u : ~0u;
      adv.vortexLanes = vortexLanes;
    } else {
      adv.vortexLanes = allLanes;
    }
    kernels::advance(b, static_cast<int>(n), adv, *sys._neighbours, turn, speed2, d2, texels + 8 * b0);
    written = true;
    std::uint64_t pending = 0;
    for (std::size_t l = 0; l < n; l += 8) {
      std::uint64_t eight = 0;
      std::memcpy(&eight, turn + l, std::min<std::size_t>(8, n - l));
      // Eight 0/1 bytes into eight bits: each byte's bit lands in the top byte.
      pending |= ((eight * 0x0102040810204080ull) >> 56) << l;
    }
    return pending;
  }

  // The pending lanes of block bi one by one in index order: the spacing push between a particle
  // and its recorded neighbour (both ways) and the collision with the scene's colliders, and each
  // lane's squared speed into speed2. Positions in this block stay as stepped, before the move,
  // until the block is finished. A lane pushed ahead of its turn joins the pending ones and is
  // stepped again from `before` at its turn; those lanes are returned, as bits.
  [[gnu::always_inline]] std::uint64_t coupleBlock(std::size_t bi, std::size_t n, std::uint64_t pending) {
    Block& b = blocks[bi];
    const std::size_t b0 = bi * kLanes, b1 = b0 + n;
    std::uint64_t restep = 0;
    while (pending) {
      const std::size_t l = static_cast<std::size_t>(std::countr_zero(pending));
      pending &= pending - 1;
      const std::size_t o = b0 + l;
      if (restep & (std::uint64_t{1} << l)) {
        copyStepLane(before, l, b, l);
        kernels::stepLane(b, static_cast<int>(l), step);
      }
      Vec3 vel{b.vx[l], b.vy[l], b.vz[l]};
      const float inv = b.inv[l];

      const std::size_t q = static_cast<std::size_t>(b.nearest[l]);
      if (q != o && q < count) {
        const Vec3 pos = posOf(b, l);
        // A particle later in this block is still as it was before the step; an earlier one is yet
        // to be moved.
        const bool ahead = q > o && q < b1;
        const bool behind = q >= b0 && q < o;
        Block& qb = ahead ? before : blocks[q / kLanes];
        const std::size_t ql = ahead ? q - b0 : q % kLanes;
        const Vec3 d = pos - (behind ? posOf(qb, ql) + move : posOf(qb, ql));
        const float dd = d.sqrMagnitude();
        if (dd < spacing2) {
          const float c = Util::Curve(dd / spacing2, 0.965f);
          const Vec3 v = normalizedOrZero(d) * (dt * (1.0f - c) * g.ParticleColAdjustVel);
          vel += v * inv;
          if (fields.any() && q >= b1) fields.onParticle(blocks, q);
          const Vec3 vq = -v * qb.inv[ql];
          qb.vx[ql] += vq.x, qb.vy[ql] += vq.y, qb.vz[ql] += vq.z;
          if (ahead) {
            restep |= std::uint64_t{1} << ql;
            pending |= std::uint64_t{1} << ql;
          }
          b.vx[l] = vel.x, b.vy[l] = vel.y, b.vz[l] = vel.z;
        }
      }
      if (colliding) {
        sys.collide(posOf(b, l) + move, vel, inv, dt);
        b.vx[l] = vel.x, b.vy[l] = vel.y, b.vz[l] = vel.z;
      }
      speed2[l] = vel.sqrMagnitude();
    }
    return restep;
  }

  // Block bi closed: the lanes stepped again get their d2 and texels anew (when advance had written
  // them), then the move, the texels, the box, the top speed and the seeker's search over the block.
  [[gnu::always_inline]] void finishBlock(std::size_t bi, std::size_t n, std::uint64_t restep, bool written) {
    Block& b = blocks[bi];
    const std::size_t b0 = bi * kLanes, b1 = b0 + n;
    const float* scales = sys._pointScales.data() + b0;
    if (written)
      for (std::uint64_t m = restep; m; m &= m - 1)
        kernels::relane(b, std::countr_zero(m), fin, scales, texels + 8 * b0, d2);
    const std::size_t i = nearest.seeker;
    fin.skip = i >= b0 && i < b1 ? static_cast<int>(i - b0) : -1;
    const kernels::FinishResult r =
        kernels::finish(b, static_cast<int>(n), fin, scales, texels + 8 * b0, d2, speed2, written);
    maxSpeedSqr = std::max(maxSpeedSqr, r.maxSpeed2);
    nearest.consider(b0, n, d2, r.nearestD2);
    bmin = minOf(bmin, {r.min[0], r.min[1], r.min[2]});
    bmax = maxOf(bmax, {r.max[0], r.max[1], r.max[2]});
  }

  MeshParticleSystem& sys;
  const SimParams& g;
  const float dt;
  const std::size_t count;
  Block* const blocks;
  const std::size_t blockCount;
  const Vec3 move;  // the followed node's movement this frame, added to every position
  FieldForces fields;
  const bool colliding;
  NearestSearch nearest;
  const float spacing2;
  const kernels::StepParams step;
  Block& before;
  const bool screenable;  // stepBlock runs the screen, which leaves out lanes that need no turn
  float* const texels;
  const bool prefetch;
  kernels::FinishParams fin;
  kernels::AdvanceParams adv;
  std::uint32_t allLanes[kernels::kBlock], vortexLanes[kernels::kBlock];
  // Per block: needs its turn one by one, squared speed at the end of each particle's turn, squared
  // distance to the seeker's position.
  std::uint8_t turn[kernels::kBlock];
  float speed2[kernels::kBlock];
  float d2[kernels::kBlock];
  Vec3 bmin{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::infinity()};
  Vec3 bmax = -bmin;
  float maxSpeedSqr = 0.0f;
};

Vec3 MeshParticleSystem::advanceFrame(float dt) {
  SimParams& g = SimulationParams;
  g._globalFluxOffset = std::fmod(g._globalFluxOffset + dt * g.RandomFluxDisplaceSpeed, kTwoPi);
  const int cycle = g._globalSelfCollisionIdCycle < 0 ? 0 : g._globalSelfCollisionIdCycle;
  g._globalSelfCollisionIdCycle = static_cast<int>((static_cast<std::size_t>(cycle) + 1) % _particleCount);
  Vec3 move;
  if (const Node* m = g.MoveAlongWith.get()) {
    const Vec3 now = m->position();
    if (_prevMoveAlongPos != Vec3::one()) move = now - _prevMoveAlongPos;
    _prevMoveAlongPos = now;
  }
  return move;
}

void MeshParticleSystem::ensureWorkspace() {
  if (!_before) _before = std::make_unique<Block>();
  if (!_scratch) _scratch = std::make_unique<Block>();
  if (!_noiseBatch) _noiseBatch = std::make_unique<kernels::NoiseBatch>();
  if (!_neighbours) _neighbours = std::make_unique<kernels::Neighbours>();
  if (_fieldsEarly.size() != _particleBlocks.size()) _fieldsEarly.assign(_particleBlocks.size(), 0);
}

void MeshParticleSystem::SimulateFrame(float dt) {
  if (_particleCount == 0) return;
  const Vec3 move = advanceFrame(dt);
  ensureWorkspace();
  if (SimulationParams.Collision != 0) gatherColliders(dt, move);
  FramePass f(*this, dt, move);
  for (std::size_t bi = 0; bi < _particleBlocks.size(); ++bi) f.runBlock(bi);
  f.end();
}
