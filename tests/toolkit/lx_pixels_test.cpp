/*
 * Compares the float and colour image routines with slow, plainly written references and with
 * hand-computed samples. The blur tests build on each other: double-precision references check
 * BoxBlur and its one-axis transposing form within a tolerance, then BoxBlur is matched bit for
 * bit to two such passes, and FogBlur to a sequence of BoxBlur and mix or max calls.
 * UsePortableForms switches the implementation for later calls, so tests that change it put it
 * back at the end. The remaining tests pin border handling, coordinate clamps, refusal of bad
 * sizes and 8-bit quantisation.
 */
#include "toolkit/lx_pixels.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>

namespace {

using engine::Color;
using LxHelpers::LxPixels;

// The fixed seed makes a failing index repeatable. Samples lie between 0 and 1, which the absolute
// tolerances below rely on.
std::vector<float> randomImage(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  std::vector<float> img(static_cast<std::size_t>(w) * h);
  for (float& v : img) v = d(rng);
  return img;
}

// Plain reference: the mean of 2r + 1 clamped samples, along x then along y, in double precision.
std::vector<float> referenceBlur(const std::vector<float>& src, int w, int h, int r) {
  // The intermediate stays in double, so the second pass does not start from rounded values.
  std::vector<double> tmp(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      // Clamping repeats the edge sample, so the divisor stays 2r + 1 even at a border or when the
      // radius exceeds the image.
      for (int k = -r; k <= r; ++k) s += src[y * w + std::clamp(x + k, 0, w - 1)];
      tmp[y * w + x] = s / (2 * r + 1);
    }
  std::vector<float> out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int k = -r; k <= r; ++k) s += tmp[std::clamp(y + k, 0, h - 1) * w + x];
      out[y * w + x] = static_cast<float>(s / (2 * r + 1));
    }
  return out;
}

TEST(LxPixelsBlur, RowExampleAndTransposedLayout) {
  std::vector<float> row = {10, 0, 0, 0};
  std::vector<float> out(4);
  // At the left edge the window is 10, 10, 0 because the first sample stands in for its missing
  // neighbour, giving 20 / 3; one step right it is 10, 0, 0.
  LxPixels::BoxBlurDimensionAndFlipAxis(4, 1, 1, row, out);
  EXPECT_FLOAT_EQ(out[0], 20.0f / 3);
  EXPECT_FLOAT_EQ(out[1], 10.0f / 3);
  EXPECT_FLOAT_EQ(out[2], 0);
  EXPECT_FLOAT_EQ(out[3], 0);
  // Two rows of three: output row i, column j at i + j·h.
  std::vector<float> src = {3, 3, 3, 0, 6, 0};
  std::vector<float> t(6);
  LxPixels::BoxBlurDimensionAndFlipAxis(3, 2, 1, src, t);
  EXPECT_FLOAT_EQ(t[0], 3);
  EXPECT_FLOAT_EQ(t[1], 2);  // row 1, column 0: (0 + 0 + 6) / 3
  EXPECT_FLOAT_EQ(t[3], 2);  // row 1, column 1
  EXPECT_FLOAT_EQ(t[5], 2);  // row 1, column 2: (6 + 0 + 0) / 3
}

TEST(LxPixelsBlur, MatchesPlainReferenceOnRandomImages) {
  struct Case {
    int w, h, r;
  };
  for (Case c : {Case{1, 1, 3}, Case{5, 3, 0}, Case{17, 9, 1}, Case{40, 33, 4}, Case{31, 64, 20}, Case{8, 50, 70},
                 Case{129, 7, 64}, Case{70, 67, 3}, Case{3, 2, 5000} /* beyond the padded path */}) {
    auto src = randomImage(c.w, c.h, c.w * 31 + c.r);
    std::vector<float> dst, tmp;
    // Both vectors arrive empty, and BoxBlur sizes them itself.
    LxPixels::BoxBlur(c.r, 1, c.w, c.h, src, dst, tmp);
    auto ref = referenceBlur(src, c.w, c.h, c.r);
    ASSERT_EQ(dst.size(), ref.size());
    // Single-precision running sums: the error grows with the window length.
    const double tol = 2e-5 + 1e-8 * (2 * c.r + 1);
    for (std::size_t i = 0; i < ref.size(); ++i)
      ASSERT_NEAR(dst[i], ref[i], tol) << c.w << "x" << c.h << " r" << c.r << " @" << i;
  }
}

// Reference of the one-axis form: row i blurred along x, written to dst[i + j·dstStride].
std::vector<float> referenceRowBlur(const std::vector<float>& src, int w, int h, int r, int srcStride) {
  std::vector<float> out(static_cast<std::size_t>(w) * h);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      double s = 0;
      for (int k = -r; k <= r; ++k) s += src[i * srcStride + std::clamp(j + k, 0, w - 1)];
      // The output is transposed: column j of the input becomes a run of h consecutive values, so
      // the stride is h and not w.
      out[i + j * h] = static_cast<float>(s / (2 * r + 1));
    }
  return out;
}

TEST(LxPixelsBlur, OneAxisTransposedFormMatchesReference) {
  struct Case {
    int w, h, r;
  };
  for (Case c : {Case{1, 1, 0}, Case{9, 5, 2}, Case{100, 64, 7}, Case{37, 65, 40}, Case{64, 130, 1}, Case{5, 70, 300},
                 Case{2, 3, 9000}}) {
    auto src = randomImage(c.w, c.h, c.w + 7 * c.h + c.r);
    std::vector<float> dst(src.size());
    LxPixels::BoxBlurDimensionAndFlipAxis(c.w, c.h, c.r, src, dst);
    auto ref = referenceRowBlur(src, c.w, c.h, c.r, c.w);
    const double tol = 2e-5 + 1e-8 * (2 * c.r + 1);
    for (std::size_t i = 0; i < ref.size(); ++i)
      ASSERT_NEAR(dst[i], ref[i], tol) << c.w << "x" << c.h << " r" << c.r << " @" << i;
  }
  // Strides: rows 3 samples apart in a wider source, columns written 2 apart in a taller target.
  const int w = 6, h = 4, ss = 9, ds = 6;
  auto wide = randomImage(ss, h, 11);
  // The random input blurs to values from 0 to 1, so -7 can survive only where nothing was
  // written. With h = 4 and stride 6, entries 4 and 5 are the first gap.
  std::vector<float> out(static_cast<std::size_t>(ds) * w, -7.0f);
  LxPixels::BoxBlurDimensionAndFlipAxis(w, h, 1, wide, out, ss, ds);
  auto ref = referenceRowBlur(wide, w, h, 1, ss);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) ASSERT_NEAR(out[i + j * ds], ref[i + j * h], 2e-5);
  EXPECT_EQ(out[h], -7.0f);  // gaps between output lines are left alone
}

TEST(LxPixelsBlur, IterationsRepeatTheBlur) {
  auto src = randomImage(23, 19, 5);
  std::vector<float> once, twice, zero, tmp;
  LxPixels::BoxBlur(3, 1, 23, 19, src, once, tmp);
  LxPixels::BoxBlur(3, 0, 23, 19, src, zero, tmp);
  LxPixels::BoxBlur(3, 2, 23, 19, src, twice, tmp);
  // An iteration count of 0 still blurs once.
  EXPECT_EQ(zero, once);
  auto ref2 = referenceBlur(referenceBlur(src, 23, 19, 3), 23, 19, 3);
  for (std::size_t i = 0; i < ref2.size(); ++i) ASSERT_NEAR(twice[i], ref2[i], 2e-5);
}

// BoxBlur is defined as two transposing one-axis passes; its own two-pass loop must give the same
// bits, also where a window holds four or more copies of an end sample.
TEST(LxPixelsBlur, BoxBlurEqualsTwoTransposingPassesBitForBit) {
  struct Case {
    int w, h, r, iterations;
  };
  // Sizes around the vector form's blocks of eight rows and columns, rings of rows that wrap (h
  // beyond 2r + 10) or not, radii beyond the image, and one image large enough for streaming stores.
  const Case cases[] = {{17, 9, 3, 1}, {70, 67, 5, 2},     {40, 130, 20, 1},  {3, 2, 5000, 1},
                        {8, 8, 1, 1},  {5, 29, 2, 3},      {64, 200, 0, 1},   {33, 17, 40, 1},
                        {1, 1, 2, 1},  {1030, 1030, 7, 1}, {2056, 2050, 8, 1}};
  for (bool portable : {false, true}) {
    // The same cases run through both implementations, and each must agree with itself exactly.
    LxPixels::UsePortableForms(portable);
    for (Case c : cases) {
      auto src = randomImage(c.w, c.h, c.w * 13 + c.r);
      for (float& v : src) v = v * 3.7f + 0.1f;
      std::vector<float> expected = src, pass(src.size());
      // Follows the rule that fewer than one iteration still means one.
      for (int i = 0; i < std::max(1, c.iterations); ++i) {
        LxPixels::BoxBlurDimensionAndFlipAxis(c.w, c.h, c.r, expected, pass);
        // The first pass leaves the image transposed, so width and height swap here; this both
        // blurs the other axis and restores the original layout.
        LxPixels::BoxBlurDimensionAndFlipAxis(c.h, c.w, c.r, pass, expected);
      }
      std::vector<float> dst, tmp;
      LxPixels::BoxBlur(c.r, c.iterations, c.w, c.h, src, dst, tmp);
      ASSERT_EQ(dst.size(), expected.size());
      for (std::size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(dst[i]), std::bit_cast<std::uint32_t>(expected[i]))
            << c.w << "x" << c.h << " r" << c.r << (portable ? " portable" : "") << " @" << i << ": " << dst[i]
            << " vs " << expected[i];
      // In place (dst is src) gives the same.
      std::vector<float> tmp2;
      // This overwrites src, so it has to follow the out-of-place call that still needs the
      // original.
      LxPixels::BoxBlur(c.r, c.iterations, c.w, c.h, src, src, tmp2);
      ASSERT_EQ(src, dst) << c.w << "x" << c.h << " r" << c.r << " in place";
    }
  }
  LxPixels::UsePortableForms(false);
}

// FogBlur is BoxBlur and a mix (or a max) per level; with a scratch kept across calls of
// different sizes it gives exactly that, in both forms of the blur.
TEST(LxPixelsFog, EqualsItsBoxBlursAndMixesBitForBit) {
  struct Case {
    int w, h;
    float radius;
    bool useMax;
    int quality;
  };
  const Case cases[] = {{48, 40, 37, false, 2}, {48, 40, 9, true, 2}, {23, 61, 20, false, 5},
                        {300, 7, 64, false, 1}, {9, 9, 5, true, 1},   {130, 90, 12, false, 0}};
  for (bool portable : {false, true}) {
    LxPixels::UsePortableForms(portable);
    // One scratch serves images from 81 to 11700 pixels, growing and shrinking between calls, so
    // leftovers from an earlier size must not affect the result.
    LxPixels::FogBlurScratch scratch;
    for (const Case& c : cases) {
      auto img = randomImage(c.w, c.h, c.w + c.h);
      auto expected = img;
      const float L = std::log(c.radius) / 0.6931472f;
      // Base-2 logarithm, as 0.6931472 is ln 2. For radius 37, L is about 5.21 and the top level A
      // is 5.
      const int A = static_cast<int>(std::floor(L));
      // Equals radius / 2^(A + 1), from 0.5 up to 1. The top-level weight 2 - 1 / f therefore
      // rises from 0 towards 1 as the radius nears the next power of two, so the blur grows
      // smoothly: radius 12 gives f = 0.75 and weight 0.667.
      const float f = std::pow(2.0f, L - A - 1);
      int q = A - c.quality;
      // A slightly negative q would still match level 0 through q + 1. With A = 4 and quality 5, q
      // is -1 and level 0 would wrongly get radius 2 instead of 1; -100 keeps both comparisons
      // false.
      if (q < 0) q = -100;
      // Fresh for each case, because BoxBlur refuses a non-empty scratch of another size.
      std::vector<float> b, t;
      for (int lv = std::max(0, q); lv <= A;) {
        const bool ql = lv == q || lv == q + 1;
        // Levels q and q + 1 share the radius 4 * 2^q; later levels use their own power of two.
        const int r = ql ? 1 << (q + 2) : 1 << lv;
        LxPixels::BoxBlur(r, c.useMax ? 2 : 1, c.w, c.h, expected, b, t);
        if (c.useMax)
          LxPixels::FloatArrayMax(expected, expected, b);
        else
          LxPixels::FloatArrayMix(expected, expected, b, (lv == A ? 2 - 1 / f : 1) * (ql ? 1.0f : 0.5f));
        // Level q + 2 is skipped, since its radius 2^(q + 2) was already used by the two levels
        // before it. For radius 37 and quality 2, q is 3: levels 3 and 4 both blur with radius 32,
        // and the jump to 6 ends the loop before level 5.
        lv = lv == q + 1 ? lv + 2 : lv + 1;
      }
      LxPixels::FogBlur(c.radius, c.w, c.h, img, c.useMax, c.quality, scratch);
      for (std::size_t i = 0; i < img.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(img[i]), std::bit_cast<std::uint32_t>(expected[i]))
            << c.w << "x" << c.h << " radius " << c.radius << (portable ? " portable" : "") << " @" << i;
    }
  }
  LxPixels::UsePortableForms(false);
}

TEST(LxPixelsBlur, ColourFormsBlurEveryChannel) {
  const int w = 9, h = 6, r = 2;
  auto red = randomImage(w, h, 1), alpha = randomImage(w, h, 2);
  std::vector<Color> src(w * h);
  for (int i = 0; i < w * h; ++i) src[i] = Color(red[i], 0.5f, 1 - red[i], alpha[i]);
  std::vector<Color> hor(w * h), ver(w * h), flipped(w * h);
  LxPixels::BoxBlurDimensionColorData(w, h, r, src, hor, true);
  // This form keeps the row layout, so the flag selects the axis, and the two calls together make
  // a full blur.
  LxPixels::BoxBlurDimensionColorData(w, h, r, hor, ver, false);
  auto ref = referenceBlur(red, w, h, r);
  auto refA = referenceBlur(alpha, w, h, r);
  for (int i = 0; i < w * h; ++i) {
    ASSERT_NEAR(ver[i].r, ref[i], 2e-5);
    ASSERT_NEAR(ver[i].g, 0.5f, 2e-6);
    // A blur is linear with weights summing to 1, so the blurred 1 - red equals 1 minus the
    // blurred red.
    ASSERT_NEAR(ver[i].b, 1 - ref[i], 2e-5);
    ASSERT_NEAR(ver[i].a, refA[i], 2e-5);
  }
  LxPixels::BoxBlurDimensionAndFlipAxis(w, h, r, src, flipped);
  // The transposing colour form must hold the same horizontal blur, with x and y exchanged.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_NEAR(flipped[y + x * h].r, hor[y * w + x].r, 1e-6);
}

TEST(LxPixelsBlur, ConstantAndNonNegativeImages) {
  std::vector<float> img(30 * 20, 0.7f), dst, tmp;
  LxPixels::BoxBlur(5, 2, 30, 20, img, dst, tmp);
  // A mean of equal samples is that sample, borders included, so drift here would show a wrong
  // divisor or window count.
  for (float v : dst) ASSERT_NEAR(v, 0.7f, 1e-5);
  LxPixels::FogBlur(37, 30, 20, img, false, 2);
  for (float v : img) ASSERT_NEAR(v, 0.7f, 1e-5);
  auto spiky = randomImage(64, 64, 9);
  for (float& v : spiky) v = v > 0.95f ? 100.0f : 0.0f;
  std::vector<float> dst2, tmp2;
  LxPixels::BoxBlur(7, 3, 64, 64, spiky, dst2, tmp2);
  // A running sum subtracts samples it added earlier, and rounding could leave it slightly below
  // zero once the spikes have passed. Repeated passes feed fractional results back in, which makes
  // this more likely.
  for (float v : dst2) ASSERT_GE(v, 0.0f);
  // A non-empty scratch of the wrong size is refused rather than resized behind the caller's back.
  EXPECT_THROW(LxPixels::BoxBlur(7, 1, 64, 64, spiky, dst, tmp), LxPixels::SizeError);
}

TEST(LxPixelsBlur, BadSizesThrow) {
  std::vector<float> small(10), dst(100), tmp;
  // 5 x 3 needs 15 samples and the source has 10; the following calls fail on a negative radius, a
  // zero width and 100 samples wanted.
  EXPECT_THROW(LxPixels::BoxBlurDimensionAndFlipAxis(5, 3, 1, small, dst), LxPixels::SizeError);
  EXPECT_THROW(LxPixels::BoxBlurDimensionAndFlipAxis(5, 2, -1, small, dst), LxPixels::SizeError);
  EXPECT_THROW(LxPixels::BoxBlur(1, 1, 0, 5, small, dst, tmp), LxPixels::SizeError);
  EXPECT_THROW(LxPixels::BoxBlur(1, 1, 10, 10, small, dst, tmp), LxPixels::SizeError);
  // Refused calls leave the caller's arrays as they were, empty ones included.
  std::vector<float> noDst, noTmp;
  EXPECT_THROW(LxPixels::BoxBlur(1, 1, 10, 10, small, noDst, noTmp), LxPixels::SizeError);
  EXPECT_THROW(LxPixels::BoxBlur(-1, 1, 2, 5, small, noDst, noTmp), LxPixels::SizeError);
  // Still empty, so the arguments are checked before the output arrays are sized.
  EXPECT_TRUE(noDst.empty());
  EXPECT_TRUE(noTmp.empty());
}

// Fog blur by its level rules, written out with the reference blur.
std::vector<float> referenceFog(std::vector<float> img, int w, int h, float radius, bool useMax, int quality) {
  float L = std::log(radius) / 0.6931472f;
  // A radius below 1 has a negative logarithm and no levels, so the image comes back unchanged.
  if (L < 0) return img;
  int A = static_cast<int>(std::floor(L));
  float f = std::pow(2.0f, L - A - 1);
  int q = A - quality;
  if (q < 0) q = -100;
  for (int c = std::max(0, q); c <= A;) {
    bool ql = c == q || c == q + 1;
    int r = ql ? 1 << (q + 2) : 1 << c;
    auto b = referenceBlur(img, w, h, r);
    // In max mode the level image is blurred twice before it is compared with the running result.
    if (useMax) b = referenceBlur(b, w, h, r);
    // Each level updates the image that the next one blurs, so the order of levels matters.
    for (std::size_t i = 0; i < img.size(); ++i) {
      if (useMax)
        img[i] = std::max(img[i], b[i]);
      else
        img[i] = img[i] + (b[i] - img[i]) * ((c == A ? 2 - 1 / f : 1) * (ql ? 1.0f : 0.5f));
    }
    c = c == q + 1 ? c + 2 : c + 1;
  }
  return img;
}

TEST(LxPixelsFog, LevelsFollowTheDoublingRules) {
  const int w = 48, h = 40;
  struct Case {
    float radius;
    bool useMax;
    int quality;
  };
  for (Case c : {Case{1, false, 0}, Case{1, true, 0}, Case{5, false, 0}, Case{5, true, 1}, Case{12, false, 1},
                 Case{20, false, 5}, Case{9, true, 2}, Case{0.5f, false, 0}}) {
    auto img = randomImage(w, h, 77);
    auto ref = referenceFog(img, w, h, c.radius, c.useMax, c.quality);
    // For radius 5 at quality 0 this runs one level, 2, with blur radius 16 and weight 2 - 8 / 5 =
    // 0.4.
    LxPixels::FogBlur(c.radius, w, h, img, c.useMax, c.quality);
    for (std::size_t i = 0; i < img.size(); ++i)
      ASSERT_NEAR(img[i], ref[i], 5e-5) << c.radius << " " << c.useMax << " " << c.quality << " @" << i;
  }
  // Radius 1: one level with mix weight 0 leaves the image as it was.
  auto img = randomImage(w, h, 3);
  auto copy = img;
  LxPixels::FogBlur(1, w, h, img, false, 0);
  EXPECT_EQ(img, copy);
  // A negative quality puts the first level above the last: nothing runs, for any value.
  for (int quality : {-1, INT_MIN}) {
    // For radius 37 and quality -1 the first level would be 6 while the last is 5. With INT_MIN
    // the subtraction A - quality would overflow, so a negative quality has to be caught before
    // it.
    LxPixels::FogBlur(37, w, h, img, false, quality);
    EXPECT_EQ(img, copy) << quality;
  }
}

TEST(LxPixelsFog, RadiiBeyondTheLevelRangeAreRefused) {
  // Level radii are 2^(level + 2) at most; from 2^28 on they no longer fit an int.
  const int w = 8, h = 8;
  auto img = randomImage(w, h, 4);
  const auto copy = img;
  for (float radius : {std::numeric_limits<float>::infinity(), 268435456.0f, 1e30f}) {
    EXPECT_THROW(LxPixels::FogBlur(radius, w, h, img, true, 0), LxPixels::SizeError) << radius;
    // The refusal comes before any level has written to the image.
    EXPECT_EQ(img, copy);
  }
  LxPixels::FogBlur(std::numeric_limits<float>::quiet_NaN(), w, h, img, false, 0);  // like a radius below 1
  EXPECT_EQ(img, copy);
}

TEST(LxPixelsSobel, EdgesBordersAndAliasing) {
  const int w = 8, h = 6;
  // The output starts at 9, so zeros throughout show that borders are written as well as the
  // interior.
  std::vector<float> flat(w * h, 0.3f), out(w * h, 9.0f);
  LxPixels::SobelFilter(1, w, h, flat, out, 2.0f);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  // A vertical step: gx only.
  std::vector<float> step(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) step[y * w + x] = x >= 4 ? 1.0f : 0.0f;
  LxPixels::SobelFilter(1, w, h, step, out, 1.0f);
  // Column 3 sees 0 on its left and 1 on its right; column 4 sees the same pair, while column 2
  // has 0 on both sides.
  EXPECT_FLOAT_EQ(out[2 * w + 3], 1.0f);  // (0 - 1)·0.5 + (-1 - 1)·0.25 -> |−1|
  EXPECT_FLOAT_EQ(out[2 * w + 4], 1.0f);
  EXPECT_FLOAT_EQ(out[2 * w + 2], 0.0f);
  EXPECT_EQ(out[0 * w + 3], 0.0f);  // top row cleared
  // In place gives the same as out of place.
  auto inPlace = step;
  // Neighbours must be read before they are overwritten, or results already stored would feed into
  // later pixels.
  LxPixels::SobelFilter(1, w, h, inPlace, inPlace, 1.0f);
  EXPECT_EQ(inPlace, out);
  // Offset 2 leaves untouched border columns other than 0 and w - 2.
  std::vector<float> keep(w * h, 5.0f);
  LxPixels::SobelFilter(2, w, h, step, keep, 1.0f);
  // With w = 8 and offset 2, columns 2 to 5 are filtered, 0 and 6 are cleared, and 1 and 7 keep
  // the caller's values. Row 1 is cleared too, being within the offset of the top.
  EXPECT_EQ(keep[2 * w + 1], 5.0f);
  EXPECT_EQ(keep[2 * w + 7], 5.0f);
  EXPECT_EQ(keep[2 * w + 0], 0.0f);
  EXPECT_EQ(keep[2 * w + 6], 0.0f);
  EXPECT_EQ(keep[1 * w + 3], 0.0f);
  // Offset 0 would clear dst[y·w + w], one past its row (past the array on the last row).
  EXPECT_THROW(LxPixels::SobelFilter(0, w, h, step, keep, 1.0f), LxPixels::SizeError);
}

TEST(LxPixelsSampling, NearestAndBilinearClamps) {
  const int w = 6, h = 5;
  std::vector<float> map(w * h);
  // Each sample equals its own index, so a result names the pixel that was read.
  for (int i = 0; i < w * h; ++i) map[i] = static_cast<float>(i);
  EXPECT_EQ(LxPixels::SampleNearest(0, 0, w, h, map), 0.0f);
  EXPECT_EQ(LxPixels::SampleNearest(1, 1, w, h, map), static_cast<float>(w * h - 1));
  EXPECT_EQ(LxPixels::SampleNearest(-3, 7, w, h, map), static_cast<float>((h - 1) * w));
  // 6 * 0.5 = 3 and 5 * 0.5 = 2.5, truncated to row 2.
  EXPECT_EQ(LxPixels::SampleNearest(0.5f, 0.5f, w, h, map), static_cast<float>(2 * w + 3));
  EXPECT_EQ(LxPixels::SampleBilinear(0, 0, w, h, map), static_cast<float>(w + 1));  // pixel (1, 1)
  // Fractions: X = 6·0.375 = 2.25, Y = 5·0.3 = 1.5 -> between (2,1),(3,1),(2,2),(3,2).
  EXPECT_NEAR(LxPixels::SampleBilinear(0.375f, 0.3f, w, h, map), 1.5f * w + 2.25f, 1e-4);
  // Upper clamp: w − 3 and h − 3.
  EXPECT_NEAR(LxPixels::SampleBilinear(1, 1, w, h, map), static_cast<float>((h - 3) * w + (w - 3)), 1e-5);
  std::vector<Color> cmap(w * h);
  std::vector<LxPixels::Color32> map32(w * h);
  for (int i = 0; i < w * h; ++i) {
    cmap[i] = Color(i / 100.0f, 1, 0, 1);
    // The largest value is 29 * 5 = 145, which fits a byte without wrapping.
    map32[i] = {static_cast<std::uint8_t>(i * 5), 200, 0, 255};
  }
  EXPECT_NEAR(LxPixels::SampleBilinear(0.375f, 0.3f, w, h, cmap).r, (1.5f * w + 2.25f) / 100, 1e-5);
  auto c32 = LxPixels::SampleBilinear(0.375f, 0.3f, w, h, map32);
  EXPECT_EQ(c32.g, 200);
  EXPECT_NEAR(c32.r, (1.5f * w + 2.25f) * 5, 1.0);
  // At size 3 the upper clamp w - 3 = 0 falls below the lower clamp of 1, so no valid position
  // exists.
  EXPECT_THROW(LxPixels::SampleBilinear(0.5f, 0.5f, 3, 3, std::span<const float>(map).first(9)), LxPixels::SizeError);
}

TEST(LxPixelsSampling, NaNCoordinatesSampleTheLowerClamp) {
  // A NaN coordinate passes both clamp comparisons; it must not become a pixel index.
  const int w = 7, h = 6;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> map(w * h);
  std::vector<Color> cmap(w * h);
  std::vector<LxPixels::Color32> map32(w * h);
  for (int i = 0; i < w * h; ++i) {
    map[i] = static_cast<float>(i);
    cmap[i] = Color(i / 64.0f, 0, 0, 1);
    map32[i] = {static_cast<std::uint8_t>(i * 3), 0, 0, 255};
  }
  struct Case {
    float x, y, cleanX, cleanY;
  };
  for (Case c : {Case{nan, 0.6f, 0, 0.6f}, Case{0.7f, nan, 0.7f, 0}, Case{nan, nan, 0, 0}}) {
    // Each NaN is replaced by 0 on the clean side, and the other coordinate must keep its effect.
    EXPECT_EQ(LxPixels::SampleBilinear(c.x, c.y, w, h, map), LxPixels::SampleBilinear(c.cleanX, c.cleanY, w, h, map));
    EXPECT_EQ(LxPixels::SampleBilinear(c.x, c.y, w, h, cmap).r,
              LxPixels::SampleBilinear(c.cleanX, c.cleanY, w, h, cmap).r);
    EXPECT_EQ(LxPixels::SampleBilinear(c.x, c.y, w, h, map32).r,
              LxPixels::SampleBilinear(c.cleanX, c.cleanY, w, h, map32).r);
    EXPECT_EQ(LxPixels::Sample5Bilinear(c.x, c.y, w, h, map), LxPixels::Sample5Bilinear(c.cleanX, c.cleanY, w, h, map));
  }
}

TEST(LxPixelsSampling, FiveTapIsCentreAndDiagonalsOnALinearRamp) {
  const int w = 10, h = 8;
  std::vector<float> ramp(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ramp[y * w + x] = 2.0f * x + 3.0f * y;
  // On a linear map the diagonal taps average back to the centre value.
  float centre = LxPixels::Sample5Bilineari(4, 3, 0.5f, 0.25f, w, ramp);
  EXPECT_FLOAT_EQ(centre, 2 * 4.5f + 3 * 3.25f);
  // The normalised form scales by the size: 0.45 * 10 = 4.5 and 0.40625 * 8 = 3.25, the same point
  // as above, with value 9 + 9.75 = 18.75.
  EXPECT_NEAR(LxPixels::Sample5Bilinear(0.45f, 0.40625f, w, h, ramp), centre, 1e-4);
  // Clamp to 2 .. w − 4.
  EXPECT_NEAR(LxPixels::Sample5Bilinear(0, 0, w, h, ramp), 2 * 2.0f + 3 * 2.0f, 1e-4);
  EXPECT_NEAR(LxPixels::Sample5Bilinear(1, 1, w, h, ramp), 2.0f * (w - 4) + 3.0f * (h - 4), 1e-4);
  // Cells whose four pixels are not all in the array are refused, before or after it.
  for (auto [ix, iy] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{-1, 5}, std::pair{9, 7}, std::pair{0, 7}})
    EXPECT_THROW(LxPixels::Sample5Bilineari(ix, iy, 0.5f, 0.5f, w, ramp), LxPixels::SizeError) << ix << "," << iy;
  // Cell (8, 6) reaches pixel (9, 7), the last in the array; fractions of 1 put the whole weight
  // there.
  EXPECT_FLOAT_EQ(LxPixels::Sample5Bilineari(8, 6, 1.0f, 1.0f, w, ramp), 2 * 9.0f + 3 * 7.0f);  // last cell
}

TEST(LxPixelsArrays, ElementWiseOperations) {
  std::vector<float> a = {1, -2, 3, 4}, b = {2, 2, 2, 2}, d(4);
  LxPixels::FloatArrayMul(d, a, b);
  EXPECT_EQ(d, (std::vector<float>{2, -4, 6, 8}));
  // Scales first and then adds, in place: -4 * 0.5 + 1 = -1.
  LxPixels::FloatArrayTransform(d, 0.5f, 1);
  EXPECT_EQ(d, (std::vector<float>{2, -1, 4, 5}));
  LxPixels::FloatArrayMix(d, a, b, 0.25f);
  EXPECT_EQ(d, (std::vector<float>{1.25f, -1, 2.75f, 3.5f}));
  LxPixels::FloatArrayMax(d, a, b);
  EXPECT_EQ(d, (std::vector<float>{2, 2, 3, 4}));
  LxPixels::FloatArrayMin(d, a, 2.5f);
  EXPECT_EQ(d, (std::vector<float>{1, -2, 2.5f, 2.5f}));
  LxPixels::FloatArrayMax(d, a, 2.5f);
  EXPECT_EQ(d, (std::vector<float>{2.5f, 2.5f, 3, 4}));
  // The second argument is a starting maximum, so the result is never below it.
  EXPECT_EQ(LxPixels::ArrayMax(a, 10), 10.0f);
  EXPECT_EQ(LxPixels::ArrayMax(a, -100), 4.0f);
  // The maximum 4 becomes 2, so each element is multiplied by 0.5 and signs are kept.
  LxPixels::ArrayNormalize(a, 2);
  EXPECT_EQ(a, (std::vector<float>{0.5f, -1, 1.5f, 2}));
  std::vector<float> zero(3, 0.0f);
  LxPixels::ArrayNormalize(zero, 1);
  EXPECT_TRUE(std::isnan(zero[0]));  // 0 · (1 / 0)
  // Arrays of unequal length are refused instead of being cut to the shorter one.
  EXPECT_THROW(LxPixels::FloatArrayMul(d, a, std::vector<float>(2)), LxPixels::SizeError);
  std::vector<float> none;
  EXPECT_EQ(LxPixels::CopyArray(b, none, 3), (std::vector<float>{2, 2, 2}));
  // Lerp extrapolates beyond 1, whereas LerpClamp stops at the end value.
  EXPECT_EQ(LxPixels::Lerp(2.0f, 4.0f, 1.5f), 5.0f);
  EXPECT_EQ(LxPixels::LerpClamp(2.0f, 4.0f, 1.5f), 4.0f);
  EXPECT_EQ(LxPixels::Clamp(7, 0, 5), 5);
}

TEST(LxPixelsArrays, ColourChannels) {
  std::vector<Color> c = {Color(0.1f, 0.2f, 0.3f, 0.4f), Color(0.5f, 0.6f, 0.7f, 0.8f)};
  std::vector<float> ch(2);
  LxPixels::CopyColorChannel(2, c, 3, ch);
  EXPECT_EQ(ch, (std::vector<float>{0.4f, 0.8f}));
  LxPixels::ReplaceColorChannel(2, std::vector<float>{0.9f, 0.0f}, c, 1);
  EXPECT_EQ(c[0].g, 0.9f);
  EXPECT_EQ(c[1].g, 0.0f);
  EXPECT_EQ(c[1].r, 0.5f);
  // Channel -1 writes the value to red, green and blue and sets alpha to 1, discarding the old
  // alpha.
  LxPixels::ReplaceColorChannel(2, std::vector<float>{0.25f, 0.75f}, c, -1);
  EXPECT_TRUE(exactEquals(c[0], Color(0.25f, 0.25f, 0.25f, 1)));
  EXPECT_TRUE(exactEquals(c[1], Color(0.75f, 0.75f, 0.75f, 1)));
}

TEST(LxPixelsTextures, ReadBackQuantisesAndRestoresFilterMode) {
  engine::Texture tex(3, 2);
  tex.filterMode = engine::FilterMode::Trilinear;
  for (int i = 0; i < 6; ++i) tex.mutablePixels()[i] = Color(i / 5.0f, 0.3333f, 1.2f, -0.1f);
  auto px = LxPixels::GetPixelsFromTexture(tex);
  EXPECT_EQ(tex.filterMode, engine::FilterMode::Trilinear);
  ASSERT_EQ(px.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 4; ++k) {
      float v = px[i][k] * 255.0f;
      // Values times 255 must be whole numbers, because the read-back passes through 8 bits per
      // channel. That also clamps 1.2 to 1 and -0.1 to 0, and turns 0.3333 into 85 / 255.
      ASSERT_NEAR(v, std::round(v), 1e-3);
    }
    EXPECT_NEAR(px[i].r, i / 5.0f, 0.5f / 255);
    EXPECT_EQ(px[i].b, 1.0f);
    EXPECT_EQ(px[i].a, 0.0f);
  }
  auto g = LxPixels::GetChannelFromTexture(tex, 1);
  EXPECT_FLOAT_EQ(g[4], 85.0f / 255);
}

TEST(LxPixelsTextures, ResizePicksNearestPixels) {
  engine::Texture tex(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) tex.setPixel(x, y, Color(x / 4.0f, y / 2.0f, 0, 1));
  auto small = LxPixels::ResizeTexture(tex, 2, 1, false, true);
  // Unlike the read-back above, resizing leaves the source texture on point filtering.
  EXPECT_EQ(tex.filterMode, engine::FilterMode::Point);
  ASSERT_EQ(small->width(), 2);
  EXPECT_FALSE(small->isReadable);
  EXPECT_NEAR(small->getPixel(0, 0).r, 0.25f, 0.5f / 255);  // centre of output pixel 0 lies in source pixel 1
  EXPECT_NEAR(small->getPixel(1, 0).r, 0.75f, 0.5f / 255);
  // The single output row has its centre at 0.5 * 2 = 1, which selects source row 1 with green
  // 0.5.
  EXPECT_NEAR(small->getPixel(1, 0).g, 0.5f, 1.0f / 255);
  EXPECT_EQ(LxPixels::GetReadableTextureIgnoreEngineOptions(&tex, 4096, false), nullptr);
  EXPECT_EQ(LxPixels::GetReadableTextureIgnoreEngineOptions("x.png", 4096, false), nullptr);
}

}  // namespace
