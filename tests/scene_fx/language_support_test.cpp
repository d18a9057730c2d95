/*
 * Checks how materials get language-specific textures: a folder chosen by the system language is
 * tried first, then the bare material name. Textures come from a static registry, filled by hand
 * in LanguageWorld or read from image files under a root folder, so tests reset it around their
 * own entries. Results are read back as texture names on the materials and as warnings in the
 * engine log, which is cleared just before the step being measured.
 */
#include "scene_fx/language_support.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <memory>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/texture.h"
#include "scene_fx/scene_fx_world.h"
#include "scene_fx/texture_resources.h"

namespace {

using engine::SystemLanguage;
using Luxmere::LanguageSupport;
using scenefx::TextureResources;
using scenefx_test::FxWorld;

// The texture carries its registry key as its name, so a material can later tell which resource it
// was given.
std::shared_ptr<engine::Texture> tex(const char* name) {
  auto t = std::make_shared<engine::Texture>(1, 1);
  t->name = name;
  return t;
}

std::shared_ptr<engine::Material> material(const char* name) {
  auto m = std::make_shared<engine::Material>();
  m->name = name;
  return m;
}

// The registry is lopsided: "title" has a German variant but no English one, "hint" the reverse.
// Either language therefore finds one texture in its folder and falls back for the other.
struct LanguageWorld {
  FxWorld w;
  std::shared_ptr<engine::Material> title = material("title");
  std::shared_ptr<engine::Material> hint = material("hint");
  LanguageWorld() {
    TextureResources::reset();
    TextureResources::add("title", tex("title"));
    TextureResources::add("de/title", tex("de/title"));
    TextureResources::add("hint", tex("hint"));
    TextureResources::add("en/hint", tex("en/hint"));
  }
  ~LanguageWorld() { TextureResources::reset(); }
  // A behaviour that wakes with the given system language.
  LanguageSupport* make(SystemLanguage system, std::vector<LanguageSupport::Translation> tr) {
    w.world->service<engine::Input>().setSystemLanguage(system);
    engine::Node* n = w.node("lang");
    // The node is inactive while the component is added, so the behaviour wakes at setActive(true)
    // with Translations and Materials already filled in.
    n->setActive(false);
    auto* l = n->addComponent<LanguageSupport>();
    l->Translations = std::move(tr);
    l->Materials = {title, hint};
    n->setActive(true);
    return l;
  }
  static std::string texName(const std::shared_ptr<engine::Material>& m) {
    // The check matters for a language with no entry, where the material has no main texture to
    // take a name from.
    return m->mainTexture() ? m->mainTexture()->name : "";
  }
};

TEST(LanguageSupport, SystemLanguageFolderWithFallbackToTheBareResource) {
  const struct {
    SystemLanguage system;
    const char* title;
    const char* hint;
    int warnings;
  } table[] = {
      {SystemLanguage::German, "de/title", "hint", 1},   // de/hint missing: falls back
      {SystemLanguage::English, "title", "en/hint", 1},  // en/title missing
      {SystemLanguage::French, "", "", 0},               // no entry: as authored
  };
  for (const auto& row : table) {
    LanguageWorld lw;
    engine::Log::clear();
    lw.make(row.system, {{SystemLanguage::German, "de"}, {SystemLanguage::English, "en"}});
    EXPECT_EQ(LanguageWorld::texName(lw.title), row.title) << toString(row.system);
    EXPECT_EQ(LanguageWorld::texName(lw.hint), row.hint) << toString(row.system);
    // For German, de/title is found silently, while de/hint warns once before the bare "hint" is
    // found, giving 1.
    EXPECT_EQ(static_cast<int>(engine::Log::count("UpdateLanguage() Missing resource: ")), row.warnings);
  }
}

TEST(LanguageSupport, LaterEntryWinsMissingEverywhereWarnsTwiceAndRepeatsLoadNothing) {
  LanguageWorld lw;
  TextureResources::add("fr/title", tex("fr/title"));
  // Two entries for the same language are allowed; the folder comes from the later one, here "fr".
  auto* l = lw.make(SystemLanguage::German, {{SystemLanguage::German, "de"}, {SystemLanguage::German, "fr"}});
  EXPECT_EQ(LanguageWorld::texName(lw.title), "fr/title");
  EXPECT_EQ(l->_curFolder, "fr/");

  auto orphan = material("orphan");
  l->Materials = {orphan};
  // Waking has already logged the missing fr/hint, so the log is emptied before the orphan is
  // tried.
  engine::Log::clear();
  l->Translations = {{SystemLanguage::Spanish, "es"}};
  l->UpdateLanguage(SystemLanguage::Spanish);
  EXPECT_TRUE(engine::Log::contains("UpdateLanguage() Missing resource: es/orphan"));
  EXPECT_TRUE(engine::Log::contains("UpdateLanguage() Missing resource: orphan"));
  EXPECT_FALSE(orphan->mainTexture());
  engine::Log::clear();
  // The folder is still es/, so the call does no loading, even though the first attempt found
  // nothing; a retry would log both warnings again.
  l->UpdateLanguage(SystemLanguage::Spanish);
  EXPECT_EQ(engine::Log::entries().size(), 0u) << "same folder: nothing loaded";
}

TEST(TextureResources, FilesUnderTheRootAndUnsafeNamesRefused) {
  TextureResources::reset();
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("lx_res_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "de");
  engine::Texture red(2, 2);
  for (auto& p : red.mutablePixels()) p = engine::Color(1, 0, 0, 1);
  const auto png = red.encodeToPng();
  ASSERT_TRUE(engine::writeFileAtomic((dir / "de" / "title.png").string(), png));
  ASSERT_TRUE(engine::writeFileAtomic((dir / "broken.png").string(), std::vector<std::uint8_t>{1, 2, 3}));
  TextureResources::setRoot(dir.string());

  auto t = TextureResources::load("de/title");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width(), 2);
  // Compares pointers, not contents: a second read of the file would give a different object.
  EXPECT_EQ(TextureResources::load("de/title"), t) << "kept after the first read";
  // The file exists only inside de/, and load does not search subfolders for a bare name.
  EXPECT_FALSE(TextureResources::load("title"));
  engine::Log::clear();
  EXPECT_FALSE(TextureResources::load("broken"));
  EXPECT_TRUE(engine::Log::contains("content problem: " + (dir / "broken.png").string() + ": not a PNG or JPEG image"))
      << "a resource that is not an image is named with the reason";
  // Covers parent steps at the start and in the middle, an absolute path, an empty segment, a
  // backslash, an empty name and a leading dot segment. The name check and load must agree on each
  // of them.
  for (const char* bad : {"../secret", "de/../../etc/passwd", "/etc/passwd", "de//title", "de\\title", "", "./title"}) {
    EXPECT_FALSE(TextureResources::isSafeName(bad)) << bad;
    EXPECT_FALSE(TextureResources::load(bad)) << bad;
  }
  EXPECT_TRUE(TextureResources::isSafeName("de/title"));
  std::filesystem::remove_all(dir);
  TextureResources::reset();
}

}  // namespace
