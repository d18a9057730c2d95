/*
 * Checks Util's easing curves, soft-selection weights, line and sphere geometry, and struct byte
 * images against worked values or formulas restated in the tests. Each test calls the functions
 * directly and needs no fixture or order. The padding test also reads engine::Log, so it clears
 * the log before the calls whose lines it counts. Exact comparison is used where a clamp or a copy
 * must give a precise value, and a tolerance where rounding may enter.
 */
#include "toolkit/util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/log.h"

namespace {

using engine::Ray;
using engine::Vec3;
using LxHelpers::Util;

TEST(UtilEasing, ClampedCurvesHitTheirEndsExactly) {
  struct Case {
    float x, smooth, smoother;
  };
  // The last case tells the two curves apart: at 0.25 the cubic gives 3/16 - 2/64 = 0.15625, and
  // the quintic gives 0.015625 * 6.625 = 0.103515625.
  for (Case c : {Case{-0.1f, 0, 0}, Case{0, 0, 0}, Case{0.5f, 0.5f, 0.5f}, Case{1, 1, 1}, Case{1.1f, 1, 1},
                 Case{0.25f, 0.15625f, 0.103515625f}}) {
    EXPECT_FLOAT_EQ(Util::Smoothstep(0, 1, c.x), c.smooth) << c.x;
    EXPECT_FLOAT_EQ(Util::Smootherstep(0, 1, c.x), c.smoother) << c.x;
  }
  // Shifted and scaled interval.
  EXPECT_FLOAT_EQ(Util::Smoothstep(2, 4, 3), 0.5f);
  // Just outside the interval the fraction is clamped before the polynomial, so the end value is
  // exact and needs no tolerance.
  EXPECT_EQ(Util::Smoothstep(2, 4, 1.999f), 0.0f);
  EXPECT_EQ(Util::Smootherstep(2, 4, 4.001f), 1.0f);
  // a == b == x divides zero by zero: not guarded.
  EXPECT_TRUE(std::isnan(Util::Smoothstep(1, 1, 1)));
  // NaN compares unequal even to itself, so isnan is the usable check. It also shows that the
  // clamp lets NaN through.
  EXPECT_TRUE(std::isnan(Util::Smootherstep(1, 1, 1)));
}

TEST(UtilEasing, UnclampedCurvesFollowTheirFormulas) {
  // The points outside 0..1 prove that nothing is clamped: Smoothstepc(2) is 12 - 16 = -4. The
  // fifth-degree curves get a wider tolerance because large terms cancel, as in 192 - 240 + 80 =
  // 32 at x = 2.
  for (float x : {-1.0f, -0.3f, 0.0f, 0.4f, 1.0f, 1.7f, 2.0f}) {
    EXPECT_NEAR(Util::Smoothstepc(x), 3 * x * x - 2 * x * x * x, 1e-5) << x;
    EXPECT_NEAR(Util::Smoothstepc_bi(x), (3 * x - x * x * x) / 2, 1e-5) << x;
    EXPECT_NEAR(Util::Smoothstepc_easeIn(x), (3 * x * x - x * x * x) / 2, 1e-5) << x;
    EXPECT_NEAR(Util::Smootherstepc(x), 6 * std::pow(x, 5) - 15 * std::pow(x, 4) + 10 * std::pow(x, 3), 1e-4) << x;
    EXPECT_NEAR(Util::Smootherstepc_easeIn(x), (3 * std::pow(x, 5) - 15 * std::pow(x, 4) + 20 * std::pow(x, 3)) / 8,
                1e-4)
        << x;
    EXPECT_FLOAT_EQ(Util::Square(x), x * x);
    EXPECT_FLOAT_EQ(Util::Cube(x), x * x * x);
  }
  // This curve is odd and runs from -1 to 1, whereas the easeIn forms reach 1 from 0.
  EXPECT_FLOAT_EQ(Util::Smoothstepc_bi(-1), -1);
  EXPECT_FLOAT_EQ(Util::Smoothstepc_easeIn(1), 1);
  EXPECT_NEAR(Util::Smootherstepc_easeIn(1), 1, 1e-6);
  EXPECT_FLOAT_EQ(Util::Linstep(2, 4, 3), 0.5f);
  EXPECT_EQ(Util::Linstep(2, 4, 5), 1.0f);
  EXPECT_EQ(Util::Linstep(2, 4, 1), 0.0f);
}

TEST(UtilEasing, BiasCurvesKeepEndsAndIdentityParameter) {
  for (float x : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
    // The neutral parameter differs: 0.5 leaves Curve as the identity, while CurveAmount needs 0.
    EXPECT_FLOAT_EQ(Util::Curve(x, 0.5f), x);
    EXPECT_FLOAT_EQ(Util::CurveAmount(x, 0.0f), x);
  }
  for (float a : {0.1f, 0.3f, 0.8f}) {
    EXPECT_FLOAT_EQ(Util::Curve(0, a), 0);
    EXPECT_FLOAT_EQ(Util::Curve(1, a), 1);
    EXPECT_FLOAT_EQ(Util::CurveAmount(0, a), 0);
    EXPECT_FLOAT_EQ(Util::CurveAmount(1, a), 1);
  }
  // Parameters above 0.5 lift the middle of the curve and those below lower it, with both ends
  // fixed.
  EXPECT_GT(Util::Curve(0.5f, 0.8f), 0.5f);
  EXPECT_LT(Util::Curve(0.5f, 0.2f), 0.5f);
}

TEST(UtilSoftSelect, LinearAndShapedWeights) {
  // The arguments are the distance, where 1 is the radius, the falloff width, and switches for
  // shaping, soft decay and extrasmooth. With falloff 1 the plain weight is about 1 - x.
  EXPECT_FLOAT_EQ(Util::SoftSelect(0, 1, false, false, false), 1.0f);
  EXPECT_EQ(Util::SoftSelect(1, 1, false, false, false), 0.0f);
  for (float x : {1.01f, 1.5f, 3.0f}) EXPECT_EQ(Util::SoftSelect(x, 0.5f, true, false, true), 0.0f) << x;
  for (float x : {0.0f, 0.5f, 0.7499f}) EXPECT_EQ(Util::SoftSelect(x, 0.25f, false, false, false), 1.0f) << x;
  // The 1e-7 added to the falloff keeps the boundary itself a hair below 1.
  EXPECT_NEAR(Util::SoftSelect(0.75f, 0.25f, false, false, false), 1.0f, 1e-6);
  // A falloff of 0.25 keeps full weight up to 0.75, so 0.875 lies halfway down: 0.125 / 0.25 =
  // 0.5.
  EXPECT_NEAR(Util::SoftSelect(0.875f, 0.25f, false, false, false), 0.5f, 1e-5);
  for (float x : {0.2f, 0.6f, 0.9f}) {
    // Rebuilds the linear weight, including the small addition to the falloff. For x = 0.6, t is
    // about 0.8, giving 0.896 with the cubic and 0.942 with the quintic; for x = 0.2 it clamps to
    // 1.
    float t = engine::clamp01((1 - x) / (0.5f + 1e-7f));
    // extrasmooth alone changes nothing.
    EXPECT_EQ(Util::SoftSelect(x, 0.5f, false, false, true), Util::SoftSelect(x, 0.5f, false, false, false));
    EXPECT_FLOAT_EQ(Util::SoftSelect(x, 0.5f, true, false, false), t * t * (3 - 2 * t));
    EXPECT_FLOAT_EQ(Util::SoftSelect(x, 0.5f, true, false, true), t * t * t * (t * (6 * t - 15) + 10));
  }
}

TEST(UtilSoftSelect, SoftDecayKeepsFallingPastTheRadius) {
  // Half weight at t = 0.5 for both decays.
  EXPECT_NEAR(Util::SoftSelect(0.5f, 1, false, true, false), 0.5f, 1e-5);
  EXPECT_NEAR(Util::SoftSelect(0.5f, 1, false, true, true), 0.5f, 1e-5);
  // Both results fit (1 - k * u)^n with u = 1 - t. The square has k = 2 - sqrt(2), about 0.586,
  // and the cube has k of about 0.413; each gives one half at u = 0.5.
  EXPECT_NEAR(Util::SoftSelect(1, 1, false, true, false), 0.171573f, 1e-5);
  EXPECT_NEAR(Util::SoftSelect(1, 1, false, true, true), 0.2027f, 1e-4);
  // Zero only at 1 + falloff·(1/k − 1).
  const float f = 0.5f;
  // The factors bracket 1/k - 1, which is about 0.707 for the square and 1.424 for the cube. With
  // f = 0.5 the weights reach zero near 1.354 and 1.712.
  EXPECT_GT(Util::SoftSelect(1 + f * 0.70f, f, false, true, false), 0.0f);
  EXPECT_EQ(Util::SoftSelect(1 + f * 0.72f, f, false, true, false), 0.0f);
  EXPECT_GT(Util::SoftSelect(1 + f * 1.42f, f, false, true, true), 0.0f);
  EXPECT_EQ(Util::SoftSelect(1 + f * 1.43f, f, false, true, true), 0.0f);
  // With shapeS the decayed value goes through smoothstep / smootherstep.
  float s = Util::SoftSelect(0.7f, 1, false, true, false);
  EXPECT_FLOAT_EQ(Util::SoftSelect(0.7f, 1, true, true, false), s * s * (3 - 2 * s));
  float c = Util::SoftSelect(0.7f, 1, false, true, true);
  EXPECT_FLOAT_EQ(Util::SoftSelect(0.7f, 1, true, true, true), c * c * c * (c * (6 * c - 15) + 10));
  // A negative distance makes t = 3, which would push the decay above 1, so the result has to be
  // capped.
  EXPECT_EQ(Util::SoftSelect(-2, 1, false, true, false), 1.0f);
}

TEST(UtilLines, DistancesAndProjections) {
  Ray r(Vec3(1, 0, 0), Vec3(0, 0, 1));
  EXPECT_FLOAT_EQ(Util::DistanceToLine(r, Vec3(1, 3, -5)), 3.0f);
  EXPECT_TRUE(exactEquals(Util::ClosestPointOnRay(r, Vec3(4, 0, -2)), Vec3(1, 0, -2)));  // behind the origin
  Vec3 a(0, 0, 0), b(2, 0, 0);
  EXPECT_TRUE(exactEquals(Util::GetClosestPointOnLine(a, b, Vec3(1, 5, 0), true), Vec3(1, 0, 0)));
  EXPECT_TRUE(exactEquals(Util::GetClosestPointOnLine(a, b, Vec3(-3, 1, 0), true), a));
  EXPECT_TRUE(exactEquals(Util::GetClosestPointOnLine(a, b, Vec3(7, 1, 0), true), b));
  // The last argument chooses between clamping to the ends of the segment and projecting onto the
  // endless line, where -3 is kept.
  EXPECT_TRUE(exactEquals(Util::GetClosestPointOnLine(a, b, Vec3(-3, 1, 0), false), Vec3(-3, 0, 0)));
}

TEST(UtilLines, RaySphereIntersect) {
  // Starts at a value that no case expects, so a call that failed to write its output would be
  // noticed.
  Vec3 hit(9, 9, 9);
  // Centre on the line: one radius before the centre.
  EXPECT_TRUE(Util::RaySphereIntersect(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, 10), 2, hit));
  EXPECT_NEAR(hit.z, 8, 1e-4);
  EXPECT_NEAR(hit.x, 0, 1e-6);
  // Off-centre: entry at z = 10 - sqrt(4 - 1).
  EXPECT_TRUE(Util::RaySphereIntersect(Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(0, 0, 10), 2, hit));
  EXPECT_NEAR(hit.z, 10 - std::sqrt(3.0f), 1e-4);
  // Behind the origin is also found (infinite line).
  EXPECT_TRUE(Util::RaySphereIntersect(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, -10), 1, hit));
  // The result is the first crossing along the direction, -10 - 1 = -11, not the one nearest the
  // origin at -9.
  EXPECT_NEAR(hit.z, -11, 1e-4);
  // Tangent counts, a miss zeroes the output.
  EXPECT_TRUE(Util::RaySphereIntersect(Vec3(0, 2, 0), Vec3(0, 0, 1), Vec3(0, 0, 10), 2, hit));
  EXPECT_NEAR(hit.y, 2, 1e-5);
  // The distance 2.5 exceeds the radius 2. The tangent call left hit non-zero, so the zeros below
  // must come from this miss.
  EXPECT_FALSE(Util::RaySphereIntersect(Vec3(0, 2.5f, 0), Vec3(0, 0, 1), Vec3(0, 0, 10), 2, hit));
  EXPECT_TRUE(exactEquals(hit, Vec3(0, 0, 0)));
}

struct ThreeFloats {
  float a, b, c;
};
struct WithBool {
  int i;
  bool flag;
  float f;
};
struct WithPadding {
  std::uint8_t small;
  std::int32_t big;
};
struct Nested {
  engine::Vec3 v;
  std::uint16_t s;
  engine::Color c;
};

TEST(UtilBytes, Vec3ImageAndRoundTrip) {
  auto b = Util::GetBytes(engine::Vec3(1, 2, 3));
  // Little-endian IEEE floats: 1 is 0x3F800000, 2 is 0x40000000 and 3 is 0x40400000.
  std::vector<std::uint8_t> expected = {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40};
  EXPECT_EQ(b, expected);
  // Input longer than the struct is accepted and the surplus bytes are ignored.
  b.insert(b.end(), {7, 7, 7});
  engine::Vec3 back;
  Util::FromBytes(std::span<const std::uint8_t>(b), back);
  EXPECT_TRUE(exactEquals(back, engine::Vec3(1, 2, 3)));
}

TEST(UtilBytes, InteropLayoutOfBoolsPaddingAndNesting) {
  using LxHelpers::StructBytes::interopSize;
  EXPECT_EQ(interopSize<WithBool>(), 12u);  // bool as 4 bytes
  EXPECT_EQ(interopSize<WithPadding>(), 8u);
  EXPECT_EQ(interopSize<Nested>(), 32u);  // 12 + 2 + 2 padding + 16
  auto b = Util::GetBytes(WithBool{-2, true, 0.5f});
  // -2 is 0xFFFFFFFE, true widens to the four bytes 1 0 0 0, and 0.5 is 0x3F000000.
  std::vector<std::uint8_t> expected = {0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0x3F};
  EXPECT_EQ(b, expected);
  Nested n{engine::Vec3(1, 2, 3), 513, engine::Color(0.25f, 0.5f, 0.75f, 1)};
  Nested back{};
  // The temporary vector lives until the end of this statement, so the span stays valid during the
  // call.
  Util::FromBytes(std::span<const std::uint8_t>(Util::GetBytes(n)), back);
  EXPECT_TRUE(exactEquals(back.v, n.v));
  EXPECT_EQ(back.s, 513);
  EXPECT_TRUE(exactEquals(back.c, n.c));
}

TEST(UtilBytes, ShortInputThrowsAndLeavesTheTargetUntouched) {
  engine::Vec3 v(5, 6, 7);
  // One byte short of the 12 that Vec3 needs. The bytes are zero, so even a partial copy would
  // alter 5, 6, 7.
  std::vector<std::uint8_t> eleven(11, 0);
  EXPECT_THROW(Util::FromBytes(std::span<const std::uint8_t>(eleven), v), LxHelpers::StructBytes::StructBytesError);
  EXPECT_TRUE(exactEquals(v, engine::Vec3(5, 6, 7)));
}

TEST(UtilBytes, StructHasPaddingHoles) {
  engine::Log::clear();
  EXPECT_FALSE(Util::StructHasPaddingHoles<ThreeFloats>());
  const std::string ones = "1 1 1 1 1 1 1 1 1 1 1 1";
  EXPECT_EQ(engine::Log::count("StructHasPaddingHoles2 " + ones), 1u);
  EXPECT_EQ(engine::Log::count("StructHasPaddingHoles3 " + ones), 1u);
  // Exactly two entries, so nothing besides the two patterns is logged.
  EXPECT_EQ(engine::Log::entries().size(), 2u);

  engine::Log::clear();
  EXPECT_TRUE(Util::StructHasPaddingHoles<WithBool>());
  // Bytes 0 to 3 belong to i, byte 4 to the flag and bytes 8 to 11 to f. Bytes 5 to 7 stay zero
  // and are reported as a hole.
  EXPECT_TRUE(engine::Log::contains("StructHasPaddingHoles3 1 1 1 1 1 0 0 0 1 1 1 1"));
  EXPECT_TRUE(Util::StructHasPaddingHoles<WithPadding>());

  // Color's alpha defaults to 1, but the pattern starts from all-zero bytes.
  engine::Log::clear();
  EXPECT_FALSE(Util::StructHasPaddingHoles<engine::Color>());
  EXPECT_EQ(engine::Log::count("StructHasPaddingHoles2 " + ones + " 1 1 1 1"), 1u);
}

}  // namespace
