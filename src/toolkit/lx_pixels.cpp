#include "toolkit/lx_pixels.h"

// The AVX2 paths exist only for x86 targets (not, say, WebAssembly), which pick them at run time.
#if defined(__x86_64__) || defined(__i386__)
#define LX_PIXELS_AVX2 1
#include <immintrin.h>
#else
#define LX_PIXELS_AVX2 0
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <type_traits>

namespace LxHelpers {
namespace {

using SizeError = LxPixels::SizeError;

void need(std::size_t have, std::size_t want, const char* what) {
  if (have < want)
    throw SizeError(std::string(what) + ": array of " + std::to_string(have) + " elements, " + std::to_string(want) +
                    " needed");
}

void needImage(int w, int h, const char* what) {
  if (w <= 0 || h <= 0) throw SizeError(std::string(what) + ": image size must be positive");
}

// Index of the last element a strided 2D access touches, plus one.
std::size_t extent(int lines, int lineStep, int count, int elemStep) {
  return static_cast<std::size_t>(lines - 1) * static_cast<std::size_t>(lineStep) +
         static_cast<std::size_t>(count - 1) * static_cast<std::size_t>(elemStep) + 1;
}

// Running-sum box blur of `lines` lines of n samples each. Sample k of line i is
// src[i·srcLine + k·srcElem]; the result goes to dst[i·dstLine + k·dstElem]. Lines are processed
// in blocks so that a transposed write touches whole cache lines: the block's lines advance
// together, one sample at a time.
template <class T>
void blurLines(int lines, int n, int r, const T* src, std::ptrdiff_t srcLine, std::ptrdiff_t srcElem, T* dst,
               std::ptrdiff_t dstLine, std::ptrdiff_t dstElem) {
  constexpr int B = 16;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  T sum[B];
  const T* row[B];
  for (int i0 = 0; i0 < lines; i0 += B) {
    const int nb = std::min(B, lines - i0);
    for (int b = 0; b < nb; ++b) {
      row[b] = src + (i0 + b) * srcLine;
      // The window centred on position -1: r + 1 copies of the first sample, then samples 0..r-1.
      T s = row[b][0] * static_cast<float>(r + 1);
      for (int k = 0; k < r; ++k) s = s + row[b][std::min(k, n - 1) * srcElem];
      sum[b] = s;
    }
    T* out = dst + i0 * dstLine;
    auto step = [&](int j, std::ptrdiff_t enter, std::ptrdiff_t leave) {
      T* o = out + j * dstElem;
      for (int b = 0; b < nb; ++b) {
        sum[b] = sum[b] + (row[b][enter] - row[b][leave]);
        o[b * dstLine] = sum[b] * inv;
      }
    };
    // Clamped indices are only needed within r + 1 samples of either end.
    const int midStart = std::min(n, r + 1);
    const int midEnd = std::max(midStart, n - r);
    for (int j = 0; j < midStart; ++j) step(j, std::min(j + r, n - 1) * srcElem, std::max(j - r - 1, 0) * srcElem);
    for (int j = midStart; j < midEnd; ++j) step(j, (j + r) * srcElem, (j - r - 1) * srcElem);
    for (int j = midEnd; j < n; ++j) step(j, std::min(j + r, n - 1) * srcElem, std::max(j - r - 1, 0) * srcElem);
  }
}

inline void step16(float* __restrict sum, const float* __restrict enter, const float* __restrict leave) {
  for (int b = 0; b < 16; ++b) sum[b] += enter[b] - leave[b];
}
inline void store16(float* __restrict out, const float* __restrict sum, float inv) {
  for (int b = 0; b < 16; ++b) out[b] = sum[b] * inv;
}

// The one-axis float blur with transposed output, the hot path of BoxBlur. A block of 64 rows is
// first interleaved into a padded scratch line T (sample x of row b at T[(x + r + 1)·64 + b], the
// ends repeated r + 1 and r times), so that the running sums of the 64 rows advance together with
// contiguous loads and stores and no clamping: the sample leaving at output j is T[j], the one
// entering T[j + 2r + 1].
void blurRowsFlipFloat(int w, int h, int r, const float* src, std::ptrdiff_t srcStride, float* dst,
                       std::ptrdiff_t dstStride, std::vector<float>& T) {
  constexpr int B = 64;
  const std::size_t pad = static_cast<std::size_t>(r) + 1;
  const std::size_t len = static_cast<std::size_t>(w) + 2 * static_cast<std::size_t>(r) + 1;
  T.resize(len * B);
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  for (int i0 = 0; i0 < h; i0 += B) {
    const int nb = std::min(B, h - i0);
    // Rows past the image repeat its last row, so the vector loop always runs full width.
    const float* rows[B];
    for (int b = 0; b < B; ++b) rows[b] = src + std::min(i0 + b, h - 1) * srcStride;
    float* t = T.data();
    for (std::size_t k = 0; k < pad; ++k, t += B)
      for (int b = 0; b < B; ++b) t[b] = rows[b][0];
    // Filled in chunks of 64 samples, one row after the other: a chunk of the scratch stays in the
    // first-level cache, and each row is read in order (rows a power of two apart would otherwise
    // compete for the same cache sets).
    for (int x0 = 0; x0 < w; x0 += 64) {
      const int x1 = std::min(w, x0 + 64);
      for (int b = 0; b < B; ++b) {
        const float* row = rows[b];
        float* tb = t + b;
        for (int x = x0; x < x1; ++x) tb[static_cast<std::size_t>(x - x0) * B] = row[x];
      }
      t += static_cast<std::size_t>(x1 - x0) * B;
    }
    for (std::size_t k = pad + static_cast<std::size_t>(w); k < len; ++k, t += B)
      for (int b = 0; b < B; ++b) t[b] = rows[b][w - 1];
    // The window centred on position -1, summed as in every other form (r + 1 times the first
    // sample, then samples 0..r-1 one by one), so that all forms give the same bits.
    float sum[B];
    for (int b = 0; b < B; ++b) sum[b] = T[b] * static_cast<float>(r + 1);
    for (std::size_t k = pad; k < pad + static_cast<std::size_t>(r); ++k)
      for (int b = 0; b < B; ++b) sum[b] += T[k * B + b];
    const float* leave = T.data();
    const float* enter = T.data() + (2 * static_cast<std::size_t>(r) + 1) * B;
    float* out = dst + i0;
    // Transposed stores land on a new cache line (and page) for every j: fetching the lines a few
    // steps ahead keeps many of those misses in flight instead of one at a time.
    constexpr int kAhead = 16;
    for (int j = 0; j < w; ++j, leave += B, enter += B, out += dstStride) {
      if (j + kAhead < w)
        for (int b = 0; b < nb; b += 16) __builtin_prefetch(out + kAhead * dstStride + b, 1);
      for (int b = 0; b < B; b += 16) step16(sum + b, enter + b, leave + b);
      if (nb == B) {
        for (int b = 0; b < B; b += 16) store16(out + b, sum + b, inv);
      } else {
        for (int b = 0; b < nb; ++b) out[b] = sum[b] * inv;
      }
    }
  }
}

// What the column pass does with each blurred value v at index i of the output: store it, or (the
// fog blur's levels, saving a pass over the image) mix it into dst or keep the larger of the two.
struct StoreBlur {
  void operator()(float* __restrict dst, std::size_t i, float v) const { dst[i] = v; }
};
struct MixBlur {
  float m;
  void operator()(float* __restrict dst, std::size_t i, float v) const { dst[i] = dst[i] + (v - dst[i]) * m; }
};
struct MaxBlur {
  void operator()(float* __restrict dst, std::size_t i, float v) const { dst[i] = dst[i] > v ? dst[i] : v; }
};

// Two-dimensional box blur without transposition, the work of BoxBlur: rows of src are blurred
// into tmp (same layout), then the columns of tmp into dst, both as running sums with the same
// additions per line as the one-axis form, so the result equals blurring along x, transposing,
// blurring along the former columns and transposing back. Rows are handled four at a time (four
// independent sums), columns a whole row at a time (one vector of sums), so both passes read and
// write memory in order.
// This is the portable form; boxBlur2DAvx2 below does the same additions with vectors.
template <class Out = StoreBlur>
void boxBlur2DPortable(int w, int h, int r, const float* src, float* dst, float* tmp, std::vector<float>& colSums,
                       Out put = {}) {
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  const float lead = static_cast<float>(r + 1);
  // Initial window sum of one line: r + 1 copies of s[0], then s[0 .. r-1] clamped to the line.
  auto initial = [r](auto&& at, int n) {
    float sum = at(0) * static_cast<float>(r + 1);
    for (int k = 0; k < r; ++k) sum += at(std::min(k, n - 1));
    return sum;
  };
  int y = 0;
  for (; y + 4 <= h; y += 4) {
    const float* s[4];
    float* o[4];
    float sum[4];
    for (int k = 0; k < 4; ++k) {
      s[k] = src + static_cast<std::size_t>(y + k) * w;
      o[k] = tmp + static_cast<std::size_t>(y + k) * w;
      sum[k] = initial([&](int i) { return s[k][i]; }, w);
    }
    auto step = [&](int j, int enter, int leave) {
      for (int k = 0; k < 4; ++k) {
        sum[k] += s[k][enter] - s[k][leave];
        o[k][j] = sum[k] * inv;
      }
    };
    const int midStart = std::min(w, r + 1), midEnd = std::max(midStart, w - r);
    for (int j = 0; j < midStart; ++j) step(j, std::min(j + r, w - 1), std::max(j - r - 1, 0));
    for (int j = midStart; j < midEnd; ++j) step(j, j + r, j - r - 1);
    for (int j = midEnd; j < w; ++j) step(j, std::min(j + r, w - 1), std::max(j - r - 1, 0));
  }
  for (; y < h; ++y) {
    const float* s = src + static_cast<std::size_t>(y) * w;
    float* o = tmp + static_cast<std::size_t>(y) * w;
    float sum = initial([&](int i) { return s[i]; }, w);
    for (int j = 0; j < w; ++j) {
      sum += s[std::min(j + r, w - 1)] - s[std::max(j - r - 1, 0)];
      o[j] = sum * inv;
    }
  }
  // Columns: the sums of a whole row of columns advance together.
  colSums.resize(static_cast<std::size_t>(w));
  float* __restrict sums = colSums.data();
  auto row = [&](int i) { return tmp + static_cast<std::size_t>(i) * w; };
  {
    const float* first = row(0);
    for (int x = 0; x < w; ++x) sums[x] = first[x] * lead;
    for (int k = 0; k < r; ++k) {
      const float* add = row(std::min(k, h - 1));
      for (int x = 0; x < w; ++x) sums[x] += add[x];
    }
  }
  for (int j = 0; j < h; ++j) {
    const float* __restrict enter = row(std::min(j + r, h - 1));
    const float* __restrict leave = row(std::max(j - r - 1, 0));
    float* __restrict out = dst + static_cast<std::size_t>(j) * w;
    for (int x = 0; x < w; ++x) {
      sums[x] += enter[x] - leave[x];
      put(out, static_cast<std::size_t>(x), sums[x] * inv);
    }
  }
}

#if LX_PIXELS_AVX2
// The same blur with AVX2, row pass and column pass interleaved. Rows are blurred eight at a time
// with one vector of eight running sums: each block of eight rows is first laid out column by
// column in a padded line (sample x of row b at line[(x + r + 1)·8 + b], the ends repeated as the
// clamp does), the sums advance one column per step, and every eight columns of results are
// transposed back into the eight rows. The row-blurred rows go to a ring of 2r + 10 rows of tmp,
// just ahead of the column pass that consumes them, so the image passes through memory once
// (and dst may be src). Every sum takes the same additions in the same order as the portable form.
__attribute__((target("avx2"))) inline void transpose8(__m256& r0, __m256& r1, __m256& r2, __m256& r3, __m256& r4,
                                                       __m256& r5, __m256& r6, __m256& r7) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
  const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
  const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r0 = _mm256_permute2f128_ps(u0, u4, 0x20);
  r1 = _mm256_permute2f128_ps(u1, u5, 0x20);
  r2 = _mm256_permute2f128_ps(u2, u6, 0x20);
  r3 = _mm256_permute2f128_ps(u3, u7, 0x20);
  r4 = _mm256_permute2f128_ps(u0, u4, 0x31);
  r5 = _mm256_permute2f128_ps(u1, u5, 0x31);
  r6 = _mm256_permute2f128_ps(u2, u6, 0x31);
  r7 = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// One step of eight running sums: column j enters, column j - 2r - 1 leaves.
__attribute__((target("avx2"))) inline __m256 slide(__m256& sum, const float* enter, const float* leave, __m256 inv) {
  sum = _mm256_add_ps(sum, _mm256_sub_ps(_mm256_loadu_ps(enter), _mm256_loadu_ps(leave)));
  return _mm256_mul_ps(sum, inv);
}

// Eight rows of w samples (rows[b]) blurred into out[b]; line holds (w + 2r + 1)·8 floats.
__attribute__((target("avx2"))) void blurEightRows(const float* const* rows, float* const* out, int w, int r, float inv,
                                                   float* line) {
  const std::size_t pad = static_cast<std::size_t>(r) + 1;
  const std::size_t len = static_cast<std::size_t>(w) + 2 * static_cast<std::size_t>(r) + 1;
  const __m256 first =
      _mm256_setr_ps(rows[0][0], rows[1][0], rows[2][0], rows[3][0], rows[4][0], rows[5][0], rows[6][0], rows[7][0]);
  const __m256 last = _mm256_setr_ps(rows[0][w - 1], rows[1][w - 1], rows[2][w - 1], rows[3][w - 1], rows[4][w - 1],
                                     rows[5][w - 1], rows[6][w - 1], rows[7][w - 1]);
  for (std::size_t k = 0; k < pad; ++k) _mm256_storeu_ps(line + 8 * k, first);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    __m256 v0 = _mm256_loadu_ps(rows[0] + x), v1 = _mm256_loadu_ps(rows[1] + x), v2 = _mm256_loadu_ps(rows[2] + x),
           v3 = _mm256_loadu_ps(rows[3] + x), v4 = _mm256_loadu_ps(rows[4] + x), v5 = _mm256_loadu_ps(rows[5] + x),
           v6 = _mm256_loadu_ps(rows[6] + x), v7 = _mm256_loadu_ps(rows[7] + x);
    transpose8(v0, v1, v2, v3, v4, v5, v6, v7);
    float* at = line + 8 * (pad + static_cast<std::size_t>(x));
    _mm256_storeu_ps(at, v0);
    _mm256_storeu_ps(at + 8, v1);
    _mm256_storeu_ps(at + 16, v2);
    _mm256_storeu_ps(at + 24, v3);
    _mm256_storeu_ps(at + 32, v4);
    _mm256_storeu_ps(at + 40, v5);
    _mm256_storeu_ps(at + 48, v6);
    _mm256_storeu_ps(at + 56, v7);
  }
  for (; x < w; ++x)
    for (int b = 0; b < 8; ++b) line[8 * (pad + static_cast<std::size_t>(x)) + b] = rows[b][x];
  for (std::size_t k = pad + static_cast<std::size_t>(w); k < len; ++k) _mm256_storeu_ps(line + 8 * k, last);

  // The window centred on position -1: r + 1 times the first sample, then samples 0..r-1.
  __m256 sum = _mm256_mul_ps(first, _mm256_set1_ps(static_cast<float>(r + 1)));
  for (std::size_t k = 0; k < static_cast<std::size_t>(r); ++k)
    sum = _mm256_add_ps(sum, _mm256_loadu_ps(line + 8 * (pad + k)));
  const __m256 vinv = _mm256_set1_ps(inv);
  const float* leave = line;
  const float* enter = line + 8 * (2 * static_cast<std::size_t>(r) + 1);
  int j = 0;
  for (; j + 8 <= w; j += 8) {
    const std::size_t J = static_cast<std::size_t>(j);
    const float* e = enter + 8 * J;
    const float* l = leave + 8 * J;
    __m256 o0 = slide(sum, e, l, vinv), o1 = slide(sum, e + 8, l + 8, vinv), o2 = slide(sum, e + 16, l + 16, vinv),
           o3 = slide(sum, e + 24, l + 24, vinv), o4 = slide(sum, e + 32, l + 32, vinv),
           o5 = slide(sum, e + 40, l + 40, vinv), o6 = slide(sum, e + 48, l + 48, vinv),
           o7 = slide(sum, e + 56, l + 56, vinv);
    transpose8(o0, o1, o2, o3, o4, o5, o6, o7);
    _mm256_storeu_ps(out[0] + j, o0);
    _mm256_storeu_ps(out[1] + j, o1);
    _mm256_storeu_ps(out[2] + j, o2);
    _mm256_storeu_ps(out[3] + j, o3);
    _mm256_storeu_ps(out[4] + j, o4);
    _mm256_storeu_ps(out[5] + j, o5);
    _mm256_storeu_ps(out[6] + j, o6);
    _mm256_storeu_ps(out[7] + j, o7);
  }
  for (; j < w; ++j) {
    alignas(32) float o[8];
    _mm256_store_ps(o,
                    slide(sum, enter + 8 * static_cast<std::size_t>(j), leave + 8 * static_cast<std::size_t>(j), vinv));
    for (int b = 0; b < 8; ++b) out[b][j] = o[b];
  }
}

template <class Out>
__attribute__((target("avx2"))) void columnStep(int w, float* __restrict sums, const float* __restrict enter,
                                                const float* __restrict leave, float* __restrict out, float inv,
                                                Out put) {
  for (int x = 0; x < w; ++x) {
    sums[x] += enter[x] - leave[x];
    put(out, static_cast<std::size_t>(x), sums[x] * inv);
  }
}

// Plain stores of a large image go around the caches: dst is not read, and streaming stores save
// fetching every line of it before it is overwritten.
__attribute__((target("avx2"))) void columnStepStream(int w, float* __restrict sums, const float* __restrict enter,
                                                      const float* __restrict leave, float* __restrict out, float inv) {
  int x = 0;
  for (; x < w && (reinterpret_cast<std::uintptr_t>(out + x) & 31) != 0; ++x) {
    sums[x] += enter[x] - leave[x];
    out[x] = sums[x] * inv;
  }
  const __m256 vinv = _mm256_set1_ps(inv);
  for (; x + 8 <= w; x += 8) {
    const __m256 s =
        _mm256_add_ps(_mm256_loadu_ps(sums + x), _mm256_sub_ps(_mm256_loadu_ps(enter + x), _mm256_loadu_ps(leave + x)));
    _mm256_storeu_ps(sums + x, s);
    _mm256_stream_ps(out + x, _mm256_mul_ps(s, vinv));
  }
  for (; x < w; ++x) {
    sums[x] += enter[x] - leave[x];
    out[x] = sums[x] * inv;
  }
}

template <class Out>
__attribute__((target("avx2"))) void boxBlur2DAvx2(int w, int h, int r, const float* src, float* dst, float* tmp,
                                                   std::vector<float>& work, Out put) {
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  const std::size_t W = static_cast<std::size_t>(w);
  const std::size_t lineLen = (W + 2 * static_cast<std::size_t>(r) + 1) * 8;
  if (work.size() < W + lineLen) work.resize(W + lineLen);
  float* sums = work.data();
  float* line = work.data() + W;
  const int ringRows = 2 * r + 10;
  const bool ringed = ringRows < h;
  auto blurred = [&](int i) { return tmp + static_cast<std::size_t>(ringed ? i % ringRows : i) * W; };
  int produced = 0;  // rows of src blurred into the ring so far
  auto produce = [&](int upTo) {
    while (produced <= upTo) {
      if (produced + 8 <= h) {
        const float* rows[8];
        float* outs[8];
        for (int b = 0; b < 8; ++b) {
          rows[b] = src + static_cast<std::size_t>(produced + b) * W;
          outs[b] = blurred(produced + b);
        }
        blurEightRows(rows, outs, w, r, inv, line);
        produced += 8;
      } else {
        const float* s = src + static_cast<std::size_t>(produced) * W;
        float* o = blurred(produced);
        float sum = s[0] * static_cast<float>(r + 1);
        for (int k = 0; k < r; ++k) sum += s[std::min(k, w - 1)];
        for (int j = 0; j < w; ++j) {
          sum += s[std::min(j + r, w - 1)] - s[std::max(j - r - 1, 0)];
          o[j] = sum * inv;
        }
        ++produced;
      }
    }
  };
  produce(std::min(r, h - 1));
  {
    const float* first = blurred(0);
    const float lead = static_cast<float>(r + 1);
    for (int x = 0; x < w; ++x) sums[x] = first[x] * lead;
    for (int k = 0; k < r; ++k) {
      const float* add = blurred(std::min(k, h - 1));
      for (int x = 0; x < w; ++x) sums[x] += add[x];
    }
  }
  constexpr bool plain = std::is_same_v<Out, StoreBlur>;
  const bool stream = plain && W * static_cast<std::size_t>(h) * sizeof(float) >= (std::size_t(16) << 20);
  for (int j = 0; j < h; ++j) {
    const int in = std::min(j + r, h - 1);
    produce(in);
    float* out = dst + static_cast<std::size_t>(j) * W;
    if (stream)
      columnStepStream(w, sums, blurred(in), blurred(std::max(j - r - 1, 0)), out, inv);
    else
      columnStep(w, sums, blurred(in), blurred(std::max(j - r - 1, 0)), out, inv, put);
  }
  if (stream) _mm_sfence();
}

bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has && !LxPixels::PortableOnly();
}
#endif

// The vector form where the processor has AVX2 and the padded line stays a modest size (radii far
// beyond the image take the portable form).
template <class Out = StoreBlur>
void boxBlur2D(int w, int h, int r, const float* src, float* dst, float* tmp, std::vector<float>& work, Out put = {}) {
#if LX_PIXELS_AVX2
  if (hasAvx2() && static_cast<std::size_t>(r) <= 4 * (static_cast<std::size_t>(w) + h) + 4096) {
    boxBlur2DAvx2(w, h, r, src, dst, tmp, work, put);
    return;
  }
#endif
  boxBlur2DPortable(w, h, r, src, dst, tmp, work, put);
}

template <class T>
void flipBlur(int w, int h, int radius, std::span<const T> src, std::span<T> dst, int srcStride, int dstStride,
              const char* what) {
  needImage(w, h, what);
  if (radius < 0) throw SizeError(std::string(what) + ": negative radius");
  if (srcStride == -1) srcStride = w;
  if (dstStride == -1) dstStride = h;
  if (srcStride < w || dstStride < h) throw SizeError(std::string(what) + ": stride shorter than a line");
  need(src.size(), extent(h, srcStride, w, 1), what);
  need(dst.size(), extent(h, 1, w, dstStride), what);
  if constexpr (std::is_same_v<T, float>) {
    // The padded scratch grows with the radius; very wide radii take the clamping path.
    if (static_cast<std::size_t>(radius) <= 4 * static_cast<std::size_t>(w) + 4096) {
      std::vector<float> scratch;
      blurRowsFlipFloat(w, h, radius, src.data(), srcStride, dst.data(), dstStride, scratch);
      return;
    }
  }
  blurLines<T>(h, w, radius, src.data(), srcStride, 1, dst.data(), 1, dstStride);
}

// Colours blend with the fraction clamped, as the engine's colour lerp does.
Color lerpColor(Color a, Color b, float t) { return Color::lerp(a, b, t); }
LxPixels::Color32 lerp32(LxPixels::Color32 a, LxPixels::Color32 b, float t) {
  t = engine::clamp01(t);
  auto ch = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(static_cast<int>(static_cast<float>(x) + (static_cast<float>(y) - x) * t));
  };
  return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}
float lerpFloat(float a, float b, float t) { return a + (b - a) * t; }

// w·x clamped to lo..hi; NaN passes both comparisons of Clamp and is taken as lo, so that it
// never becomes a pixel index.
float clampedCoord(float v, float lo, float hi) {
  const float c = LxPixels::Clamp(v, lo, hi);
  return c == c ? c : lo;
}

template <class T, class L>
T bilinear(float x, float y, int w, int h, std::span<const T> map, L lerp) {
  if (w < 4 || h < 4) throw SizeError("SampleBilinear: maps narrower than 4 pixels are not supported");
  need(map.size(), static_cast<std::size_t>(w) * h, "SampleBilinear");
  float X = clampedCoord(static_cast<float>(w) * x, 1.0f, static_cast<float>(w - 3));
  float Y = clampedCoord(static_cast<float>(h) * y, 1.0f, static_cast<float>(h - 3));
  int ix = static_cast<int>(X), iy = static_cast<int>(Y);
  float fx = X - static_cast<float>(ix), fy = Y - static_cast<float>(iy);
  const std::size_t i = static_cast<std::size_t>(iy) * w + ix;
  T top = lerp(map[i], map[i + 1], fx);
  T bottom = lerp(map[i + w], map[i + w + 1], fx);
  return lerp(top, bottom, fy);
}

}  // namespace

namespace {
std::atomic<bool> portableOnly{false};
}  // namespace

void LxPixels::UsePortableForms(bool portable) { portableOnly = portable; }
bool LxPixels::PortableOnly() { return portableOnly; }

void LxPixels::FloatArrayTransform(std::span<float> dst, float mul, float add) {
  for (float& v : dst) v = v * mul + add;
}
void LxPixels::FloatArrayMul(std::span<float> dst, float mul) {
  for (float& v : dst) v = v * mul;
}
void LxPixels::FloatArrayMul(std::span<float> dst, std::span<const float> a, std::span<const float> b) {
  need(a.size(), dst.size(), "FloatArrayMul");
  need(b.size(), dst.size(), "FloatArrayMul");
  for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = a[i] * b[i];
}
void LxPixels::FloatArrayAdd(std::span<float> dst, float add) {
  for (float& v : dst) v = v + add;
}
void LxPixels::FloatArrayMix(std::span<float> dst, std::span<const float> a, std::span<const float> b, float mix) {
  need(a.size(), dst.size(), "FloatArrayMix");
  need(b.size(), dst.size(), "FloatArrayMix");
  for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = a[i] + (b[i] - a[i]) * mix;
}
void LxPixels::FloatArrayMax(std::span<float> dst, std::span<const float> a, std::span<const float> b) {
  need(a.size(), dst.size(), "FloatArrayMax");
  need(b.size(), dst.size(), "FloatArrayMax");
  for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = a[i] > b[i] ? a[i] : b[i];
}
void LxPixels::FloatArrayMin(std::span<float> dst, std::span<const float> a, std::span<const float> b) {
  need(a.size(), dst.size(), "FloatArrayMin");
  need(b.size(), dst.size(), "FloatArrayMin");
  for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = a[i] < b[i] ? a[i] : b[i];
}
void LxPixels::FloatArrayMax(std::span<float> dst, std::span<const float> a, float b) {
  need(a.size(), dst.size(), "FloatArrayMax");
  for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = b < a[i] ? a[i] : b;
}
void LxPixels::FloatArrayMin(std::span<float> dst, std::span<const float> a, float b) {
  need(a.size(), dst.size(), "FloatArrayMin");
  for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = a[i] < b ? a[i] : b;
}
void LxPixels::ArrayMul(std::span<float> data, float mul) {
  for (float& v : data) v = v * mul;
}
float LxPixels::ArrayMax(std::span<const float> data, float startingMax) {
  float m = startingMax;
  for (float v : data)
    if (v > m) m = v;
  return m;
}
void LxPixels::ArrayNormalize(std::span<float> data, float mul) {
  const float k = mul / ArrayMax(data, -1e16f);
  for (float& v : data) v = v * k;
}

std::vector<float>& LxPixels::CopyArray(std::span<const float> src, std::vector<float>& dst, int count) {
  const std::size_t n = count == -1 ? src.size() : static_cast<std::size_t>(count);
  if (count < -1) throw SizeError("CopyArray: negative count");
  need(src.size(), n, "CopyArray");
  if (dst.empty()) dst.resize(n);
  need(dst.size(), n, "CopyArray");
  std::copy_n(src.begin(), n, dst.begin());
  return dst;
}

void LxPixels::CopyColorChannel(int count, std::span<const Color> src, int colorIndex, std::span<float> dst) {
  if (colorIndex < 0 || colorIndex > 3) throw SizeError("CopyColorChannel: channel index must be 0..3");
  const auto n = static_cast<std::size_t>(std::max(count, 0));
  need(src.size(), n, "CopyColorChannel");
  need(dst.size(), n, "CopyColorChannel");
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[i][colorIndex];
}

void LxPixels::ReplaceColorChannel(int count, std::span<const float> src, std::span<Color> dst, int colorIndex) {
  if (colorIndex < -1 || colorIndex > 3) throw SizeError("ReplaceColorChannel: channel index must be -1..3");
  const auto n = static_cast<std::size_t>(std::max(count, 0));
  need(src.size(), n, "ReplaceColorChannel");
  need(dst.size(), n, "ReplaceColorChannel");
  for (std::size_t i = 0; i < n; ++i) {
    if (colorIndex == -1)
      dst[i] = Color(src[i], src[i], src[i], 1.0f);
    else
      dst[i][colorIndex] = src[i];
  }
}

void LxPixels::BoxBlurDimensionAndFlipAxis(int w, int h, int radius, std::span<const float> src, std::span<float> dst,
                                           int srcStride, int dstStride) {
  flipBlur<float>(w, h, radius, src, dst, srcStride, dstStride, "BoxBlurDimensionAndFlipAxis");
}

void LxPixels::BoxBlurDimensionAndFlipAxis(int w, int h, int radius, std::span<const Color> src, std::span<Color> dst,
                                           int srcStride, int dstStride) {
  flipBlur<Color>(w, h, radius, src, dst, srcStride, dstStride, "BoxBlurDimensionAndFlipAxis");
}

void LxPixels::BoxBlurDimensionColorData(int w, int h, int radius, std::span<const Color> src, std::span<Color> dst,
                                         bool horizontal, int srcStride, int dstStride) {
  const char* what = "BoxBlurDimensionColorData";
  needImage(w, h, what);
  if (radius < 0) throw SizeError(std::string(what) + ": negative radius");
  if (srcStride == -1) srcStride = w;
  if (dstStride == -1) dstStride = w;
  if (srcStride < w || dstStride < w) throw SizeError(std::string(what) + ": stride shorter than a line");
  need(src.size(), extent(h, srcStride, w, 1), what);
  need(dst.size(), extent(h, dstStride, w, 1), what);
  if (horizontal)
    blurLines<Color>(h, w, radius, src.data(), srcStride, 1, dst.data(), dstStride, 1);
  else
    blurLines<Color>(w, h, radius, src.data(), 1, srcStride, dst.data(), 1, dstStride);
}

std::vector<float>& LxPixels::BoxBlur(int radius, int iterations, int w, int h, std::span<const float> src,
                                      std::vector<float>& dst, std::vector<float>& tmp) {
  needImage(w, h, "BoxBlur");
  if (radius < 0) throw SizeError("BoxBlur: negative radius");
  const std::size_t n = static_cast<std::size_t>(w) * h;
  need(src.size(), n, "BoxBlur");
  if (!dst.empty()) need(dst.size(), n, "BoxBlur");
  if (!tmp.empty()) need(tmp.size(), n, "BoxBlur");
  if (!tmp.empty() && (src.data() == tmp.data() || dst.data() == tmp.data()))
    throw SizeError("BoxBlur: tmp must be its own array");
  if (dst.empty()) dst.resize(n);
  if (tmp.empty()) tmp.resize(n);
  std::vector<float> colSums;
  boxBlur2D(w, h, radius, src.data(), dst.data(), tmp.data(), colSums);
  for (int i = 1; i < iterations; ++i) boxBlur2D(w, h, radius, dst.data(), dst.data(), tmp.data(), colSums);
  return dst;
}

void LxPixels::FogBlur(float radius, int w, int h, std::span<float> dst, bool useMax, int quality) {
  FogBlurScratch scratch;
  FogBlur(radius, w, h, dst, useMax, quality, scratch);
}

void LxPixels::FogBlur(float radius, int w, int h, std::span<float> dst, bool useMax, int quality,
                       FogBlurScratch& scratch) {
  needImage(w, h, "FogBlur");
  const std::size_t n = static_cast<std::size_t>(w) * h;
  need(dst.size(), n, "FogBlur");
  const float L = std::log(radius) / 0.6931472f;
  if (!(L >= 0.0f)) return;  // radius below 1 (or NaN): no level
  // The widest level blurs with radius 2^(A + 2), which must stay an int.
  if (!(L < 28.0f)) throw SizeError("FogBlur: radius " + std::to_string(radius) + " is beyond 2^28");
  const int A = static_cast<int>(std::floor(L));
  const float f = std::pow(2.0f, L - static_cast<float>(A) - 1.0f);
  // In 64 bits: a very negative quality must give a first level above A, not wrap around.
  long long q = static_cast<long long>(A) - quality;
  if (q < 0) q = -100;
  if (q > A) return;
  // Grown only, never shrunk or cleared: every element is written before it is read.
  auto grow = [](std::vector<float>& v, std::size_t size) {
    if (v.size() < size) v.resize(size);
  };
  grow(scratch.tmp, n);
  grow(scratch.columnSums, static_cast<std::size_t>(w));
  if (useMax) grow(scratch.blurred, n);
  float* img = dst.data();
  for (int c = static_cast<int>(std::max(0LL, q)); c <= A;) {
    const bool qualityLevel = c == q || c == q + 1;
    const int e = qualityLevel ? static_cast<int>(q) + 3 : c + 1;
    const int blurRadius = (static_cast<int>(std::floor(std::pow(2.0f, static_cast<float>(e)) + 1.0f)) - 1) / 2;
    // Each level is BoxBlur of dst followed by the max or the mix with dst, the last column pass
    // of the blur writing the max or the mix straight into dst.
    if (useMax) {
      boxBlur2D(w, h, blurRadius, img, scratch.blurred.data(), scratch.tmp.data(), scratch.columnSums);
      boxBlur2D(w, h, blurRadius, scratch.blurred.data(), img, scratch.tmp.data(), scratch.columnSums, MaxBlur{});
    } else {
      const float m = (c == A ? 2.0f - 1.0f / f : 1.0f) * (qualityLevel ? 1.0f : 0.5f);
      boxBlur2D(w, h, blurRadius, img, img, scratch.tmp.data(), scratch.columnSums, MixBlur{m});
    }
    c = c == q + 1 ? c + 2 : c + 1;
  }
}

void LxPixels::SobelFilter(int offset, int w, int h, std::span<const float> src, std::span<float> dst, float mul) {
  needImage(w, h, "SobelFilter");
  if (offset < 1) throw SizeError("SobelFilter: offset must be at least 1");
  const std::size_t n = static_cast<std::size_t>(w) * h;
  need(src.size(), n, "SobelFilter");
  need(dst.size(), n, "SobelFilter");
  std::vector<float> copy;
  if (src.data() == dst.data()) src = CopyArray(src, copy, static_cast<int>(n));
  const int d = offset;
  auto P = [&](int u, int v) { return src[static_cast<std::size_t>(v) * w + u]; };
  for (int y = 0; y < h; ++y) {
    float* row = dst.data() + static_cast<std::size_t>(y) * w;
    if (y < offset || y >= h - offset) {
      std::fill(row, row + w, 0.0f);
      continue;
    }
    row[0] = 0.0f;
    if (w - offset >= 0) row[w - offset] = 0.0f;
    for (int x = offset; x <= w - offset - 1; ++x) {
      float gx = (P(x - d, y) - P(x + d, y)) * 0.5f +
                 ((P(x - d, y - d) - P(x + d, y - d)) + (P(x - d, y + d) - P(x + d, y + d))) * 0.25f;
      float gy = (P(x, y - d) - P(x, y + d)) * 0.5f +
                 ((P(x - d, y - d) - P(x - d, y + d)) + (P(x + d, y - d) - P(x + d, y + d))) * 0.25f;
      row[x] = (std::fabs(gx) + std::fabs(gy)) * mul;
    }
  }
}

float LxPixels::SampleNearest(float x, float y, int w, int h, std::span<const float> map) {
  needImage(w, h, "SampleNearest");
  need(map.size(), static_cast<std::size_t>(w) * h, "SampleNearest");
  int cx = Clamp(TruncToInt(static_cast<float>(w) * x), 0, w - 1);
  int cy = Clamp(TruncToInt(static_cast<float>(h) * y), 0, h - 1);
  return map[static_cast<std::size_t>(cy) * w + cx];
}

float LxPixels::SampleBilinear(float x, float y, int w, int h, std::span<const float> map) {
  return bilinear<float>(x, y, w, h, map, lerpFloat);
}
Color LxPixels::SampleBilinear(float x, float y, int w, int h, std::span<const Color> map) {
  return bilinear<Color>(x, y, w, h, map, lerpColor);
}
LxPixels::Color32 LxPixels::SampleBilinear(float x, float y, int w, int h, std::span<const Color32> map) {
  return bilinear<Color32>(x, y, w, h, map, lerp32);
}

float LxPixels::Sample5Bilineari(int ix, int iy, float x, float y, int w, std::span<const float> map) {
  if (w <= 0 || ix < 0 || iy < 0) throw SizeError("Sample5Bilineari: cell outside the map");
  const std::size_t i = static_cast<std::size_t>(iy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(ix);
  need(map.size(), i + static_cast<std::size_t>(w) + 2, "Sample5Bilineari");
  float top = map[i] + (map[i + 1] - map[i]) * x;
  float bottom = map[i + w] + (map[i + w + 1] - map[i + w]) * x;
  return top + (bottom - top) * y;
}

float LxPixels::Sample5Bilinear(float x, float y, int w, int h, std::span<const float> map) {
  if (w < 6 || h < 6) throw SizeError("Sample5Bilinear: maps narrower than 6 pixels are not supported");
  need(map.size(), static_cast<std::size_t>(w) * h, "Sample5Bilinear");
  float X = clampedCoord(static_cast<float>(w) * x, 2.0f, static_cast<float>(w - 4));
  float Y = clampedCoord(static_cast<float>(h) * y, 2.0f, static_cast<float>(h - 4));
  int ix = static_cast<int>(X), iy = static_cast<int>(Y);
  float fx = X - static_cast<float>(ix), fy = Y - static_cast<float>(iy);
  float s0 = Sample5Bilineari(ix, iy, fx, fy, w, map);
  float diag = Sample5Bilineari(ix - 1, iy - 1, fx, fy, w, map) + Sample5Bilineari(ix + 1, iy - 1, fx, fy, w, map) +
               Sample5Bilineari(ix - 1, iy + 1, fx, fy, w, map) + Sample5Bilineari(ix + 1, iy + 1, fx, fy, w, map);
  return s0 * 0.3333333f + diag * 0.25f * 0.6666667f;
}

std::vector<Color> LxPixels::GetPixelsFromTexture(engine::Texture& tex) {
  const engine::FilterMode keep = tex.filterMode;
  tex.filterMode = engine::FilterMode::Point;
  auto target = engine::Texture::createRenderTarget(tex.width(), tex.height());
  target->filterMode = engine::FilterMode::Point;
  engine::Texture::blit(tex, *target);
  engine::Texture readable(tex.width(), tex.height());
  readable.readPixels(*target);
  tex.filterMode = keep;
  return readable.pixels();
}

std::shared_ptr<engine::Texture> LxPixels::ResizeTexture(engine::Texture& source, int newWidth, int newHeight,
                                                         bool updateMipmaps, bool makeNoLongerReadable) {
  if (newWidth <= 0 || newHeight <= 0) throw SizeError("ResizeTexture: size must be positive");
  source.filterMode = engine::FilterMode::Point;
  auto target = engine::Texture::createRenderTarget(newWidth, newHeight);
  target->filterMode = engine::FilterMode::Point;
  engine::Texture::blit(source, *target);
  auto out = std::make_shared<engine::Texture>(newWidth, newHeight);
  out->readPixels(*target);
  out->apply(updateMipmaps, makeNoLongerReadable);
  return out;
}

std::vector<float> LxPixels::GetChannelFromTexture(engine::Texture& tex, int channelIndex) {
  auto px = GetPixelsFromTexture(tex);
  std::vector<float> out(px.size());
  CopyColorChannel(static_cast<int>(px.size()), px, channelIndex, out);
  return out;
}

std::shared_ptr<engine::Texture> LxPixels::GetReadableTextureIgnoreEngineOptions(const engine::Texture*, int, bool) {
  return nullptr;
}
std::shared_ptr<engine::Texture> LxPixels::GetReadableTextureIgnoreEngineOptions(const std::string&, int, bool) {
  return nullptr;
}

}  // namespace LxHelpers
