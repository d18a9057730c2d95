// Toolkit speed against anchors measured in the same run: OpenEXR's own writer, Imath's
// float-to-half conversion, and a plain copy of the image for the blurs.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <benchmark/benchmark.h>
#include <half.h>
#include <immintrin.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "toolkit/lx_mesh.h"
#include "toolkit/lx_pixels.h"
#include "toolkit/mesh_builder.h"
#include "toolkit/simd_path.h"
#include "toolkit/write_exr.h"

namespace {

using namespace LxHelpers;
using engine::Vec2;
using engine::Vec3;

// The engine is seeded by the caller, so a given seed, size and range yield the same values on
// each run. Benchmarks meant to be compared pass the same seed: both plain box blurs use 4, and
// the fog blurs use 5.
std::vector<float> randomFloats(std::size_t n, float lo, float hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Noise from 0 to 4 in three interleaved channels, 50,331,648 floats (192 MiB). The static is
// filled on the first call and kept until exit, so callers take the reference before their timed
// loop to keep the generation out of the figures.
const std::vector<float>& exrPixels() {
  static const std::vector<float> px = randomFloats(4096u * 4096u * 3u, 0.0f, 4.0f, 1);
  return px;
}

// A smooth picture (gradients and soft waves), closer to what the pipeline writes than noise.
const std::vector<float>& smoothPixels() {
  // Built once by the lambda on first use and shared afterwards, like the noise image. Dividing by
  // 4095 makes the red and green gradients reach exactly 1 at the last column and row, and the
  // blue wave stays within 0 and 1.
  static const std::vector<float> px = [] {
    std::vector<float> v(4096u * 4096u * 3u);
    for (int y = 0; y < 4096; ++y)
      for (int x = 0; x < 4096; ++x) {
        float* p = &v[(std::size_t(y) * 4096 + x) * 3];
        p[0] = x / 4095.0f;
        p[1] = y / 4095.0f;
        p[2] = 0.5f + 0.5f * std::sin(x * 0.01f) * std::cos(y * 0.013f);
      }
    return v;
  }();
  return px;
}

// Maps the benchmark's "smooth" argument to its input: 0 picks the noise, 1 the smooth picture.
// Both have the same size, so the byte counts of the two runs match.
const std::vector<float>& pixelsFor(const benchmark::State& state) {
  return state.range(0) ? smoothPixels() : exrPixels();
}

void BM_WriteEXR_4096(benchmark::State& state) {
  const auto& px = pixelsFor(state);
  for (auto _ : state) {
    // The vector is created and destroyed inside the iteration, so allocating and freeing the
    // output is part of the measured time.
    auto bytes = WriteEXR::Write(4096, 4096, 3, px);
    benchmark::DoNotOptimize(bytes.data());
  }
  // Throughput counts the bytes of the finished file, not the floats read. The other 4096 image
  // writers use the same figure, which makes their rates directly comparable.
  state.SetBytesProcessed(state.iterations() * std::int64_t(WriteEXR::FileSize(4096, 4096)));
}
BENCHMARK(BM_WriteEXR_4096)->ArgName("smooth")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same into a buffer kept across calls, as a caller writing many images does.
void BM_WriteEXRReuse_4096(benchmark::State& state) {
  const auto& px = pixelsFor(state);
  std::vector<std::uint8_t> bytes;
  // An untimed first write brings the buffer to its full size, so the loop below measures writing
  // into memory that already exists.
  WriteEXR::Write(4096, 4096, 3, px, bytes);
  for (auto _ : state) {
    WriteEXR::Write(4096, 4096, 3, px, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(WriteEXR::FileSize(4096, 4096)));
}
BENCHMARK(BM_WriteEXRReuse_4096)->ArgName("smooth")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The bound: read every float and write the file's bytes in the file's order (line blocks, planes
// B, G, R), with the cheapest conversion (the top 16 bits) into a buffer kept across calls.
void BM_ExrReadWriteBound_4096(benchmark::State& state) {
  const auto& px = pixelsFor(state);
  const std::size_t w = 4096, h = 4096;
  std::vector<std::uint8_t> bytes(WriteEXR::FileSize(4096, 4096));
  for (auto _ : state) {
    // Writing starts 313 + 8 · 4096 = 33,081 bytes in, and the bytes before that keep the zeros
    // from the vector's construction. Each line then takes 8 + 24,576 bytes, so FileSize must
    // cover 33,081 + 4096 · 24,584 bytes. The pointer is reset here on each iteration.
    std::uint8_t* o = bytes.data() + 313 + 8 * h;
    for (std::size_t y = 0; y < h; ++y) {
      const float* row = px.data() + y * w * 3;
      // Each line block starts with its row number and its payload size: 6 · 4096 = 24,576 bytes,
      // three channels of two bytes per pixel. It goes out through memcpy because o starts at an
      // odd offset and is not aligned for wider stores.
      const std::uint32_t head[2] = {std::uint32_t(y), std::uint32_t(6 * w)};
      std::memcpy(o, head, 8);
      o += 8;
      // Pixels are interleaved R, G, B, so counting c down from 2 gathers the planes in the order
      // B, G, R.
      for (int c = 2; c >= 0; --c) {
        std::uint16_t piece[1024];
        // Values are collected in a small local array and copied out in blocks of 2 KiB. The width
        // must be a multiple of 1024, as 4096 is; otherwise the last block would read beyond the
        // row. The converted values are not valid halves (1.0f, 0x3F800000, becomes 0x3F80), since
        // only the cost matters here.
        for (std::size_t x0 = 0; x0 < w; x0 += 1024) {
          for (std::size_t x = 0; x < 1024; ++x)
            piece[x] = std::uint16_t(std::bit_cast<std::uint32_t>(row[(x0 + x) * 3 + c]) >> 16);
          std::memcpy(o, piece, sizeof piece);
          o += sizeof piece;
        }
      }
    }
    benchmark::DoNotOptimize(bytes.data());
    // Makes the compiler treat the stores into the buffer as observed, so that it cannot drop them
    // as results nobody reads.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(WriteEXR::FileSize(4096, 4096)));
}
BENCHMARK(BM_ExrReadWriteBound_4096)->ArgName("smooth")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// OpenEXR writing the same float pixels as an uncompressed half scanline file into memory.
class MemoryStream : public Imf::OStream {
 public:
  MemoryStream() : Imf::OStream("memory") {}
  // Writes at the current position and grows the vector only when the end is passed. After a seek
  // backwards the existing bytes are overwritten in place, and a write beyond the end leaves zeros
  // in the gap.
  void write(const char c[], int n) override {
    if (pos_ + n > data.size()) data.resize(pos_ + n);
    std::memcpy(data.data() + pos_, c, n);
    pos_ += n;
  }
  std::uint64_t tellp() override { return pos_; }
  // Moves the position without touching the data. OpenEXR needs this: it reserves the line offset
  // table first and comes back to fill it in once the lines are written.
  void seekp(std::uint64_t pos) override { pos_ = pos; }
  std::vector<char> data;

 private:
  std::uint64_t pos_ = 0;
};

void BM_OpenEXR_Write_4096(benchmark::State& state) {
  const auto& px = pixelsFor(state);
  for (auto _ : state) {
    // Declared before the output file and therefore destroyed after it. The file keeps a reference
    // to this stream and still writes to it while closing.
    MemoryStream out;
    // Reserving about the final size keeps the many small writes from reallocating the buffer
    // again and again, which would count against OpenEXR.
    out.data.reserve(WriteEXR::FileSize(4096, 4096));
    Imf::Header header(4096, 4096);
    header.compression() = Imf::NO_COMPRESSION;
    // The channel list is sorted by name, so the planes are stored as B, G, R whatever the order
    // of insertion, the same order as in the bound above.
    for (const char* ch : {"R", "G", "B"}) header.channels().insert(ch, Imf::Channel(Imf::HALF));
    Imf::OutputFile file(out, header);
    // The writer takes halves: converting the floats (Imath) is part of the anchor's work, as it
    // is part of WriteEXR's.
    std::vector<half> halves(px.size());
    for (std::size_t i = 0; i < px.size(); ++i) halves[i] = half(px[i]);
    Imf::FrameBuffer fb;
    char* base = reinterpret_cast<char*>(halves.data());
    // Strides in bytes: a half takes 2, so neighbouring pixels of one channel are 6 apart and rows
    // 24,576 apart. G and B start 2 and 4 bytes after R. The slices only point into halves, which
    // must stay alive until writePixels returns.
    const std::size_t xs = 3 * sizeof(half), ys = xs * 4096;
    fb.insert("R", Imf::Slice(Imf::HALF, base, xs, ys));
    fb.insert("G", Imf::Slice(Imf::HALF, base + 2, xs, ys));
    fb.insert("B", Imf::Slice(Imf::HALF, base + 4, xs, ys));
    file.setFrameBuffer(fb);
    file.writePixels(4096);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(WriteEXR::FileSize(4096, 4096)));
}
BENCHMARK(BM_OpenEXR_Write_4096)->ArgName("smooth")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 16,777,216 values between -70000 and 70000. The largest finite half is 65504, so about 6% of the
// inputs lie beyond it and the conversions also meet values out of range.
const std::vector<float>& halfInputs() {
  static const std::vector<float> v = randomFloats(16u << 20, -70000.0f, 70000.0f, 2);
  return v;
}

void BM_SingleToHalf_16M(benchmark::State& state) {
  const auto& in = halfInputs();
  std::vector<std::uint16_t> out(in.size());
  for (auto _ : state) {
    // Converts one value per call, to set the cost of the scalar function against the bulk
    // overload below.
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = WriteEXR::HalfHelper::SingleToHalf(in[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(in.size()));
}
BENCHMARK(BM_SingleToHalf_16M)->Unit(benchmark::kMillisecond);

void BM_SingleToHalfBulk_16M(benchmark::State& state) {
  const auto& in = halfInputs();
  std::vector<std::uint16_t> out(in.size());
  for (auto _ : state) {
    WriteEXR::HalfHelper::SingleToHalf(in, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(in.size()));
  // The label records whether F16C was reported on this machine, because results from the two
  // cases should not be compared with each other.
  state.SetLabel(WriteEXR::HalfHelper::HasF16C() ? "F16C" : "tables");
}
BENCHMARK(BM_SingleToHalfBulk_16M)->Unit(benchmark::kMillisecond);

// The bound: the bare F16C instruction rounding toward zero, without the fix-up of the lanes where
// it differs from the tables.
__attribute__((target("avx2,f16c"))) void f16cRaw(const float* in, std::uint16_t* out, std::size_t n) {
  // Handles whole groups of eight and leaves any remainder unwritten; 16 · 2^20 values divide
  // evenly. Callers must check HasF16C first, since the target attribute lets the compiler emit
  // these instructions here whatever the rest of the program is built for.
  for (std::size_t i = 0; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}

void BM_F16CBound_16M(benchmark::State& state) {
  // Checked before anything else, so a machine without the instruction reports a skipped benchmark
  // instead of stopping the whole run on an illegal instruction.
  if (!WriteEXR::HalfHelper::HasF16C()) {
    state.SkipWithError("no F16C");
    return;
  }
  const auto& in = halfInputs();
  std::vector<std::uint16_t> out(in.size());
  for (auto _ : state) {
    f16cRaw(in.data(), out.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(in.size()));
}
BENCHMARK(BM_F16CBound_16M)->Unit(benchmark::kMillisecond);

// ---- every code path against its peer, interleaved

std::vector<std::string> simdPaths() {
  // Finds the usable code paths by trying to select each one and keeping the names that are
  // accepted. The order of the list becomes the order in which interleaved runs them.
  std::vector<std::string> paths;
  for (const char* p : {"sse2", "base", "avx2", "avx512"})
    if (SimdPath::Select(p)) paths.emplace_back(p);
  // The probing leaves the last accepted path selected, so the best one is put back before
  // returning.
  SimdPath::Select(SimdPath::Best());
  return paths;
}

// Takes the vector by value because sorting reorders it. With an even count it returns the upper
// of the two middle values: for 1, 2, 3, 4 index 2 gives 3. An empty vector gives 0.
double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Wall time of a single call in milliseconds. The steady clock cannot jump when the system time is
// adjusted.
double timedMs(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration runs, for every code path in turn, ours and then the peer (the peer does not
// change with the path: it is run beside each so that the shared machine's load falls on both
// alike). Counters per path: ms_<path>, peer_<path> (medians) and x_<path>, the peer's time over
// ours (above 1: ours is faster).
void interleaved(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer) {
  const auto paths = simdPaths();
  // a holds the times of ours and b those of the peer, both indexed like paths, with one entry
  // added per iteration.
  std::vector<std::vector<double>> a(paths.size()), b(paths.size());
  for (auto _ : state)
    for (std::size_t k = 0; k < paths.size(); ++k) {
      SimdPath::Select(paths[k].c_str());
      a[k].push_back(timedMs(ours));
      b[k].push_back(timedMs(peer));
    }
  // The selection outlives this function, so the best path is restored for the benchmarks that run
  // afterwards.
  SimdPath::Select(SimdPath::Best());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    // Medians keep one disturbed iteration from shifting the result. With ours at 20 ms and the
    // peer at 30 ms, x_ becomes 1.5. The time the library itself prints covers both sides on every
    // path together, so these counters are the figures to read.
    const double x = medianOf(a[k]), y = medianOf(b[k]);
    state.counters["ms_" + paths[k]] = x;
    state.counters["peer_" + paths[k]] = y;
    state.counters["x_" + paths[k]] = y / x;
  }
  state.SetLabel(std::string("best ") + SimdPath::Best());
}

// BoxBlur against cv::blur (one thread, clamped borders), 4096 × 4096.
void BM_BoxBlurAgainstOpenCV(benchmark::State& state) {
  // This setting is global to the process and stays in force for later benchmarks.
  cv::setNumThreads(1);
  const int n = 4096, r = static_cast<int>(state.range(0));
  auto src = randomFloats(std::size_t(n) * n, 0, 1, 4);
  std::vector<float> dst, tmp;
  // An untimed call sizes dst and tmp, matching the OpenCV side, whose output matrix is allocated
  // in advance.
  LxPixels::BoxBlur(r, 1, n, n, src, dst, tmp);
  // The input matrix wraps src without copying, so src must outlive it and keep its size.
  cv::Mat in(n, n, CV_32F, src.data()), out(n, n, CV_32F);
  interleaved(
      state,
      [&] {
        LxPixels::BoxBlur(r, 1, n, n, src, dst, tmp);
        benchmark::DoNotOptimize(dst.data());
      },
      [&] {
        // A radius r means a window of 2r + 1 pixels a side, so 1 gives 3 × 3 and 8 gives 17 × 17.
        // The anchor (-1, -1) centres the window, and BORDER_REPLICATE repeats the edge pixels.
        cv::blur(in, out, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
      });
}
BENCHMARK(BM_BoxBlurAgainstOpenCV)->ArgName("radius")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// WriteEXR into a fresh buffer against OpenEXR's writer (its float-to-half conversion included),
// 4096 × 4096 random pixels.
void writeWithOpenEXR(const std::vector<float>& px) {
  // Runs the same steps as the loop body of BM_OpenEXR_Write_4096; a change to one has to be made
  // to the other for their times to stay comparable. The stream, header and halves are new on each
  // call, so their allocation is part of the peer's time.
  MemoryStream out;
  out.data.reserve(WriteEXR::FileSize(4096, 4096));
  Imf::Header header(4096, 4096);
  header.compression() = Imf::NO_COMPRESSION;
  for (const char* ch : {"R", "G", "B"}) header.channels().insert(ch, Imf::Channel(Imf::HALF));
  Imf::OutputFile file(out, header);
  std::vector<half> halves(px.size());
  for (std::size_t i = 0; i < px.size(); ++i) halves[i] = half(px[i]);
  Imf::FrameBuffer fb;
  char* base = reinterpret_cast<char*>(halves.data());
  const std::size_t xs = 3 * sizeof(half), ys = xs * 4096;
  fb.insert("R", Imf::Slice(Imf::HALF, base, xs, ys));
  fb.insert("G", Imf::Slice(Imf::HALF, base + 2, xs, ys));
  fb.insert("B", Imf::Slice(Imf::HALF, base + 4, xs, ys));
  file.setFrameBuffer(fb);
  file.writePixels(4096);
  benchmark::DoNotOptimize(out.data.data());
}

void BM_WriteEXRAgainstOpenEXR(benchmark::State& state) {
  // Fetched before the first timed call, so that generating the noise is not charged to the first
  // path.
  const auto& px = exrPixels();
  interleaved(
      state,
      [&] {
        auto bytes = WriteEXR::Write(4096, 4096, 3, px);
        benchmark::DoNotOptimize(bytes.data());
      },
      [&] { writeWithOpenEXR(px); });
}
BENCHMARK(BM_WriteEXRAgainstOpenEXR)->Unit(benchmark::kMillisecond);

// The bulk float-to-half conversion of 16 M values against the bare F16C instruction (no fix-up).
void BM_SingleToHalfAgainstF16C(benchmark::State& state) {
  if (!WriteEXR::HalfHelper::HasF16C()) {
    state.SkipWithError("no F16C");
    return;
  }
  const auto& in = halfInputs();
  // Each side has its own output, allocated up front, so neither pays for allocation inside the
  // timed calls.
  std::vector<std::uint16_t> out(in.size()), bare(in.size());
  interleaved(
      state,
      [&] {
        WriteEXR::HalfHelper::SingleToHalf(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      },
      [&] {
        f16cRaw(in.data(), bare.data(), in.size());
        benchmark::DoNotOptimize(bare.data());
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_SingleToHalfAgainstF16C)->Unit(benchmark::kMillisecond);

void BM_ImathFloatToHalf_16M(benchmark::State& state) {
  const auto& in = halfInputs();
  std::vector<std::uint16_t> out(in.size());
  for (auto _ : state) {
    // Imath rounds to the nearest half, whereas the bare instruction above is told to round toward
    // zero. The outputs may therefore differ in the last bit; only the speeds are compared.
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = half(in[i]).bits();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(in.size()));
}
BENCHMARK(BM_ImathFloatToHalf_16M)->Unit(benchmark::kMillisecond);

// The floor for the blurs: reading and writing each pixel of a one-channel float image once. Items
// are pixels, as in the blur benchmarks, so the rates can be divided directly.
void BM_CopyImage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto src = randomFloats(std::size_t(n) * n, 0, 1, 3);
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(src.size()));
}
BENCHMARK(BM_CopyImage)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_BoxBlur(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), r = static_cast<int>(state.range(1));
  // Seed 4 here and in BM_CvBlur, so both filters process the same image at each size and radius.
  auto src = randomFloats(std::size_t(n) * n, 0, 1, 4);
  std::vector<float> dst, tmp;
  LxPixels::BoxBlur(r, 1, n, n, src, dst, tmp);  // sizes dst and tmp outside the timing, as the copy's target is
  for (auto _ : state) {
    LxPixels::BoxBlur(r, 1, n, n, src, dst, tmp);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(src.size()));
}
BENCHMARK(BM_BoxBlur)->ArgsProduct({{1024, 4096}, {1, 8, 64}})->Unit(benchmark::kMillisecond);

// OpenCV's box filter on one thread, clamped borders as ours: the anchor of the box blur.
void BM_CvBlur(benchmark::State& state) {
  cv::setNumThreads(1);
  const int n = static_cast<int>(state.range(0)), r = static_cast<int>(state.range(1));
  auto src = randomFloats(std::size_t(n) * n, 0, 1, 4);
  cv::Mat in(n, n, CV_32F, src.data()), out(n, n, CV_32F);
  for (auto _ : state) {
    cv::blur(in, out, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(src.size()));
}
BENCHMARK(BM_CvBlur)->ArgsProduct({{1024, 4096}, {1, 8, 64}})->Unit(benchmark::kMillisecond);

// Shared by the three fog benchmarks, so that they run the same radius and quality. By fogLevels
// these values give two levels, both of radius 64 and weight 1.
constexpr float kFogRadius = 64;
constexpr int kFogQuality = 2;

// FogBlur's levels without useMax: blur radius and mix weight of each, in order.
std::vector<std::pair<int, float>> fogLevels(float radius, int quality) {
  std::vector<std::pair<int, float>> levels;
  // Base-2 logarithm of the radius, which must be positive. A is its whole part and f lies from
  // 0.5 up to 1 according to the fraction. Radius 64 gives L = 6, A = 6 and f = 0.5; a radius
  // below 1 makes A negative and yields no levels.
  const float L = std::log(radius) / 0.6931472f;
  const int A = static_cast<int>(std::floor(L));
  const float f = std::pow(2.0f, L - static_cast<float>(A) - 1.0f);
  int q = A - quality;
  // With fewer octaves than the quality asks for, q moves far below zero so that no level matches
  // q or q + 1. Each level then uses radius 2^c at half weight.
  if (q < 0) q = -100;
  for (int c = std::max(0, q); c <= A;) {
    // Levels q and q + 1 both blur at radius 2^(q + 2) with full weight and stand in for level q +
    // 2, which is skipped below. For radius 64 and quality 2, q is 4: levels 4 and 5 each give
    // (64, 1), then c jumps to 7 and the loop ends.
    const bool ql = c == q || c == q + 1;
    const int e = ql ? q + 3 : c + 1;
    // If level A is reached, its weight is scaled by 2 - 1/f, which rises from 0 at an exact power
    // of two towards 1 just before the next. Growing the radius thus fades the level in: at radius
    // 96, f is 0.75 and the factor about 0.67.
    levels.emplace_back(1 << (e - 1), (c == A ? 2.0f - 1.0f / f : 1.0f) * (ql ? 1.0f : 0.5f));
    c = c == q + 1 ? c + 2 : c + 1;
  }
  return levels;
}

void BM_FogBlur(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto base = randomFloats(std::size_t(n) * n, 0, 1, 5);
  std::vector<float> img(base.size());
  LxPixels::FogBlurScratch scratch;
  img = base;
  LxPixels::FogBlur(kFogRadius, n, n, img, false, kFogQuality, scratch);  // warms the scratch
  for (auto _ : state) {
    // FogBlur works in place, so the image is restored before each run, outside the timing.
    // Otherwise later iterations would blur an already blurred picture.
    state.PauseTiming();
    img = base;
    state.ResumeTiming();
    LxPixels::FogBlur(kFogRadius, n, n, img, false, kFogQuality, scratch);
    benchmark::DoNotOptimize(img.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(base.size()));
}
BENCHMARK(BM_FogBlur)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// The same work with OpenCV: per level a box blur and a mix, dst = dst + (blur - dst)·m.
void BM_CvFogBlur(benchmark::State& state) {
  cv::setNumThreads(1);
  const int n = static_cast<int>(state.range(0));
  auto base = randomFloats(std::size_t(n) * n, 0, 1, 5);
  cv::Mat img(n, n, CV_32F), b(n, n, CV_32F);
  // Wraps base without a copy and serves as the untouched source from which img is refilled for
  // each iteration.
  const cv::Mat orig(n, n, CV_32F, base.data());
  for (auto _ : state) {
    state.PauseTiming();
    orig.copyTo(img);
    state.ResumeTiming();
    for (auto [r, m] : fogLevels(kFogRadius, kFogQuality)) {
      cv::blur(img, b, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
      // Equals img + (b - img) · m and writes back into img, so each level blurs the result of the
      // one before.
      cv::addWeighted(img, 1.0 - m, b, m, 0.0, img);
    }
    benchmark::DoNotOptimize(img.data);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(base.size()));
}
BENCHMARK(BM_CvFogBlur)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// FogBlur's own blurs alone: the box blurs that its levels run.
void BM_FogBlurOwnBoxBlurs(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto src = randomFloats(std::size_t(n) * n, 0, 1, 5);
  std::vector<float> dst, tmp;
  LxPixels::BoxBlur(64, 1, n, n, src, dst, tmp);
  const auto levels = fogLevels(kFogRadius, kFogQuality);
  state.counters["levels"] = double(levels.size());
  for (auto _ : state) {
    // Each blur reads the unchanged src and the mix weight is ignored, so this covers the blurs
    // without the mixing or the chaining of levels. The item count stays one image per iteration,
    // however many levels run.
    for (auto [r, m] : levels) LxPixels::BoxBlur(r, 1, n, n, src, dst, tmp);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(src.size()));
}
BENCHMARK(BM_FogBlurOwnBoxBlurs)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// About 100,000 triangles: a 224 × 224 quad grid in the unit square.
LxMesh::MeshBuilder gridBuilder(int n) {
  // For n = 224 this makes 225 · 225 = 50,625 vertices and 224 · 224 · 2 = 100,352 triangles. The
  // square is centred on the origin, so no vertex is farther than about 0.71 from it.
  LxMesh::MeshBuilder b;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      int v = b.AddVertex();
      b.pos[v] = Vec3(x / float(n) - 0.5f, y / float(n) - 0.5f, 0);
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Rows are n + 1 vertices apart, which relies on AddVertex handing out consecutive indices
      // from 0. The two triangles of a quad share the diagonal from i + 1 to i + n + 1 and run
      // along it in opposite directions, so their winding agrees.
      int i = y * (n + 1) + x;
      b.AddTriangle(i, i + n + 1, i + 1);
      b.AddTriangle(i + 1, i + n + 1, i + n + 2);
    }
  return b;
}

void BM_Tessellate_100k(benchmark::State& state) {
  const auto base = gridBuilder(224);
  const bool omit = state.range(0) != 0;
  std::int64_t produced = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Tessellate changes the builder, so each iteration works on a new copy, made while the timer
    // is paused.
    auto b = base;
    state.ResumeTiming();
    b.Tessellate(0.001f, 0, 0, engine::Mat4::identity(), false, 0, -1, omit);
    // Adds the net gain in faces over the iterations; the rate counter divides the sum by the
    // elapsed time.
    produced += b.faceCount() - base.faceCount();
    benchmark::DoNotOptimize(b.tris.data());
  }
  state.counters["input_tris"] = base.faceCount();
  state.counters["output_tris_per_s"] = benchmark::Counter(double(produced), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Tessellate_100k)->ArgName("omitUnused")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The anchor: a plain midpoint loop doing the same work on bare arrays: every face's three edges
// decided through an open-addressing edge table (region and length tests, a midpoint vertex when
// split), its four children appended after their own edges are decided (making the same unused
// midpoints), the face marked removed. Assumes every edge of the grid splits, as it does here.
struct PlainEdges {
  // keys and values are parallel arrays. A key of all ones marks a free slot, which no pair of
  // non-negative vertex indices can produce.
  std::vector<std::uint64_t> keys;
  std::vector<int> values;
  explicit PlainEdges(std::size_t entries) {
    // The capacity is a power of two, so that a mask can replace the modulo, and at least twice
    // the expected entries. The table never grows, and the probe below needs a free slot to stop
    // at, so entries must not be underestimated.
    std::size_t cap = 16;
    while (cap < 2 * entries) cap *= 2;
    keys.assign(cap, ~0ull);
    values.assign(cap, 0);
  }
  template <class Make>
  int get(int p, int q, Make make) {
    // The smaller index goes into the upper half, so (7, 3) and (3, 7) give the same key and faces
    // sharing an edge get the same midpoint.
    std::uint64_t a = std::uint32_t(std::min(p, q)), b = std::uint32_t(std::max(p, q));
    std::uint64_t k = (a << 32) | b, h = k;
    // The low bits of the key hold only the larger index. Without mixing, the edges that share it
    // would start at the same slot and form long probe runs.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    const std::size_t mask = keys.size() - 1;
    for (std::size_t s = h & mask;; s = (s + 1) & mask) {
      if (keys[s] == k) return values[s];
      if (keys[s] == ~0ull) {
        keys[s] = k;
        // Runs make once per distinct edge and stores its result, even a -1, so later lookups
        // return it without testing the edge again.
        return values[s] = make(p, q);
      }
    }
  }
};

void BM_PlainMidpointLoop_100k(benchmark::State& state) {
  const auto base = gridBuilder(224);
  std::int64_t produced = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Only the first vEnd vertices and tEnd faces of the builder are in use, so just these are
    // copied, with the timer paused.
    std::vector<Vec3> pos(base.pos.begin(), base.pos.begin() + base.vEnd);
    std::vector<int> tris(base.tris.begin(), base.tris.begin() + 3 * base.tEnd);
    state.ResumeTiming();
    const int faces = base.tEnd;
    std::vector<char> removed(std::size_t(faces) * 5, 0);
    // The grid's 150,976 edges, their two halves each and three inner edges per face make 753,984
    // distinct keys, below the 802,816 entries asked for here.
    PlainEdges edges(std::size_t(faces) * 8);
    pos.reserve(pos.size() + std::size_t(faces) * 5);
    tris.reserve(tris.size() + std::size_t(faces) * 12);
    const float stopSqr = 0.001f * 0.001f;
    auto make = [&](int p, int q) {
      // Copies rather than references, because the push_back below may move the array.
      const Vec3 a = pos[p], b = pos[q];
      const Vec3 mid = (a + b) * 0.5f;
      // Returns -1 for an edge that must not split: a midpoint farther than 1 from the origin, or
      // a length below 0.001. Grid edges are at least 1/224, about 0.0045, long and their halves
      // about 0.0022, so neither test rejects one here. The loop below uses the result as an index
      // without checking it.
      if (!(mid.magnitude() <= 1.0f) || (a - b).sqrMagnitude() < stopSqr) return -1;
      pos.push_back(Vec3::lerpUnclamped(a, b, 0.5f));
      return int(pos.size()) - 1;
    };
    // The bound is the original face count, so the children appended to tris are not split again.
    for (int f = 0; f < faces; ++f) {
      const int a = tris[3 * f], b = tris[3 * f + 1], c = tris[3 * f + 2];
      const int m = edges.get(a, b, make), g = edges.get(b, c, make), t = edges.get(c, a, make);
      // Three corner triangles and the middle one, each listed in the same winding as a, b, c.
      const int kids[4][3] = {{a, m, t}, {m, b, g}, {g, c, t}, {m, g, t}};
      for (const auto& k : kids) {
        edges.get(k[0], k[1], make);
        edges.get(k[1], k[2], make);
        edges.get(k[2], k[0], make);
        tris.insert(tris.end(), {k[0], k[1], k[2]});
      }
      removed[f] = 1;
    }
    // The original faces stay in tris and are only marked, so subtracting them leaves the four
    // children per face: 401,408 per iteration.
    produced += std::int64_t(tris.size() / 3) - faces;
    benchmark::DoNotOptimize(tris.data());
    benchmark::DoNotOptimize(pos.data());
  }
  state.counters["output_tris_per_s"] = benchmark::Counter(double(produced), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainMidpointLoop_100k)->Unit(benchmark::kMillisecond);

void BM_CreateMeshGrid_Trimmed(benchmark::State& state) {
  const int cols = 128, segs = 128, mw = 1024;
  std::vector<Vec3> pos;
  std::vector<Vec2> uv;
  for (int r = 0; r <= segs; ++r)
    for (int c = 0; c <= cols; ++c) {
      pos.emplace_back(float(c), float(r), 0);
      uv.emplace_back(c / float(cols), r / float(segs));
    }
  // Opaque disc on a transparent background.
  std::vector<float> map(mw * mw, 0.0f);
  for (int y = 0; y < mw; ++y)
    for (int x = 0; x < mw; ++x) {
      float dx = x - mw / 2.0f, dy = y - mw / 2.0f;
      // The disc has a radius of 0.4 · 1024 = 409.6 pixels around the centre and covers about half
      // of the map, leaving the trimming both filled and empty areas.
      map[y * mw + x] = dx * dx + dy * dy < (mw * 0.4f) * (mw * 0.4f) ? 1.0f : 0.0f;
    }
  std::size_t tris = 0;
  for (auto _ : state) {
    auto m = LxMesh::CreateMeshGrid(cols, segs, pos, uv, false, false, false, false, false, true, mw, mw, map, true);
    // Overwritten on each iteration, so kept_tris shows the count of the last mesh, not a sum.
    tris = m->triangles.size() / 3;
    benchmark::DoNotOptimize(m.get());
  }
  state.counters["kept_tris"] = double(tris);
  state.counters["cells"] = cols * segs;
}
BENCHMARK(BM_CreateMeshGrid_Trimmed)->Unit(benchmark::kMillisecond);

void BM_ReduceOverdraw_1000(benchmark::State& state) {
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> d(0.0f, 0.95f);
  std::vector<std::vector<Vec2>> elems(1000);
  for (auto& e : elems) {
    float x = d(rng), y = d(rng), s = 0.05f;
    for (int k = 0; k < 4; ++k) {  // four triangles per element
      // k % 2 and k / 2 place the four triangles in a 2 × 2 block with steps of 0.025. Origins
      // stay below 0.95 and an element is 0.05 wide, so its points remain within the unit square.
      float ox = x + (k % 2) * s * 0.5f, oy = y + (k / 2) * s * 0.5f;
      e.insert(e.end(), {Vec2(ox, oy), Vec2(ox + s * 0.5f, oy), Vec2(ox, oy + s * 0.5f)});
    }
  }
  std::size_t hidden = 0;
  for (auto _ : state) {
    auto r = LxPixels::ReduceOverdraw(elems, 512, 1, 1.0f);
    // Counts the elements flagged true, so that a change in the result shows up beside the time.
    hidden = static_cast<std::size_t>(std::count(r.begin(), r.end(), true));
    benchmark::DoNotOptimize(r);
  }
  state.counters["overdraw_elements"] = double(hidden);
}
BENCHMARK(BM_ReduceOverdraw_1000)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it must stand outside the unnamed namespace. The benchmarks above have
// registered themselves during static initialisation by the time it runs.
BENCHMARK_MAIN();
