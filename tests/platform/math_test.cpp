/*
 * Checks the engine's vectors, quaternions, matrices and random numbers against values worked out
 * by hand, and by round trips such as angles to rotation and back. Tests that draw from the shared
 * random generator seed it first, so their values repeat from run to run.
 */
#include "platform/math.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/random.h"
#include "support/expect_near.h"

using namespace engine;

namespace {

using test_support::expectNear;

TEST(Math, EulerAppliesRollThenPitchThenYaw) {
  // Rotates in by the angles, given in degrees as pitch, yaw and roll, and expects out. The cases
  // with two angles are the ones that depend on the order of the turns.
  struct Case {
    Vec3 euler;
    Vec3 in;
    Vec3 out;
  } cases[] = {
      {{90, 0, 0}, {0, 0, 1}, {0, -1, 0}},  // pitch turns forward down
      {{0, 90, 0}, {0, 0, 1}, {1, 0, 0}},   // yaw turns forward right
      {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},   // roll turns right up
      // Roll first, then pitch: right -> up (roll) -> forward (pitch 90 about x turns up to forward).
      {{90, 0, 90}, {1, 0, 0}, {0, 0, 1}},
      // Pitch, then yaw: forward -> down (pitch) stays down under yaw.
      {{90, 90, 0}, {0, 0, 1}, {0, -1, 0}},
      // Yaw last: forward under roll and pitch 0 -> right.
      {{0, 90, 45}, {0, 0, 1}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.euler.x << "," << c.euler.y << "," << c.euler.z);
    expectNear(Quat::euler(c.euler) * c.in, c.out);
  }
}

TEST(Math, EulerAnglesRoundTripInZeroTo360) {
  Random::initState(7);
  for (int i = 0; i < 500; ++i) {
    // Pitch stays within 85 degrees to keep clear of gimbal lock at 90, where yaw and roll turn
    // about the same axis. Yaw and roll go past a full turn to exercise the wrapping: -400 comes
    // back as 320.
    Vec3 e{Random::range(-85.0f, 85.0f), Random::range(-400.0f, 400.0f), Random::range(-400.0f, 400.0f)};
    Quat q = Quat::euler(e);
    Vec3 back = q.eulerAngles();
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(back[k], 0.0f);
      EXPECT_LT(back[k], 360.0f);
    }
    // The rotations are compared, since different angles can describe the same one.
    EXPECT_TRUE(Quat::euler(back) == q) << e.x << " " << e.y << " " << e.z;
  }
  // Gimbal lock still reproduces the rotation.
  Quat q = Quat::euler(90, 30, 20);
  EXPECT_TRUE(Quat::euler(q.eulerAngles()) == q);
  expectNear(Quat::euler(-90, 10, 0).eulerAngles(), {270, 10, 0}, 1e-2f);
}

TEST(Math, TolerantVectorEquality) {
  EXPECT_TRUE(Vec3(1, 2, 3) == Vec3(1, 2, 3.000009f));  // squared distance 8.1e-11
  EXPECT_FALSE(Vec3(1, 2, 3) == Vec3(1, 2, 3.00002f));  // 4e-10
  EXPECT_FALSE(exactEquals(Vec3(1, 2, 3), Vec3(1, 2, 3.000009f)));
  // The squared distance is 8.1e-11, as in the first vector case, so it counts as equal.
  EXPECT_TRUE(Vec2(0, 0) == Vec2(9e-6f, 0));
  EXPECT_TRUE(Color(1, 0, 0, 1) == Color(1, 0, 0, 1.000005f));
}

TEST(Math, NormaliseThreshold) {
  // A length of exactly 1e-5 still gives zero, while twice that is normalised.
  EXPECT_TRUE(exactEquals(Vec3(1e-5f, 0, 0).normalized(), Vec3::zero()));
  EXPECT_TRUE(exactEquals(Vec3(0, 0, 0).normalized(), Vec3::zero()));
  expectNear(Vec3(2e-5f, 0, 0).normalized(), {1, 0, 0});
  EXPECT_NEAR(Vec3(3, 4, 0).normalized().magnitude(), 1.0f, 1e-6f);
}

TEST(Math, QuaternionLerpIsNormalisedShortestAndClamped) {
  Quat a = Quat::identity();
  Quat b = Quat::euler(0, 90, 0);
  // Negating all four components leaves the rotation the same, but blending towards it unchanged
  // would take the long way round. Half of 90 degrees must come out as 45.
  Quat negB{-b.x, -b.y, -b.z, -b.w};
  Quat half = Quat::lerp(a, negB, 0.5f);  // same rotation either sign: takes the short way
  EXPECT_NEAR(Quat::angle(a, half), 45.0f, 1e-3f);
  EXPECT_NEAR(std::sqrt(Quat::dot(half, half)), 1.0f, 1e-6f);
  EXPECT_TRUE(Quat::lerp(a, b, 2.0f) == b);
  EXPECT_TRUE(Quat::lerp(a, b, -1.0f) == a);
}

TEST(Math, AnglesAndLerps) {
  EXPECT_NEAR(Vec3::angle({1, 0, 0}, {0, 1, 0}), 90.0f, 1e-4f);
  EXPECT_NEAR(Vec3::angle({1, 0, 0}, {-1, 0, 0}), 180.0f, 1e-3f);
  // A zero vector has no direction, so the angle is defined as 0 and is not NaN.
  EXPECT_EQ(Vec3::angle({0, 0, 0}, {0, 1, 0}), 0.0f);
  EXPECT_EQ(lerpf(0, 10, 1.5f), 10.0f);
  EXPECT_EQ(lerpf(0, 10, -0.5f), 0.0f);
  EXPECT_EQ(lerpUnclamped(0, 10, 1.5f), 15.0f);
  // Ties go to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4.
  EXPECT_EQ(roundToEven(2.5f), 2.0f);
  EXPECT_EQ(roundToEven(3.5f), 4.0f);
  EXPECT_EQ(roundToEven(-2.5f), -2.0f);
  // The signed short way across zero: from 350 to 10 is +20, not -340.
  EXPECT_NEAR(deltaAngle(350, 10), 20.0f, 1e-4f);
  EXPECT_NEAR(deltaAngle(10, 350), -20.0f, 1e-4f);
}

TEST(Math, MatrixTrsInverseAndPerspectiveDivide) {
  Mat4 m = Mat4::trs({1, 2, 3}, Quat::euler(10, 20, 30), {2, 3, 4});
  Vec3 p{0.5f, -1, 2};
  expectNear(m.inverse().multiplyPoint3x4(m.multiplyPoint3x4(p)), p, 1e-4f);
  Mat4 proj = Mat4::perspective(90, 1, 0.1f, 100);
  // With a 90 degree field of view the half height at depth 1 is tan 45 = 1, so the point lands at
  // 1 in x and y after the divide.
  Vec3 ndc = proj.multiplyPoint({1, 1, 1});  // on the frustum corner at depth 1
  EXPECT_NEAR(ndc.x, 1.0f, 1e-5f);
  EXPECT_NEAR(ndc.y, 1.0f, 1e-5f);
  EXPECT_TRUE(Mat4::zero().inverse().m[0][0] == 0.0f);  // singular: zero, no NaN
}

TEST(Math, LookRotationFacesTarget) {
  // Straight up and straight down matter most here, because the up direction then gives no hint of
  // which way is sideways.
  Vec3 dirs[] = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {1, 1, 1}, {0, 1, 0}, {0, -1, 0}};
  for (Vec3 d : dirs) expectNear(Quat::lookRotation(d) * Vec3::forward(), d.normalized());
  EXPECT_TRUE(Quat::lookRotation(Vec3::zero()) == Quat::identity());
}

TEST(Math, RandomIsSeedableAndInRange) {
  Random::initState(42);
  float a = Random::value();
  int b = Random::range(3, 7);
  Random::initState(42);
  EXPECT_EQ(a, Random::value());
  EXPECT_EQ(b, Random::range(3, 7));
  for (int i = 0; i < 1000; ++i) {
    float v = Random::range(-2.0f, 5.0f);
    EXPECT_GE(v, -2.0f);
    EXPECT_LE(v, 5.0f);
    int k = Random::range(3, 7);
    // The integer range leaves out its upper end, while the float range above may reach it. An
    // empty range returns its lower end.
    EXPECT_GE(k, 3);
    EXPECT_LT(k, 7);
  }
  EXPECT_EQ(Random::range(5, 5), 5);
}

TEST(Math, RngValuesAreIndependentOfTheSharedGenerator) {
  Random::initState(42);
  // The braces guarantee that the three draws happen from left to right, so the array holds the
  // sequence in order.
  std::uint32_t shared[3] = {Random::nextU32(), Random::nextU32(), Random::nextU32()};
  Rng a(42);
  Random::initState(9);
  Random::nextU32();  // another user of the shared generator changes nothing for `a`
  for (std::uint32_t v : shared) EXPECT_EQ(a.nextU32(), v);

  Rng b(5);
  Rng copy = b;
  EXPECT_EQ(b.value(), copy.value());
  EXPECT_EQ(b.range(0, 100), copy.range(0, 100));
  // The state is taken before the draw, so restoring it must produce the same number again.
  Rng::State st = b.state();
  float next = b.range(-1.0f, 1.0f);
  b.setState(st);
  EXPECT_EQ(b.range(-1.0f, 1.0f), next);
}

}  // namespace
