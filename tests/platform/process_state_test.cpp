// engine::resetProcessState: every process-wide registry of the engine layer is back to its
// starting state after one call, whatever the previous test left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "platform/application.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/physics.h"
#include "platform/process_state.h"
#include "platform/random.h"
#include "platform/world.h"

using namespace engine;

namespace {

// One registry under test: dirty moves it away from its starting state and clean tells whether it
// is there. clean may itself change the registry, as the Random case draws a value, so it is
// called once after each reset or dirtying.
struct RegistryCase {
  const char* name;
  std::function<void()> dirty;
  std::function<bool()> clean;
};

// First value of a default-seeded generator. The shared generator must produce the same one right
// after a reset, so no seed has to be repeated here.
float firstFreshValue() {
  Rng fresh;
  return fresh.value();
}

const RegistryCase kCases[] = {
    {"SceneRegistry", [] { SceneRegistry::add("left-over", [](World&, Scene&) {}); },
     [] { return !SceneRegistry::has("left-over") && SceneRegistry::names().empty(); }},
    {"Random", [] { Random::initState(99); }, [] { return Random::value() == firstFreshValue(); }},
    {"Shader",
     [] {
       // Three separate settings, all of which clean checks, so a reset that forgets one of them
       // fails.
       Shader::setGlobalFloat("_LeftOver", 2.0f);
       Shader::enableKeyword("LEFT_OVER");
       Shader::setAutoCreate(false);
     },
     [] {
       return Shader::getGlobalFloat("_LeftOver") == 0.0f && !Shader::isKeywordEnabled("LEFT_OVER") &&
              Shader::autoCreate();
     }},
    {"LayerMask", [] { LayerMask::define(9, "Paintings"); }, [] { return LayerMask::nameToLayer("Paintings") == -1; }},
    {"Physics",
     [] {
       Physics::setQueriesHitTriggers(false);
       Physics::setQueriesHitBackfaces(true);
     },
     [] { return Physics::queriesHitTriggers() && !Physics::queriesHitBackfaces(); }},
    {"Application",
     [] {
       Application::setTargetFrameRate(30);
       Application::quit(3);
     },
     [] { return Application::targetFrameRate() == Application::kDefaultFrameRate && !Application::quitRequested(); }},
    {"Camera::onPostRenderHooks", [] { Camera::onPostRenderHooks.add([](Camera&) {}); },
     [] { return Camera::onPostRenderHooks.size() == 0; }},
    {"Log", [] { Log::error("left over"); }, [] { return Log::entries().empty(); }},
};

class ProcessState : public testing::TestWithParam<RegistryCase> {
 protected:
  // Runs even when an assertion ends the test early, so a failed case leaves nothing for the next.
  void TearDown() override { resetProcessState(); }
};

TEST_P(ProcessState, OneResetRestoresTheRegistry) {
  const RegistryCase& c = GetParam();
  // Starts from a reset of its own, so the result does not depend on test order.
  resetProcessState();
  ASSERT_TRUE(c.clean()) << c.name << " is not clean at the start";
  c.dirty();
  // Without this check a dirty that changes nothing would let the case pass for a reset that does
  // nothing.
  ASSERT_FALSE(c.clean()) << c.name << ": the case does not change the registry";
  resetProcessState();
  EXPECT_TRUE(c.clean()) << c.name << " kept state across resetProcessState";
}

INSTANTIATE_TEST_SUITE_P(Registries, ProcessState, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RegistryCase>& i) {
                           // Test names may hold only letters, digits and underscores, so
                           // Camera::onPostRenderHooks becomes CameraonPostRenderHooks.
                           std::string n = i.param.name;
                           n.erase(std::remove_if(n.begin(), n.end(), [](char ch) { return ch == ':'; }), n.end());
                           return n;
                         });

TEST(ProcessStateRegistry, EachRegistryIsListedOnceAndASecondRegistrationReplacesTheFirst) {
  auto names = processResetNames();
  for (std::string_view expected :
       {"SceneRegistry", "Random", "Shader", "LayerMask", "Physics", "Application", "Camera::onPostRenderHooks"})
    EXPECT_EQ(std::count(names.begin(), names.end(), expected), 1) << expected;

  // Static storage lets the lambdas use the counters without capturing them.
  static int first = 0, second = 0;
  registerProcessReset("test counter", [] { ++first; });
  registerProcessReset("test counter", [] { ++second; });
  resetProcessState();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  names = processResetNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string_view("test counter")), 1);
  // Also detaches the counter, so later resets in this process no longer run it.
  registerProcessReset("test counter", nullptr);  // a null reset is skipped
  resetProcessState();
  EXPECT_EQ(second, 1);
}

}  // namespace
