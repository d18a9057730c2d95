// The painting-scene effects as scene files name them: settings, node and component references,
// material lists and the text form of translations, and the errors a bad setting gets.

#include "scene_fx/scene_fx_components.h"

#include <gtest/gtest.h>

#include "platform/component_registry.h"
#include "platform/material.h"
#include "platform/physics.h"
#include "platform/platform_components.h"
#include "platform/process_state.h"
#include "platform/scene_file.h"
#include "platform_scenes/scene_fixture.h"
#include "scene_fx/eye_blink.h"
#include "scene_fx/language_support.h"
#include "scene_fx/lx_action_targets.h"
#include "scene_fx/mesh_particle_system.h"

namespace {

using engine::ContentErrors;
using engine::ContentFolder;
using engine::SceneFile;

// Loads scene text through the real file path, from a written scene.json to live components. The
// component registry and process state are global, so they are reset on both sides of a test.
class SceneFxFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::resetProcessState();
    engine::ComponentRegistry::reset();
    // Registration follows the reset, since the reset empties what an earlier test registered; the
    // platform types are needed as well as the scene effects.
    engine::registerPlatformComponents();
    scenefx::registerSceneFxComponents();
  }
  void TearDown() override {
    engine::ComponentRegistry::reset();
    engine::resetProcessState();
  }
  // Returns null when the file does not load, leaving the reasons in errors for the caller to
  // read. A scene that loads is registered under the name fx and added to the world at once.
  engine::Scene* open(const std::string& text) {
    dir.write("scene.json", text);
    // Starts each load with an empty list, so a message from an earlier text cannot satisfy a
    // later check.
    errors = ContentErrors();
    auto s = SceneFile::load(ContentFolder(dir.path()), "scene.json", errors);
    if (!s) return nullptr;
    engine::SceneRegistry::add("fx", SceneFile::builder(s));
    return world.loadScene("fx", engine::LoadSceneMode::Additive);
  }

  scenes_test::ContentDir dir;
  ContentErrors errors;
  engine::World world;
};

// One scene covers the forms a setting can take: node paths from the root, a component found
// through its node's path, enum names, materials by name or written inline, and translations as a
// single string.
TEST_F(SceneFxFiles, SettingsReferencesAndListsReachTheComponents) {
  ASSERT_TRUE(open(R"({
    "materials": {"glow": {"shader": "Test/Glow", "name": "glow"}},
    "nodes": [
      {"name": "root", "children": [
        {"name": "off"}, {"name": "on", "position": [0, 2, 0]},
        {"name": "closed"}, {"name": "half"},
        {"name": "swarm", "components": [{"type": "MeshParticleSystem", "settings": {
          "FollowNodes": false, "TimeScale": 0.5, "Collision": 4096, "VortexEnabled": true, "VortexCenter": "root/off"}}]},
        {"name": "mover", "components": [
          {"type": "LxActionToTransform", "settings": {"TransformOff": "root/off", "TransformOn": "root/on",
                                                        "SourceOverride": 1, "SourceTranform": "Inverse", "InFade": 2}},
          {"type": "LxActionToMaterialProperty", "settings": {"Materials": ["glow", {"shader": "Test/Other"}],
                                                               "ProcessStyle": "CreateScaledTime"}},
          {"type": "LxActionToHardcoded", "settings": {"ParticleSystem": "root/swarm", "maxDirectional": 3}}]},
        {"name": "eyes", "components": [{"type": "EyeBlink", "settings": {"eyePairClosed": "root/closed",
                                                                          "eyePairHalfClosed": "root/half", "blinkWait": 2}}]},
        {"name": "title", "components": [{"type": "LanguageSupport", "settings": {
          "Translations": "German:de, French:fr, Martian:mars", "Materials": ["glow"]}}]}
      ]}
    ]})"))
      << errors.text();
  engine::Node* root = world.find("root");
  auto* mover = root->find("mover")->getComponent<LxActionToTransform>();
  // Compares pointers, so the path must have resolved to that very node and not merely to one of
  // the same name.
  EXPECT_EQ(mover->TransformOff.get(), root->find("off"));
  EXPECT_EQ(mover->TransformOn.get(), root->find("on"));
  // Enum settings are written as the name of the value and arrive as the value itself.
  EXPECT_EQ(mover->SourceTranform, LxAction::Inverse);
  EXPECT_FLOAT_EQ(mover->InFade, 2.0f);
  auto* mat = root->find("mover")->getComponent<LxActionToMaterialProperty>();
  ASSERT_EQ(mat->Materials.size(), 2u);
  // The first entry names a material from the scene's materials block; the second is an object
  // that defines its own on the spot.
  EXPECT_EQ(mat->Materials[0]->name, "glow");
  EXPECT_EQ(mat->Materials[1]->shader()->name(), "Test/Other");
  EXPECT_EQ(mat->ProcessStyle, LxActionToMaterialProperty::CreateScaledTime);
  auto* swarm = root->find("swarm")->getComponent<MeshParticleSystem>();
  // The path names a node, but the field receives the MeshParticleSystem found on it.
  EXPECT_EQ(root->find("mover")->getComponent<LxActionToHardcoded>()->ParticleSystem.get(), swarm);
  EXPECT_FALSE(swarm->FollowNodes);
  // The file lists TimeScale directly among the settings, though the field sits inside
  // SimulationParams; Collision and VortexCenter are mapped the same way.
  EXPECT_FLOAT_EQ(swarm->SimulationParams.TimeScale, 0.5f);
  EXPECT_EQ(swarm->SimulationParams.Collision, 4096);
  EXPECT_EQ(swarm->SimulationParams.VortexCenter.get(), root->find("off"));
  auto* blink = root->find("eyes")->getComponent<EyeBlink>();
  EXPECT_EQ(blink->eyePairClosed.get(), root->find("closed"));
  EXPECT_EQ(blink->eyePairHalfClosed.get(), root->find("half"));
  EXPECT_FLOAT_EQ(blink->blinkWait, 2.0f);
  auto* lang = root->find("title")->getComponent<Luxmere::LanguageSupport>();
  // Martian is dropped without failing the load, so two of the three pairs remain.
  ASSERT_EQ(lang->Translations.size(), 2u) << "the unknown language is skipped";
  // The order of the text is kept and the space after the comma does not become part of the
  // language name.
  EXPECT_EQ(lang->Translations[1].Language, engine::SystemLanguage::French);
  EXPECT_EQ(lang->Translations[1].TextureFolder, "fr");
  // Both components hold the same object, so a value changed through one is seen through the
  // other.
  EXPECT_EQ(lang->Materials[0], mat->Materials[0]) << "one declared material for both";
  // The blend reaches the on pose's height at once: the inverse of 1 is 0, so it stays off.
  world.step(1.0f / 60.0f);
  // The off node sits at height 0 and the on node at 2, so 0 means no part of the on pose got in.
  EXPECT_FLOAT_EQ(root->find("mover")->localPosition().y, 0.0f);
}

// Each row places one component with one bad setting on a root node. The load must fail, the
// message must say what is wrong, and it must point to the file and line.
TEST_F(SceneFxFiles, BadSettingsAreReportedWithTheirPlace) {
  const struct {
    const char* settings;
    // Only a fragment of the message, so its surrounding wording can change without breaking the
    // test.
    const char* mentions;
  } table[] = {
      {R"({"type": "LxActionToMaterialProperty", "settings": {"Materials": "glow"}})",
       "expected an array of materials"},
      {R"({"type": "LxActionToMaterialProperty", "settings": {"Materials": ["nowhere"]}})",
       "Materials[0]: no material 'nowhere'"},
      {R"({"type": "LxActionToTransform", "settings": {"TransformOn": "root/missing"}})",
       "no node at path 'root/missing'"},
      {R"({"type": "LxActionToHardcoded", "settings": {"ParticleSystem": "root"}})", "has no MeshParticleSystem"},
      {R"({"type": "LxAction", "settings": {"SourceEasing": "Bouncy"}})",
       "expected one of None, Smoothstep, Smootherstep"},
  };
  for (const auto& row : table) {
    // The wrapper opens the nodes and components arrays, and the tail closes them in reverse:
    // components, node, nodes, document. A null result means the load was refused, so no row adds
    // a scene to the world.
    EXPECT_EQ(open(std::string(R"({"nodes": [{"name": "root", "components": [)") + row.settings + "]}]}"), nullptr)
        << row.settings;
    EXPECT_NE(errors.text().find(row.mentions), std::string::npos) << errors.text();
    EXPECT_NE(errors.text().find("scene.json:1:"), std::string::npos) << errors.text();
  }
}

TEST_F(SceneFxFiles, ListedSettingsShowTheDefaults) {
  // Read from the registry alone, by type name; no scene is loaded.
  const auto settings = engine::ComponentRegistry::settingsOf("EyeBlink");
  ASSERT_FALSE(settings.empty());
  // Without this flag the test would pass even if blinkWait were missing from the list, as the
  // loop would then check nothing.
  bool found = false;
  for (const auto& s : settings)
    if (s.name == "blinkWait") {
      found = true;
      // Defaults are listed as text, and the whole number shows without a decimal part.
      EXPECT_EQ(s.defaultValue, "7");
    }
  EXPECT_TRUE(found);
  for (const auto& s : engine::ComponentRegistry::settingsOf("LxActionToMaterialProperty"))
    if (s.name == "Materials") {
      EXPECT_EQ(s.kind, "material list");
    }
}

}  // namespace
