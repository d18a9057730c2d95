#pragma once
// The particle swarm's per-particle arithmetic over small blocks of particles laid out as separate
// arrays per component, so that the compiler turns each loop into SIMD code. On x86-64 every kernel
// exists three times, for AVX-512, AVX2 and baseline x86-64 (SSE2), chosen once at run time from
// the CPU; a WebAssembly build with SIMD has the one path "wasm" (the block pass written with its
// 128-bit intrinsics). This file is compiled without contraction into fused multiply-adds, so all
// paths give the same bits, and a block of one particle gives the same bits as that particle
// inside a larger block.
//
// Sine and cosine are polynomials (Cephes' single-precision minimax pair on a quarter period after a
// three-part reduction by pi/2): absolute error below 2.5e-7 for |x| <= 8192, growing slowly
// beyond that with the reduction's rounding (about 1e-4 at |x| = 1e6).

#include <cstddef>
#include <cstdint>

namespace mesh_particle_kernels {

constexpr int kBlock = 64;

struct alignas(64) Block {
  float px[kBlock], py[kBlock], pz[kBlock];              // position
  float vx[kBlock], vy[kBlock], vz[kBlock];              // velocity
  float qx[kBlock], qy[kBlock], qz[kBlock], qw[kBlock];  // rotation
  float wx[kBlock], wy[kBlock], wz[kBlock];              // rotation velocity, degrees per second
  float nx[kBlock], ny[kBlock], nz[kBlock];              // last noise sample
  float inv[kBlock];                                     // inverse mass
  // Not touched by the kernels:
  float fx[kBlock], fy[kBlock], fz[kBlock];  // offset into the noise field
  int counter[kBlock];                       // frames since the last noise sample
  int nearest[kBlock];                       // index of the particle believed nearest
};

// The part of a block the step reads and writes (everything before the noise field offsets).
constexpr std::size_t kStepStateBytes = sizeof(float) * kBlock * 17;

// Points to sample noise at, packed; the samples come back in place of the inputs. Holds the
// samples due in a group of kNoiseGroup blocks.
constexpr int kNoiseGroup = 8;
struct alignas(64) NoiseBatch {
  static constexpr int kCapacity = kBlock * kNoiseGroup;
  float x[kCapacity], y[kCapacity], z[kCapacity];
  int index[kCapacity];  // particle index within the group
};

struct StepParams {
  bool noise = false;
  float fluxDt = 0.0f;     // dt × RandomFlux
  float fluxRotDt = 0.0f;  // dt × RandomFluxRotational
  float drag = 0.0f;
  float dragRot = 0.0f;
  float gravityDt[3] = {0, 0, 0};  // Gravity × dt
  float dt = 0.0f;
};

struct VortexParams {
  float cx = 0, cy = 0, cz = 0;  // centre
  float radius = 0.0f;
  float attractDt = 0.0f;  // dt × VortexAttract
  float inward = 0.0f;     // 1 / (radius × Drag)
  float amountDt = 0.0f;   // dt × VortexAmount
};

// Noise3D at each packed point: cos(0.632 p + sin((p.z, p.x, p.z))).
void noise(NoiseBatch& b, int n);
// Flux from the last noise, drag, rotational drag, gravity, integration and spin, in place.
void step(Block& b, int n, const StepParams& s);
// Attraction towards the vortex circle and circulation about its vertical axis (velocities only).
void vortex(Block& b, int n, const VortexParams& v);

// The scalar forms of the polynomials above (same bits as a lane).
float sinApprox(float x);
float cosApprox(float x);

struct FinishParams {
  float move[3] = {0, 0, 0};  // added to every position
  float baseScale = 1.0f;
  float from[3] = {0, 0, 0};  // the point whose nearest particle is searched
  int skip = -1;              // lane left out of the smallest distance
};

struct FinishResult {
  float nearestD2 = 0.0f;  // smallest squared distance to `from` (before the move) but `skip`'s
  float min[3], max[3];    // box around the moved positions
  float maxSpeed2 = 0.0f;  // largest of speed2 (NaN passed over; -inf for none)
};

// Closing a block once its particles are coupled: the squared distances of the positions to a
// point (into d2, every lane) and their smallest, then the move, the texels (position and
// scale × baseScale, rotation: eight floats per particle), the box and the largest of the
// squared speeds speed2.
// With `written`, d2 and the texels are already there (from advance) and only the move and the
// box remain.
FinishResult finish(Block& b, int n, const FinishParams& f, const float* scales, float* texels, float* d2,
                    const float* speed2, bool written = false);

struct ScreenParams {
  std::uint32_t first = 0, end = 0;  // the block's particles
  std::uint32_t count = 0;           // particles in all blocks
  float spacing2 = 0.0f;             // squared spacing radius
};

// The position of each lane's recorded neighbour (any value where it is in the same block).
struct alignas(64) Neighbours {
  float x[kBlock], y[kBlock], z[kBlock];
  // From neighbours(), for advance: all ones where the lane takes its turn whatever the distance
  // (its neighbour is in the block), and where it does when closer than the spacing radius.
  std::uint32_t always[kBlock], ifClose[kBlock];
};

// Which particles of a freshly stepped block need their turn one by one: those whose recorded
// neighbour is in the same block, or is elsewhere and closer than the spacing radius. Also the
// squared speed of each.
void screen(const Block& b, int n, const Neighbours& q, const ScreenParams& p, std::uint8_t* flag, float* speed2);

// The positions of the lanes' recorded neighbours that lie outside the block [first, end) (for
// the screen); true when some lane's neighbour is later in the same block. A neighbour index of
// count or more reads particle 0. `blocks` holds every particle, at most kMaxScreened of them.
constexpr std::uint32_t kMaxScreened = 1u << 26;
bool neighbours(const Block* blocks, const Block& b, int n, const ScreenParams& p, Neighbours& q);

// The part of `from` the step reads and writes (kStepStateBytes) into `to`.
void keepStepState(Block& to, const Block& from);

// The step of one lane, with the same bits as that lane in a block's step.
void stepLane(Block& b, int lane, const StepParams& s);

struct AdvanceParams {
  StepParams step;
  bool vortexOn = false;
  VortexParams vortex;
  const std::uint32_t* vortexLanes = nullptr;  // all ones where the vortex applies, else zero
  float* fieldVelocity[3] = {};                // receive the velocities with the field forces, before the step
  ScreenParams screen;
  FinishParams finish;  // the move, the scale factor and the point for d2
  const float* scales = nullptr;
};

// A block's vortex, step and screen in one pass, with the squared distances to finish.from (into
// d2) and the texels at the moved positions: what vortex, step, screen and finish would give, when
// no particle of the block takes a turn that changes its position. q comes from neighbours() for
// this block.
void advance(Block& b, int n, const AdvanceParams& a, const Neighbours& q, std::uint8_t* flag, float* speed2, float* d2,
             float* texels);

// The vortex on lane l alone, with the same bits as in a block.
void vortexLane(Block& b, int l, const VortexParams& v);

// d2 and the texels of lane l again, as finish writes them (after the lane was stepped again).
void relane(Block& b, int l, const FinishParams& f, const float* scales, float* texels, float* d2);

// Advances the noise counters of a block: the lanes due a sample (counter past 6, reset to 0), as bits.
std::uint64_t countNoise(Block& b, int n);

// Largest of n values, NaN passed over (every value NaN or n = 0 gives -inf).
float largest(const float* a, int n);

// Which code path runs: "avx512", "avx2" or "sse2" on x86-64 (the best the CPU has, unless chosen
// below), "wasm" in a WebAssembly build with SIMD, "base" elsewhere.
const char* isaName();
// The path every processor of the target has ("sse2", "wasm" or "base").
const char* baselineIsaName();
// Runs the named path from now on, if the CPU has it (false otherwise, nothing changed); for
// comparing the paths.
bool selectIsa(const char* name);

}  // namespace mesh_particle_kernels
