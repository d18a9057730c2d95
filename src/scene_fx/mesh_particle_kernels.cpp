/*
 * Advances particles held in blocks of parallel arrays: vortex and noise forces, drag, gravity,
 * spin, neighbour screening and output texels. The Body templates are compiled for the baseline,
 * AVX2 and AVX-512, and the exported functions pick one through the shared choice in chosen().
 * neighbours must fill its masks and positions before advance or screen reads them. advance does
 * vortex, step, screening, distances and texels in one pass, after which finish, called with
 * written set, only moves the positions and reduces the results. With written clear, finish
 * computes the distances and texels itself.
 */
#include "scene_fx/mesh_particle_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/math.h"
#include "platform/std_bit.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace mesh_particle_kernels {
namespace {

// Forced inlining is what lets one body serve several instruction sets: the code is generated
// inside each caller, with that caller's target attribute. A body left as a separate function
// would be compiled for the baseline only.
#define LX_INLINE inline __attribute__((always_inline))
// The loop's arrays are distinct (too many pairs for the vectoriser's run-time overlap checks).
#if defined(__clang__)
#define LX_IVDEP _Pragma("clang loop vectorize(assume_safety)")
#else
#define LX_IVDEP _Pragma("GCC ivdep")
#endif

// Sine and cosine of x. The quadrant comes from the low bits of x·2/pi rounded by the 1.5·2^23
// shift (exact for |x·2/pi| < 2^22); the remainder is reduced by pi/2 in three parts, the first two
// exact in single precision for the quadrants of that range.
LX_INLINE void sinCos(float x, float& s, float& c) {
  // Between 2^23 and 2^24 neighbouring floats are 1 apart, so this addition rounds x·2/pi to a
  // whole number and leaves it in the lowest mantissa bits.
  const float shifted = x * 0.636619772367581343f + 12582912.0f;
  // Only the two lowest bits of q matter, and they are the quadrant modulo 4, for negative x as
  // well. For x = 3, x·2/pi = 1.91 rounds to 2, so q ends in binary 10 and r = 3 - pi = -0.1416.
  const std::uint32_t q = __builtin_bit_cast(std::uint32_t, shifted);
  // The add and this subtract must both survive compilation. Under relaxed float rules they would
  // cancel, j would keep its fraction and r would come out near zero for every x.
  const float j = shifted - 12582912.0f;
  float r = x - j * 1.5703125f;
  r = r - j * 4.837512969970703125e-4f;
  r = r - j * 7.54978995489188216e-8f;
  const float z = r * r;
  const float sp = r + r * z * (-1.6666654611e-1f + z * (8.3321608736e-3f + z * -1.9515295891e-4f));
  const float cp =
      1.0f - 0.5f * z + z * z * (4.166664568298827e-2f + z * (-1.388731625493765e-3f + z * 2.443315711809948e-5f));
  // In odd quadrants sine and cosine trade places. For x = 3 the quadrant is 2, so nothing is
  // swapped and both signs flip: sin = 0.1411 and cos = -0.9900.
  const bool odd = (q & 1u) != 0;
  const float ss = odd ? cp : sp;
  const float cc = odd ? sp : cp;
  const float so = (q & 2u) != 0 ? -ss : ss;
  // Cosine is negative in quadrants 1 and 2; adding 1 makes them 2 and 3, the two values with bit
  // 1 set.
  const float co = ((q + 1u) & 2u) != 0 ? -cc : cc;
  // Far outside the reduction's range the polynomials run off; keep the results in [-1, 1].
  s = so > 1.0f ? 1.0f : (so < -1.0f ? -1.0f : so);
  c = co > 1.0f ? 1.0f : (co < -1.0f ? -1.0f : co);
}

LX_INLINE float sinOf(float x) {
  float s, c;
  sinCos(x, s, c);
  return s;
}

LX_INLINE float cosOf(float x) {
  float s, c;
  sinCos(x, s, c);
  return c;
}

// a where mask is all ones, b where it is zero.
LX_INLINE float pick(std::uint32_t mask, float a, float b) {
  // Works on the raw bits, so the value not chosen may be NaN or infinite without affecting the
  // result. A mask that is neither all ones nor zero would mix the bits of both numbers.
  return __builtin_bit_cast(
      float, (__builtin_bit_cast(std::uint32_t, a) & mask) | (__builtin_bit_cast(std::uint32_t, b) & ~mask));
}

// The int parameter is not used in the body. The values 0, 1 and 2 only give the baseline, AVX2
// and AVX-512 wrappers an instantiation each.
template <int>
LX_INLINE void noiseBody(NoiseBatch& b, int n) {
  for (int l = 0; l < n; ++l) {
    const float x = b.x[l], y = b.y[l], z = b.z[l];
    // Both sines come from the coordinates as they were on entry, because the three stores below
    // overwrite the batch in place. The results are cosines, so they lie in [-1, 1].
    const float sz = sinOf(z), sx = sinOf(x);
    b.x[l] = cosOf(x * 0.632f + sz);
    b.y[l] = cosOf(y * 0.632f + sx);
    b.z[l] = cosOf(z * 0.632f + sz);
  }
}

// The step of lane l, its velocity given (vx, vy, vz: the block's, or with forces added).
template <bool noise>
LX_INLINE void stepOne(Block& b, int l, float vx, float vy, float vz, const StepParams& s) {
  // The order of the terms is part of the result: noise, then drag on the velocity including
  // noise, then gravity, which drag therefore does not touch until the next step, and last the
  // position, moved by the new velocity rather than the old one.
  const float fluxDt = s.fluxDt, fluxRotDt = s.fluxRotDt, drag = s.drag, dragRot = s.dragRot, dt = s.dt;
  const float gx = s.gravityDt[0], gy = s.gravityDt[1], gz = s.gravityDt[2];
  {
    const float inv = b.inv[l];
    float wx = b.wx[l], wy = b.wy[l], wz = b.wz[l];
    if constexpr (noise) {
      const float nx = b.nx[l], ny = b.ny[l], nz = b.nz[l];
      // The push on the velocity is scaled by the inverse mass, but the one on the rotation
      // velocity below is not.
      vx = vx + nx * fluxDt * inv;
      vy = vy + ny * fluxDt * inv;
      vz = vz + nz * fluxDt * inv;
      wx = wx + nx * fluxRotDt;
      wy = wy + ny * fluxRotDt;
      wz = wz + nz * fluxRotDt;
    }
    // Drag grows with the square of the speed, since the factor itself contains the speed. At
    // speed 10 with drag 0.1 and dt 0.02, k0 = 0.02, so a particle of inverse mass 1 loses 2% of
    // its velocity.
    const float k0 = std::sqrt(vx * vx + vy * vy + vz * vz) * drag * dt;
    // Without the cap a fast particle would be thrown backwards: speed 100, drag 1 and dt 0.02
    // give k0 = 2, which would reverse the velocity at inverse mass 1, while k = 1 just stops it.
    // A NaN fails the comparison and also gives 1.
    const float k = k0 < 1.0f ? k0 : 1.0f;
    vx = vx + vx * -k * inv;
    vy = vy + vy * -k * inv;
    vz = vz + vz * -k * inv;
    const float kr0 = std::sqrt(wx * wx + wy * wy + wz * wz) * dragRot * dt;
    const float kr = kr0 < 1.0f ? kr0 : 1.0f;
    wx = wx - wx * kr;
    wy = wy - wy * kr;
    wz = wz - wz * kr;
    vx = vx + gx;
    vy = vy + gy;
    vz = vz + gz;
    b.px[l] = b.px[l] + vx * dt;
    b.py[l] = b.py[l] + vy * dt;
    b.pz[l] = b.pz[l] + vz * dt;
    b.vx[l] = vx;
    b.vy[l] = vy;
    b.vz[l] = vz;
    b.wx[l] = wx;
    b.wy[l] = wy;
    b.wz[l] = wz;

    // Spin: the increment about the rotation velocity, applied on the left; kept as it is without one.
    const float m = std::sqrt(wx * wx + wy * wy + wz * wz);
    // A NaN length also fails this test, so the orientation is then kept rather than overwritten.
    const bool spins = m > 0.0f;
    // Half the angle turned in this step, as quaternions need; the rotation velocity is in degrees
    // per unit of dt. With (0, 90, 0), dt = 1 and kDeg2Rad as pi/180, h = 0.785, which gives the
    // increment (0, 0.707, 0, 0.707), a quarter turn about y.
    const float h = m * dt * engine::kDeg2Rad * 0.5f;
    float sh, ch;
    sinCos(h, sh, ch);
    // Dividing by the length here turns (wx, wy, wz) into a unit axis and scales it by the sine in
    // one go. A zero length is replaced by 1 to avoid 0 / 0; that lane's result is thrown away
    // below.
    const float f = sh / (spins ? m : 1.0f);
    const float ax = wx * f, ay = wy * f, az = wz * f, aw = ch;
    const float bx = b.qx[l], by = b.qy[l], bz = b.qz[l], bw = b.qw[l];
    const float rx = aw * bx + ax * bw + ay * bz - az * by;
    const float ry = aw * by + ay * bw + az * bx - ax * bz;
    const float rz = aw * bz + az * bw + ax * by - ay * bx;
    const float rw = aw * bw - ax * bx - ay * by - az * bz;
    // Renormalising at each turn stops rounding errors from building up into a quaternion that
    // scales as well as rotates.
    const float ri = 1.0f / std::sqrt(rx * rx + ry * ry + rz * rz + rw * rw);
    // Chosen by bit masks: a plain select here becomes a masked store, which SSE2 lacks.
    const std::uint32_t keep = spins ? 0u : ~0u;
    b.qx[l] = pick(keep, bx, rx * ri);
    b.qy[l] = pick(keep, by, ry * ri);
    b.qz[l] = pick(keep, bz, rz * ri);
    b.qw[l] = pick(keep, bw, rw * ri);
  }
}

// Hands stepOne the velocity stored in the block; advanceLoop calls stepOne directly instead, with
// a velocity that may already include the vortex. The range allows one lane to be stepped alone,
// as stepLaneOf does.
template <bool noise>
LX_INLINE void stepLoop(Block& b, int begin, int end, const StepParams& s) {
  for (int l = begin; l < end; ++l) stepOne<noise>(b, l, b.vx[l], b.vy[l], b.vz[l], s);
}

template <int>
LX_INLINE void stepBody(Block& b, int n, const StepParams& s) {
  // The flag is tested once, outside the loop, so that each version of the loop has no branch on
  // it and the noise arrays are read only when noise is on.
  if (s.noise)
    stepLoop<true>(b, 0, n, s);
  else
    stepLoop<false>(b, 0, n, s);
}

// One lane on its own: the same operations as a lane of the vector loop, so the same bits.
void stepLaneOf(Block& b, int lane, const StepParams& s) {
  if (s.noise)
    stepLoop<true>(b, lane, lane + 1, s);
  else
    stepLoop<false>(b, lane, lane + 1, s);
}

// Copies kStepStateBytes starting at px and running on through the arrays that follow it, so the
// state to keep must be one unbroken run of floats from px in Block. Reordering or inserting
// members there changes what is saved. The two blocks must be different ones, as __restrict
// promises.
template <int>
LX_INLINE void keepBody(Block& __restrict to, const Block& __restrict from) {
  float* __restrict t = to.px;
  const float* __restrict f = from.px;
  for (std::size_t k = 0; k < kStepStateBytes / sizeof(float); ++k) t[k] = f[k];
}

// Sorts each lane's nearest index into one of three cases: no usable neighbour, a neighbour inside
// this block, or one in another block. Then it gathers the position of those in other blocks.
// Nothing in b is changed.
template <int>
LX_INLINE bool neighboursBody(const Block* __restrict blocks, const Block& b, int n, const ScreenParams& p,
                              std::uint32_t* __restrict at, Neighbours& q) {
  const std::uint32_t first = p.first, end = p.end, count = p.count;
  constexpr std::uint32_t kStride = sizeof(Block) / sizeof(float);
  static_assert(sizeof(Block) % sizeof(float) == 0);
  std::uint32_t ahead = 0;
  for (int l = 0; l < n; ++l) {
    // A negative index becomes a very large unsigned number here, so the single test k < count
    // rejects it along with indices past the end.
    const std::uint32_t k = static_cast<std::uint32_t>(b.nearest[l]);
    const std::uint32_t o = first + static_cast<std::uint32_t>(l);
    // Collects whether some lane points at a later lane of the same block; this is the function's
    // return value. The bit is or-ed in rather than branched on, which keeps the loop simple to
    // vectorise.
    ahead |= k > o && k < end ? 1u : 0u;
    const bool valid = k != o && k < count;
    const bool inBlock = k >= first && k < end;
    // At most one of the two masks is set for a lane. An own index or one out of range leaves both
    // zero, so that lane is never flagged.
    q.always[l] = valid && inBlock ? ~0u : 0u;
    q.ifClose[l] = valid && !inBlock ? ~0u : 0u;
    // Lanes with nothing to gather read particle 0 instead, so that the load below needs no
    // condition. That makes blocks[0] a required element even when no lane has a neighbour. Its
    // position is ignored, because ifClose is zero for those lanes.
    const std::uint32_t from = k < count && (k < first || k >= end) ? k : 0u;
    // Turns a particle index into a float offset from the start of the block array. Particle
    // kBlock + 3 gives kStride + 3: lane 3 of the second block.
    at[l] = (from / kBlock) * kStride + from % kBlock;
  }
  const float* base = reinterpret_cast<const float*>(blocks);
  for (int l = 0; l < n; ++l) {
    // The offsets 0, kBlock and 2 * kBlock reach x, y and z only while those are the first three
    // arrays of Block, each kBlock floats long. A change to that layout must be matched here.
    q.x[l] = base[at[l]];
    q.y[l] = base[at[l] + kBlock];
    q.z[l] = base[at[l] + 2 * kBlock];
  }
  return ahead != 0;
}

LX_INLINE float smoothstep(float a, float b, float x) {
  const float t = (x - a) / (b - a);
  const float v = t * t * (3.0f - 2.0f * t);
  return x < a ? 0.0f : (x > b ? 1.0f : v);
}

// The vortex's change to the velocity (vx, vy, vz) of a particle at p with inverse mass inv.
LX_INLINE void vortexOne(float px, float py, float pz, float inv, float& vx, float& vy, float& vz,
                         const VortexParams& v) {
  const float cx = v.cx, cy = v.cy, cz = v.cz, R = v.radius, attractDt = v.attractDt, inward = v.inward,
              amountDt = v.amountDt;
  // The pull towards the ring fades in between these two distances. With R = 1 and a particle 2.1
  // away from its ring point, t = (2.1 - 0.2) / 3.8 = 0.5 and the smoothstep gives 0.5; closer
  // than 0.2 there is no pull.
  const float lo = 0.2f * R, hi = 4.0f * R;
  // Height is left out of the offset, so n is a horizontal direction away from the vertical axis
  // through the centre.
  const float hx = px - cx, hy = 0.0f, hz = pz - cz;
  const float hm = std::sqrt(hx * hx + hy * hy + hz * hz);
  const bool long_ = hm > engine::kEpsilonNormal;
  // On the axis the length is replaced by 1 to keep the division finite, and n becomes zero: the
  // target is then the centre itself and the swirl vanishes.
  const float d = long_ ? hm : 1.0f;
  // hy / d is +0 wherever it is used (d > 0), so it is not divided out.
  const float dx = hx / d, dy = 0.0f, dz = hz / d;
  const float nx = long_ ? dx : 0.0f, ny = long_ ? dy : 0.0f, nz = long_ ? dz : 0.0f;
  // Vector from the particle to the nearest point of a horizontal ring of radius R at the centre's
  // height. It is not normalised, so the pull grows with the distance on top of the smoothstep.
  const float tx = (cx + nx * R) - px, ty = (cy + ny * R) - py, tz = (cz + nz * R) - pz;
  const float f = attractDt * smoothstep(lo, hi, std::sqrt(tx * tx + ty * ty + tz * tz));
  vx = vx + tx * f * inv;
  vy = vy + ty * f * inv;
  vz = vz + tz * f * inv;
  // cross((0, 1, 0), n) written out in full, zero products included, as the vector form computes it.
  const float ux = 0.0f, uy = 1.0f, uz = 0.0f;
  // The result is (nz, 0, -nx), a direction along the ring. A particle on the +x side is pushed
  // towards -z, and the inward term below adds a push towards -x.
  const float crx = uy * nz - uz * ny, cry = uz * nx - ux * nz, crz = ux * ny - uy * nx;
  vx = vx + (crx - nx * inward) * amountDt * inv;
  vy = vy + (cry - ny * inward) * amountDt * inv;
  vz = vz + (crz - nz * inward) * amountDt * inv;
}

// Changes velocities only. Positions move in the step that follows, so this has to run before step
// for the same frame to feel the vortex.
template <int>
LX_INLINE void vortexBody(Block& b, int n, const VortexParams& v) {
  for (int l = 0; l < n; ++l) {
    float vx = b.vx[l], vy = b.vy[l], vz = b.vz[l];
    vortexOne(b.px[l], b.py[l], b.pz[l], b.inv[l], vx, vy, vz, v);
    b.vx[l] = vx;
    b.vy[l] = vy;
    b.vz[l] = vz;
  }
}

// The whole per-particle part of a block in one pass: vortex (where vortexLanes is all ones),
// step, screen, squared distance to `from`, texels at the moved position.
template <bool noise, bool vortex>
LX_INLINE void advanceLoop(Block& b, int begin, int n, const AdvanceParams& a, const Neighbours& q,
                           std::uint8_t* __restrict flag, float* __restrict speed2, float* __restrict d2,
                           float* __restrict texels) {
  const float spacing2 = a.screen.spacing2;
  const float fx = a.finish.from[0], fy = a.finish.from[1], fz = a.finish.from[2];
  const float mx = a.finish.move[0], my = a.finish.move[1], mz = a.finish.move[2], scale = a.finish.baseScale;
  const float* __restrict scales = a.scales;
  const std::uint32_t* __restrict lanes = a.vortexLanes;
  float* __restrict fieldX = a.fieldVelocity[0];
  float* __restrict fieldY = a.fieldVelocity[1];
  float* __restrict fieldZ = a.fieldVelocity[2];
  LX_IVDEP
  for (int l = begin; l < n; ++l) {
    float vx = b.vx[l], vy = b.vy[l], vz = b.vz[l];
    if constexpr (vortex) {
      // The vortex is worked out for each lane into a copy, and the lane mask then chooses between
      // copy and original. This avoids a branch per particle.
      float ux = vx, uy = vy, uz = vz;
      vortexOne(b.px[l], b.py[l], b.pz[l], b.inv[l], ux, uy, uz, a.vortex);
      vx = pick(lanes[l], ux, vx);
      vy = pick(lanes[l], uy, vy);
      vz = pick(lanes[l], uz, vz);
    }
    // Records the velocity after the vortex but before noise, drag and gravity; stepOne below
    // replaces the one in the block.
    fieldX[l] = vx;
    fieldY[l] = vy;
    fieldZ[l] = vz;
    stepOne<noise>(b, l, vx, vy, vz, a.step);
    const float px = b.px[l], py = b.py[l], pz = b.pz[l];
    // Uses the position after the step against the neighbour position stored in q, which is as old
    // as the call that filled q.
    const float ex = px - q.x[l], ey = py - q.y[l], ez = pz - q.z[l];
    const float e2 = ex * ex + ey * ey + ez * ez;
    // A neighbour in the same block sets the flag at whatever distance, since q does not hold its
    // position; one in another block sets it only when closer than the spacing. The comparison is
    // between squares, which saves a root.
    flag[l] = (q.always[l] | (q.ifClose[l] & (e2 < spacing2 ? ~0u : 0u))) != 0 ? 1 : 0;
    const float wx = b.vx[l], wy = b.vy[l], wz = b.vz[l];
    speed2[l] = wx * wx + wy * wy + wz * wz;
    const float dx = fx - px, dy = fy - py, dz = fz - pz;
    // Measured from the position before the move is added, just as finishBody does when it
    // computes the distances itself.
    d2[l] = dx * dx + dy * dy + dz * dz;
    float* t = texels + 8 * l;
    // Eight floats per particle: moved position and scale, then the quaternion. The move goes only
    // into the texel here; the block's own position gets it later in finish, so adding it to px
    // here as well would apply it twice.
    t[0] = px + mx;
    t[1] = py + my;
    t[2] = pz + mz;
    t[3] = scales[l] * scale;
    t[4] = b.qx[l];
    t[5] = b.qy[l];
    t[6] = b.qz[l];
    t[7] = b.qw[l];
  }
}

template <int>
LX_INLINE void advanceBody(Block& b, int n, const AdvanceParams& a, const Neighbours& q, std::uint8_t* flag,
                           float* speed2, float* d2, float* texels) {
  // Both switches are settled here, outside the loop, giving four loops without those tests. The
  // vortexLanes array is read only in the versions with the vortex.
  if (a.step.noise) {
    if (a.vortexOn)
      advanceLoop<true, true>(b, 0, n, a, q, flag, speed2, d2, texels);
    else
      advanceLoop<true, false>(b, 0, n, a, q, flag, speed2, d2, texels);
  } else {
    if (a.vortexOn)
      advanceLoop<false, true>(b, 0, n, a, q, flag, speed2, d2, texels);
    else
      advanceLoop<false, false>(b, 0, n, a, q, flag, speed2, d2, texels);
  }
}

#if defined(__wasm_simd128__)
// advance with WebAssembly's 128-bit SIMD, four lanes at a time: the operations of advanceLoop in
// the same order, so the same bits (the remaining lanes of a short block go through advanceLoop).
namespace wasm {

using V = v128_t;
LX_INLINE V splat(float x) { return wasm_f32x4_splat(x); }
LX_INLINE V load(const float* p) { return wasm_v128_load(p); }
LX_INLINE void store(float* p, V v) { wasm_v128_store(p, v); }
// Products and sums stay separate instructions. A fused multiply-add would round once instead of
// twice and break the bit-for-bit match with advanceLoop.
LX_INLINE V add(V a, V b) { return wasm_f32x4_add(a, b); }
LX_INLINE V sub(V a, V b) { return wasm_f32x4_sub(a, b); }
LX_INLINE V mul(V a, V b) { return wasm_f32x4_mul(a, b); }
LX_INLINE V div(V a, V b) { return wasm_f32x4_div(a, b); }
LX_INLINE V sel(V mask, V a, V b) { return wasm_v128_bitselect(a, b, mask); }  // a where mask is set
// Sums from left to right like the scalar expression; float addition is not associative, so
// another grouping could change the last bit.
LX_INLINE V dot3(V x, V y, V z) { return add(add(mul(x, x), mul(y, y)), mul(z, z)); }
LX_INLINE V smoothstep(V a, V b, V x) {
  const V t = div(sub(x, a), sub(b, a));
  const V v = mul(mul(t, t), sub(splat(3.0f), mul(splat(2.0f), t)));
  return sel(wasm_f32x4_lt(x, a), splat(0.0f), sel(wasm_f32x4_gt(x, b), splat(1.0f), v));
}
LX_INLINE V clamp1(V v) {
  return sel(wasm_f32x4_gt(v, splat(1.0f)), splat(1.0f), sel(wasm_f32x4_lt(v, splat(-1.0f)), splat(-1.0f), v));
}

// The vector twin of the scalar sinCos. Constants and order of operations have to be changed in
// both together, or lanes handled by the remainder loop would differ from the rest.
LX_INLINE void sinCos(V x, V& s, V& c) {
  const V shifted = add(mul(x, splat(0.636619772367581343f)), splat(12582912.0f));
  const V j = sub(shifted, splat(12582912.0f));
  V r = sub(x, mul(j, splat(1.5703125f)));
  r = sub(r, mul(j, splat(4.837512969970703125e-4f)));
  r = sub(r, mul(j, splat(7.54978995489188216e-8f)));
  const V z = mul(r, r);
  const V sp = add(r, mul(mul(r, z), add(splat(-1.6666654611e-1f),
                                         mul(z, add(splat(8.3321608736e-3f), mul(z, splat(-1.9515295891e-4f)))))));
  const V cp =
      add(sub(splat(1.0f), mul(splat(0.5f), z)),
          mul(mul(z, z), add(splat(4.166664568298827e-2f),
                             mul(z, add(splat(-1.388731625493765e-3f), mul(z, splat(2.443315711809948e-5f)))))));
  const V one = wasm_i32x4_splat(1), two = wasm_i32x4_splat(2), zero = wasm_i32x4_splat(0);
  // v128_t has no element type, so the integer tests read the bits of the float directly, without
  // the cast the scalar version needs.
  const V odd = wasm_i32x4_ne(wasm_v128_and(shifted, one), zero);
  const V ss = sel(odd, cp, sp), cc = sel(odd, sp, cp);
  const V so = sel(wasm_i32x4_ne(wasm_v128_and(shifted, two), zero), wasm_f32x4_neg(ss), ss);
  const V co = sel(wasm_i32x4_ne(wasm_v128_and(wasm_i32x4_add(shifted, one), two), zero), wasm_f32x4_neg(cc), cc);
  s = clamp1(so);
  c = clamp1(co);
}

// Turns four vectors of one component each into four vectors of one particle each. The first two
// lines interleave pairs, t0 = a0 b0 a1 b1 and t2 = c0 d0 c1 d1, and joining their low halves
// gives a0 b0 c0 d0.
LX_INLINE void transpose(V& a, V& b, V& c, V& d) {
  const V t0 = wasm_i32x4_shuffle(a, b, 0, 4, 1, 5), t1 = wasm_i32x4_shuffle(a, b, 2, 6, 3, 7);
  const V t2 = wasm_i32x4_shuffle(c, d, 0, 4, 1, 5), t3 = wasm_i32x4_shuffle(c, d, 2, 6, 3, 7);
  a = wasm_i32x4_shuffle(t0, t2, 0, 1, 4, 5);
  b = wasm_i32x4_shuffle(t0, t2, 2, 3, 6, 7);
  c = wasm_i32x4_shuffle(t1, t3, 0, 1, 4, 5);
  d = wasm_i32x4_shuffle(t1, t3, 2, 3, 6, 7);
}

template <bool noise, bool vortex>
void advance4(Block& b, int n, const AdvanceParams& a, const Neighbours& q, std::uint8_t* flag, float* speed2,
              float* d2, float* texels) {
  const StepParams& s = a.step;
  const VortexParams& vp = a.vortex;
  const V fluxDt = splat(s.fluxDt), fluxRotDt = splat(s.fluxRotDt), drag = splat(s.drag), dragRot = splat(s.dragRot);
  const V dt = splat(s.dt), gx = splat(s.gravityDt[0]), gy = splat(s.gravityDt[1]), gz = splat(s.gravityDt[2]);
  const V cx = splat(vp.cx), cy = splat(vp.cy), cz = splat(vp.cz), R = splat(vp.radius);
  const V attractDt = splat(vp.attractDt), inward = splat(vp.inward), amountDt = splat(vp.amountDt);
  const V lo = splat(0.2f * vp.radius), hi = splat(4.0f * vp.radius);
  const V spacing2 = splat(a.screen.spacing2);
  const V fx = splat(a.finish.from[0]), fy = splat(a.finish.from[1]), fz = splat(a.finish.from[2]);
  const V mx = splat(a.finish.move[0]), my = splat(a.finish.move[1]), mz = splat(a.finish.move[2]);
  const V scale = splat(a.finish.baseScale), zero = splat(0.0f), one = splat(1.0f);
  int l = 0;
  // Takes whole groups of four only. With n = 10 it handles lanes 0 to 7 and leaves 8 and 9 for
  // advanceLoop below.
  for (; l + 4 <= n; l += 4) {
    const V inv = load(b.inv + l), px0 = load(b.px + l), py0 = load(b.py + l), pz0 = load(b.pz + l);
    V vx = load(b.vx + l), vy = load(b.vy + l), vz = load(b.vz + l);
    if constexpr (vortex) {
      const V hx = sub(px0, cx), hz = sub(pz0, cz);
      // The zero product stands for hy * hy in vortexOne; it is kept so that the sequence of
      // operations can be compared term by term.
      const V hm = wasm_f32x4_sqrt(add(add(mul(hx, hx), mul(zero, zero)), mul(hz, hz)));
      const V long_ = wasm_f32x4_gt(hm, splat(engine::kEpsilonNormal));
      const V d = sel(long_, hm, one);
      const V nx = sel(long_, div(hx, d), zero), ny = zero, nz = sel(long_, div(hz, d), zero);
      const V tx = sub(add(cx, mul(nx, R)), px0), ty = sub(add(cy, mul(ny, R)), py0),
              tz = sub(add(cz, mul(nz, R)), pz0);
      const V f = mul(attractDt, smoothstep(lo, hi, wasm_f32x4_sqrt(dot3(tx, ty, tz))));
      V ux = add(vx, mul(mul(tx, f), inv)), uy = add(vy, mul(mul(ty, f), inv)), uz = add(vz, mul(mul(tz, f), inv));
      const V crx = sub(mul(one, nz), mul(zero, ny)), cry = sub(mul(zero, nx), mul(zero, nz)),
              crz = sub(mul(zero, ny), mul(one, nx));
      ux = add(ux, mul(mul(sub(crx, mul(nx, inward)), amountDt), inv));
      uy = add(uy, mul(mul(sub(cry, mul(ny, inward)), amountDt), inv));
      uz = add(uz, mul(mul(sub(crz, mul(nz, inward)), amountDt), inv));
      // Four lane masks at once. Each must be all ones or zero, because the selection works bit by
      // bit.
      const V apply = wasm_v128_load(a.vortexLanes + l);
      vx = sel(apply, ux, vx), vy = sel(apply, uy, vy), vz = sel(apply, uz, vz);
    }
    // Stored before the noise is added, at the same point as in advanceLoop.
    store(a.fieldVelocity[0] + l, vx), store(a.fieldVelocity[1] + l, vy), store(a.fieldVelocity[2] + l, vz);
    V wx = load(b.wx + l), wy = load(b.wy + l), wz = load(b.wz + l);
    if constexpr (noise) {
      const V nx = load(b.nx + l), ny = load(b.ny + l), nz = load(b.nz + l);
      vx = add(vx, mul(mul(nx, fluxDt), inv)), vy = add(vy, mul(mul(ny, fluxDt), inv));
      vz = add(vz, mul(mul(nz, fluxDt), inv));
      wx = add(wx, mul(nx, fluxRotDt)), wy = add(wy, mul(ny, fluxRotDt)), wz = add(wz, mul(nz, fluxRotDt));
    }
    const V k0 = mul(mul(wasm_f32x4_sqrt(dot3(vx, vy, vz)), drag), dt);
    // A compare and select rather than a minimum instruction: a NaN k0 has to give 1 as in
    // stepOne, whereas the WebAssembly minimum would pass the NaN on.
    const V k = sel(wasm_f32x4_lt(k0, one), k0, one), nk = wasm_f32x4_neg(k);
    vx = add(vx, mul(mul(vx, nk), inv)), vy = add(vy, mul(mul(vy, nk), inv)), vz = add(vz, mul(mul(vz, nk), inv));
    const V kr0 = mul(mul(wasm_f32x4_sqrt(dot3(wx, wy, wz)), dragRot), dt);
    const V kr = sel(wasm_f32x4_lt(kr0, one), kr0, one);
    wx = sub(wx, mul(wx, kr)), wy = sub(wy, mul(wy, kr)), wz = sub(wz, mul(wz, kr));
    vx = add(vx, gx), vy = add(vy, gy), vz = add(vz, gz);
    const V px = add(px0, mul(vx, dt)), py = add(py0, mul(vy, dt)), pz = add(pz0, mul(vz, dt));
    store(b.px + l, px), store(b.py + l, py), store(b.pz + l, pz);
    store(b.vx + l, vx), store(b.vy + l, vy), store(b.vz + l, vz);
    store(b.wx + l, wx), store(b.wy + l, wy), store(b.wz + l, wz);
    const V m = wasm_f32x4_sqrt(dot3(wx, wy, wz));
    const V spins = wasm_f32x4_gt(m, zero);
    const V h = mul(mul(mul(m, dt), splat(engine::kDeg2Rad)), splat(0.5f));
    V sh, ch;
    sinCos(h, sh, ch);
    const V f = div(sh, sel(spins, m, one));
    const V ax = mul(wx, f), ay = mul(wy, f), az = mul(wz, f), aw = ch;
    const V bx = load(b.qx + l), by = load(b.qy + l), bz = load(b.qz + l), bw = load(b.qw + l);
    const V rx = sub(add(add(mul(aw, bx), mul(ax, bw)), mul(ay, bz)), mul(az, by));
    const V ry = sub(add(add(mul(aw, by), mul(ay, bw)), mul(az, bx)), mul(ax, bz));
    const V rz = sub(add(add(mul(aw, bz), mul(az, bw)), mul(ax, by)), mul(ay, bx));
    const V rw = sub(sub(sub(mul(aw, bw), mul(ax, bx)), mul(ay, by)), mul(az, bz));
    const V ri = div(one, wasm_f32x4_sqrt(add(add(add(mul(rx, rx), mul(ry, ry)), mul(rz, rz)), mul(rw, rw))));
    // Not const, because the transpose further down rearranges these in place. The store to the
    // block must come before that, while each still holds one component for four particles.
    V Qx = sel(spins, mul(rx, ri), bx), Qy = sel(spins, mul(ry, ri), by), Qz = sel(spins, mul(rz, ri), bz),
      Qw = sel(spins, mul(rw, ri), bw);
    store(b.qx + l, Qx), store(b.qy + l, Qy), store(b.qz + l, Qz), store(b.qw + l, Qw);

    const V ex = sub(px, load(q.x + l)), ey = sub(py, load(q.y + l)), ez = sub(pz, load(q.z + l));
    // The comparison yields all ones or zero per lane, so it combines directly with the masks from
    // neighboursBody.
    const V turn = wasm_v128_or(wasm_v128_load(q.always + l), wasm_v128_and(wasm_v128_load(q.ifClose + l),
                                                                            wasm_f32x4_lt(dot3(ex, ey, ez), spacing2)));
    flag[l] = wasm_i32x4_extract_lane(turn, 0) ? 1 : 0;
    flag[l + 1] = wasm_i32x4_extract_lane(turn, 1) ? 1 : 0;
    flag[l + 2] = wasm_i32x4_extract_lane(turn, 2) ? 1 : 0;
    flag[l + 3] = wasm_i32x4_extract_lane(turn, 3) ? 1 : 0;
    store(speed2 + l, dot3(vx, vy, vz));
    const V dx = sub(fx, px), dy = sub(fy, py), dz = sub(fz, pz);
    store(d2 + l, dot3(dx, dy, dz));
    V X = add(px, mx), Y = add(py, my), Z = add(pz, mz), S = mul(load(a.scales + l), scale);
    // After this X is the first particle's position and scale, Y the second's, Z the third's and S
    // the fourth's, no longer the components they are named for.
    transpose(X, Y, Z, S);
    transpose(Qx, Qy, Qz, Qw);
    float* t = texels + 8 * l;
    // Alternates position and quaternion rows so that each particle gets its eight consecutive
    // floats: the first at t, the second at t + 8, and so on.
    store(t, X), store(t + 4, Qx), store(t + 8, Y), store(t + 12, Qy);
    store(t + 16, Z), store(t + 20, Qz), store(t + 24, S), store(t + 28, Qw);
  }
  // Continues at lane l with the same switches; when n is a multiple of four nothing is left.
  if (l < n) advanceLoop<noise, vortex>(b, l, n, a, q, flag, speed2, d2, texels);
}

}  // namespace wasm

void advanceWasm(Block& b, int n, const AdvanceParams& a, const Neighbours& q, std::uint8_t* flag, float* speed2,
                 float* d2, float* texels) {
  if (a.step.noise) {
    if (a.vortexOn)
      wasm::advance4<true, true>(b, n, a, q, flag, speed2, d2, texels);
    else
      wasm::advance4<true, false>(b, n, a, q, flag, speed2, d2, texels);
  } else {
    if (a.vortexOn)
      wasm::advance4<false, true>(b, n, a, q, flag, speed2, d2, texels);
    else
      wasm::advance4<false, false>(b, n, a, q, flag, speed2, d2, texels);
  }
}
#endif

// Expects speed2 to be filled in either case, by advance or screen, and d2 and texels as well when
// written is set. It adds the move to the block's positions each time it is called, so it must run
// once per frame and block.
template <int>
LX_INLINE FinishResult finishBody(Block& b, int n, const FinishParams& f, const float* __restrict scales,
                                  float* __restrict texels, float* __restrict d2, const float* __restrict speed2,
                                  bool written) {
  const float fx = f.from[0], fy = f.from[1], fz = f.from[2];
  if (!written)
    for (int l = 0; l < n; ++l) {
      const float dx = fx - b.px[l], dy = fy - b.py[l], dz = fz - b.pz[l];
      d2[l] = dx * dx + dy * dy + dz * dz;
    }
  FinishResult r;
  const float kept = f.skip >= 0 ? d2[f.skip] : 0.0f;
  // Takes the skipped lane out of the minimum by making its distance infinite for the moment. The
  // lane still takes part in the box and the largest speed. A negative skip means that no lane is
  // left out.
  if (f.skip >= 0) d2[f.skip] = __builtin_inff();
  // One pass: the move, the smallest distance, the box and the largest speed, in partial lanes
  // so that the loop vectorises (NaN passed over, as the comparisons are written).
  const float mx = f.move[0], my = f.move[1], mz = f.move[2], scale = f.baseScale;
  // A single running minimum would force the comparisons into strict sequence; eight independent
  // ones can share a vector register and are merged at the end. Starting from infinities means
  // that an empty block returns an inverted box, with min at +inf and max at -inf.
  constexpr int kPart = 8;
  constexpr float inf = __builtin_inff();
  float near[kPart], lx[kPart], hx[kPart], ly[kPart], hy[kPart], lz[kPart], hz[kPart], top[kPart];
  for (int k = 0; k < kPart; ++k) near[k] = lx[k] = ly[k] = lz[k] = inf, hx[k] = hy[k] = hz[k] = top[k] = -inf;
  auto lane = [&](int l, int k) {
    const float x = b.px[l] + mx, y = b.py[l] + my, z = b.pz[l] + mz, d = d2[l], sp = speed2[l];
    b.px[l] = x, b.py[l] = y, b.pz[l] = z;
    near[k] = near[k] < d ? near[k] : d;
    lx[k] = lx[k] < x ? lx[k] : x, hx[k] = hx[k] > x ? hx[k] : x;
    ly[k] = ly[k] < y ? ly[k] : y, hy[k] = hy[k] > y ? hy[k] : y;
    lz[k] = lz[k] < z ? lz[k] : z, hz[k] = hz[k] > z ? hz[k] : z;
    top[k] = sp > top[k] ? sp : top[k];
  };
  int i = 0;
  for (; i + kPart <= n; i += kPart)
    for (int k = 0; k < kPart; ++k) lane(i + k, k);
  // What does not fill a group of eight goes into partial 0: with n = 19, lanes 16, 17 and 18 are
  // folded in there.
  for (; i < n; ++i) lane(i, 0);
  // Puts the true distance back, so the caller's array shows no trace of the exclusion.
  if (f.skip >= 0) d2[f.skip] = kept;
  r.nearestD2 = near[0], r.min[0] = lx[0], r.max[0] = hx[0], r.min[1] = ly[0], r.max[1] = hy[0];
  r.min[2] = lz[0], r.max[2] = hz[0], r.maxSpeed2 = top[0];
  for (int k = 1; k < kPart; ++k) {
    r.nearestD2 = r.nearestD2 < near[k] ? r.nearestD2 : near[k];
    r.min[0] = r.min[0] < lx[k] ? r.min[0] : lx[k], r.max[0] = r.max[0] > hx[k] ? r.max[0] : hx[k];
    r.min[1] = r.min[1] < ly[k] ? r.min[1] : ly[k], r.max[1] = r.max[1] > hy[k] ? r.max[1] : hy[k];
    r.min[2] = r.min[2] < lz[k] ? r.min[2] : lz[k], r.max[2] = r.max[2] > hz[k] ? r.max[2] : hz[k];
    r.maxSpeed2 = top[k] > r.maxSpeed2 ? top[k] : r.maxSpeed2;
  }
  // The positions already include the move here, so unlike advanceLoop nothing is added. Running
  // this before the pass above would write texels that lag by one move.
  for (int l = 0; l < n && !written; ++l) {
    float* t = texels + 8 * l;
    t[0] = b.px[l];
    t[1] = b.py[l];
    t[2] = b.pz[l];
    t[3] = scales[l] * scale;
    t[4] = b.qx[l];
    t[5] = b.qy[l];
    t[6] = b.qz[l];
    t[7] = b.qw[l];
  }
  return r;
}

// The screening part of advanceLoop on its own, for a block that was moved by step. The conditions
// are those of the neighbour masks written as plain tests, so both must change together.
template <int>
LX_INLINE void screenBody(const Block& b, int n, const Neighbours& q, const ScreenParams& p,
                          std::uint8_t* __restrict flag, float* __restrict speed2) {
  const std::uint32_t first = p.first, end = p.end, count = p.count;
  const float spacing2 = p.spacing2;
  for (int l = 0; l < n; ++l) {
    const std::uint32_t o = first + static_cast<std::uint32_t>(l);
    const std::uint32_t k = static_cast<std::uint32_t>(b.nearest[l]);
    const bool valid = k != o && k < count;
    const bool inBlock = k >= first && k < end;
    const float dx = b.px[l] - q.x[l], dy = b.py[l] - q.y[l], dz = b.pz[l] - q.z[l];
    const float d2 = dx * dx + dy * dy + dz * dz;
    // For a neighbour in the same block d2 is measured to the placeholder position in q and means
    // nothing, which is why inBlock is tested beside it.
    flag[l] = valid && (inBlock || d2 < spacing2) ? 1 : 0;
    speed2[l] = b.vx[l] * b.vx[l] + b.vy[l] * b.vy[l] + b.vz[l] * b.vz[l];
  }
}

// Uses eight partial maxima for the same reason as finishBody. A NaN element fails the comparison
// and is passed over; an empty array gives minus infinity.
template <int>
LX_INLINE float largestBody(const float* __restrict a, int n) {
  constexpr int kPart = 8;
  float h8[kPart];
  for (int k = 0; k < kPart; ++k) h8[k] = -__builtin_inff();
  int i = 0;
  for (; i + kPart <= n; i += kPart)
    for (int k = 0; k < kPart; ++k) h8[k] = a[i + k] > h8[k] ? a[i + k] : h8[k];
  for (; i < n; ++i) h8[0] = a[i] > h8[0] ? a[i] : h8[0];
  float hi = h8[0];
  for (int k = 1; k < kPart; ++k) hi = h8[k] > hi ? h8[k] : hi;
  return hi;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Guards the AVX-512 functions and their dispatch too, despite its name. On other targets it stays
// undefined and the exported functions go straight to the baseline.
#define LX_HAVE_AVX2 1
// The wrappers with a target attribute may run only on a processor that has those instructions,
// otherwise the program stops with an illegal instruction. They are reached through isa(), which
// never exceeds what detect() found.
__attribute__((target("avx2"))) void noiseAvx2(NoiseBatch& b, int n) { noiseBody<1>(b, n); }
__attribute__((target("avx2"))) void stepAvx2(Block& b, int n, const StepParams& s) { stepBody<1>(b, n, s); }
__attribute__((target("avx2"))) void vortexAvx2(Block& b, int n, const VortexParams& v) { vortexBody<1>(b, n, v); }
__attribute__((target("avx2"))) FinishResult finishAvx2(Block& b, int n, const FinishParams& f, const float* scales,
                                                        float* texels, float* d2, const float* speed2, bool written) {
  return finishBody<1>(b, n, f, scales, texels, d2, speed2, written);
}
__attribute__((target("avx2"))) void advanceAvx2(Block& b, int n, const AdvanceParams& a, const Neighbours& q,
                                                 std::uint8_t* flag, float* speed2, float* d2, float* texels) {
  advanceBody<1>(b, n, a, q, flag, speed2, d2, texels);
}
__attribute__((target("avx2"))) void screenAvx2(const Block& b, int n, const Neighbours& q, const ScreenParams& p,
                                                std::uint8_t* flag, float* speed2) {
  screenBody<1>(b, n, q, p, flag, speed2);
}
__attribute__((target("avx2"))) float largestAvx2(const float* a, int n) { return largestBody<1>(a, n); }
__attribute__((target("avx2"))) void keepAvx2(Block& to, const Block& from) { keepBody<1>(to, from); }
__attribute__((target("avx2"))) bool neighboursAvx2(const Block* blocks, const Block& b, int n, const ScreenParams& p,
                                                    std::uint32_t* at, Neighbours& q) {
  return neighboursBody<1>(blocks, b, n, p, at, q);
}
// Full-width vectors: GCC and clang prefer 256-bit ones by default, and spell the choice differently.
#if defined(__clang__)
#define LX_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"), min_vector_width(512)))
#else
// The features listed here must be the ones detect() checks; adding one here without testing it
// there could select code that the processor cannot run.
#define LX_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,prefer-vector-width=512")))
#endif
LX_AVX512 void noiseAvx512(NoiseBatch& b, int n) { noiseBody<2>(b, n); }
LX_AVX512 void stepAvx512(Block& b, int n, const StepParams& s) { stepBody<2>(b, n, s); }
LX_AVX512 void vortexAvx512(Block& b, int n, const VortexParams& v) { vortexBody<2>(b, n, v); }
LX_AVX512 FinishResult finishAvx512(Block& b, int n, const FinishParams& f, const float* scales, float* texels,
                                    float* d2, const float* speed2, bool written) {
  return finishBody<2>(b, n, f, scales, texels, d2, speed2, written);
}
LX_AVX512 void advanceAvx512(Block& b, int n, const AdvanceParams& a, const Neighbours& q, std::uint8_t* flag,
                             float* speed2, float* d2, float* texels) {
  advanceBody<2>(b, n, a, q, flag, speed2, d2, texels);
}
LX_AVX512 void screenAvx512(const Block& b, int n, const Neighbours& q, const ScreenParams& p, std::uint8_t* flag,
                            float* speed2) {
  screenBody<2>(b, n, q, p, flag, speed2);
}
LX_AVX512 float largestAvx512(const float* a, int n) { return largestBody<2>(a, n); }
LX_AVX512 void keepAvx512(Block& to, const Block& from) { keepBody<2>(to, from); }
LX_AVX512 bool neighboursAvx512(const Block* blocks, const Block& b, int n, const ScreenParams& p, std::uint32_t* at,
                                Neighbours& q) {
  return neighboursBody<2>(blocks, b, n, p, at, q);
}
#endif
void screenBase(const Block& b, int n, const Neighbours& q, const ScreenParams& p, std::uint8_t* flag, float* speed2) {
  screenBody<0>(b, n, q, p, flag, speed2);
}
float largestBase(const float* a, int n) { return largestBody<0>(a, n); }
void keepBase(Block& to, const Block& from) { keepBody<0>(to, from); }
bool neighboursBase(const Block* blocks, const Block& b, int n, const ScreenParams& p, std::uint32_t* at,
                    Neighbours& q) {
  return neighboursBody<0>(blocks, b, n, p, at, q);
}
void noiseBase(NoiseBatch& b, int n) { noiseBody<0>(b, n); }
void stepBase(Block& b, int n, const StepParams& s) { stepBody<0>(b, n, s); }
void vortexBase(Block& b, int n, const VortexParams& v) { vortexBody<0>(b, n, v); }
FinishResult finishBase(Block& b, int n, const FinishParams& f, const float* scales, float* texels, float* d2,
                        const float* speed2, bool written) {
  return finishBody<0>(b, n, f, scales, texels, d2, speed2, written);
}
void advanceBase(Block& b, int n, const AdvanceParams& a, const Neighbours& q, std::uint8_t* flag, float* speed2,
                 float* d2, float* texels) {
  advanceBody<0>(b, n, a, q, flag, speed2, d2, texels);
}

// Ordered from least to most capable, because selectIsa compares the values as integers. A new
// entry has to go in at its proper rank.
enum class Isa { Base, Avx2, Avx512 };

Isa detect() {
#ifdef LX_HAVE_AVX2
  // Fills in the processor data that the checks below read, in case this is reached from a static
  // initialiser before the runtime has done so.
  __builtin_cpu_init();
  // All four features are needed; a processor with only some of them falls through to the AVX2
  // test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512bw"))
    return Isa::Avx512;
  if (__builtin_cpu_supports("avx2")) return Isa::Avx2;
#endif
  return Isa::Base;
}

Isa& chosen() {
  // Detected once, at the first call, with the thread-safe initialisation of a local static. Later
  // writes through the returned reference are not synchronised, so a change of path belongs before
  // kernels run on several threads.
  static Isa current = detect();
  return current;
}

Isa isa() { return chosen(); }

}  // namespace

void noise(NoiseBatch& b, int n) {
#ifdef LX_HAVE_AVX2
  if (isa() == Isa::Avx512) return noiseAvx512(b, n);
  if (isa() == Isa::Avx2) return noiseAvx2(b, n);
#endif
  noiseBase(b, n);
}

void step(Block& b, int n, const StepParams& s) {
#ifdef LX_HAVE_AVX2
  if (isa() == Isa::Avx512) return stepAvx512(b, n, s);
  if (isa() == Isa::Avx2) return stepAvx2(b, n, s);
#endif
  stepBase(b, n, s);
}

void vortex(Block& b, int n, const VortexParams& v) {
#ifdef LX_HAVE_AVX2
  if (isa() == Isa::Avx512) return vortexAvx512(b, n, v);
  if (isa() == Isa::Avx2) return vortexAvx2(b, n, v);
#endif
  vortexBase(b, n, v);
}

FinishResult finish(Block& b, int n, const FinishParams& f, const float* scales, float* texels, float* d2,
                    const float* speed2, bool written) {
#ifdef LX_HAVE_AVX2
  if (isa() == Isa::Avx512) return finishAvx512(b, n, f, scales, texels, d2, speed2, written);
  if (isa() == Isa::Avx2) return finishAvx2(b, n, f, scales, texels, d2, speed2, written);
#endif
  return finishBase(b, n, f, scales, texels, d2, speed2, written);
}

void advance(Block& b, int n, const AdvanceParams& a, const Neighbours& q, std::uint8_t* flag, float* speed2, float* d2,
             float* texels) {
#if defined(__wasm_simd128__)
  // The one kernel with hand-written WebAssembly code; the others use their baseline loops in that
  // build. Nothing after this line runs there.
  return advanceWasm(b, n, a, q, flag, speed2, d2, texels);
#endif
#ifdef LX_HAVE_AVX2
  if (isa() == Isa::Avx512) return advanceAvx512(b, n, a, q, flag, speed2, d2, texels);
  if (isa() == Isa::Avx2) return advanceAvx2(b, n, a, q, flag, speed2, d2, texels);
#endif
  advanceBase(b, n, a, q, flag, speed2, d2, texels);
}

void screen(const Block& b, int n, const Neighbours& q, const ScreenParams& p, std::uint8_t* flag, float* speed2) {
#ifdef LX_HAVE_AVX2
  if (isa() == Isa::Avx512) return screenAvx512(b, n, q, p, flag, speed2);
  if (isa() == Isa::Avx2) return screenAvx2(b, n, q, p, flag, speed2);
#endif
  screenBase(b, n, q, p, flag, speed2);
}

float largest(const float* a, int n) {
#ifdef LX_HAVE_AVX2
  if (isa() == Isa::Avx512) return largestAvx512(a, n);
  if (isa() == Isa::Avx2) return largestAvx2(a, n);
#endif
  return largestBase(a, n);
}

bool neighbours(const Block* blocks, const Block& b, int n, const ScreenParams& p, Neighbours& q) {
  // Scratch space for the gather offsets, one per lane, so n must not exceed kBlock.
  std::uint32_t at[kBlock];
#ifdef LX_HAVE_AVX2
  if (isa() == Isa::Avx512) return neighboursAvx512(blocks, b, n, p, at, q);
  if (isa() == Isa::Avx2) return neighboursAvx2(blocks, b, n, p, at, q);
#endif
  return neighboursBase(blocks, b, n, p, at, q);
}

void keepStepState(Block& to, const Block& from) {
#ifdef LX_HAVE_AVX2
  if (isa() == Isa::Avx512) return keepAvx512(to, from);
  if (isa() == Isa::Avx2) return keepAvx2(to, from);
#endif
  keepBase(to, from);
}

void stepLane(Block& b, int lane, const StepParams& s) { stepLaneOf(b, lane, s); }

// The vortex for one lane, through the same vortexOne as the block version. Together with stepLane
// and relane it lets a single particle be redone without touching the others.
void vortexLane(Block& b, int l, const VortexParams& v) {
  float vx = b.vx[l], vy = b.vy[l], vz = b.vz[l];
  vortexOne(b.px[l], b.py[l], b.pz[l], b.inv[l], vx, vy, vz, v);
  b.vx[l] = vx, b.vy[l] = vy, b.vz[l] = vz;
}

// Rebuilds the distance and texel of one lane after its state has changed. It has to run before
// finish moves the block, as the move is added here and would otherwise count twice. The lane's
// flag and squared speed are left as they were.
void relane(Block& b, int l, const FinishParams& f, const float* scales, float* texels, float* d2) {
  const float dx = f.from[0] - b.px[l], dy = f.from[1] - b.py[l], dz = f.from[2] - b.pz[l];
  d2[l] = dx * dx + dy * dy + dz * dz;
  float* t = texels + 8 * l;
  t[0] = b.px[l] + f.move[0];
  t[1] = b.py[l] + f.move[1];
  t[2] = b.pz[l] + f.move[2];
  t[3] = scales[l] * f.baseScale;
  t[4] = b.qx[l];
  t[5] = b.qy[l];
  t[6] = b.qz[l];
  t[7] = b.qw[l];
}

std::uint64_t countNoise(Block& b, int n) {
  std::uint8_t due[kBlock];
  for (int l = 0; l < n; ++l) {
    // A lane comes due on every seventh call: from 0 the counter goes through 1 to 6, and the next
    // increment gives 7, which sets the flag and returns it to 0.
    const int c = b.counter[l] + 1;
    due[l] = c > 6 ? 1 : 0;
    b.counter[l] = c > 6 ? 0 : c;
  }
  std::uint64_t mask = 0;
  for (int l = 0; l < n; l += 8) {
    std::uint64_t eight = 0;
    // The last group may be shorter than eight; only its bytes are copied and the rest of the word
    // stays zero. With n = 10 the second round copies two.
    std::memcpy(&eight, due + l, static_cast<std::size_t>(n - l < 8 ? n - l : 8));
    // Packs eight bytes of 0 or 1 into eight bits: the multiplication shifts byte i so that it
    // lands on bit 56 + i, with no carries between the terms. Lanes 0 and 3 due give 0x01000001,
    // which becomes 9. It relies on little-endian byte order, and on n being at most 64 so that l
    // stays a valid shift.
    mask |= ((eight * 0x0102040810204080ull) >> 56) << l;
  }
  return mask;
}

// Gives other code the same approximation as the loops, so a value computed singly agrees with
// sinCos rather than with the standard library.
float sinApprox(float x) { return sinOf(x); }
float cosApprox(float x) { return cosOf(x); }

// The path every build has: SSE2 on x86-64 (its baseline), WebAssembly's 128-bit SIMD when the
// web build enables it, else the plain loops as the compiler vectorises them for the target.
#if defined(__x86_64__)
constexpr const char* kBaseName = "sse2";
#elif defined(__wasm_simd128__)
constexpr const char* kBaseName = "wasm";
#else
constexpr const char* kBaseName = "base";
#endif

const char* baselineIsaName() { return kBaseName; }

bool selectIsa(const char* name) {
  // Building the view reads up to the terminating zero, so name must not be null.
  const std::string_view n = name;
  const Isa want = n == "avx512" ? Isa::Avx512 : n == "avx2" ? Isa::Avx2 : Isa::Base;
  // Refuses unknown names and paths above what the processor offers, leaving the current choice as
  // it is. On an AVX2 machine "avx512" returns false, while "avx2" and the baseline name are
  // accepted.
  if ((n != "avx512" && n != "avx2" && n != kBaseName) || static_cast<int>(want) > static_cast<int>(detect()))
    return false;
  chosen() = want;
  return true;
}

const char* isaName() {
  switch (isa()) {
    case Isa::Avx512: return "avx512";
    case Isa::Avx2: return "avx2";
    default: return kBaseName;
  }
}

}  // namespace mesh_particle_kernels
