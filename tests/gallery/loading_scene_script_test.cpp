#include "gallery/loading_scene_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/log.h"
#include "platform/material.h"
#include "platform/world.h"
#include "support/gallery_fixtures.h"

using engine::Node;

namespace {

class LoaderTest : public ::testing::Test {
 protected:
  gallery_test::RegistryGuard guard;
  engine::World world;
  std::shared_ptr<engine::Material> indicator = std::make_shared<engine::Material>();
  int built = 0;

  void SetUp() override {
    engine::SceneRegistry::add("target", [this](engine::World& w, engine::Scene&) {
      ++built;
      w.createNode("TargetRoot");
    });
  }

  LoadingSceneScript* makeLoader(const char* scene = "target") {
    Node* n = world.createNode("Loader");
    auto* s = n->addComponent<LoadingSceneScript>();
    s->sceneName = scene;
    s->fadeMaterial = indicator;
    s->fadeDuration = 0.5f;
    return s;
  }

  float value() const { return indicator->getFloat("_Opacity"); }
};

TEST_F(LoaderTest, HoldsActivationWhileTheIndicatorFadesThenActivates) {
  LoadingSceneScript* s = makeLoader();
  world.backgroundLoadingPriority = engine::ThreadPriority::Normal;
  const float dt = 0.1f;
  std::vector<float> values;
  int frames = 0;
  while (s->node().activeSelf() && frames < 100) {
    world.step(dt);
    ++frames;
    values.push_back(value());
    if (s->node().activeSelf() && !world.sceneByName("target")) {
      EXPECT_EQ(built, 0);
    }
  }
  ASSERT_LT(frames, 100) << "the loader never finished";
  EXPECT_EQ(world.backgroundLoadingPriority, engine::ThreadPriority::Low);
  EXPECT_EQ(built, 1);
  ASSERT_NE(world.sceneByName("target"), nullptr);
  EXPECT_NE(world.find("TargetRoot"), nullptr);
  EXPECT_FALSE(s->node().activeSelf());

  // Rises by dt / fadeDuration a frame while the load is below 0.85, then falls back to 0 before
  // the scene may activate.
  ASSERT_GE(values.size(), 4u);
  EXPECT_NEAR(values[0], 0.2f, 1e-6f);
  std::size_t peak = 0;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i] > values[peak]) peak = i;
  for (std::size_t i = 1; i <= peak; ++i) EXPECT_NEAR(values[i] - values[i - 1], 0.2f, 1e-5f) << i;
  for (std::size_t i = peak + 1; i < values.size(); ++i) EXPECT_LE(values[i], values[i - 1]);
  EXPECT_EQ(values.back(), 0.0f);
}

TEST_F(LoaderTest, TheSceneIsNotBuiltBeforeTheIndicatorIsBackAtZero) {
  LoadingSceneScript* s = makeLoader();
  s->fadeMaxValue = 1.0f;
  s->fadeDuration = 10.0f;  // slow: the fade-out takes many frames after the load is ready
  bool sawHeld = false;
  for (int i = 0; i < 400 && s->node().activeSelf(); ++i) {
    world.step(0.1f);
    if (value() > 0.0f) {
      EXPECT_EQ(built, 0) << "activated while the indicator still showed " << value();
      if (i > 10) sawHeld = true;  // the load itself is ready after 8 frames
    }
  }
  EXPECT_TRUE(sawHeld);
  EXPECT_EQ(built, 1);
  EXPECT_FALSE(s->node().activeSelf());
}

TEST_F(LoaderTest, IndicatorNeverExceedsItsMaximum) {
  LoadingSceneScript* s = makeLoader();
  s->fadeMaxValue = 0.3f;
  s->fadeDuration = 0.05f;
  float highest = 0.0f;
  for (int i = 0; i < 100 && s->node().activeSelf(); ++i) {
    world.step(0.1f);
    highest = std::max(highest, value());
  }
  EXPECT_FLOAT_EQ(highest, 0.3f);
  EXPECT_EQ(built, 1);
}

TEST_F(LoaderTest, AnUnregisteredSceneFailsCleanly) {
  LoadingSceneScript* s = makeLoader("no such scene");
  for (int i = 0; i < 20; ++i) world.step(0.1f);
  EXPECT_TRUE(engine::Log::contains("LoadingSceneScript: scene 'no such scene' cannot be loaded"));
  EXPECT_EQ(world.sceneByName("no such scene"), nullptr);
  EXPECT_EQ(s->runningRoutineCount(), 0u);
  // The loading scene stays as it was; nothing else was loaded.
  EXPECT_TRUE(s->node().activeSelf());
  EXPECT_EQ(built, 0);
  EXPECT_EQ(value(), 0.0f);
}

TEST_F(LoaderTest, WithoutIndicatorMaterialTheSceneStillLoads) {
  LoadingSceneScript* s = makeLoader();
  s->fadeMaterial = nullptr;
  for (int i = 0; i < 50 && s->node().activeSelf(); ++i) world.step(0.1f);
  EXPECT_TRUE(engine::Log::contains("LoadingSceneScript: no fadeMaterial"));
  EXPECT_EQ(built, 1);
  EXPECT_FALSE(s->node().activeSelf());
}

TEST_F(LoaderTest, AZeroFadeDurationJumpsInsteadOfDividingByZero) {
  LoadingSceneScript* s = makeLoader();
  s->fadeDuration = 0.0f;
  world.step(0.0f);  // a zero frame time too: 0/0 would poison the value
  EXPECT_EQ(value(), 1.0f);
  for (int i = 0; i < 50 && s->node().activeSelf(); ++i) world.step(0.1f);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(value(), 0.0f);
}

TEST(LoaderDefaults, AsAuthored) {
  const LoadingSceneScript s;
  EXPECT_EQ(s.fadeDuration, 0.5f);
  EXPECT_EQ(s.sceneName, "start");
  EXPECT_EQ(s.fadeProperty, "_Opacity");
  EXPECT_EQ(s.fadeMaxValue, 1.0f);
  EXPECT_EQ(s.fadeMaterial, nullptr);
}

}  // namespace
