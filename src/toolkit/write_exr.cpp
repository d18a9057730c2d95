#include "toolkit/write_exr.h"

#include <sys/mman.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/files.h"
#include "platform/log.h"
#include "toolkit/simd_path.h"

// The vector forms are x86-64 code (AVX2, FMA and F16C; AVX-512), chosen at run time; elsewhere
// only the portable tables are built.
#if defined(__x86_64__)
#include <immintrin.h>
#define LX_EXR_X86 1
#endif

namespace LxHelpers {
namespace {

constexpr std::array<std::uint32_t, 2048> makeMantissaTable() {
  std::array<std::uint32_t, 2048> t{};
  t[0] = 0;
  for (std::uint32_t i = 1; i < 1024; ++i) {
    std::uint32_t m = i << 13;
    std::uint32_t e = 0x38800000u;
    while ((m & 0x00800000u) == 0) {
      e -= 0x00800000u;
      m <<= 1;
    }
    t[i] = e | (m & ~0x00800000u);
  }
  for (std::uint32_t i = 1024; i < 2048; ++i) t[i] = 0x38000000u + ((i - 1024) << 13);
  return t;
}

constexpr std::array<std::uint32_t, 64> makeExponentTable() {
  std::array<std::uint32_t, 64> t{};
  t[0] = 0;
  for (std::uint32_t i = 1; i <= 30; ++i) t[i] = i << 23;
  t[31] = 0x47800000u;
  t[32] = 0x80000000u;
  for (std::uint32_t i = 33; i <= 62; ++i) t[i] = 0x80000000u + ((i - 32) << 23);
  t[63] = 0xC7800000u;
  return t;
}

constexpr std::array<std::uint16_t, 64> makeOffsetTable() {
  std::array<std::uint16_t, 64> t{};
  for (int i = 0; i < 64; ++i) t[i] = (i == 0 || i == 32) ? 0 : 1024;
  return t;
}

struct BaseShift {
  std::array<std::uint16_t, 512> base{};
  std::array<std::int8_t, 512> shift{};
};

constexpr BaseShift makeBaseShift() {
  BaseShift t;
  for (int i = 0; i < 256; ++i) {
    int e = i - 127;
    std::uint16_t b;
    std::int8_t s;
    if (e < -24) {
      b = 0x0000;
      s = 24;
    } else if (e < -14) {
      b = static_cast<std::uint16_t>(0x0400 >> (-e - 14));
      s = static_cast<std::int8_t>(-e - 1);
    } else if (e <= 15) {
      b = static_cast<std::uint16_t>((e + 15) << 10);
      s = 13;
    } else if (e < 128) {
      b = 0x7C00;
      s = 24;
    } else {
      b = 0x7C00;
      s = 13;
    }
    t.base[i] = b;
    t.base[i + 256] = static_cast<std::uint16_t>(b | 0x8000);
    t.shift[i] = s;
    t.shift[i + 256] = s;
  }
  return t;
}

constexpr BaseShift kBaseShift = makeBaseShift();

// Header for a 1 × 1 image; xMax and yMax are patched per image.
constexpr std::size_t kXMax1 = 141, kYMax1 = 145, kXMax2 = 181, kYMax2 = 185;

std::array<std::uint8_t, WriteEXR::kHeaderSize> makeHeader() {
  std::array<std::uint8_t, WriteEXR::kHeaderSize> h{};
  std::size_t at = 0;
  auto bytes = [&](const void* p, std::size_t n) {
    std::memcpy(h.data() + at, p, n);
    at += n;
  };
  auto u8 = [&](std::uint8_t v) { bytes(&v, 1); };
  auto i32 = [&](std::int32_t v) { bytes(&v, 4); };
  auto f32 = [&](float v) { bytes(&v, 4); };
  auto str = [&](const char* s) { bytes(s, std::strlen(s) + 1); };
  auto attr = [&](const char* name, const char* type, std::int32_t size) {
    str(name);
    str(type);
    i32(size);
  };
  i32(20000630);
  i32(2);
  attr("channels", "chlist", 55);
  for (const char* ch : {"B", "G", "R"}) {
    str(ch);
    i32(1);  // half
    u8(0);   // pLinear
    u8(0);
    u8(0);
    u8(0);
    i32(1);
    i32(1);
  }
  u8(0);
  attr("compression", "compression", 1);
  u8(0);
  attr("dataWindow", "box2i", 16);
  i32(0), i32(0), i32(0), i32(0);
  attr("displayWindow", "box2i", 16);
  i32(0), i32(0), i32(0), i32(0);
  attr("lineOrder", "lineOrder", 1);
  u8(0);
  attr("pixelAspectRatio", "float", 4);
  f32(1.0f);
  attr("screenWindowCenter", "v2f", 8);
  f32(0.0f), f32(0.0f);
  attr("screenWindowWidth", "float", 4);
  f32(1.0f);
  u8(0);
  return h;
}

// half(v^2.2). powf dominates the encoder's cost, so for non-negative finite values the result
// is read from a table built lazily per bucket of 4096 consecutive floats
// (same sign, exponent and top 11 mantissa bits): the bucket spans 2^-11 relative, the power
// 2.2 times that, so within a bucket the result takes at most four consecutive half values, and the bucket stores the
// first one and the offsets at which it steps up, found by bisection with powf itself and checked around every step.
// Buckets that do not fit that pattern are computed directly, so the result is always exactly
// SingleToHalf(std::pow(v, 2.2f)). The vector power needs AVX2, FMA and F16C.
#ifdef LX_EXR_X86
bool vectorPower() { return SimdPath::Avx2(); }
bool vectorPower512() { return SimdPath::Avx512(); }
#endif

class PowHalf {
 public:
  // n values `stride` floats apart, as halves low byte first.
  static void convertPlane(const float* first, std::size_t stride, std::size_t n, std::uint8_t* out) {
    for (std::size_t x = 0; x < n; ++x) {
      const std::uint16_t v = one(first[x * stride]);
      std::memcpy(out + 2 * x, &v, 2);
    }
  }

  [[gnu::always_inline]] static std::uint16_t one(float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    std::uint64_t e = bits < 0x7F800000u ? table_[bits >> 12].load(std::memory_order_relaxed)
                                         : kBuilt | kFallback;  // negative, infinite, NaN
    if ((e & (kBuilt | kFallback)) != kBuilt) [[unlikely]]
      return slow(v, bits);
    const std::uint32_t o = bits & 0xFFFu;
    const auto t1 = static_cast<std::uint32_t>((e >> 16) & 0x3FFFu);
    const auto t2 = static_cast<std::uint32_t>((e >> 32) & 0x3FFFu);
    const auto t3 = static_cast<std::uint32_t>((e >> 48) & 0x3FFFu);
    return static_cast<std::uint16_t>((e & 0xFFFFu) + (o >= t1) + (o >= t2) + (o >= t3));
  }

  static std::uint16_t direct(float v) { return WriteEXR::HalfHelper::SingleToHalf(std::pow(v, 2.2f)); }

#ifdef LX_EXR_X86
  // Channel c of n pixels of 3 or 4 floats, eight at a time with AVX2, FMA and F16C; see below.
  __attribute__((target("avx2,fma,f16c"))) static void convertPlaneVector(const float* row, std::size_t channels, int c,
                                                                          std::size_t n, std::uint8_t* out);
  // The three planes of a line of three floats a pixel with AVX2, FMA and F16C: eight pixels
  // loaded once for their three channels; the planes are n halves each, B first (at planeB), then
  // G and R.
  __attribute__((target("avx2,fma,f16c"))) static void convertLineAvx2(const float* row, std::size_t n,
                                                                       std::uint8_t* planeB);
  // The same for the three planes of a line of three floats a pixel, sixteen pixels at a time with
  // AVX-512; the planes are n halves each, B first (at planeB), then G and R.
  __attribute__((target("avx512f,avx512bw,avx512vl,fma,f16c"))) static void convertLine512(const float* row,
                                                                                           std::size_t n,
                                                                                           std::uint8_t* planeB);
#endif

  // A bucket met for the first time, a bucket computed directly, or a value outside the table.
  [[gnu::noinline]] static std::uint16_t slow(float v, std::uint32_t bits) {
    if (bits >= 0x7F800000u) return direct(v);
    std::atomic<std::uint64_t>& slot = table_[bits >> 12];
    std::uint64_t e = slot.load(std::memory_order_relaxed);
    if (e == 0) {
      // Threads that meet a new bucket at once build the same entry; any of the stores will do.
      e = build(bits >> 12);
      slot.store(e, std::memory_order_relaxed);
    }
    return (e & kFallback) ? direct(v) : one(v);
  }

 private:
  static constexpr std::size_t kBuckets = 0x7F800000u >> 12;
  static constexpr std::uint64_t kBuilt = 1ull << 63;
  static constexpr std::uint64_t kFallback = 1ull << 62;
  static constexpr std::uint32_t kNone = 0x3000;  // beyond any offset, and far from it
  static constexpr std::uint32_t kGuard = 4;      // floats checked on each side of a step

  static std::uint64_t build(std::uint32_t bucket) {
    const std::uint32_t first = bucket << 12;
    auto at = [first](std::uint32_t o) { return direct(std::bit_cast<float>(first + o)); };
    const std::uint32_t h0 = at(0), h1 = at(0xFFF);
    if (h1 < h0 || h1 - h0 > 3) return kBuilt | kFallback;
    std::uint64_t e = kBuilt | h0;
    for (std::uint32_t k = 1; k <= 3; ++k) {
      std::uint32_t t = kNone;
      if (k <= h1 - h0) {
        // Smallest offset whose result reaches h0 + k.
        std::uint32_t lo = 0, hi = 0xFFF;
        while (lo < hi) {
          std::uint32_t mid = (lo + hi) / 2;
          if (at(mid) >= h0 + k)
            hi = mid;
          else
            lo = mid + 1;
        }
        t = lo;
      }
      e |= static_cast<std::uint64_t>(t) << (16 * k);
    }
    // powf is within an ulp of the true power, which increases strictly, so the table and powf can
    // only disagree within a float or two of a step. Those neighbourhoods are checked here; a
    // bucket where they disagree is computed directly.
    auto fromTable = [e](std::uint32_t o) {
      std::uint32_t h = static_cast<std::uint32_t>(e & 0xFFFFu);
      for (int k = 1; k <= 3; ++k) h += o >= static_cast<std::uint32_t>((e >> (16 * k)) & 0x3FFFu);
      return h;
    };
    for (std::uint32_t k = 1; k <= h1 - h0; ++k) {
      const std::uint32_t t = static_cast<std::uint32_t>((e >> (16 * k)) & 0x3FFFu);
      for (std::uint32_t o = t > kGuard ? t - kGuard : 0; o <= std::min<std::uint32_t>(0xFFF, t + kGuard); ++o)
        if (at(o) != fromTable(o)) return kBuilt | kFallback;
    }
    return e;
  }

  // Shared by every image and thread, filled as buckets are met: 4 MB of address space, of which
  // only the pages of buckets in use are ever touched.
  static std::atomic<std::uint64_t> table_[kBuckets];
};

std::atomic<std::uint64_t> PowHalf::table_[PowHalf::kBuckets];

#ifdef LX_EXR_X86
// The power computed with vectors, checked so that it gives exactly what the table gives.
//
// For a positive normal v = m·2^e (m in [1, 2)), y = v^2.2f = m^2.2f · 2^(2.2f·e): the first
// factor from a polynomial, the second from a table of the exponents -16..15 (picked with
// permutes); smaller v give y below 2^-35, larger ones y above 2^35. y is then good to a few parts
// in 2^24, like powf itself (within an ulp). So powf(v) lies within y·(1 ± 2^-19), and
// where both ends of that interval truncate to the same half (F16C rounding toward zero equals
// the tables below 65536), that half is SingleToHalf(powf(v)). Lanes where they differ (about one
// value in two hundred, near a half's boundary), and negative, denormal, infinite and NaN values,
// go through the table (one()); +0 and v below 2^-16 give 0, v of 2^16 and above infinity.
__attribute__((target("avx2,fma,f16c"))) static inline __m256 loadChannel(const float* p, std::size_t channels, int c) {
  if (channels == 3) {
    // Eight pixels of three floats: element 3i + c of the 24 comes from one of the three vectors.
    const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16);
    if (c == 0)
      return _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x92), v2, 0x24),
                                      _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    if (c == 1)
      return _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x24), v2, 0x49),
                                      _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    return _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x49), v2, 0x92),
                                    _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
  }
  // Four floats a pixel: vector j holds pixels 2j and 2j + 1; each permute repeats the pair's
  // channel c across the vector, and the blends take pair j into lanes 2j and 2j + 1.
  const __m256i pick = _mm256_setr_epi32(c, c + 4, c, c + 4, c, c + 4, c, c + 4);
  const __m256 a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), pick);       // p0 p1 ...
  const __m256 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 8), pick);   // p2 p3 ...
  const __m256 d = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 16), pick);  // p4 p5 ...
  const __m256 e = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 24), pick);  // p6 p7 ...
  return _mm256_blend_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x0C), d, 0x30), e, 0xC0);
}

// m^2.2f for m in [1, 2) as a polynomial in u = 2m - 3 (Chebyshev interpolation of degree 7,
// fitted in double precision once; relative error near 1e-8, about 1e-7 with the float
// coefficients and Horner's rule), and 2^(2.2f·e) for e in -16..15 as floats. `shortCoef` is the
// interpolation of degree 6 that the line forms use: 1.6e-7 at most with float coefficients and
// Horner's rule (over every float m in [1, 2)).
constexpr int kShortTerms = 7;
struct PowerFit {
  float coef[8];
  float shortCoef[kShortTerms];
  float scaleOfExponent[32];
};

// The n coefficients, lowest power first, of the Chebyshev interpolation of m^2.2f in u = 2m - 3.
void chebyshevFit(int n, float* coef) {
  const double pi = 3.14159265358979323846, power = static_cast<double>(2.2f);
  double cheb[8] = {};
  for (int j = 0; j < n; ++j) {
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      const double theta = pi * (k + 0.5) / n;
      sum += std::pow(1.5 + 0.5 * std::cos(theta), power) * std::cos(j * theta);
    }
    cheb[j] = sum * 2.0 / n;
  }
  cheb[0] /= 2;
  // T_j(u) in powers of u: T0 = 1, T1 = u, T(j+1) = 2u·T(j) - T(j-1).
  double T[8][8] = {};
  T[0][0] = 1;
  T[1][1] = 1;
  for (int j = 1; j + 1 < n; ++j)
    for (int i = 0; i < n; ++i) T[j + 1][i] = (i > 0 ? 2 * T[j][i - 1] : 0) - T[j - 1][i];
  for (int i = 0; i < n; ++i) {
    double c = 0;
    for (int j = 0; j < n; ++j) c += cheb[j] * T[j][i];
    coef[i] = static_cast<float>(c);
  }
}

const PowerFit& powerFit() {
  static const PowerFit fit = [] {
    PowerFit f{};
    chebyshevFit(8, f.coef);
    chebyshevFit(kShortTerms, f.shortCoef);
    const double power = static_cast<double>(2.2f);
    for (int e = -16; e < 16; ++e) f.scaleOfExponent[e + 16] = static_cast<float>(std::exp2(power * e));
    return f;
  }();
  return fit;
}

// Eight 32-bit lane masks as eight 16-bit ones.
__attribute__((target("avx2"))) static inline __m128i pack(__m256i mask) {
  return _mm_packs_epi32(_mm256_castsi256_si128(mask), _mm256_extracti128_si256(mask, 1));
}

__attribute__((target("avx2,fma,f16c"))) void PowHalf::convertPlaneVector(const float* row, std::size_t channels, int c,
                                                                          std::size_t n, std::uint8_t* out) {
  const PowerFit& fit = powerFit();
  const __m256 c0 = _mm256_set1_ps(fit.coef[0]), c1 = _mm256_set1_ps(fit.coef[1]), c2 = _mm256_set1_ps(fit.coef[2]),
               c3 = _mm256_set1_ps(fit.coef[3]), c4 = _mm256_set1_ps(fit.coef[4]), c5 = _mm256_set1_ps(fit.coef[5]),
               c6 = _mm256_set1_ps(fit.coef[6]), c7 = _mm256_set1_ps(fit.coef[7]);
  const __m256 s0 = _mm256_loadu_ps(fit.scaleOfExponent), s1 = _mm256_loadu_ps(fit.scaleOfExponent + 8);
  const __m256 s2 = _mm256_loadu_ps(fit.scaleOfExponent + 16), s3 = _mm256_loadu_ps(fit.scaleOfExponent + 24);
  const __m256 below = _mm256_set1_ps(1.0f - 0x1p-19f), above = _mm256_set1_ps(1.0f + 0x1p-19f);
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 v = loadChannel(row + x * channels, channels, c);
    const __m256i bits = _mm256_castps_si256(v);
    // Positive normal values only: bits in [0x00800000, 0x7F800000).
    const __m256i normal = _mm256_and_si256(_mm256_cmpgt_epi32(bits, _mm256_set1_epi32(0x007FFFFF)),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(0x7F800000), bits));
    const __m256i zero = _mm256_cmpeq_epi32(bits, _mm256_setzero_si256());  // +0: powf gives +0
    // v = m·2^e, m in [1, 2); index e + 16 of the scale table.
    const __m256 m = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000)));
    const __m256i index = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127 - 16));
    const __m256i tinyMask = _mm256_cmpgt_epi32(_mm256_setzero_si256(), index);  // v < 2^-16: y < 2^-35
    const __m256i hugeMask = _mm256_cmpgt_epi32(index, _mm256_set1_epi32(31));   // v >= 2^16: y >= 2^35
    const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));
    const __m256 scale = _mm256_blendv_ps(
        _mm256_blendv_ps(_mm256_permutevar8x32_ps(s0, index), _mm256_permutevar8x32_ps(s1, index), bit3),
        _mm256_blendv_ps(_mm256_permutevar8x32_ps(s2, index), _mm256_permutevar8x32_ps(s3, index), bit3),
        _mm256_castsi256_ps(_mm256_slli_epi32(index, 27)));
    const __m256 u = _mm256_fmsub_ps(m, _mm256_set1_ps(2.0f), _mm256_set1_ps(3.0f));
    __m256 poly = _mm256_fmadd_ps(c7, u, c6);
    poly = _mm256_fmadd_ps(poly, u, c5);
    poly = _mm256_fmadd_ps(poly, u, c4);
    poly = _mm256_fmadd_ps(poly, u, c3);
    poly = _mm256_fmadd_ps(poly, u, c2);
    poly = _mm256_fmadd_ps(poly, u, c1);
    poly = _mm256_fmadd_ps(poly, u, c0);
    const __m256 y = _mm256_mul_ps(poly, scale);
    const __m128i lo = _mm256_cvtps_ph(_mm256_mul_ps(y, below), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m128i hi = _mm256_cvtps_ph(_mm256_mul_ps(y, above), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m128i tiny = pack(tinyMask), huge = pack(hugeMask), zero16 = pack(zero);
    // The interval's ends agree, and below 65504 where the instruction and the tables agree.
    const __m128i inRange = _mm_cmpgt_epi16(_mm_set1_epi16(0x7BFF), hi);  // signed: halves here are positive
    const __m128i agree = _mm_and_si128(_mm_cmpeq_epi16(lo, hi), inRange);
    __m128i h = _mm_andnot_si128(_mm_or_si128(tiny, zero16), lo);
    h = _mm_blendv_epi8(h, _mm_set1_epi16(0x7C00), _mm_andnot_si128(zero16, huge));
    const __m128i ok = _mm_or_si128(zero16, _mm_and_si128(pack(normal), _mm_or_si128(_mm_or_si128(tiny, huge), agree)));
    alignas(16) std::uint16_t halves[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), h);
    const int good = _mm_movemask_epi8(ok);
    if (good != 0xFFFF) [[unlikely]]
      for (int k = 0; k < 8; ++k)
        if (((good >> (2 * k)) & 3) != 3) halves[k] = one(row[(x + static_cast<std::size_t>(k)) * channels + c]);
    std::memcpy(out + 2 * x, halves, sizeof halves);
  }
  for (; x < n; ++x) {
    const std::uint16_t v = one(row[x * channels + c]);
    std::memcpy(out + 2 * x, &v, 2);
  }
}

// The power of eight values with AVX2 for convertLineAvx2, in fewer instructions than
// convertPlaneVector, with the same results:
// - the polynomial of degree 6 (1.6e-7); the scale 2^(2.2f·e) as the product of two floats picked by
//   the high and the low three bits of e + 16 (2^(2.2f·8(h - 2)) and 2^(2.2f·l)), three roundings of
//   2^-24, and one more for y: y is within 4e-7 of the true power, and powf within 1.2e-7 (an ulp),
//   so powf(v) lies within y·(1 ± 2^-20), that is within 16 units in the last place of y (8·m for
//   y = m·2^e, m < 2);
// - a half's truncation cells start at multiples of 2^13 units of its floats (each of its binades
//   starts one, and a denormal half's cells are wider), so when y's low 13 bits are 16 or more
//   away from 0 and from 2^13 that whole interval truncates as y does: y's half (from the
//   instruction, which truncates as the tables do below 65504) is SingleToHalf(powf(v)).
// Lanes with v below 2^-16 (y below 2^-35, half 0: +0 and denormals among them) get a float whose
// half is 0 and whose low bits pass; v of 2^16 and above, negative values, infinity and NaN, and
// y near a boundary (about one value in 250) or 65504 and above are left to one(): `good` has a
// bit per lane whose half is certain.
struct Power8 {
  __m256 c[kShortTerms];
  __m256 high, low;
};

__attribute__((target("avx2,fma,f16c"))) static inline Power8 power8Constants() {
  const PowerFit& fit = powerFit();
  Power8 k;
  for (int i = 0; i < kShortTerms; ++i) k.c[i] = _mm256_set1_ps(fit.shortCoef[i]);
  alignas(32) float high[8] = {}, low[8];
  const double power = static_cast<double>(2.2f);
  for (int h = 0; h < 4; ++h) high[h] = static_cast<float>(std::exp2(power * (8 * (h - 2))));
  for (int l = 0; l < 8; ++l) low[l] = static_cast<float>(std::exp2(power * l));
  k.high = _mm256_load_ps(high), k.low = _mm256_load_ps(low);
  return k;
}

__attribute__((target("avx2,fma,f16c"))) static inline __m128i power8(const Power8& k, __m256 v, int& good) {
  const __m256i bits = _mm256_castps_si256(v);
  const __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000)));
  // e + 16: below 0 for v < 2^-16, above 31 for v >= 2^16 and for negative values, infinity and NaN.
  const __m256i index = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127 - 16));
  const __m256i tiny = _mm256_cmpgt_epi32(_mm256_setzero_si256(), index);
  const __m256i huge = _mm256_cmpgt_epi32(index, _mm256_set1_epi32(31));
  const __m256 scale = _mm256_mul_ps(_mm256_permutevar8x32_ps(k.high, _mm256_srli_epi32(index, 3)),
                                     _mm256_permutevar8x32_ps(k.low, index));
  const __m256 u = _mm256_fmsub_ps(m, _mm256_set1_ps(2.0f), _mm256_set1_ps(3.0f));
  __m256 poly = k.c[kShortTerms - 1];
#pragma GCC unroll 8
  for (int i = kShortTerms - 2; i >= 0; --i) poly = _mm256_fmadd_ps(poly, u, k.c[i]);
  __m256 y = _mm256_mul_ps(poly, scale);
  y = _mm256_blendv_ps(y, _mm256_castsi256_ps(_mm256_set1_epi32(0x30000800)), _mm256_castsi256_ps(tiny));
  const __m128i h = _mm256_cvtps_ph(y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256i yb = _mm256_castps_si256(y);
  // Low bits in [16, 2^13 - 16]: (low + 16) mod 2^13 of 32 and more.
  const __m256i apart = _mm256_cmpgt_epi32(
      _mm256_and_si256(_mm256_add_epi32(yb, _mm256_set1_epi32(16)), _mm256_set1_epi32(0x1FFF)), _mm256_set1_epi32(31));
  // The half is below 0x7BFF (65504), where the instruction and the tables agree.
  const __m256i inRange = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x477FE000), yb);
  good = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(huge, _mm256_and_si256(apart, inRange))));
  return h;
}

// Eight pixels of three floats (24 at p): channel c in element order, as loadChannel picks it.
__attribute__((target("avx2"))) static inline __m256 channelOf(__m256 v0, __m256 v1, __m256 v2, int c) {
  if (c == 0)
    return _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x92), v2, 0x24),
                                    _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
  if (c == 1)
    return _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x24), v2, 0x49),
                                    _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
  return _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x49), v2, 0x92),
                                  _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

// Which lanes of each vector are certain is kept per vector as it comes, without a branch (which
// lanes are uncertain follows the data, so a branch would be mispredicted about one time in
// twenty) and at a fixed place (a place that depended on the results would hold up the loads
// behind it); the uncertain lanes are put right after each stretch of the line.
__attribute__((target("avx2,fma,f16c"))) void PowHalf::convertLineAvx2(const float* row, std::size_t n,
                                                                       std::uint8_t* planeB) {
  const Power8 k = power8Constants();
  std::uint8_t* planes[3] = {planeB + 4 * n, planeB + 2 * n, planeB};  // R, G, B
  constexpr std::size_t kStretch = 512;
  std::uint8_t goodOf[3 * kStretch / 8 + 7];
  std::size_t x = 0;
  while (x + 8 <= n) {
    const std::size_t start = x, stretchEnd = std::min(n & ~std::size_t(7), x + kStretch);
    std::uint8_t* good = goodOf;
    for (; x < stretchEnd; x += 8, good += 3) {
      const float* p = row + x * 3;
      const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16);
      // Unrolled, so that each channel's blends and permute are fixed (GCC keeps this loop otherwise).
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        int lanes;
        const __m128i h = power8(k, channelOf(v0, v1, v2, c), lanes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[c] + 2 * x), h);
        good[c] = static_cast<std::uint8_t>(lanes);
      }
    }
    // Sixty-four lanes at a time (padded with certain ones): most are all certain.
    const std::size_t count = static_cast<std::size_t>(good - goodOf);
    std::memset(good, 0xFF, 7);
    for (std::size_t word = 0; word < count; word += 8) {
      std::uint64_t certain;
      std::memcpy(&certain, goodOf + word, 8);
      for (std::uint64_t lanes = ~certain; lanes != 0; lanes &= lanes - 1) {
        const auto bit = static_cast<std::size_t>(std::countr_zero(lanes));
        const std::size_t i = word + bit / 8, px = start + i / 3 * 8 + bit % 8, c = i % 3;
        const std::uint16_t v = one(row[px * 3 + c]);
        std::memcpy(planes[c] + 2 * px, &v, 2);
      }
    }
  }
  for (; x < n; ++x)
    for (int c = 0; c < 3; ++c) {
      const std::uint16_t v = one(row[x * 3 + static_cast<std::size_t>(c)]);
      std::memcpy(planes[c] + 2 * x, &v, 2);
    }
}

// The power of power8 with sixteen lanes, the scale 2^(2.2f·e) from the table of convertPlaneVector
// (one rounding instead of three): the same values, the same checks.
struct Power512 {
  __m512 c[kShortTerms];
  __m512 scaleLow, scaleHigh;
};

__attribute__((target("avx512f,avx512bw,avx512vl,fma,f16c"))) static inline Power512 power512Constants() {
  const PowerFit& fit = powerFit();
  Power512 k;
  for (int i = 0; i < kShortTerms; ++i) k.c[i] = _mm512_set1_ps(fit.shortCoef[i]);
  k.scaleLow = _mm512_loadu_ps(fit.scaleOfExponent), k.scaleHigh = _mm512_loadu_ps(fit.scaleOfExponent + 16);
  return k;
}

// Sixteen halves of v^2.2f; `ok` has the lanes whose half is certain (the others need one()).
__attribute__((target("avx512f,avx512bw,avx512vl,fma,f16c"))) static inline __m256i power16(const Power512& k, __m512 v,
                                                                                            __mmask16& ok) {
  const __m512i bits = _mm512_castps_si512(v);
  const __m512 m = _mm512_castsi512_ps(
      _mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x007FFFFF)), _mm512_set1_epi32(0x3F800000)));
  // The zero-masked forms with every lane kept: GCC's plain forms start from an undefined vector
  // that its uninitialised-value warning trips over.
  const __m512i index = _mm512_sub_epi32(_mm512_maskz_srli_epi32(0xFFFF, bits, 23), _mm512_set1_epi32(127 - 16));
  const __mmask16 tiny = _mm512_cmpgt_epi32_mask(_mm512_setzero_si512(), index);
  const __mmask16 huge = _mm512_cmpgt_epi32_mask(index, _mm512_set1_epi32(31));
  const __m512 scale = _mm512_permutex2var_ps(k.scaleLow, index, k.scaleHigh);
  const __m512 u = _mm512_fmsub_ps(m, _mm512_set1_ps(2.0f), _mm512_set1_ps(3.0f));
  __m512 poly = k.c[kShortTerms - 1];
#pragma GCC unroll 8
  for (int i = kShortTerms - 2; i >= 0; --i) poly = _mm512_fmadd_ps(poly, u, k.c[i]);
  __m512 y = _mm512_mul_ps(poly, scale);
  y = _mm512_mask_mov_ps(y, tiny, _mm512_castsi512_ps(_mm512_set1_epi32(0x30000800)));
  const __m256i h = _mm512_maskz_cvtps_ph(0xFFFF, y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m512i yb = _mm512_castps_si512(y);
  const __mmask16 apart = _mm512_cmpgt_epi32_mask(
      _mm512_and_si512(_mm512_add_epi32(yb, _mm512_set1_epi32(16)), _mm512_set1_epi32(0x1FFF)), _mm512_set1_epi32(31));
  const __mmask16 inRange = _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(0x477FE000), yb);
  ok = static_cast<__mmask16>(apart & inRange & ~huge);
  return h;
}

// Three floats a pixel: each sixteen pixels are loaded once, and their three channels picked out
// (element 3i + c of the 48: from the first two vectors, indices below 32, then the third) and
// converted side by side into the B, G and R planes; the uncertain lanes are put right after each
// stretch, as in convertLineAvx2.
__attribute__((target("avx512f,avx512bw,avx512vl,fma,f16c"))) void PowHalf::convertLine512(const float* row,
                                                                                           std::size_t n,
                                                                                           std::uint8_t* planeB) {
  const Power512 k = power512Constants();
  __m512i pickFirst[3], pickSecond[3];
  for (int c = 0; c < 3; ++c) {
    alignas(64) std::int32_t first[16], second[16];
    for (int i = 0; i < 16; ++i) {
      const int e = 3 * i + c;
      first[i] = e < 32 ? e : 0;
      second[i] = e < 32 ? i : 16 + (e - 32);
    }
    pickFirst[c] = _mm512_load_si512(first);
    pickSecond[c] = _mm512_load_si512(second);
  }
  std::uint8_t* planes[3] = {planeB + 4 * n, planeB + 2 * n, planeB};  // R, G, B
  constexpr std::size_t kStretch = 512;
  std::uint16_t goodOf[3 * kStretch / 16 + 3];
  std::size_t x = 0;
  while (x + 16 <= n) {
    const std::size_t start = x, stretchEnd = std::min(n & ~std::size_t(15), x + kStretch);
    std::uint16_t* good = goodOf;
    for (; x < stretchEnd; x += 16, good += 3) {
      const float* p = row + x * 3;
      const __m512 v0 = _mm512_loadu_ps(p), v1 = _mm512_loadu_ps(p + 16), v2 = _mm512_loadu_ps(p + 32);
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        const __m512 v = _mm512_permutex2var_ps(_mm512_permutex2var_ps(v0, pickFirst[c], v1), pickSecond[c], v2);
        __mmask16 ok;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[c] + 2 * x), power16(k, v, ok));
        good[c] = ok;
      }
    }
    // Sixty-four lanes at a time (padded with certain ones): most are all certain.
    const std::size_t count = static_cast<std::size_t>(good - goodOf);
    good[0] = good[1] = good[2] = 0xFFFF;
    for (std::size_t word = 0; word < count; word += 4) {
      std::uint64_t certain;
      std::memcpy(&certain, goodOf + word, 8);
      for (std::uint64_t lanes = ~certain; lanes != 0; lanes &= lanes - 1) {
        const auto bit = static_cast<std::size_t>(std::countr_zero(lanes));
        const std::size_t i = word + bit / 16, px = start + i / 3 * 16 + bit % 16, c = i % 3;
        const std::uint16_t v = one(row[px * 3 + c]);
        std::memcpy(planes[c] + 2 * px, &v, 2);
      }
    }
  }
  if (x < n)
    for (int c = 0; c < 3; ++c) convertPlaneVector(row + x * 3, 3, c, n - x, planes[c] + 2 * x);
}

#endif  // LX_EXR_X86

// Fresh storage for a large file is faulted in page by page as it is written; with huge pages
// that costs a 512th of the faults. Only advice: without it (or elsewhere) nothing changes.
void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  if (bytes < 2 * kHuge) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data, (void)bytes;
#endif
}

inline void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// Into out, replacing its content; storage out already has is reused.
void encode(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::span<const float> src,
            std::vector<std::uint8_t>& out) {
  if (channels < 3)
    throw WriteEXR::InvalidImage("WriteEXR: at least 3 channels are needed, got " + std::to_string(channels));
  if (w == 0 || h == 0)
    throw WriteEXR::InvalidImage("WriteEXR: an image needs at least one pixel, got " + std::to_string(w) + " x " +
                                 std::to_string(h));
  constexpr std::uint64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  if (6ull * w > kInt32Max)
    throw WriteEXR::InvalidImage("WriteEXR: width " + std::to_string(w) +
                                 " gives a line data size beyond the format's 32-bit field");
  if (h - 1ull > kInt32Max)
    throw WriteEXR::InvalidImage("WriteEXR: height " + std::to_string(h) +
                                 " is beyond the format's 32-bit line numbers");
  std::uint64_t values = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(w) * h, static_cast<std::uint64_t>(channels), &values) ||
      src.size() < values)
    throw WriteEXR::InvalidImage("WriteEXR: " + std::to_string(src.size()) + " values given, " + std::to_string(w) +
                                 " x " + std::to_string(h) + " x " + std::to_string(channels) + " needed");
  const std::uint64_t size = WriteEXR::FileSize(w, h);
  if (size > std::numeric_limits<std::size_t>::max() / 2)
    throw WriteEXR::InvalidImage("WriteEXR: the file would not fit in memory");

  // Appended piece by piece into reserved storage: nothing is written twice (no zero fill).
  out.clear();
  if (out.capacity() < size) {
    out.reserve(static_cast<std::size_t>(size));
    adviseHugePages(out.data(), out.capacity());
  }
  auto append = [&out](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  static const auto kTemplate = makeHeader();
  auto header = kTemplate;
  put32(header.data() + kXMax1, w - 1);
  put32(header.data() + kYMax1, h - 1);
  put32(header.data() + kXMax2, w - 1);
  put32(header.data() + kYMax2, h - 1);
  append(header.data(), header.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint64_t offset = WriteEXR::LineOffset(w, h, y);
    append(&offset, 8);  // little-endian 64-bit values, as in memory here
  }

  // Each line plane by plane (B, G, R), converted straight into the output (the line's floats
  // stay in cache across its three planes). The blocks start at odd offsets, so the halves go in
  // as bytes, low byte first as in memory here.
#ifdef LX_EXR_X86
  const bool vector = (channels == 3 || channels == 4) && vectorPower();
  const bool wide = channels == 3 && vectorPower512();
#endif
  for (std::uint32_t y = 0; y < h; ++y) {
    const float* row = src.data() + static_cast<std::uint64_t>(y) * w * channels;
    const std::uint32_t blockHead[2] = {y, 6u * w};
    append(blockHead, sizeof blockHead);
    const std::size_t at = out.size();
    out.resize(at + 6ull * w);  // within the reserved storage; the zeroing stays in cache
#ifdef LX_EXR_X86
    if (wide) {
      PowHalf::convertLine512(row, w, out.data() + at);
      continue;
    }
    if (vector && channels == 3) {
      PowHalf::convertLineAvx2(row, w, out.data() + at);
      continue;
    }
    if (vector) {
      for (int c = 2; c >= 0; --c)
        PowHalf::convertPlaneVector(row, channels, c, w, out.data() + at + 2ull * w * static_cast<std::size_t>(2 - c));
      continue;
    }
#endif
    for (int c = 2; c >= 0; --c)
      PowHalf::convertPlane(row + c, channels, w, out.data() + at + 2ull * w * static_cast<std::size_t>(2 - c));
  }
}

std::vector<std::uint8_t> encode(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::span<const float> src) {
  std::vector<std::uint8_t> out;
  encode(w, h, channels, src, out);
  return out;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string error;
  if (engine::writeFileAtomic(path, bytes, &error)) return true;
  engine::Log::error("WriteEXR: " + error);
  return false;
}

std::vector<float> rgbOf(std::span<const engine::Color> colors) {
  std::vector<float> rgb(colors.size() * 3);
  for (std::size_t i = 0; i < colors.size(); ++i) {
    rgb[3 * i] = colors[i].r;
    rgb[3 * i + 1] = colors[i].g;
    rgb[3 * i + 2] = colors[i].b;
  }
  return rgb;
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "the EXR writer stores little-endian values as in memory");

const std::array<std::uint32_t, 2048> WriteEXR::HalfHelper::mantissaTable = makeMantissaTable();
const std::array<std::uint32_t, 64> WriteEXR::HalfHelper::exponentTable = makeExponentTable();
const std::array<std::uint16_t, 64> WriteEXR::HalfHelper::offsetTable = makeOffsetTable();
const std::array<std::uint16_t, 512> WriteEXR::HalfHelper::baseTable = kBaseShift.base;
const std::array<std::int8_t, 512> WriteEXR::HalfHelper::shiftTable = kBaseShift.shift;

std::uint16_t WriteEXR::HalfHelper::SingleToHalf(float single) {
  const std::uint32_t f = std::bit_cast<std::uint32_t>(single);
  const std::uint32_t k = f >> 23;
  return static_cast<std::uint16_t>(kBaseShift.base[k] + ((f & 0x007FFFFFu) >> kBaseShift.shift[k]));
}

namespace {

void needOut(std::size_t in, std::size_t out) {
  if (out < in)
    throw WriteEXR::InvalidImage("SingleToHalf: " + std::to_string(out) + " output slots for " + std::to_string(in) +
                                 " values");
}

inline std::uint16_t tableHalf(std::uint32_t f) {
  const std::uint32_t k = f >> 23;
  return static_cast<std::uint16_t>(kBaseShift.base[k] + ((f & 0x007FFFFFu) >> kBaseShift.shift[k]));
}

#ifdef LX_EXR_X86
// vcvtps2ph rounding toward zero truncates exactly as the tables do for every finite value below
// 65536 in magnitude. At and above it the tables give infinity where the instruction saturates to
// 65504, and a NaN keeps the top ten bits of its payload without the quiet bit the instruction
// sets.
// Eight values at in into the halves the tables give. Values of magnitude 65520 and up (bits
// 0x47800000 and up) are replaced by the infinity of their sign, which the instruction turns into
// the tables' infinity; that is wrong for NaNs, whose lanes `nan` gets for the caller to put right.
__attribute__((target("avx2,f16c"))) inline __m128i f16cEight(const float* in, __m256i& nan) {
  const __m256i bits = _mm256_castps_si256(_mm256_loadu_ps(in));
  const __m256i a = _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFFFF));
  const __m256i big = _mm256_cmpgt_epi32(a, _mm256_set1_epi32(0x477FFFFF));
  nan = _mm256_cmpgt_epi32(a, _mm256_set1_epi32(0x7F800000));
  const __m256i inf = _mm256_or_si256(_mm256_xor_si256(bits, a), _mm256_set1_epi32(0x7F800000));
  return _mm256_cvtps_ph(_mm256_castsi256_ps(_mm256_blendv_epi8(bits, inf, big)),
                         _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// Sixteen values at in into the halves the tables give, as one vector; the NaN lanes (rare, and
// the instruction sets their quiet bit where the tables do not) are put right one by one.
__attribute__((target("avx2,f16c"))) inline __m256i f16cSixteen(const float* in) {
  __m256i nan0, nan1;
  const __m128i h0 = f16cEight(in, nan0), h1 = f16cEight(in + 8, nan1);
  __m256i h = _mm256_set_m128i(h1, h0);
  if (!_mm256_testz_si256(_mm256_or_si256(nan0, nan1), _mm256_or_si256(nan0, nan1))) [[unlikely]] {
    alignas(32) std::uint16_t halves[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(halves), h);
    for (int k = 0; k < 16; ++k) {
      const std::uint32_t b = std::bit_cast<std::uint32_t>(in[k]);
      if ((b & 0x7FFFFFFFu) > 0x7F800000u) halves[k] = tableHalf(b);
    }
    h = _mm256_load_si256(reinterpret_cast<const __m256i*>(halves));
  }
  return h;
}

// Outputs this large are far beyond the caches: they go around them with streaming stores, which
// save reading every output line before it is overwritten (a third of the memory traffic).
constexpr std::size_t kStreamHalves = std::size_t(4) << 20;

__attribute__((target("avx2,f16c"))) void f16cBlocks(const float* in, std::uint16_t* out, std::size_t n) {
  std::size_t i = 0;
  if (n >= kStreamHalves) {
    for (; (reinterpret_cast<std::uintptr_t>(out + i) & 31) != 0; ++i)
      out[i] = tableHalf(std::bit_cast<std::uint32_t>(in[i]));
    for (; i + 16 <= n; i += 16) _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), f16cSixteen(in + i));
    _mm_sfence();
  } else {
    for (; i + 16 <= n; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), f16cSixteen(in + i));
  }
  for (; i < n; ++i) out[i] = tableHalf(std::bit_cast<std::uint32_t>(in[i]));
}

#endif  // LX_EXR_X86

}  // namespace

bool WriteEXR::HalfHelper::HasF16C() {
  // The F16C form is written with AVX2; both come with every path from avx2 up.
  const std::string_view best = SimdPath::Best();
  return best == "avx2" || best == "avx512";
}

void WriteEXR::HalfHelper::SingleToHalfTables(std::span<const float> in, std::span<std::uint16_t> out) {
  needOut(in.size(), out.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = tableHalf(std::bit_cast<std::uint32_t>(in[i]));
}

void WriteEXR::HalfHelper::SingleToHalfF16C(std::span<const float> in, std::span<std::uint16_t> out) {
  needOut(in.size(), out.size());
  if (!HasF16C()) throw std::logic_error("SingleToHalfF16C: this processor has no F16C conversion");
#ifdef LX_EXR_X86
  f16cBlocks(in.data(), out.data(), in.size());
#endif
}

void WriteEXR::HalfHelper::SingleToHalf(std::span<const float> in, std::span<std::uint16_t> out) {
  if (SimdPath::Avx2())
    SingleToHalfF16C(in, out);
  else
    SingleToHalfTables(in, out);
}

float WriteEXR::HalfHelper::HalfToSingle(std::uint16_t half) {
  static constexpr auto mant = makeMantissaTable();
  static constexpr auto expo = makeExponentTable();
  static constexpr auto off = makeOffsetTable();
  const std::uint32_t e = half >> 10;
  return std::bit_cast<float>(mant[off[e] + (half & 0x3FFu)] + expo[e]);
}

std::uint64_t WriteEXR::FileSize(std::uint32_t width, std::uint32_t height) {
  return kHeaderSize + 8ull * height + static_cast<std::uint64_t>(height) * (8ull + 6ull * width);
}

std::uint64_t WriteEXR::LineOffset(std::uint32_t width, std::uint32_t height, std::uint32_t y) {
  return kHeaderSize + 8ull * height + static_cast<std::uint64_t>(y) * (8ull + 6ull * width);
}

std::vector<std::uint8_t> WriteEXR::Write(std::uint32_t _width, std::uint32_t _height, std::uint32_t _channels,
                                          std::span<const float> _rgbaArray) {
  return encode(_width, _height, _channels, _rgbaArray);
}

void WriteEXR::Write(std::uint32_t _width, std::uint32_t _height, std::uint32_t _channels,
                     std::span<const float> _rgbaArray, std::vector<std::uint8_t>& out) {
  encode(_width, _height, _channels, _rgbaArray, out);
}

std::vector<std::uint8_t> WriteEXR::Write(std::uint32_t _width, std::uint32_t _height,
                                          std::span<const engine::Color> _colorArray) {
  if (_colorArray.size() < static_cast<std::uint64_t>(_width) * _height)
    throw InvalidImage("WriteEXR: " + std::to_string(_colorArray.size()) + " colours given, " + std::to_string(_width) +
                       " x " + std::to_string(_height) + " needed");
  return encode(_width, _height, 3, rgbOf(_colorArray));
}

bool WriteEXR::Write(const std::string& _filePath, std::uint32_t _width, std::uint32_t _height, std::uint32_t _channels,
                     std::span<const float> _rgbaArray) {
  return writeFile(_filePath, encode(_width, _height, _channels, _rgbaArray));
}

bool WriteEXR::Write(const std::string& _filePath, std::uint32_t _width, std::uint32_t _height,
                     std::span<const engine::Color> _colorArray) {
  return writeFile(_filePath, Write(_width, _height, _colorArray));
}

}  // namespace LxHelpers
