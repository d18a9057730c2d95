#include "input/soft_action.h"
#include "support/process_state_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Luxmere::softAction;

// Steps `n` times with the same arguments and returns every value.
std::vector<float> run(softAction& s, int n, float dt, float input, float inFade, float outFade, float inDelay,
                       float outDelay) {
  std::vector<float> out;
  for (int i = 0; i < n; ++i) out.push_back(s.process(dt, input, inFade, outFade, inDelay, outDelay));
  return out;
}

TEST(SoftActionTest, StartsAsAStraightRampAtZero) {
  softAction s;
  EXPECT_EQ(s.get(), 0.0f);
  EXPECT_EQ(s.vel, 0.0f);
  EXPECT_EQ(s.timer, 0.0f);
  EXPECT_FALSE(s.prevIsFadingIn);
  EXPECT_EQ(s.filterAmount, 0.0f);
  EXPECT_EQ(s.filterShape, 1.0f);
}

TEST(SoftActionTest, RampRisesInEqualStepsAndLandsExactly) {
  softAction s;
  const std::vector<float> v = run(s, 6, 0.5f, 1.0f, 2.0f, 2.0f, 0.0f, 0.0f);
  const std::vector<float> expected = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f};
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(v[i], expected[i]) << "step " << i;
  EXPECT_EQ(s.get(), 1.0f);  // exactly, so that owners can test for the end of a fade
}

TEST(SoftActionTest, RampFallsWithTheOutFade) {
  softAction s;
  s.reset(1.0f);
  const std::vector<float> v = run(s, 3, 0.25f, 0.0f, 100.0f, 0.5f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(v[0], 0.5f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.0f);
}

TEST(SoftActionTest, ZeroFadeJumpsInOneStep) {
  softAction s;
  EXPECT_EQ(s.process(0.016f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f), 1.0f);
  EXPECT_EQ(s.process(0.016f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), 0.0f);
  EXPECT_EQ(s.process(0.016f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f), 0.4f);
}

TEST(SoftActionTest, ValueAtTargetReturnsAtOnceAndTheTimerStandsStill) {
  softAction s;
  // Waiting for an in-delay of 1 s: half of it has passed.
  run(s, 2, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f);
  ASSERT_FLOAT_EQ(s.timer, 0.5f);
  ASSERT_EQ(s.get(), 0.0f);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.process(0.25f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(s.timer, 0.5f);
  EXPECT_TRUE(s.prevIsFadingIn);
}

TEST(SoftActionTest, EqualityIsExactNotTolerant) {
  softAction s;
  const float nearOne = std::nextafter(1.0f, 0.0f);
  s.reset(nearOne);
  // One ulp away is still a move: the timer runs and the ramp lands on the target.
  EXPECT_EQ(s.process(0.1f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f), 1.0f);
  EXPECT_FLOAT_EQ(s.timer, 0.1f);
}

TEST(SoftActionTest, InDelayStartsTheMoveOnTheStepThatPassesIt) {
  softAction s;
  // timer 0.25, 0.5, 0.75, 1.0 (not yet past 1), then 1.25.
  const std::vector<float> v = run(s, 5, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], 0.0f) << "step " << i;
  EXPECT_FLOAT_EQ(v[4], 0.25f);
}

TEST(SoftActionTest, DirectionChangeFromRestRearmsTheDelay) {
  softAction s;
  run(s, 4, 0.5f, 1.0f, 2.0f, 1.0f, 0.0f, 0.0f);
  ASSERT_EQ(s.get(), 1.0f);
  // Falling from rest after a rise: the out-delay counts from zero again.
  const std::vector<float> v = run(s, 3, 0.25f, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 1.0f);  // timer 0.5 is not past 0.5
  EXPECT_FLOAT_EQ(v[2], 0.75f);
  EXPECT_FALSE(s.prevIsFadingIn);
}

TEST(SoftActionTest, ReversalHalfWayDoesNotWaitAgain) {
  softAction s;
  // Rise from 0 after a 0.5 s delay, up to 0.5.
  run(s, 2, 0.25f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f);
  run(s, 2, 0.25f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f);
  ASSERT_FLOAT_EQ(s.get(), 0.5f);
  // Falling from mid-way: no out-delay, the ramp moves at once.
  EXPECT_FLOAT_EQ(s.process(0.25f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f), 0.25f);
  EXPECT_EQ(s.process(0.25f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f), 0.0f);
  // Back at 0, and the last move from rest was a rise: a new rise starts without the in-delay.
  EXPECT_FLOAT_EQ(s.process(0.25f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f), 0.25f);
}

TEST(SoftActionTest, ComingBackToRestInTheSameDirectionDoesNotWait) {
  softAction s;
  run(s, 3, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 0.0f);
  ASSERT_EQ(s.get(), 1.0f);
  s.reset(0.0f);
  EXPECT_FLOAT_EQ(s.process(0.25f, 1.0f, 0.5f, 0.5f, 0.5f, 0.0f), 0.5f);
}

// One step from rest at 0 towards 1, against the filter written out from its definition.
struct FilterCase {
  const char* name;
  float filterAmount;
  float filterShape;
  float s;  // the distance factor at distance 1 for this shape
};

class SoftActionFilterStep : public ::testing::TestWithParam<FilterCase> {
 protected:
  test_support::ProcessStateGuard processState;
};

TEST_P(SoftActionFilterStep, BlendsRampAndTwoStageFilter) {
  const FilterCase& c = GetParam();
  softAction s;
  s.filterAmount = c.filterAmount;
  s.filterShape = c.filterShape;
  const float dt = 0.1f, fade = 1.0f;
  const double a = std::exp(-c.s * 4.0 / fade * dt);
  const double filtered = (1.0 - a) * (1.0 - a);  // both stages start at rest at 0
  const double ramp = dt / fade;
  const double expected = ramp + (filtered - ramp) * c.filterAmount;
  EXPECT_NEAR(s.process(dt, 1.0f, fade, fade, 0.0f, 0.0f), expected, 1e-6);
  // The first stage is ahead of the second; the rate carries that difference.
  EXPECT_NEAR(s.vel, c.s * 4.0 / fade * ((1.0 - a) - expected), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoftActionFilterStep,
                         ::testing::Values(FilterCase{"pure_filter_flat", 1.0f, 0.0f, 1.0f},
                                           FilterCase{"pure_filter_shaped", 1.0f, 1.0f, 1.084f},
                                           FilterCase{"half_blend", 0.5f, 0.0f, 1.0f},
                                           FilterCase{"ramp_only", 0.0f, 1.0f, 1.084f},
                                           FilterCase{"extrapolated", 2.0f, 0.0f, 1.0f},
                                           FilterCase{"below_zero", -0.5f, 1.0f, 1.084f}),
                         [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

TEST(SoftActionTest, FlatFilterFollowsACriticallyDampedStepResponse) {
  // With filterShape 0 the filter is two cascaded first-order stages at rate 4/fade:
  // from rest, 1 - e^(-kt)(1 + kt). Small steps track it closely.
  softAction s;
  s.filterAmount = 1.0f;
  s.filterShape = 0.0f;
  const float fade = 1.0f, dt = 1.0f / 1000.0f;
  const double k = 4.0 / fade;
  for (int i = 1; i <= 1000; ++i) {
    const float v = s.process(dt, 1.0f, fade, fade, 0.0f, 0.0f);
    if (i % 250 == 0) {
      const double t = i * dt;
      EXPECT_NEAR(v, 1.0 - std::exp(-k * t) * (1.0 + k * t), 5e-3) << "t " << t;
    }
  }
  EXPECT_LT(s.get(), 1.0f);  // the filter approaches, it does not land
}

TEST(SoftActionTest, ShapedFilterIsFasterNearTheTarget) {
  // Same remaining distance 0.2 in both: the shaped filter speeds up close to its target.
  softAction flat, shaped;
  flat.filterAmount = shaped.filterAmount = 1.0f;
  flat.filterShape = 0.0f;
  flat.reset(0.8f);
  shaped.reset(0.8f);
  const float a = flat.process(0.05f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
  const float b = shaped.process(0.05f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_GT(b, a);
  EXPECT_GT(a, 0.8f);
}

TEST(SoftActionTest, ResetJumpsAndKeepsTheRate) {
  softAction s;
  s.filterAmount = 1.0f;
  run(s, 5, 0.05f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
  const float vel = s.vel;
  const float timer = s.timer;
  ASSERT_GT(vel, 0.0f);
  s.reset(0.3f);
  EXPECT_FLOAT_EQ(s.get(), 0.3f);
  EXPECT_EQ(s.vel, vel);
  EXPECT_EQ(s.timer, timer);
  EXPECT_TRUE(s.prevIsFadingIn);

  // The next step starts from 0.3 and is carried by the old rate: ahead of a twin at rest.
  softAction rest;
  rest.filterAmount = 1.0f;
  rest.reset(0.3f);
  const float carried = s.process(0.05f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
  const float fromRest = rest.process(0.05f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_GT(carried, fromRest);
  EXPECT_GT(fromRest, 0.3f);
}

}  // namespace
