#include "scene_fx/mesh_particle_kernels.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "platform/math.h"
#include "platform/std_bit.h"

namespace mesh_particle_kernels {
namespace {

#define LX_INLINE inline __attribute__((always_inline))

// Sine and cosine of x. The quadrant comes from the low bits of x·2/pi rounded by the 1.5·2^23
// shift (exact for |x·2/pi| < 2^22); the remainder is reduced by pi/2 in three parts, the first two
// exact in single precision for the quadrants of that range.
LX_INLINE void sinCos(float x, float& s, float& c) {
  const float shifted = x * 0.636619772367581343f + 12582912.0f;
  const std::uint32_t q = std::bit_cast<std::uint32_t>(shifted);
  const float j = shifted - 12582912.0f;
  float r = x - j * 1.5703125f;
  r = r - j * 4.837512969970703125e-4f;
  r = r - j * 7.54978995489188216e-8f;
  const float z = r * r;
  const float sp = r + r * z * (-1.6666654611e-1f + z * (8.3321608736e-3f + z * -1.9515295891e-4f));
  const float cp =
      1.0f - 0.5f * z + z * z * (4.166664568298827e-2f + z * (-1.388731625493765e-3f + z * 2.443315711809948e-5f));
  const bool odd = (q & 1u) != 0;
  const float ss = odd ? cp : sp;
  const float cc = odd ? sp : cp;
  const float so = (q & 2u) != 0 ? -ss : ss;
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
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

template <int>
LX_INLINE void noiseBody(NoiseBatch& b, int n) {
  for (int l = 0; l < n; ++l) {
    const float x = b.x[l], y = b.y[l], z = b.z[l];
    const float sz = sinOf(z), sx = sinOf(x);
    b.x[l] = cosOf(x * 0.632f + sz);
    b.y[l] = cosOf(y * 0.632f + sx);
    b.z[l] = cosOf(z * 0.632f + sz);
  }
}

template <bool noise>
LX_INLINE void stepLoop(Block& b, int n, const StepParams& s) {
  const float fluxDt = s.fluxDt, fluxRotDt = s.fluxRotDt, drag = s.drag, dragRot = s.dragRot, dt = s.dt;
  const float gx = s.gravityDt[0], gy = s.gravityDt[1], gz = s.gravityDt[2];
  for (int l = 0; l < n; ++l) {
    const float inv = b.inv[l];
    float vx = b.vx[l], vy = b.vy[l], vz = b.vz[l];
    float wx = b.wx[l], wy = b.wy[l], wz = b.wz[l];
    if constexpr (noise) {
      const float nx = b.nx[l], ny = b.ny[l], nz = b.nz[l];
      vx = vx + nx * fluxDt * inv;
      vy = vy + ny * fluxDt * inv;
      vz = vz + nz * fluxDt * inv;
      wx = wx + nx * fluxRotDt;
      wy = wy + ny * fluxRotDt;
      wz = wz + nz * fluxRotDt;
    }
    const float k0 = std::sqrt(vx * vx + vy * vy + vz * vz) * drag * dt;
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
    const bool spins = m > 0.0f;
    const float h = m * dt * engine::kDeg2Rad * 0.5f;
    float sh, ch;
    sinCos(h, sh, ch);
    const float f = sh / (spins ? m : 1.0f);
    const float ax = wx * f, ay = wy * f, az = wz * f, aw = ch;
    const float bx = b.qx[l], by = b.qy[l], bz = b.qz[l], bw = b.qw[l];
    const float rx = aw * bx + ax * bw + ay * bz - az * by;
    const float ry = aw * by + ay * bw + az * bx - ax * bz;
    const float rz = aw * bz + az * bw + ax * by - ay * bx;
    const float rw = aw * bw - ax * bx - ay * by - az * bz;
    const float ri = 1.0f / std::sqrt(rx * rx + ry * ry + rz * rz + rw * rw);
    // Chosen by bit masks: a plain select here becomes a masked store, which SSE2 lacks.
    const std::uint32_t keep = spins ? 0u : ~0u;
    b.qx[l] = pick(keep, bx, rx * ri);
    b.qy[l] = pick(keep, by, ry * ri);
    b.qz[l] = pick(keep, bz, rz * ri);
    b.qw[l] = pick(keep, bw, rw * ri);
  }
}

template <int>
LX_INLINE void stepBody(Block& b, int n, const StepParams& s) {
  if (s.noise)
    stepLoop<true>(b, n, s);
  else
    stepLoop<false>(b, n, s);
}

LX_INLINE float smoothstep(float a, float b, float x) {
  const float t = (x - a) / (b - a);
  const float v = t * t * (3.0f - 2.0f * t);
  return x < a ? 0.0f : (x > b ? 1.0f : v);
}

template <int>
LX_INLINE void vortexBody(Block& b, int n, const VortexParams& v) {
  const float cx = v.cx, cy = v.cy, cz = v.cz, R = v.radius, attractDt = v.attractDt, inward = v.inward,
              amountDt = v.amountDt;
  const float lo = 0.2f * R, hi = 4.0f * R;
  for (int l = 0; l < n; ++l) {
    const float px = b.px[l], py = b.py[l], pz = b.pz[l], inv = b.inv[l];
    const float hx = px - cx, hy = 0.0f, hz = pz - cz;
    const float hm = std::sqrt(hx * hx + hy * hy + hz * hz);
    const bool long_ = hm > engine::kEpsilonNormal;
    const float d = long_ ? hm : 1.0f;
    const float dx = hx / d, dy = hy / d, dz = hz / d;
    const float nx = long_ ? dx : 0.0f, ny = long_ ? dy : 0.0f, nz = long_ ? dz : 0.0f;
    const float tx = (cx + nx * R) - px, ty = (cy + ny * R) - py, tz = (cz + nz * R) - pz;
    const float f = attractDt * smoothstep(lo, hi, std::sqrt(tx * tx + ty * ty + tz * tz));
    float vx = b.vx[l] + tx * f * inv;
    float vy = b.vy[l] + ty * f * inv;
    float vz = b.vz[l] + tz * f * inv;
    // cross((0, 1, 0), n) written out in full, zero products included, as the vector form computes it.
    const float ux = 0.0f, uy = 1.0f, uz = 0.0f;
    const float crx = uy * nz - uz * ny, cry = uz * nx - ux * nz, crz = ux * ny - uy * nx;
    vx = vx + (crx - nx * inward) * amountDt * inv;
    vy = vy + (cry - ny * inward) * amountDt * inv;
    vz = vz + (crz - nz * inward) * amountDt * inv;
    b.vx[l] = vx;
    b.vy[l] = vy;
    b.vz[l] = vz;
  }
}

// Smallest and largest of n values, in partial lanes so that the loop vectorises.
LX_INLINE void rangeOf(const float* __restrict a, int n, float& lo, float& hi) {
  constexpr int kPart = 8;
  float l8[kPart], h8[kPart];
  for (int k = 0; k < kPart; ++k) l8[k] = __builtin_inff(), h8[k] = -__builtin_inff();
  int i = 0;
  for (; i + kPart <= n; i += kPart)
    for (int k = 0; k < kPart; ++k) {
      const float v = a[i + k];
      l8[k] = l8[k] < v ? l8[k] : v;
      h8[k] = h8[k] > v ? h8[k] : v;
    }
  for (; i < n; ++i) {
    l8[0] = l8[0] < a[i] ? l8[0] : a[i];
    h8[0] = h8[0] > a[i] ? h8[0] : a[i];
  }
  lo = l8[0], hi = h8[0];
  for (int k = 1; k < kPart; ++k) {
    lo = lo < l8[k] ? lo : l8[k];
    hi = hi > h8[k] ? hi : h8[k];
  }
}

template <int>
LX_INLINE FinishResult finishBody(Block& b, int n, const FinishParams& f, const float* __restrict scales,
                                  float* __restrict texels, float* __restrict d2) {
  const float fx = f.from[0], fy = f.from[1], fz = f.from[2];
  for (int l = 0; l < n; ++l) {
    const float dx = fx - b.px[l], dy = fy - b.py[l], dz = fz - b.pz[l];
    d2[l] = dx * dx + dy * dy + dz * dz;
  }
  FinishResult r;
  float unused;
  const float kept = f.skip >= 0 ? d2[f.skip] : 0.0f;
  if (f.skip >= 0) d2[f.skip] = __builtin_inff();
  rangeOf(d2, n, r.nearestD2, unused);
  if (f.skip >= 0) d2[f.skip] = kept;

  const float mx = f.move[0], my = f.move[1], mz = f.move[2], scale = f.baseScale;
  for (int l = 0; l < n; ++l) {
    b.px[l] = b.px[l] + mx;
    b.py[l] = b.py[l] + my;
    b.pz[l] = b.pz[l] + mz;
  }
  for (int l = 0; l < n; ++l) {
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
  rangeOf(b.px, n, r.min[0], r.max[0]);
  rangeOf(b.py, n, r.min[1], r.max[1]);
  rangeOf(b.pz, n, r.min[2], r.max[2]);
  return r;
}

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
    flag[l] = valid && (inBlock || d2 < spacing2) ? 1 : 0;
    speed2[l] = b.vx[l] * b.vx[l] + b.vy[l] * b.vy[l] + b.vz[l] * b.vz[l];
  }
}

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
#define LX_HAVE_AVX2 1
__attribute__((target("avx2"))) void noiseAvx2(NoiseBatch& b, int n) { noiseBody<1>(b, n); }
__attribute__((target("avx2"))) void stepAvx2(Block& b, int n, const StepParams& s) { stepBody<1>(b, n, s); }
__attribute__((target("avx2"))) void vortexAvx2(Block& b, int n, const VortexParams& v) { vortexBody<1>(b, n, v); }
__attribute__((target("avx2"))) FinishResult finishAvx2(Block& b, int n, const FinishParams& f, const float* scales,
                                                        float* texels, float* d2) {
  return finishBody<1>(b, n, f, scales, texels, d2);
}
__attribute__((target("avx2"))) void screenAvx2(const Block& b, int n, const Neighbours& q, const ScreenParams& p,
                                                std::uint8_t* flag, float* speed2) {
  screenBody<1>(b, n, q, p, flag, speed2);
}
__attribute__((target("avx2"))) float largestAvx2(const float* a, int n) { return largestBody<1>(a, n); }
#define LX_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,prefer-vector-width=512")))
LX_AVX512 void noiseAvx512(NoiseBatch& b, int n) { noiseBody<2>(b, n); }
LX_AVX512 void stepAvx512(Block& b, int n, const StepParams& s) { stepBody<2>(b, n, s); }
LX_AVX512 void vortexAvx512(Block& b, int n, const VortexParams& v) { vortexBody<2>(b, n, v); }
LX_AVX512 FinishResult finishAvx512(Block& b, int n, const FinishParams& f, const float* scales, float* texels,
                                    float* d2) {
  return finishBody<2>(b, n, f, scales, texels, d2);
}
LX_AVX512 void screenAvx512(const Block& b, int n, const Neighbours& q, const ScreenParams& p, std::uint8_t* flag,
                            float* speed2) {
  screenBody<2>(b, n, q, p, flag, speed2);
}
LX_AVX512 float largestAvx512(const float* a, int n) { return largestBody<2>(a, n); }
#endif
void screenBase(const Block& b, int n, const Neighbours& q, const ScreenParams& p, std::uint8_t* flag, float* speed2) {
  screenBody<0>(b, n, q, p, flag, speed2);
}
float largestBase(const float* a, int n) { return largestBody<0>(a, n); }
void noiseBase(NoiseBatch& b, int n) { noiseBody<0>(b, n); }
void stepBase(Block& b, int n, const StepParams& s) { stepBody<0>(b, n, s); }
void vortexBase(Block& b, int n, const VortexParams& v) { vortexBody<0>(b, n, v); }
FinishResult finishBase(Block& b, int n, const FinishParams& f, const float* scales, float* texels, float* d2) {
  return finishBody<0>(b, n, f, scales, texels, d2);
}

enum class Isa { Base, Avx2, Avx512 };

Isa detect() {
#ifdef LX_HAVE_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512bw"))
    return Isa::Avx512;
  if (__builtin_cpu_supports("avx2")) return Isa::Avx2;
#endif
  return Isa::Base;
}

Isa& chosen() {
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

FinishResult finish(Block& b, int n, const FinishParams& f, const float* scales, float* texels, float* d2) {
#ifdef LX_HAVE_AVX2
  if (isa() == Isa::Avx512) return finishAvx512(b, n, f, scales, texels, d2);
  if (isa() == Isa::Avx2) return finishAvx2(b, n, f, scales, texels, d2);
#endif
  return finishBase(b, n, f, scales, texels, d2);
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

float sinApprox(float x) { return sinOf(x); }
float cosApprox(float x) { return cosOf(x); }

bool selectIsa(const char* name) {
  const std::string_view n = name;
  const Isa want = n == "avx512" ? Isa::Avx512 : n == "avx2" ? Isa::Avx2 : Isa::Base;
  if ((n != "avx512" && n != "avx2" && n != "sse2") || static_cast<int>(want) > static_cast<int>(detect()))
    return false;
  chosen() = want;
  return true;
}

const char* isaName() {
  switch (isa()) {
    case Isa::Avx512: return "avx512";
    case Isa::Avx2: return "avx2";
    default: return "sse2";
  }
}

}  // namespace mesh_particle_kernels
