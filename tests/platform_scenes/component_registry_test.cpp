/*
 * Exercises the static component registry through the settings that Probe declares. One test reads
 * the declared settings back as name, kind and default text; the other looks a type up by name and
 * by C++ type, replaces it and clears it. The registry is shared state, so both tests begin with
 * reset() and register Probe themselves.
 */
#include "platform/component_registry.h"

#include <gtest/gtest.h>

#include "platform_scenes/scene_fixture.h"

using engine::ComponentRegistry;

TEST(ComponentRegistry, ListsEverySettingWithItsKindAndDefault) {
  ComponentRegistry::reset();
  scenes_test::Probe::registerType();
  const auto s = ComponentRegistry::settingsOf("Probe");
  ASSERT_EQ(s.size(), 15u);
  struct Case {
    // The position follows the order of the v.field calls in Probe::registerType, so inserting a
    // setting there shifts these numbers.
    std::size_t i;
    const char* name;
    const char* kind;
    const char* def;
  } cases[] = {
      {0, "flag", "bool", "false"},        {1, "count", "int", "3"},
      {2, "speed", "float", "1.5"},        {3, "label", "string", "\"probe\""},
      {4, "offset", "vec3", "[0, 1, 0]"},  {6, "mode", "one of Off Slow Fast", "Slow"},
      {8, "material", "material", "none"}, {13, "target", "node", "none"},
      {14, "partner", "Probe", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s[c.i].name, c.name);
    EXPECT_EQ(s[c.i].kind, c.kind) << c.name;
    EXPECT_EQ(s[c.i].defaultValue, c.def) << c.name;
  }
  EXPECT_TRUE(ComponentRegistry::settingsOf("Nope").empty());
}

TEST(ComponentRegistry, FindsByNameAndByTypeAndReplacesARegistration) {
  ComponentRegistry::reset();
  scenes_test::Probe::registerType();
  ASSERT_NE(ComponentRegistry::find("Probe"), nullptr);
  EXPECT_EQ(ComponentRegistry::find(typeid(scenes_test::Probe))->name, "Probe");
  // Registering "Probe" again swaps the old entry out: 15 settings become one and the name is
  // still listed once.
  ComponentRegistry::add<scenes_test::Probe>(
      "Probe", [](scenes_test::Probe& c, engine::SettingsVisitor& v) { v.field("count", c.count); });
  EXPECT_EQ(ComponentRegistry::names(), std::vector<std::string>{"Probe"});
  EXPECT_EQ(ComponentRegistry::settingsOf("Probe").size(), 1u);
  ComponentRegistry::reset();
  EXPECT_EQ(ComponentRegistry::find("Probe"), nullptr);
}
