/*
 * Checks a registry that shares assets by key within a world and holds them weakly: get returns
 * the live asset or calls the maker, and an asset is gone once its last holder lets go. The first
 * test drives it directly. The second goes through two scenes built from one file, whose assets
 * must live until both are unloaded.
 */
#include "platform/asset_registry.h"

#include <gtest/gtest.h>

#include "platform/scene_file.h"
#include "platform_scenes/scene_fixture.h"

using engine::AssetRegistry;

TEST(AssetRegistry, HandsOutTheLiveAssetAndForgetsItOnceNobodyHoldsIt) {
  engine::World w;
  AssetRegistry& reg = w.service<AssetRegistry>();
  int made = 0;
  auto make = [&] {
    ++made;
    return std::make_shared<engine::Texture>(2, 2, "t");
  };
  auto a = reg.get<engine::Texture>("texture:a", make);
  auto b = reg.get<engine::Texture>("texture:a", make);
  EXPECT_EQ(a, b);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(reg.liveCount(), 1u);
  a.reset();
  b.reset();
  EXPECT_EQ(reg.liveCount(), 0u);
  EXPECT_EQ(reg.find("texture:a"), nullptr);
  // Nothing keeps this result, so the new texture lives only for this statement.
  EXPECT_NE(reg.get<engine::Texture>("texture:a", make), nullptr);
  EXPECT_EQ(made, 2);
  // A maker that fails stores nothing.
  EXPECT_EQ(reg.get<engine::Texture>("texture:bad", [] { return std::shared_ptr<engine::Texture>(); }), nullptr);
  EXPECT_EQ(reg.find("texture:bad"), nullptr);
}

TEST(AssetRegistry, ScenesShareTheirAssetsUntilTheLastOneIsUnloaded) {
  // These registries are shared by the whole process, so they are emptied before and after the
  // test.
  engine::ComponentRegistry::reset();
  engine::SceneRegistry::reset();
  scenes_test::Probe::registerType();
  scenes_test::ContentDir dir;
  dir.writePng("shared.png", 2, 2);
  dir.write("common.json", R"({"mixers": {"m": {"name": "SharedMixer", "exposed": {"Level": 0}}},
      "nodes": [{"name": "holder", "components": [{"type": "Probe", "settings": {"mixer": "m"}}]}]})");
  const char* scene =
      R"({"nodes": [{"name": "${name}", "components": [{"type": "Probe", "settings": {"texture": "shared.png", "mesh": {"generator": "quad", "width": 2, "height": 1}, "clip": {"name": "hum", "length": 3}}}],
      "children": [{"include": "common.json"}]}]})";
  dir.write("a.json", scene);
  engine::ContentFolder folder(dir.path());
  engine::ContentErrors errors;
  for (const char* name : {"A", "B"}) {
    // The value given here replaces ${name}, so one file yields two scenes with different root
    // names.
    auto s = engine::SceneFile::load(folder, "a.json", errors, engine::Json{{"name", name}});
    ASSERT_NE(s, nullptr) << errors.text();
    engine::SceneRegistry::add(name, engine::SceneFile::builder(s));
  }
  {
    // The inner block destroys the world before the registries are reset.
    engine::World w;
    AssetRegistry& reg = w.service<AssetRegistry>();
    engine::Scene* a = w.loadScene("A", engine::LoadSceneMode::Additive);
    engine::Scene* b = w.loadScene("B", engine::LoadSceneMode::Additive);
    auto* pa = w.find("A")->getComponent<scenes_test::Probe>();
    auto* pb = w.find("B")->getComponent<scenes_test::Probe>();
    EXPECT_EQ(pa->texture, pb->texture);
    EXPECT_EQ(pa->mesh, pb->mesh);
    EXPECT_EQ(pa->clip, pb->clip);
    auto mixerA = w.find("A/holder")->getComponent<scenes_test::Probe>()->mixer;
    EXPECT_EQ(mixerA, w.find("B/holder")->getComponent<scenes_test::Probe>()->mixer);
    // One texture, mesh, clip and mixer, although both scenes use each.
    EXPECT_EQ(reg.liveCount(), 4u);
    // Watches the texture without keeping it alive.
    std::weak_ptr<engine::Texture> tex = pa->texture;
    w.unloadScene(a);
    w.step(0.016f);
    EXPECT_FALSE(tex.expired());
    // Mixer groups hold their mixer weakly; the scene's assets keep it alive.
    ASSERT_NE(mixerA->audioMixer(), nullptr);
    w.unloadScene(b);
    w.step(0.016f);
    EXPECT_TRUE(tex.expired());
    // mixerA is still in scope, but a group does not keep its mixer alive.
    EXPECT_EQ(reg.liveCount(), 0u);
  }
  engine::ComponentRegistry::reset();
  engine::SceneRegistry::reset();
}
