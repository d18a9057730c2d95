/*
 * Checks a particle swarm that starts from child nodes: its seeded random draws, the texture that
 * carries poses to the material, and the forces and collisions of the simulation. Swarm builds the
 * nodes and the system; a test then sets SimulationParams, steps the world and reads particle
 * copies back. Kernels are held to exact bits, against a plain one-by-one frame written here and
 * between instruction sets. Layer names and the selected instruction set are shared by the whole
 * process, so tests that change them put them back.
 */
#include "scene_fx/mesh_particle_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/material.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/texture.h"
#include "scene_fx/mesh_particle_kernels.h"
#include "scene_fx/mesh_particle_point.h"
#include "scene_fx/particle_kernels_workload.h"
#include "scene_fx/scene_fx_world.h"
#include "toolkit/util.h"

namespace {

using engine::Color;
using engine::Node;
using engine::Vec3;
using scenefx_test::FxWorld;
using SimPoint = MeshParticleSystem::SimPoint;

// A world with one particle system and its points. The world must stay declared before root, whose
// initialiser uses it. With quiet set, both random fluxes are off, so they do not blur the force a
// test measures.
struct Swarm {
  FxWorld w;
  Node* root = w.node("swarm");
  MeshParticleSystem* ps = nullptr;
  std::shared_ptr<engine::Material> material = std::make_shared<engine::Material>();

  // Points at the given positions under the system's node; the system simulates by default here.
  explicit Swarm(const std::vector<Vec3>& at, bool quiet = true) {
    root->addComponent<engine::MeshRenderer>()->setSharedMaterial(material);
    ps = root->addComponent<MeshParticleSystem>();
    // The points can follow the system because they are collected by Init or the first step, not
    // when the component is added.
    for (std::size_t i = 0; i < at.size(); ++i) {
      Node* p = w.node("p", root);
      p->setLocalPosition(at[i]);
      p->addComponent<MeshParticlePoint>();
    }
    ps->FollowNodes = false;
    ps->SimulationParams.TimeScale = 1.0f;
    if (quiet) {
      ps->SimulationParams.RandomFluxRotational = 0.0f;
      ps->SimulationParams.RandomFlux = 0.0f;
    }
  }
  SimPoint p(std::size_t i) const { return ps->particle(i); }
  // Sets particle i's position and velocity, the rest of its state kept.
  void place(std::size_t i, Vec3 pos, Vec3 vel) {
    SimPoint s = p(i);
    s.pos = pos;
    s.posvel = vel;
    ps->setParticle(i, s);
  }
};

// Fills x first, then y, then z, ten to a row: at spacing 1, point 123 lies at {3, 2, 1}.
std::vector<Vec3> grid(int n, float spacing) {
  std::vector<Vec3> out;
  for (int i = 0; i < n; ++i) out.push_back({spacing * (i % 10), spacing * ((i / 10) % 10), spacing * (i / 100)});
  return out;
}

// ---- generator

TEST(MeshParticleGenerator, JenkinsHashAndTheFirstDrawsFromTheResetSeed) {
  EXPECT_EQ(MeshParticleSystem::hash(234234u), 0x004A12E6u);
  EXPECT_EQ(MeshParticleSystem::hash(0u), 0x6B4ED927u);
  EXPECT_EQ(MeshParticleSystem::hash(1u), 0xB48681B6u);
  FxWorld w;
  auto* ps = w.node("s")->addComponent<MeshParticleSystem>();
  ps->hashSeed(MeshParticleSystem::kResetSeed);
  const float expected[] = {0.40837931632995605f, 0.6728474497795105f, 0.2620834410190582f, 0.8798910975456238f};
  for (float e : expected) EXPECT_EQ(ps->hashRand(), e);
  // The generator keeps the raw hash behind its last draw: 0xE1408B0A divided by 2^32 is 0.87989,
  // the fourth value above.
  EXPECT_EQ(ps->_hashRandPrev, 0xE1408B0Au);
  // Seeding again makes the next draw the first one, 0.40838, which hashRand0 stretches from 0..1
  // to -1..1, giving about -0.18324.
  ps->hashSeed(MeshParticleSystem::kResetSeed);
  EXPECT_EQ(ps->hashRand0(), 0.40837931632995605f * 2.0f - 1.0f);
  ps->hashSeed(7u);
  for (int i = 0; i < 200; ++i) {
    const Vec3 v = ps->hashRandV3();
    EXPECT_NEAR(v.magnitude(), 1.0f, 1e-5f);
  }
}

TEST(MeshParticleGenerator, ResetsOfTheSamePointsAreBitIdentical) {
  Swarm a(grid(50, 0.3f));
  Swarm b(grid(50, 0.3f));
  a.ps->Init();
  b.ps->Init();
  ASSERT_EQ(a.ps->ParticleCount(), 50u);
  const auto initial = a.ps->particles();
  // Only a is stepped. Its saved start is compared with b, which still stands at its own, and the
  // later reset then has real motion to undo.
  a.w.step(30);
  for (std::size_t i = 0; i < 50; ++i) {
    const SimPoint& x = initial[i];
    const SimPoint& y = b.p(i);
    // Same draws in the same order: velocities, spins, flux offsets, masses.
    EXPECT_EQ(std::memcmp(&x.posvel, &y.posvel, sizeof(Vec3)), 0);
    EXPECT_EQ(std::memcmp(&x.rotvel, &y.rotvel, sizeof(Vec3)), 0);
    EXPECT_EQ(std::memcmp(&x.fluxOffset, &y.fluxOffset, sizeof(Vec3)), 0);
    EXPECT_EQ(std::memcmp(&x.invmass, &y.invmass, sizeof(float)), 0);
    // Counters start staggered by index, so particle 7 starts at 1 and the swarm is spread over
    // six values.
    EXPECT_EQ(x.nextNoiseCounter, static_cast<int>(i % 6));
  }
  // Re-enabling resets from the same points: the initial state comes back bit for bit.
  a.root->setActive(false);
  a.root->setActive(true);
  a.ps->Init();
  for (std::size_t i = 0; i < 50; ++i) {
    const SimPoint again = a.p(i);
    EXPECT_EQ(std::memcmp(&initial[i].posvel, &again.posvel, sizeof(Vec3)), 0);
    EXPECT_EQ(std::memcmp(&initial[i].pos, &again.pos, sizeof(Vec3)), 0);
    EXPECT_EQ(std::memcmp(&initial[i].rotvel, &again.rotvel, sizeof(Vec3)), 0);
  }
}

// ---- texture

TEST(MeshParticleTexture, SizedToHoldTwoTexelsPerParticle) {
  // The width is the smallest power of two, from 16 up, whose square holds two texels per
  // particle. 128 particles need 256 texels and just fit 16 x 16; one more needs 258 and moves to
  // 32.
  const struct {
    std::size_t particles;
    int width;
  } table[] = {{0, 16}, {100, 16}, {128, 16}, {129, 32}, {300, 32}, {512, 32}, {513, 64}, {100000, 512}};
  for (const auto& row : table)
    EXPECT_EQ(MeshParticleSystem::TextureWidthFor(row.particles), row.width) << row.particles;
  Swarm s300(grid(300, 0.1f));
  s300.w.step();
  EXPECT_EQ(s300.ps->_texWidth, 32);
  EXPECT_EQ(s300.ps->_transformData.size(), 32u * 32u);
}

TEST(MeshParticleTexture, FollowedPosesLandInTexelsTwoKAndTwoKPlusOne) {
  Swarm s({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  s.ps->FollowNodes = true;
  // The scale in a particle's fourth channel is BaseScale times the point's own Scale: 2 x 0.5 = 1
  // for particle 1, and 2 for particle 0, whose point keeps its default.
  s.ps->BaseScale = 2.0f;
  s.root->child(1)->getComponent<MeshParticlePoint>()->Scale = 0.5f;
  s.root->child(2)->setLocalEulerAngles({0, 90, 0});
  s.w.step();
  const auto tex = s.material->getTexture("_ParticleTransforms");
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex, s.ps->_transformsInTexture);
  EXPECT_EQ(tex->width(), 16);
  EXPECT_EQ(tex->filterMode, engine::FilterMode::Point);
  // Row-major, row 0 at the bottom: entry i is pixel (i mod 16, i div 16).
  EXPECT_TRUE(exactEquals(tex->getPixel(2, 0), Color(4, 5, 6, 1.0f)));
  EXPECT_TRUE(exactEquals(tex->getPixel(0, 0), Color(1, 2, 3, 2.0f)));
  // Particle 2 owns entries 4 and 5, position with scale and then rotation. Entry 6 lies past the
  // last of the three particles and must stay zero.
  const engine::Quat q = s.root->child(2)->rotation();
  EXPECT_TRUE(exactEquals(tex->getPixel(5, 0), Color(q.x, q.y, q.z, q.w)));
  EXPECT_TRUE(exactEquals(tex->getPixel(6, 0), Color(0, 0, 0, 0)));
  // The texture pointer fetched earlier is read again after the step, so the system has to refresh
  // the same texture, not hand the material a new one.
  s.root->child(0)->setLocalPosition({0, 0, 10});
  s.w.step();
  EXPECT_EQ(tex->getPixel(0, 0).b, 10.0f);
}

TEST(MeshParticleTexture, NoRendererStillSimulatesAndNoPointsDoNothing) {
  FxWorld w;
  Node* bare = w.node("bare");
  auto* ps = bare->addComponent<MeshParticleSystem>();
  ps->FollowNodes = false;
  ps->SimulationParams.TimeScale = 1.0f;
  w.step(3);
  EXPECT_EQ(ps->ParticleCount(), 0u);
  Node* p = w.node("p", bare);
  p->addComponent<MeshParticlePoint>();
  p->setLocalPosition({0, 0, 0});
  // The system has already stepped without points; switching its node off and on makes it collect
  // the one added since.
  bare->setActive(false);
  bare->setActive(true);
  ps->SimulationParams.Gravity = {0, -10, 0};
  w.step(60);
  ASSERT_EQ(ps->ParticleCount(), 1u);
  EXPECT_LT(ps->particle(0).pos.y, -4.0f);
}

// ---- simulation

TEST(MeshParticleSimulation, TimeScaleZeroStandsStill) {
  Swarm s(grid(20, 0.5f), false);
  s.ps->SimulationParams.TimeScale = 0.0f;
  s.ps->SimulationParams.RandomFlux = 3.0f;
  // The first step sets the particles up, so the snapshot holds real positions for the loop to
  // compare.
  s.w.step();
  const auto before = s.ps->particles();
  s.w.step(30);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(exactEquals(before[i].pos, s.p(i).pos));
}

TEST(MeshParticleSimulation, MoveAlongWithCarriesEveryParticleFromTheSecondFrame) {
  Swarm moved(grid(10, 1.0f));
  // A control swarm with the same points and so the same draws. Subtracting it cancels the
  // particles' own motion and leaves what the carrier adds.
  Swarm still(grid(10, 1.0f));
  Node* carrier = moved.w.node("carrier");
  carrier->setLocalPosition({0, 0, 5});
  moved.w.step();
  still.w.step();
  moved.ps->SimulationParams.MoveAlongWith = carrier;  // its first frame only records the position
  // The carrier already stands at z = 5 when attached; the swarm must not jump by that distance.
  moved.w.step();
  still.w.step();
  for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(moved.p(i).pos.z, still.p(i).pos.z, 1e-6f);
  // Moving from 5 to 6 must shift each particle by 1, on top of its simulated motion.
  carrier->setLocalPosition({0, 0, 6});
  moved.w.step();
  still.w.step();
  for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(moved.p(i).pos.z - still.p(i).pos.z, 1.0f, 1e-5f);
}

TEST(MeshParticleSimulation, EveryParticleFindsItsNearestNeighbourParticleZeroIncluded) {
  Swarm s({{0, 0, 0}, {0.1f, 0, 0}, {5, 0, 0}, {5.3f, 0, 0}});
  s.w.step(5);  // one search a frame, cycling through all four
  EXPECT_EQ(s.p(0).nearestId, 1);
  // Index 0 is an ordinary neighbour. A particle with no neighbour yet holds its own index
  // instead, as the search in sequentialFrame assumes.
  EXPECT_EQ(s.p(1).nearestId, 0);
  EXPECT_EQ(s.p(2).nearestId, 3);
  EXPECT_EQ(s.p(3).nearestId, 2);
}

TEST(MeshParticleSimulation, CloseNeighboursArePushedApartSymmetrically) {
  Swarm s({{0, 0, 0}, {0.2f, 0, 0}});
  s.ps->SimulationParams.ParticleColRadius = 0.5f;
  s.ps->SimulationParams.ParticleColAdjustVel = 2.0f;
  // Three steps give both particles a turn at the one-per-frame search, so each has recorded the
  // other before the push is measured.
  s.w.step(3);
  const SimPoint a0 = s.p(0), b0 = s.p(1);
  s.w.step();
  // Masses are drawn at random, so equal pushes change the two velocities by different amounts.
  // Dividing by the inverse mass gives the push itself, which can then be compared.
  const Vec3 da = (s.p(0).posvel - a0.posvel) / a0.invmass;
  const Vec3 db = (s.p(1).posvel - b0.posvel) / b0.invmass;
  // Both particles record each other, so each frame applies the push twice, equal and opposite.
  EXPECT_LT(da.x, -1e-3f);
  EXPECT_GT(db.x, 1e-3f);
  EXPECT_NEAR(da.x, -db.x, 1e-6f);
  EXPECT_NEAR(da.y, 0.0f, 1e-6f);
  s.w.step(120);
  EXPECT_GT(s.p(1).pos.x - s.p(0).pos.x, 0.45f);
}

TEST(MeshParticleSimulation, VortexCirculatesAboutTheVerticalAxisAndPullsTowardsItsCircle) {
  // The first two lie on the x and z axes to show the direction of circulation; the third starts
  // well outside the target circle to show the pull.
  Swarm s({{2, 0, 0}, {0, 0, 2}, {6, 1, 0}});
  Node* centre = s.w.node("centre");
  auto& g = s.ps->SimulationParams;
  g.VortexEnabled = true;
  g.VortexCenter = centre;
  g.Drag = 0.5f;
  s.w.step(30);
  // cross(up, n): at +x the circulation points to -z, at +z to +x.
  EXPECT_LT(s.p(0).posvel.z, -0.1f);
  EXPECT_GT(s.p(1).posvel.x, 0.1f);
  const float r0 = std::hypot(s.p(2).pos.x, s.p(2).pos.z);
  EXPECT_LT(r0, 6.0f) << "outside the circle, the attraction pulls in";
  g.VortexCenter = s.w.node("gone");
  // VortexCenter is a handle, not a plain pointer, so the system can still ask for its node after
  // that node is destroyed.
  s.w.world->destroy(g.VortexCenter.get());
  s.w.step();
  // Velocity is sampled after one step without the centre, so the comparison spans a step with no
  // vortex force; the tolerance leaves room for drag.
  const Vec3 v = s.p(0).posvel;
  s.w.step();
  EXPECT_NEAR((s.p(0).posvel - v).magnitude(), 0.0f, 0.05f) << "a missing centre switches it off";
}

TEST(MeshParticleSimulation, DirectionalPushFollowsTheEmitterAxisWithinItsRange) {
  Swarm s({{0, 0, 1}, {0, 0, -1}, {0, 0, 10}});
  // The fan stays unrotated at the origin, so its axis is +z. The particles lie at angles 0, 180
  // and 0 degrees to it and at distances 1, 1 and 10.
  Node* fan = s.w.node("fan");
  auto& g = s.ps->SimulationParams;
  g.DirectionalEnabled = true;
  g.Directional = fan;
  g.DirectionalAmount = 4.0f;
  s.w.step(10);
  EXPECT_GT(s.p(0).posvel.z, 0.1f) << "in front, close: pushed along the axis";
  EXPECT_NEAR(s.p(1).posvel.z, 0.0f, 1e-3f) << "behind the cutoff angle";
  EXPECT_NEAR(s.p(2).posvel.z, 0.0f, 1e-3f) << "beyond the range";
}

TEST(MeshParticleNoise, PolynomialSineAndCosineStayWithinTheirBound) {
  // Every quadrant, both signs, the reduction's far range, and the values the spin sees (small angles).
  const struct {
    float from, to;
    float bound;
  } table[] = {{-7.0f, 7.0f, 2.5e-7f}, {-1e-3f, 1e-3f, 1e-9f}, {-8192.0f, 8192.0f, 2.5e-7f}, {1e5f, 1.001e5f, 2e-5f}};
  for (const auto& row : table) {
    float worstSin = 0.0f, worstCos = 0.0f;
    for (int k = 0; k <= 20000; ++k) {
      const float x = row.from + (row.to - row.from) * static_cast<float>(k) / 20000.0f;
      // The reference is computed in double from the same float argument and then rounded, so the
      // difference is the approximation's own error even where neighbouring floats are far apart.
      worstSin =
          std::max(worstSin, std::fabs(mesh_particle_kernels::sinApprox(x) - static_cast<float>(std::sin(double{x}))));
      worstCos =
          std::max(worstCos, std::fabs(mesh_particle_kernels::cosApprox(x) - static_cast<float>(std::cos(double{x}))));
    }
    EXPECT_LE(worstSin, row.bound) << row.from << ".." << row.to;
    EXPECT_LE(worstCos, row.bound) << row.from << ".." << row.to;
  }
  EXPECT_EQ(mesh_particle_kernels::sinApprox(0.0f), 0.0f);
  EXPECT_EQ(mesh_particle_kernels::cosApprox(0.0f), 1.0f);
  // Three different inputs show which coordinate feeds each sine: y takes the sine of x, while x
  // and z both take the sine of z.
  const Vec3 n = MeshParticleSystem::Noise3D({0.3f, -1.2f, 2.0f});
  EXPECT_NEAR(n.x, std::cos(0.632f * 0.3f + std::sin(2.0f)), 1e-6f);
  EXPECT_NEAR(n.y, std::cos(0.632f * -1.2f + std::sin(0.3f)), 1e-6f);
  EXPECT_NEAR(n.z, std::cos(0.632f * 2.0f + std::sin(2.0f)), 1e-6f);
}

// The field forces on every particle first (the directional push from `emitter`, then the vortex
// about `centre`, each when given), then every particle stepped on its own just before its turn,
// its neighbour search and spacing, in index order: the whole swarm in a frame must come out with
// exactly these bits.
void sequentialFrame(std::vector<SimPoint>& ps, MeshParticleSystem::SimParams& g, float dt, Vec3 move,
                     const Node* emitter = nullptr, const Node* centre = nullptr) {
  using LxHelpers::Util;
  const std::size_t count = ps.size();
  // Wrapping at a full turn keeps the offset small over long runs. The frame changes g, so the
  // caller must pass parameters of its own.
  g._globalFluxOffset = std::fmod(g._globalFluxOffset + dt * g.RandomFluxDisplaceSpeed, 6.28318530717958647692f);
  // The index moves on before it is used, and one particle per frame gets a neighbour search. The
  // remainder needs a swarm that is not empty.
  g._globalSelfCollisionIdCycle =
      static_cast<int>((static_cast<std::size_t>(g._globalSelfCollisionIdCycle) + 1) % count);
  if (emitter) {
    const Vec3 f = emitter->forward(), e = emitter->position();
    for (SimPoint& p : ps) {
      const Vec3 d = p.pos - e;
      // Cubing makes the push fade quickly with distance: where Smoothstep returns 0.5, the factor
      // is 0.125.
      const float u = Util::Cube(1.0f - Util::Smoothstep(0.0f, g.DirectionalMaxDist, d.magnitude()));
      // The push fades over a band inside the cutoff: a cutoff of 40 with a falloff of 0.25 starts
      // to fade at 30 and is gone at 40.
      const float s = Util::Smoothstep(g.DirectionalCutoffAngle * (1.0f - g.DirectionalFalloff),
                                       g.DirectionalCutoffAngle, Vec3::angle(f, d));
      p.AddForce(f * (dt * g.DirectionalAmount * u * (1.0f - s)));
    }
  }
  if (centre) {
    const Vec3 c = centre->position();
    const float R = g.VortexTargetRadius;
    for (SimPoint& p : ps) {
      const Vec3 h = p.pos - c;
      // Height is dropped, so n points level from the axis to the particle, and c + n * R is the
      // nearest point of a circle at the centre's own height.
      const Vec3 n = Vec3{h.x, 0.0f, h.z}.normalized();
      const Vec3 t = (c + n * R) - p.pos;
      // The attraction weight rises with distance from the circle, from 0 at 0.2 R to full at 4 R,
      // so particles near the circle are hardly pulled.
      p.AddForce(t * (dt * g.VortexAttract * Util::Smoothstep(0.2f * R, 4.0f * R, t.magnitude())));
      // Adds an inward pull to the circulation, stronger for a smaller radius or drag: R = 0.1 and
      // Drag = 0.4 give 1 / 0.04 = 25. Neither may be zero.
      p.AddForce((Vec3::cross({0, 1, 0}, n) - n * (1.0f / (R * g.Drag))) * (dt * g.VortexAmount));
    }
  }
  const std::size_t i = static_cast<std::size_t>(g._globalSelfCollisionIdCycle);
  // The searching particle's position is copied before the loop, since its own turn will move it,
  // and all distances must be measured from the same place.
  const Vec3 P = ps[i].pos;
  std::size_t best = static_cast<std::size_t>(ps[i].nearestId);
  // The search starts from the known neighbour's distance, or from infinity when the particle
  // names itself. With the strict comparison below, a tie keeps the current neighbour.
  float m = best == i ? INFINITY : (P - ps[best].pos).sqrMagnitude();
  const float r2 = g.ParticleColRadius * g.ParticleColRadius;
  for (std::size_t o = 0; o < count; ++o) {
    // Stepping comes before spacing, so a push on a later particle is felt in that particle's own
    // step this frame, and one on an earlier particle waits for the next frame.
    MeshParticleSystem::SimulatePoint(ps[o], dt, g);
    if (o != i && o != best && (P - ps[o].pos).sqrMagnitude() < m) {
      best = o;
      m = (P - ps[o].pos).sqrMagnitude();
    }
    const std::size_t q = static_cast<std::size_t>(ps[o].nearestId);
    const Vec3 d = ps[o].pos - ps[q].pos;
    if (q != o && d.sqrMagnitude() < r2) {
      const float c = LxHelpers::Util::Curve(d.sqrMagnitude() / r2, 0.965f);
      const Vec3 v = d.normalized() * (dt * (1.0f - c) * g.ParticleColAdjustVel);
      ps[o].AddForce(v);
      ps[q].AddForce(-v);
    }
    // The carry comes last in the turn: a later particle measures its spacing against earlier ones
    // already carried. Adding it elsewhere would change the bits.
    ps[o].pos += move;
  }
  // Stored after the loop, so this frame's spacing for particle i still uses its old neighbour.
  ps[i].nearestId = static_cast<int>(best);
}

TEST(MeshParticleSimulation, WholeSwarmFramesMatchParticlesSteppedOneByOne) {
  // A tight cluster, so that spacing pushes land on particles before and after their turn, in the
  // same block of particles and in others (also before the field forces reach those); noise, drag,
  // spin drag, gravity, a directional push and a vortex all on, and the whole swarm carried along
  // by a moving node.
  Swarm s(grid(150, 0.02f), false);
  auto& g = s.ps->SimulationParams;
  g.RandomFlux = 2.0f;
  g.Drag = 0.4f;
  g.DragRotational = 0.3f;
  g.Gravity = {0, -1, 0};
  g.ParticleColRadius = 0.12f;
  g.ParticleColAdjustVel = 3.0f;
  Node* carrier = s.w.node("carrier");
  g.MoveAlongWith = carrier;
  Node* fan = s.w.node("fan");
  fan->setLocalPosition({0.1f, 0.05f, -0.3f});
  g.DirectionalEnabled = true;
  g.Directional = fan;
  g.DirectionalAmount = 2.0f;
  Node* centre = s.w.node("centre");
  centre->setLocalPosition({0.05f, 0.0f, 0.05f});
  g.VortexEnabled = true;
  g.VortexCenter = centre;
  g.VortexTargetRadius = 0.1f;
  g.VortexAttract = 3.0f;
  s.ps->Init();
  for (std::size_t k = 0; k < 150; ++k) {
    SimPoint p = s.p(k);
    // 37 shares no factor with 150, so each particle is named as neighbour exactly once, and none
    // names itself. Particle 0 gets 5 and particle 1 gets 42, which spreads pushes across blocks.
    p.nearestId = static_cast<int>((k * 37 + 5) % 150);
    s.ps->setParticle(k, p);
  }
  std::vector<SimPoint> ref = s.ps->particles();
  // The reference needs its own parameters, copied before the first frame, because both sides
  // advance the flux offset and the search index stored in them.
  MeshParticleSystem::SimParams rg = g;
  int pushedLater = 0;
  for (std::size_t k = 0; k < 150; ++k) {
    // Counts the close pairs whose neighbour comes later in index order, the case where a push
    // must arrive before that particle is stepped.
    const std::size_t q = static_cast<std::size_t>(ref[k].nearestId);
    if (q > k && (ref[k].pos - ref[q].pos).sqrMagnitude() < 0.12f * 0.12f) ++pushedLater;
  }
  ASSERT_GT(pushedLater, 30) << "the fixture must push particles ahead of their turn";
  for (int frame = 0; frame < 40; ++frame) {
    const Vec3 was = carrier->position();
    carrier->setLocalPosition({0.01f * static_cast<float>(frame), 0, 0});
    s.ps->SimulateFrame(scenefx_test::kFrame);
    // The system only records the carrier's position on its first frame, so the reference does not
    // move then. Afterwards the shift is subtracted from real positions, not written as 0.01, to
    // round the same way.
    sequentialFrame(ref, rg, scenefx_test::kFrame, frame == 0 ? Vec3{} : carrier->position() - was, fan, centre);
    for (std::size_t k = 0; k < 150; ++k) {
      const SimPoint a = s.p(k);
      const SimPoint& b = ref[k];
      // Bytes are compared, not values, so even a difference in the last bit or in the sign of
      // zero fails. ASSERT stops at the first one, since the errors after it would only follow
      // from it.
      ASSERT_EQ(std::memcmp(&a.pos, &b.pos, sizeof(Vec3)), 0) << "frame " << frame << " particle " << k;
      ASSERT_EQ(std::memcmp(&a.posvel, &b.posvel, sizeof(Vec3)), 0) << "frame " << frame << " particle " << k;
      ASSERT_EQ(std::memcmp(&a.rot, &b.rot, sizeof(engine::Quat)), 0) << "frame " << frame << " particle " << k;
      ASSERT_EQ(std::memcmp(&a.rotvel, &b.rotvel, sizeof(Vec3)), 0) << "frame " << frame << " particle " << k;
      ASSERT_EQ(a.nearestId, b.nearestId) << "frame " << frame << " particle " << k;
    }
  }
}

TEST(MeshParticleSimulation, EveryCodePathGivesTheSameBits) {
  // The CPU's best path against the others it has: a noisy, spinning, pushing swarm with a vortex.
  auto run = [] {
    Swarm s(grid(200, 0.03f), false);
    auto& g = s.ps->SimulationParams;
    g.RandomFlux = 2.0f;
    g.Drag = 0.4f;
    g.DragRotational = 0.3f;
    g.ParticleColRadius = 0.1f;
    g.ParticleColAdjustVel = 3.0f;
    g.VortexEnabled = true;
    g.VortexCenter = s.w.node("centre");
    s.w.step(30);
    return std::make_pair(s.ps->particles(), s.ps->_transformData);
  };
  // The path in use is remembered and selected again at the end, because the choice outlives the
  // test.
  const std::string best = mesh_particle_kernels::isaName();
  ASSERT_TRUE(mesh_particle_kernels::selectIsa(mesh_particle_kernels::baselineIsaName()));
  const auto base = run();
  int compared = 0;
  for (const char* isa : {"avx2", "avx512"}) {
    // selectIsa refuses a path this CPU cannot run; the path is passed over and not counted.
    if (!mesh_particle_kernels::selectIsa(isa)) continue;
    const auto other = run();
    ++compared;
    ASSERT_EQ(other.first.size(), base.first.size());
    for (std::size_t k = 0; k < base.first.size(); ++k) {
      const SimPoint& a = base.first[k];
      const SimPoint& b = other.first[k];
      EXPECT_EQ(std::memcmp(&a.pos, &b.pos, sizeof(Vec3)), 0) << isa << " particle " << k;
      EXPECT_EQ(std::memcmp(&a.posvel, &b.posvel, sizeof(Vec3)), 0) << isa << " particle " << k;
      EXPECT_EQ(std::memcmp(&a.rot, &b.rot, sizeof(engine::Quat)), 0) << isa << " particle " << k;
      EXPECT_EQ(std::memcmp(&a.lastNoise, &b.lastNoise, sizeof(Vec3)), 0) << isa << " particle " << k;
    }
    EXPECT_EQ(std::memcmp(base.second.data(), other.second.data(), base.second.size() * sizeof(Color)), 0) << isa;
  }
  EXPECT_TRUE(mesh_particle_kernels::selectIsa(best.c_str()));
  EXPECT_FALSE(mesh_particle_kernels::selectIsa("neon"));
  // Skipping returns from the test, so it has to come after the earlier path is restored.
  if (compared == 0) GTEST_SKIP() << "this CPU has only the baseline path";
}

TEST(MeshParticleKernels, EveryKernelGivesTheSameBitsOnEveryPath) {
  // Every kernel on its own, short blocks, lanes left out of the vortex, lanes stepped alone.
  const std::string best = mesh_particle_kernels::isaName();
  ASSERT_TRUE(mesh_particle_kernels::selectIsa(mesh_particle_kernels::baselineIsaName()));
  // One hash covers the whole workload, so a mismatch names the path but not the kernel.
  const std::uint64_t base = particle_kernels_check::workloadHash();
  int compared = 0;
  for (const char* isa : {"avx2", "avx512"}) {
    if (!mesh_particle_kernels::selectIsa(isa)) continue;
    ++compared;
    EXPECT_EQ(particle_kernels_check::workloadHash(), base) << isa;
  }
  EXPECT_TRUE(mesh_particle_kernels::selectIsa(best.c_str()));
  if (compared == 0) GTEST_SKIP() << "this CPU has only the baseline path";
}

// One particle beside the origin, where the tests put their colliders. The layer table is static,
// so it is reset on both ends; a second scene alive at the same time defines the same layer 8
// again.
struct ColliderScene : Swarm {
  int layer = 8;
  ColliderScene() : Swarm({{0.6f, 0, -0.05f}}) {
    engine::LayerMask::reset();
    engine::LayerMask::define(layer, "Rocks");
    auto& g = ps->SimulationParams;
    g.CollisionRadius = 0.3f;
    g.CollisionAdjustVel = 20.0f;
  }
  ~ColliderScene() { engine::LayerMask::reset(); }
  Node* sphere(Vec3 at, int onLayer, bool trigger = false) {
    Node* n = w.node("rock");
    n->setLayer(onLayer);
    n->setLocalPosition(at);
    n->addComponent<engine::SphereCollider>()->isTrigger = trigger;
    return n;
  }
  // The step sets the particle up, and only then can place override its random start. It already
  // simulates with the current mask, so Collision has to be set before the launch.
  void launch() {
    w.step();
    place(0, {0.6f, 0, -0.05f}, {0, 0, 1});
  }
};

TEST(MeshParticleCollision, PushesAcrossTheMotionAwayFromTheCollider) {
  ColliderScene c;
  c.sphere({0, 0, 0}, c.layer);
  c.ps->SimulationParams.Collision = 1 << c.layer;
  c.launch();
  c.w.step();
  EXPECT_GT(c.p(0).posvel.x, 0.01f);
  EXPECT_NEAR(c.p(0).posvel.z, 1.0f, 1e-3f) << "the push is across the motion";
  // The two queries are the step inside launch and the measured one.
  EXPECT_EQ(c.ps->colliderQueries(), 2u) << "one engine query per frame";
}

TEST(MeshParticleCollision, OtherLayersTriggersAndAnEmptyMaskAreIgnored) {
  const struct {
    const char* name;
    bool onMaskLayer;
    bool trigger;
    bool mask;
  } table[] = {{"other layer", false, false, true}, {"trigger", true, true, true}, {"empty mask", true, false, false}};
  for (const auto& row : table) {
    ColliderScene c;
    c.sphere({0, 0, 0}, row.onMaskLayer ? c.layer : 0, row.trigger);
    c.ps->SimulationParams.Collision = row.mask ? 1 << c.layer : 0;
    c.launch();
    c.w.step();
    EXPECT_NEAR(c.p(0).posvel.x, 0.0f, 1e-6f) << row.name;
    if (!row.mask) {
      // With an empty mask the engine is not asked at all, not even during the launch step.
      EXPECT_EQ(c.ps->colliderQueries(), 0u) << row.name;
    }
  }
}

TEST(MeshParticleCollision, AtMostThreeCollidersPushAParticle) {
  ColliderScene c;
  // The five spheres coincide, so it makes no difference which three are chosen. The sum must
  // equal that of the second scene, which has exactly three.
  for (int i = 0; i < 5; ++i) c.sphere({0, 0, 0}, c.layer);
  c.ps->SimulationParams.Collision = 1 << c.layer;
  c.launch();
  c.w.step();
  const float five = c.p(0).posvel.x;
  ColliderScene one;
  for (int i = 0; i < 3; ++i) one.sphere({0, 0, 0}, one.layer);
  one.ps->SimulationParams.Collision = 1 << one.layer;
  one.launch();
  one.w.step();
  EXPECT_FLOAT_EQ(five, one.p(0).posvel.x);
}

TEST(MeshParticleCollision, ManyCandidatesGoThroughTheGridWithTheSameResult) {
  // Two particles far apart make a wide region; spheres between them are candidates in cells of
  // their own, a large ground box spans the whole grid.
  auto run = [](int between) {
    engine::LayerMask::reset();
    engine::LayerMask::define(8, "Rocks");
    Swarm s({{0.6f, 0, -0.05f}, {-6, 0, 6}});
    auto add = [&](Vec3 at, bool box) {
      Node* n = s.w.node("rock");
      n->setLayer(8);
      n->setLocalPosition(at);
      if (box)
        n->addComponent<engine::BoxCollider>()->size = {40, 0.5f, 40};
      else
        n->addComponent<engine::SphereCollider>();
    };
    // The spheres run along the diagonal towards the second particle, with twelve of them from
    // (-1.5, 0, 1.5) to (-4.8, 0, 4.8). They stay clear of particle 0, so its result must not
    // depend on their number.
    for (int i = 0; i < between; ++i) add({-1.5f - 0.3f * i, 0.0f, 1.5f + 0.3f * i}, false);
    add({0, -0.6f, 0}, true);
    add({0, 0, 0}, false);
    auto& g = s.ps->SimulationParams;
    g.Collision = 1 << 8;
    g.CollisionRadius = 0.3f;
    g.CollisionAdjustVel = 20.0f;
    s.w.step();
    s.place(0, {0.6f, 0, -0.05f}, {0, 0, 1});
    s.w.step(3);
    engine::LayerMask::reset();
    return std::make_pair(s.p(0).pos, s.p(0).posvel);
  };
  const auto few = run(0);
  const auto many = run(12);
  EXPECT_GT(few.second.x, 0.01f);
  // The run with 2 colliders and the run with 14 must agree exactly, so the grid may neither drop
  // a collider near the particle nor change the outcome of its pushes.
  EXPECT_TRUE(exactEquals(few.first, many.first));
  EXPECT_TRUE(exactEquals(few.second, many.second));
}

TEST(MeshParticleSimulation, SwitchingFollowOffContinuesFromTheLastCopiedPoses) {
  Swarm s({{1, 1, 1}});
  s.ps->FollowNodes = true;
  s.w.step();
  s.root->child(0)->setLocalPosition({3, 3, 3});
  s.w.step();
  s.ps->FollowNodes = false;
  s.w.step();
  // A system that went on from its first copied pose would be near 1 here. The tolerance leaves
  // room for one simulated step.
  EXPECT_NEAR(s.p(0).pos.x, 3.0f, 1e-3f);
}

}  // namespace
