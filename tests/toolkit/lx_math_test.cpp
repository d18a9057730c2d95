/*
 * Checks vector, triangle and tolerance helpers against values worked out by hand. Each test calls
 * static LxMath functions on literals and shares nothing with the others, so order does not
 * matter. Boundary and NaN inputs are pinned as firmly as ordinary ones.
 */
#include "toolkit/lx_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using engine::Vec2;
using engine::Vec3;
using LxHelpers::LxMath;

TEST(LxMathSpherical, KnownDirectionsAndRoundTrip) {
  Vec3 s = LxMath::ToNormalizedSpherical(Vec3(1, 0, 0));
  EXPECT_FLOAT_EQ(s.x, 1);
  EXPECT_FLOAT_EQ(s.y, 0.5f);
  EXPECT_FLOAT_EQ(s.z, 0.5f);
  EXPECT_FLOAT_EQ(LxMath::ToNormalizedSpherical(Vec3(0, 1, 0)).z, 0.0f);
  EXPECT_FLOAT_EQ(LxMath::ToNormalizedSpherical(Vec3(0, -2, 0)).z, 1.0f);
  // The polar part divides by the length, so a zero vector gives 0 / 0, and callers must expect
  // NaN.
  EXPECT_TRUE(std::isnan(LxMath::ToNormalizedSpherical(Vec3(0, 0, 0)).z));
  for (Vec3 v : {Vec3(1, 0, 0), Vec3(0.3f, 0.5f, -0.8f), Vec3(-2, 1, 0.5f), Vec3(0, 0, 3)}) {
    Vec3 s2 = LxMath::ToNormalizedSpherical(v);
    Vec3 back = LxMath::FromNormalizedSpherical(s2);
    EXPECT_NEAR(back.x, v.x, 1e-5);
    EXPECT_NEAR(back.y, v.y, 1e-5);
    EXPECT_NEAR(back.z, v.z, 1e-5);
  }
}

TEST(LxMathTriangle, EdgesVerticesAndWindings) {
  Vec2 p0(0, 0), p1(4, 0), p2(0, 4);
  struct Case {
    Vec2 p;
    bool inside;
  };
  for (Case c : {Case{{1, 1}, true}, Case{{2, 2}, true} /* on p1-p2 */, Case{{2, 0}, false} /* on p0-p1 */,
                 Case{{0, 2}, false} /* on p0-p2 */, Case{{0, 0}, false}, Case{{4, 0}, false}, Case{{0, 4}, false},
                 Case{{3, 3}, false}, Case{{-1, 1}, false}}) {
    EXPECT_EQ(LxMath::IsPointInTriangle(c.p, p0, p1, p2), c.inside) << c.p.x << "," << c.p.y;
    // Swapping p1 and p2 reverses the winding but keeps p1-p2 as the one inclusive edge, so the
    // same table holds.
    EXPECT_EQ(LxMath::IsPointInTriangle(c.p, p0, p2, p1), c.inside) << "reversed " << c.p.x << "," << c.p.y;
  }
  // Degenerate triangle contains nothing.
  EXPECT_FALSE(LxMath::IsPointInTriangle(Vec2(1, 1), Vec2(0, 0), Vec2(2, 2), Vec2(4, 4)));
}

TEST(LxMathApproximately, ThresholdsAndNaN) {
  EXPECT_TRUE(LxMath::Approximately(1.0f, 1.5f, 0.5f));
  EXPECT_FALSE(LxMath::Approximately(1.0f, 1.51f, 0.5f));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(LxMath::Approximately(nan, 1.0f, 10.0f));
  engine::Mat4 a, b;
  b.m[2][3] = 0.01f;
  EXPECT_TRUE(LxMath::Approximately(a, b, 0.01f));
  EXPECT_FALSE(LxMath::Approximately(a, b, 0.005f));
  b.m[1][1] = nan;
  // The 0.01 difference passes a threshold of 1, so the NaN element alone makes this false.
  EXPECT_FALSE(LxMath::Approximately(a, b, 1.0f));
}

}  // namespace
