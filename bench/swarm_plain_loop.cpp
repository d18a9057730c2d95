/*
 * Steps a set of particles held in separate float arrays, the plain-loop yardstick for the
 * particle swarm. The constructor lays the particles on a grid; frame() picks a code path by name
 * and runs the one shared body compiled for it. Within a frame, noise is resampled for the
 * particles that are due, a vectorisable loop then moves and turns each particle from its own data
 * alone, and a scalar loop lets neighbours push each other before the bounds are taken. State
 * carries over from frame to frame in the PlainSwarm. At least one particle is needed, since the
 * body reads element 0 and takes a remainder by the count.
 */
#include "swarm_plain_loop.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

// Forced inlining matters here: the shared body takes on the instruction set of the function it is
// inlined into, whereas a separate copy would be built for the baseline only.
#define PLAIN_INLINE inline __attribute__((always_inline))
#if defined(__clang__)
// Promises the compiler that no iteration depends on another, so use it only on loops whose arrays
// do not overlap and whose writes go to their own index.
#define PLAIN_IVDEP _Pragma("clang loop vectorize(assume_safety)")
#else
#define PLAIN_IVDEP _Pragma("GCC ivdep")
#endif

// The same sine and cosine polynomials as the behaviour's (a libm call would not vectorise).
PLAIN_INLINE void sinCos(float x, float& s, float& c) {
  // Adding 1.5 * 2^23 leaves no fraction bits, so x * 2/pi is rounded to a whole number of quarter
  // turns whose low two bits sit at the bottom of the float. Reassociating the addition and
  // subtraction, as fast-math may, would break this.
  const float shifted = x * 0.636619772367581343f + 12582912.0f;
  const std::uint32_t q = std::bit_cast<std::uint32_t>(shifted);
  const float j = shifted - 12582912.0f;
  // Takes off j * pi/2 in three parts, largest first, to keep digits that one float constant would
  // lose.
  float r = x - j * 1.5703125f;
  r = r - j * 4.837512969970703125e-4f;
  r = r - j * 7.54978995489188216e-8f;
  const float z = r * r;
  const float sp = r + r * z * (-1.6666654611e-1f + z * (8.3321608736e-3f + z * -1.9515295891e-4f));
  const float cp =
      1.0f - 0.5f * z + z * z * (4.166664568298827e-2f + z * (-1.388731625493765e-3f + z * 2.443315711809948e-5f));
  // Odd quarter turns swap sine and cosine, and bit 1 sets the signs. For x = 3, j = 2 and r =
  // -0.1416: no swap, sin(r) = -0.141 is negated to 0.141, and cos(r) = 0.990 becomes -0.990.
  const bool odd = (q & 1u) != 0;
  const float ss = odd ? cp : sp;
  const float cc = odd ? sp : cp;
  s = (q & 2u) != 0 ? -ss : ss;
  c = ((q + 1u) & 2u) != 0 ? -cc : cc;
}

PLAIN_INLINE float sinOf(float x) {
  float s, c;
  sinCos(x, s, c);
  return s;
}
PLAIN_INLINE float cosOf(float x) {
  float s, c;
  sinCos(x, s, c);
  return c;
}

// The benchmark's settings.
constexpr float kFluxScale = 0.5f, kFlux = 1.0f, kFluxRot = 0.5f, kDrag = 0.5f, kDragRot = 0.2f;
constexpr float kRadius = 3.0f, kAttract = 1.0f, kAmount = 1.0f, kSpacing = 0.1f, kSpacingVel = 1.0f;

// The integer is not used in the body; it gives each code path an instantiation of its own.
template <int>
PLAIN_INLINE void frameBody(PlainSwarm& s, float dt, float fluxOffset) {
  const int n = static_cast<int>(s.px.size());
  float* __restrict px = s.px.data();
  float* __restrict py = s.py.data();
  float* __restrict pz = s.pz.data();
  float* __restrict vx = s.vx.data();
  float* __restrict vy = s.vy.data();
  float* __restrict vz = s.vz.data();
  float* __restrict qx = s.qx.data();
  float* __restrict qy = s.qy.data();
  float* __restrict qz = s.qz.data();
  float* __restrict qw = s.qw.data();
  float* __restrict wx = s.wx.data();
  float* __restrict wy = s.wy.data();
  float* __restrict wz = s.wz.data();
  float* __restrict nx = s.nx.data();
  float* __restrict ny = s.ny.data();
  float* __restrict nz = s.nz.data();
  const float* __restrict inv = s.inv.data();
  const float* __restrict scale = s.scale.data();
  float* __restrict tex = s.tex.data();
  int* __restrict counter = s.counter.data();
  int* __restrict due = s.due.data();
  float* __restrict sx = s.sx.data();
  float* __restrict sy = s.sy.data();
  float* __restrict sz = s.sz.data();

  // Noise for the particles due a sample.
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const int c = counter[i] + 1;
    // A particle is sampled every seventh frame and keeps its noise in between. Starting counters
    // run from 0 to 5, so the first samples fall in frames 2 to 7 and no particle is due in frame
    // 1.
    const bool now = c > 6;
    counter[i] = now ? 0 : c;
    // Written for every particle, but m advances only past those due, so the next one overwrites
    // the rest. This packs the list without a branch, and m never exceeds i.
    due[m] = i;
    m += now ? 1 : 0;
  }
  for (int k = 0; k < m; ++k) {
    const int i = due[k];
    sx[k] = px[i] * kFluxScale + s.fx[i] + fluxOffset;
    sy[k] = py[i] * kFluxScale + s.fy[i] + fluxOffset;
    sz[k] = pz[i] * kFluxScale + s.fz[i] + fluxOffset;
  }
  PLAIN_IVDEP
  for (int k = 0; k < m; ++k) {
    const float x = sx[k], y = sy[k], z = sz[k];
    const float a = sinOf(z), b = sinOf(x);
    sx[k] = cosOf(x * 0.632f + a);
    sy[k] = cosOf(y * 0.632f + b);
    sz[k] = cosOf(z * 0.632f + a);
  }
  for (int k = 0; k < m; ++k) {
    const int i = due[k];
    nx[i] = sx[k], ny[i] = sy[k], nz[i] = sz[k];
  }

  // Everything per particle.
  const float fluxDt = kFlux * dt, fluxRotDt = kFluxRot * dt, attractDt = kAttract * dt, amountDt = kAmount * dt;
  const float inward = 1.0f / (kRadius * kDrag), lo = 0.2f * kRadius, hi = 4.0f * kRadius;
  // The arrays are distinct; restrict on locals is lost once the body is inlined.
  PLAIN_IVDEP
  for (int i = 0; i < n; ++i) {
    const float x = px[i], y = py[i], z = pz[i], im = inv[i];
    float ux = vx[i], uy = vy[i], uz = vz[i];
    // Vortex about the origin's vertical axis.
    const float hm = std::sqrt(x * x + z * z);
    // On the axis there is no outward direction; zero avoids the division and leaves a pull to the
    // centre without swirl.
    const bool along = hm > 1e-5f;
    const float hx = along ? x / hm : 0.0f, hz = along ? z / hm : 0.0f;
    const float tx = hx * kRadius - x, ty = -y, tz = hz * kRadius - z;
    const float tl = std::sqrt(tx * tx + ty * ty + tz * tz);
    const float st = (tl - lo) / (hi - lo);
    // Smoothstep from lo = 0.6 to hi = 12: at a distance of 6.3 from the ring, st = 0.5 and sm =
    // 0.5, while below 0.6 the pull is off.
    const float sm = tl < lo ? 0.0f : (tl > hi ? 1.0f : st * st * (3.0f - 2.0f * st));
    // (hz, -hx) is the horizontal tangent, at right angles to the outward direction; the inward
    // term bends the swirl towards the axis.
    ux += tx * attractDt * sm * im + (hz - hx * inward) * amountDt * im;
    uy += ty * attractDt * sm * im;
    uz += tz * attractDt * sm * im + (-hx - hz * inward) * amountDt * im;
    // Flux, drag, rotational drag, integration.
    float ox = wx[i], oy = wy[i], oz = wz[i];
    ux += nx[i] * fluxDt * im;
    uy += ny[i] * fluxDt * im;
    uz += nz[i] * fluxDt * im;
    ox += nx[i] * fluxRotDt;
    oy += ny[i] * fluxRotDt;
    oz += nz[i] * fluxRotDt;
    const float k0 = std::sqrt(ux * ux + uy * uy + uz * uz) * kDrag * dt;
    // Capped at 1 so that a fast particle or a long step can at most stop the motion, not reverse
    // it, while inv is no more than 1.
    const float k = (k0 < 1.0f ? k0 : 1.0f) * im;
    ux -= k * ux;
    uy -= k * uy;
    uz -= k * uz;
    const float kr0 = std::sqrt(ox * ox + oy * oy + oz * oz) * kDragRot * dt;
    const float kr = kr0 < 1.0f ? kr0 : 1.0f;
    ox -= kr * ox;
    oy -= kr * oy;
    oz -= kr * oz;
    // Uses the velocity just updated, not the one the frame began with.
    const float X = x + ux * dt, Y = y + uy * dt, Z = z + uz * dt;
    px[i] = X, py[i] = Y, pz[i] = Z;
    vx[i] = ux, vy[i] = uy, vz[i] = uz;
    wx[i] = ox, wy[i] = oy, wz[i] = oz;
    // Spin about the rotation velocity, applied on the left.
    const float om = std::sqrt(ox * ox + oy * oy + oz * oz);
    float sh, ch;
    // The factor is pi/360: degrees to radians, halved because a quaternion holds half the angle.
    sinCos(om * dt * 0.00872664626f, sh, ch);
    // With no spin the divisor becomes 1, which avoids 0/0; the selects below then keep the old
    // rotation. Both results are computed so that the loop stays free of branches.
    const float f = sh / (om > 0.0f ? om : 1.0f);
    const float ax = ox * f, ay = oy * f, az = oz * f;
    const float bx = qx[i], by = qy[i], bz = qz[i], bw = qw[i];
    const float rx = ch * bx + ax * bw + ay * bz - az * by;
    const float ry = ch * by + ay * bw + az * bx - ax * bz;
    const float rz = ch * bz + az * bw + ax * by - ay * bx;
    const float rw = ch * bw - ax * bx - ay * by - az * bz;
    const float ri = 1.0f / std::sqrt(rx * rx + ry * ry + rz * rz + rw * rw);
    const bool spins = om > 0.0f;
    const float Qx = spins ? rx * ri : bx, Qy = spins ? ry * ri : by, Qz = spins ? rz * ri : bz,
                Qw = spins ? rw * ri : bw;
    qx[i] = Qx, qy[i] = Qy, qz[i] = Qz, qw[i] = Qw;
    float* t = tex + 8 * static_cast<std::size_t>(i);
    t[0] = X, t[1] = Y, t[2] = Z, t[3] = scale[i];
    t[4] = Qx, t[5] = Qy, t[6] = Qz, t[7] = Qw;
  }

  // Coupling, in index order: the spacing push against the recorded neighbour, and one
  // comparison per particle for the nearest neighbour of the particle of this frame.
  const int c = s.cycle;
  const float Px = px[c], Py = py[c], Pz = pz[c];
  // A particle recorded as its own nearest has no neighbour yet, hence the infinite starting
  // distance. The old neighbour is measured afresh because both have moved. One particle is
  // refreshed per frame, so a full round takes n frames.
  int best = s.nearest[c];
  float bd = best == c ? __builtin_inff()
                       : (Px - px[best]) * (Px - px[best]) + (Py - py[best]) * (Py - py[best]) +
                             (Pz - pz[best]) * (Pz - pz[best]);
  const float r2 = kSpacing * kSpacing;
  for (int i = 0; i < n; ++i) {
    const float ex = Px - px[i], ey = Py - py[i], ez = Pz - pz[i];
    const float e2 = ex * ex + ey * ey + ez * ez;
    if (i != c && i != best && e2 < bd) best = i, bd = e2;
    const int q = s.nearest[i];
    if (q == i) continue;
    const float dx = px[i] - px[q], dy = py[i] - py[q], dz = pz[i] - pz[q];
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (d2 < r2) {
      const float xr = d2 / r2;
      // Rises from 0 at contact to 1 at the spacing distance, so the push 1 - cv fades out there.
      // At distance 0.05, xr = 0.25 and cv = 0.902, leaving a push of about 0.098.
      const float cv = xr * 0.965f / (2.0f * 0.965f * xr - 0.965f - xr + 1.0f);
      const float dl = std::sqrt(d2);
      const float f = dl > 1e-5f ? dt * (1.0f - cv) * kSpacingVel / dl : 0.0f;
      // Writes to both i and q, and several particles may share one q, so this loop must not carry
      // the vectorising promise. Only velocities change, so the positions already in tex stay
      // right and the push shows next frame.
      vx[i] += dx * f * inv[i], vy[i] += dy * f * inv[i], vz[i] += dz * f * inv[i];
      vx[q] -= dx * f * inv[q], vy[q] -= dy * f * inv[q], vz[q] -= dz * f * inv[q];
    }
  }
  s.nearest[c] = best;
  s.cycle = (c + 1) % n;

  // The box around the particles and their largest squared speed (the renderer's bounds and the
  // reach of the next frame's collider query).
  float bl[3] = {px[0], py[0], pz[0]}, bh[3] = {px[0], py[0], pz[0]}, top = 0.0f;
  // Runs after the coupling so that the top speed includes the pushes.
  for (int i = 0; i < n; ++i) {
    bl[0] = std::min(bl[0], px[i]), bh[0] = std::max(bh[0], px[i]);
    bl[1] = std::min(bl[1], py[i]), bh[1] = std::max(bh[1], py[i]);
    bl[2] = std::min(bl[2], pz[i]), bh[2] = std::max(bh[2], pz[i]);
    top = std::max(top, vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
  }
  for (int a = 0; a < 3; ++a) s.boxMin[a] = bl[a], s.boxMax[a] = bh[a];
  s.maxSpeed2 = top;
}

void frameBase(PlainSwarm& s, float dt, float flux) { frameBody<0>(s, dt, flux); }
#if defined(__x86_64__)
__attribute__((target("avx2"))) void frameAvx2(PlainSwarm& s, float dt, float flux) { frameBody<1>(s, dt, flux); }
// Full-width vectors, as the kernels ask for them: GCC and clang spell the choice differently.
#if defined(__clang__)
#define LX_PLAIN_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"), min_vector_width(512)))
#else
#define LX_PLAIN_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,prefer-vector-width=512")))
#endif
LX_PLAIN_AVX512 void frameAvx512(PlainSwarm& s, float dt, float flux) { frameBody<2>(s, dt, flux); }
#endif

}  // namespace

PlainSwarm::PlainSwarm(int n) {
  for (auto* v : {&px, &py, &pz, &vx, &vy, &vz, &qx, &qy,  &qz,    &qw, &wx, &wy,
                  &wz, &fx, &fy, &fz, &nx, &ny, &nz, &inv, &scale, &sx, &sy, &sz})
    v->assign(static_cast<std::size_t>(n), 0.0f);
  counter.assign(static_cast<std::size_t>(n), 0);
  // Until its first turn each particle is paired with particle 0, which itself starts with no
  // neighbour.
  nearest.assign(static_cast<std::size_t>(n), 0);
  due.assign(static_cast<std::size_t>(n), 0);
  tex.assign(static_cast<std::size_t>(n) * 8, 0.0f);
  // Smallest cube that holds n: for n = 900 the side is 10, and particle 123 sits at cell (3, 2,
  // 1), or (0.15, 0.10, 0.05).
  const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
  for (int i = 0; i < n; ++i) {
    px[i] = 0.05f * static_cast<float>(i % side);
    py[i] = 0.05f * static_cast<float>((i / side) % side);
    pz[i] = 0.05f * static_cast<float>(i / (side * side));
    qw[i] = 1.0f;
    wx[i] = 0.1f;
    wy[i] = 0.2f;
    fx[i] = 0.3f * static_cast<float>(i % 7);
    fy[i] = 0.2f * static_cast<float>(i % 5);
    fz[i] = 0.1f * static_cast<float>(i % 3);
    inv[i] = 1.0f;
    scale[i] = 1.0f;
    counter[i] = i % 6;
  }
}

bool PlainSwarm::frame(const char* isa, float dt, float fluxOffset) {
  const std::string_view name = isa;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (name == "avx512") {
    // All four features are tested because the function is compiled to use any of them. A refusal
    // returns before any state changes.
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl") ||
        !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512bw"))
      return false;
    frameAvx512(*this, dt, fluxOffset);
    return true;
  }
  if (name == "avx2") {
    if (!__builtin_cpu_supports("avx2")) return false;
    frameAvx2(*this, dt, fluxOffset);
    return true;
  }
#endif
  // The baseline answers to several names; other names, and the AVX ones off x86-64, are refused
  // rather than run on a different path than asked.
  if (name != "sse2" && name != "wasm" && name != "base") return false;
  frameBase(*this, dt, fluxOffset);
  return true;
}
