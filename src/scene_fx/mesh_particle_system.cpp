#include "scene_fx/mesh_particle_system.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/material.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/texture.h"
#include "platform/world.h"
#include "scene_fx/mesh_particle_point.h"
#include "toolkit/util.h"

using engine::Color;
using engine::Node;
using engine::Quat;
using engine::Vec3;
using LxHelpers::Util;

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

// a × b, as Quat::operator*, kept inline for the per-particle spin.
inline Quat multiply(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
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
  return c.x + r >= mn.x && c.x - r <= mx.x && c.y + r >= mn.y && c.y - r <= mx.y && c.z + r >= mn.z &&
         c.z - r <= mx.z;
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

Vec3 MeshParticleSystem::Sin3D(Vec3 p) { return {std::sin(p.x), std::sin(p.y), std::sin(p.z)}; }
Vec3 MeshParticleSystem::Cos3D(Vec3 p) { return {std::cos(p.x), std::cos(p.y), std::cos(p.z)}; }

Vec3 MeshParticleSystem::Noise3D(Vec3 p) {
  const Vec3 a = p * 0.632f;
  const Vec3 s = Sin3D({p.z, p.x, p.z});
  return Cos3D(a + s);
}

Quat MeshParticleSystem::Normalized(Quat q) { return normalizedQuat(q); }

void MeshParticleSystem::SimulatePoint(SimPoint& p, float dt, const SimParams& g) {
  if (g.RandomFlux != 0.0f || g.RandomFluxRotational != 0.0f) {
    if (++p.nextNoiseCounter > 6) {
      p.nextNoiseCounter = 0;
      p.lastNoise = Noise3D(p.pos * g.RandomFluxScale + p.fluxOffset + Vec3::one() * g._globalFluxOffset);
    }
    p.AddForce(p.lastNoise * (dt * g.RandomFlux));
    p.rotvel += p.lastNoise * (dt * g.RandomFluxRotational);
  }
  const float k = std::min(1.0f, p.posvel.magnitude() * g.Drag * dt);
  p.AddForce(p.posvel * -k);
  const float kr = std::min(1.0f, p.rotvel.magnitude() * g.DragRotational * dt);
  p.rotvel -= p.rotvel * kr;
  p.posvel += g.Gravity * dt;
  p.pos += p.posvel * dt;

  // Without a rotation velocity the spin axis is undefined; the rotation is kept as it is.
  const float m = p.rotvel.magnitude();
  if (m > 0.0f) {
    const float h = m * dt * engine::kDeg2Rad * 0.5f;
    const float s = std::sin(h) / m;
    const Quat inc{p.rotvel.x * s, p.rotvel.y * s, p.rotvel.z * s, std::cos(h)};
    p.rot = normalizedQuat(multiply(inc, p.rot));
  }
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

  _particles.assign(_points.size(), SimPoint{});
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
  for (std::size_t k = 0; k < _particles.size() && k < _points.size(); ++k) {
    SimPoint& p = _particles[k];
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
  }
  SimulationParams._globalFluxOffset = 0.0f;
  resetBounds();
}

void MeshParticleSystem::resetBounds() {
  _maxSpeedSqr = 0.0f;
  if (_particles.empty()) {
    _boundsMin = _boundsMax = node().position();
    return;
  }
  _boundsMin = _boundsMax = _particles.front().pos;
  for (const SimPoint& p : _particles) {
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
    return;
  }
  if (!Simulate) return;
  SimulateFrame(world().time().deltaTime * SimulationParams.TimeScale);
  upload();
}

void MeshParticleSystem::writeTexels(std::size_t k, const SimPoint& p) {
  Color* t = _transformData.data() + 2 * k;
  t[0] = Color(p.pos.x, p.pos.y, p.pos.z, _pointScales[k] * BaseScale);
  t[1] = Color(p.rot.x, p.rot.y, p.rot.z, p.rot.w);
}

void MeshParticleSystem::follow() {
  for (std::size_t k = 0; k < _particles.size(); ++k) {
    SimPoint& p = _particles[k];
    if (const Node* n = _points[k].get()) {
      p.pos = n->position();
      p.rot = n->rotation();
      if (const auto* mp = n->getComponent<MeshParticlePoint>()) _pointScales[k] = mp->Scale;
    }
    writeTexels(k, p);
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
  const float cell = std::max({longest / static_cast<float>(kGridMaxDim), 2.0f * SimulationParams.CollisionRadius, 1e-3f});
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
      const std::size_t covered =
          static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(y1 - y0 + 1) * static_cast<std::size_t>(z1 - z0 + 1);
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

void MeshParticleSystem::collide(SimPoint& p, float dt) {
  const SimParams& g = SimulationParams;
  const float r = g.CollisionRadius;
  const float r2 = r * r;
  std::size_t hits = 0;
  std::array<std::size_t, 3> which{};
  std::array<Vec3, 3> closest{};
  auto test = [&](std::size_t c) {
    if (!boxTouchesSphere(_candidateBounds[c], p.pos, r)) return;
    Vec3 cp;
    if (!_candidates[c]->closestPointOf(p.pos, cp) || (cp - p.pos).sqrMagnitude() > r2) return;
    _tmpColliders[hits] = _candidates[c];
    which[hits] = c;
    closest[hits] = cp;
    ++hits;
  };
  if (!_useGrid) {
    for (std::size_t c = 0; c < _candidates.size() && hits < _tmpColliders.size(); ++c) test(c);
  } else {
    // The cell's candidates and those tested everywhere, merged in candidate order.
    const std::size_t cell =
        (static_cast<std::size_t>(gridCell(p.pos.z, 2)) * static_cast<std::size_t>(_gridDims[1]) +
         static_cast<std::size_t>(gridCell(p.pos.y, 1))) *
            static_cast<std::size_t>(_gridDims[0]) +
        static_cast<std::size_t>(gridCell(p.pos.x, 0));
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
    const float dist = (p.pos - closest[h]).magnitude();
    const Vec3 out = normalizedOrZero(p.pos - _candidatePositions[which[h]]);
    const Vec3 w = normalizedOrZero(p.posvel);
    const Vec3 push = normalizedOrZero(out - w * Vec3::dot(w, out));
    p.AddForce(push * (dt * (r - dist) * g.CollisionAdjustVel));
  }
}

void MeshParticleSystem::SimulateFrame(float dt) {
  const std::size_t count = _particles.size();
  if (count == 0) return;
  SimParams& g = SimulationParams;

  g._globalFluxOffset = std::fmod(g._globalFluxOffset + dt * g.RandomFluxDisplaceSpeed, kTwoPi);
  const int cycle = g._globalSelfCollisionIdCycle < 0 ? 0 : g._globalSelfCollisionIdCycle;
  g._globalSelfCollisionIdCycle = static_cast<int>((static_cast<std::size_t>(cycle) + 1) % count);

  Vec3 move;
  if (const Node* m = g.MoveAlongWith.get()) {
    const Vec3 now = m->position();
    if (_prevMoveAlongPos != Vec3::one()) move = now - _prevMoveAlongPos;
    _prevMoveAlongPos = now;
  }

  SimPoint* ps = _particles.data();
  if (g.DirectionalEnabled && g.DirectionalAmount != 0.0f)
    if (const Node* e = g.Directional.get()) {
      const Vec3 f = e->forward();
      const Vec3 ep = e->position();
      const float inner = g.DirectionalCutoffAngle * (1.0f - g.DirectionalFalloff);
      for (std::size_t o = 0; o < count; ++o) {
        const Vec3 d = ps[o].pos - ep;
        const float u = Util::Cube(1.0f - smoothstep(0.0f, g.DirectionalMaxDist, d.magnitude()));
        const float s = smoothstep(inner, g.DirectionalCutoffAngle, Vec3::angle(f, d));
        ps[o].AddForce(f * (dt * g.DirectionalAmount * u * (1.0f - s)));
      }
    }

  if (g.VortexEnabled && g.VortexAmount != 0.0f)
    if (const Node* vc = g.VortexCenter.get()) {
      const Vec3 c = vc->position();
      const float R = g.VortexTargetRadius;
      // The inward term balances the drag; without drag there is nothing to balance.
      const float inward = R * g.Drag != 0.0f ? 1.0f / (R * g.Drag) : 0.0f;
      for (std::size_t o = 0; o < count; ++o) {
        SimPoint& p = ps[o];
        Vec3 h = p.pos - c;
        h.y = 0.0f;
        const Vec3 n = normalizedOrZero(h);
        const Vec3 t = c + n * R;
        const Vec3 toCircle = t - p.pos;
        p.AddForce(toCircle * (dt * g.VortexAttract * smoothstep(0.2f * R, 4.0f * R, toCircle.magnitude())));
        p.AddForce((Vec3::cross(Vec3::up(), n) - n * inward) * (dt * g.VortexAmount));
      }
    }

  const bool colliding = g.Collision != 0;
  if (colliding) gatherColliders(dt, move);

  // One particle a frame refines its nearest neighbour. A recorded neighbour that is the particle
  // itself (particle 0 at first) is none, so that search starts from an unbounded distance.
  const std::size_t i = static_cast<std::size_t>(g._globalSelfCollisionIdCycle);
  const Vec3 P = ps[i].pos;
  std::size_t best = static_cast<std::size_t>(ps[i].nearestId);
  if (best >= count) best = i;
  float m = best == i ? std::numeric_limits<float>::infinity() : (P - ps[best].pos).sqrMagnitude();

  const float spacing2 = g.ParticleColRadius * g.ParticleColRadius;
  Vec3 bmin{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::infinity()};
  Vec3 bmax = -bmin;
  float maxSpeedSqr = 0.0f;
  for (std::size_t o = 0; o < count; ++o) {
    SimPoint& p = ps[o];
    SimulatePoint(p, dt, g);

    if (o != i && o != best) {
      const float d2 = (P - p.pos).sqrMagnitude();
      if (d2 < m) {
        best = o;
        m = d2;
      }
    }

    const std::size_t q = static_cast<std::size_t>(p.nearestId);
    if (q != o && q < count) {
      const Vec3 d = p.pos - ps[q].pos;
      const float d2 = d.sqrMagnitude();
      if (d2 < spacing2) {
        const float c = Util::Curve(d2 / spacing2, 0.965f);
        const Vec3 v = normalizedOrZero(d) * (dt * (1.0f - c) * g.ParticleColAdjustVel);
        p.AddForce(v);
        ps[q].AddForce(-v);
      }
    }

    p.pos += move;
    if (colliding) collide(p, dt);
    writeTexels(o, p);

    bmin = minOf(bmin, p.pos);
    bmax = maxOf(bmax, p.pos);
    maxSpeedSqr = std::max(maxSpeedSqr, p.posvel.sqrMagnitude());
  }
  ps[i].nearestId = static_cast<int>(best);
  _boundsMin = bmin;
  _boundsMax = bmax;
  _maxSpeedSqr = maxSpeedSqr;
}
