#pragma once
// A swarm drawn as one mesh whose pieces the shader places from a float texture. Every frame the
// behaviour either copies the poses of its MeshParticlePoint nodes into the texture (FollowNodes) or
// simulates the particles itself: noise flux, drag, gravity, a vortex, a directional push, spacing
// between neighbours and collision with scene colliders, then writes the simulated poses.
//
// Texture layout: RGBA 32-bit float, _texWidth × _texWidth texels, row-major with row 0 at the
// bottom; particle k owns texels 2k = (position, Scale × BaseScale) and 2k + 1 = rotation (x, y, z, w).
// The texture is an ordinary engine texture, bound as "_ParticleTransforms" on the shared material of
// the node's mesh renderer, so any renderer can draw the swarm from it.
//
// All randomness comes from Jenkins' 32-bit integer hash, reseeded with 234234 at every reset, so a
// reset of the same points gives the same state bit for bit. Collisions ask the engine's physics once
// per frame for the colliders near the whole swarm, then test each particle against those candidates
// only (bounds first). Nothing allocates per frame once the candidate list has grown.
//
// The particles are simulated in blocks of 64, one array per component (mesh_particle_kernels.h):
// each block's per-particle arithmetic runs as SIMD code, then the particles that interact (spacing
// pushes, collisions) take their turn one by one in index order, so the results are those of
// stepping every particle in turn, on every code path alike.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/behaviour.h"
#include "platform/math.h"
#include "platform/node_ref.h"
#include "scene_fx/mesh_particle_kernels.h"

namespace engine {
class Collider;
class Texture;
}  // namespace engine

class MeshParticleSystem : public engine::Behaviour {
 public:
  using Vec3 = engine::Vec3;
  using Quat = engine::Quat;

  struct SimPoint {
    Vec3 pos;
    Vec3 posvel;
    Quat rot;
    Vec3 rotvel;  // axis × degrees per second
    Vec3 fluxOffset;
    float invmass = 0.0f;
    Vec3 lastNoise;
    int nextNoiseCounter = 0;
    int nearestId = 0;
    void AddForce(Vec3 v) { posvel += v * invmass; }
  };

  struct SimParams {
    float TimeScale = 0.0f;
    Vec3 Gravity;
    float Drag = 0.0f;
    float DragRotational = 0.0f;
    int Collision = 0;  // layer mask
    float CollisionRadius = 0.0f;
    float CollisionAdjustVel = 0.0f;
    float ParticleColRadius = 0.0f;
    float ParticleColAdjustVel = 0.0f;
    engine::NodeRef MoveAlongWith;
    float RandomFlux = 0.0f;
    float RandomFluxRotational = 0.5f;
    float RandomFluxScale = 0.5f;
    float RandomFluxDisplaceSpeed = 0.5f;
    float _globalFluxOffset = 0.0f;
    int _globalSelfCollisionIdCycle = 0;
    bool VortexEnabled = false;
    engine::NodeRef VortexCenter;
    float VortexTargetRadius = 2.0f;
    float VortexAttract = 1.0f;
    float VortexAmount = 2.0f;
    bool DirectionalEnabled = false;
    engine::NodeRef Directional;
    float DirectionalCutoffAngle = 80.0f;
    float DirectionalFalloff = 1.0f;
    float DirectionalAmount = 1.0f;
    float DirectionalMaxDist = 3.0f;
  };

  static constexpr std::uint32_t kResetSeed = 234234u;
  static constexpr int kMinTexWidth = 16;

  MeshParticleSystem() = default;
  // A copy has the settings; it collects its own points and texture when it first updates.
  MeshParticleSystem(const MeshParticleSystem& o)
      : engine::Behaviour(o),
        FollowNodes(o.FollowNodes),
        Simulate(o.Simulate),
        BaseScale(o.BaseScale),
        previewFPS(o.previewFPS),
        SimulationParams(o.SimulationParams) {}
  ~MeshParticleSystem() override;

  // Settings
  bool FollowNodes = true;
  bool Simulate = true;
  float BaseScale = 1.0f;
  float previewFPS = 60.0f;
  SimParams SimulationParams;

  // State
  std::vector<engine::NodeRef> _points;  // the nodes carrying MeshParticlePoint, in hierarchy order
  std::vector<float> _pointScales;       // their Scale, taken when collected
  std::shared_ptr<engine::Texture> _transformsInTexture;
  std::vector<engine::Color> _transformData;
  int _texWidth = 0;
  bool _inited = false;
  // The particle states, parallel to _points, kept in blocks of kernels::kBlock particles with one
  // array per component (particle k is lane k mod kBlock of block k div kBlock), so the simulation
  // runs over them in SIMD form; particle() and setParticle() read and write one as a SimPoint.
  std::vector<mesh_particle_kernels::Block> _particleBlocks;
  std::size_t _particleCount = 0;
  std::uint32_t _hashRandPrev = 0;
  Vec3 _prevMoveAlongPos{1, 1, 1};
  std::array<engine::Collider*, 3> _tmpColliders{};

  // Operations
  static Vec3 Sin3D(Vec3 p);
  static Vec3 Cos3D(Vec3 p);
  static Vec3 Noise3D(Vec3 p);
  static void SimulatePoint(SimPoint& p, float dt, const SimParams& g);
  static Quat Normalized(Quat q);

  static std::uint32_t hash(std::uint32_t a);
  void hashSeed(std::uint32_t v) { _hashRandPrev = v; }
  float hashRand();
  float hashRand0() { return hashRand() * 2.0f - 1.0f; }
  float hashRand0_t3();
  Vec3 hashRandV3();

  void Init();
  void ResetParticles();
  // Width in texels for a number of particles: a power of two, at least 16, holding two texels each.
  static int TextureWidthFor(std::size_t particleCount);

  // Axis-aligned box around the particles after the last frame (zero size without particles).
  engine::Bounds ParticleBounds() const;
  std::size_t ParticleCount() const { return _particleCount; }
  SimPoint particle(std::size_t k) const;
  void setParticle(std::size_t k, const SimPoint& p);
  std::vector<SimPoint> particles() const;  // a copy of all of them
  // Collider queries made through the engine's physics so far (one per simulated frame at most).
  std::uint64_t colliderQueries() const { return _colliderQueries; }

  // One simulation frame of `dt` scaled seconds, without the texture upload (the update does
  // Init, this and the upload); for callers that step the swarm themselves.
  void SimulateFrame(float dt);

 protected:
  void onEnable() override { _inited = false; }
  void onDisable() override { _inited = false; }
  void update() override;

 private:
  void follow();
  void upload();
  // Gives the node's mesh renderer the world box the drawn swarm fills.
  void boundRenderer();
  void writeTexels(std::size_t k, Vec3 pos, Quat rot);
  // One simulated frame's working state and its steps over the blocks (defined with SimulateFrame).
  struct FramePass;
  Vec3 advanceFrame(float dt);  // the frame's global offsets; returns the followed node's move
  void ensureWorkspace();       // the per-frame working space below, made once
  // The colliders near the swarm for this frame into the candidates and their grid.
  void gatherColliders(float dt, Vec3 move);
  // Pushes posvel out of the candidates within the collision radius of pos (up to three of them).
  void collide(Vec3 pos, Vec3& posvel, float invmass, float dt);
  void resetBounds();
  // Per-frame working space of the simulation: a block's state before its step, a block whose
  // velocities take what the screened step writes when no copy is kept, the noise samples due, and
  // the neighbours' positions.
  std::unique_ptr<mesh_particle_kernels::Block> _before;
  std::unique_ptr<mesh_particle_kernels::Block> _scratch;
  std::unique_ptr<mesh_particle_kernels::NoiseBatch> _noiseBatch;
  std::unique_ptr<mesh_particle_kernels::Neighbours> _neighbours;
  // Per block, the particles that received their field forces ahead of their block this frame.
  std::vector<std::uint64_t> _fieldsEarly;

  // Collider candidates of this frame, with their bounds and node positions, and a uniform grid over
  // the swarm's region that lists, per cell, the candidates whose bounds (grown by the collision
  // radius) reach into it; candidates spanning many cells are tested everywhere.
  std::vector<engine::Collider*> _candidates;
  std::vector<engine::Bounds> _candidateBounds;
  std::vector<Vec3> _candidatePositions;
  bool _useGrid = false;
  Vec3 _gridMin;
  float _gridInvCell = 0.0f;
  int _gridDims[3] = {1, 1, 1};
  std::vector<std::uint32_t> _gridStart;  // cells + 1 offsets into _gridItems
  std::vector<std::uint32_t> _gridItems;
  std::vector<std::uint32_t> _gridEverywhere;
  void buildGrid(Vec3 regionMin, Vec3 regionMax);
  int gridCell(float v, int axis) const;
  Vec3 _boundsMin;
  Vec3 _boundsMax;
  float _maxSpeedSqr = 0.0f;
  std::uint64_t _colliderQueries = 0;
};
