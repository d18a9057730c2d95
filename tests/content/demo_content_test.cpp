#include "demo/demo_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "gallery/gallery.h"
#include "host.h"
#include "input/vr_input.h"
#include "platform/application.h"
#include "platform/content_folder.h"
#include "platform/gltf_mesh.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/process_state.h"
#include "platform/renderer.h"
#include "platform/world.h"
#include "startup_trace.h"
#include "support/content_copy.h"
#include "support/gallery_fixtures.h"
#include "support/huge_png.h"
#include "tour.h"
#include "worlds/painting_world.h"

using content_test::ContentCopy;

namespace {

// Slots must be present too, so that a folder without paintings cannot pass merely by having no
// errors.
TEST(DemoContent, TheDemoFolderIsValid) {
  gallery_test::RegistryGuard guard;
  const demo::DemoContent c = demo::checkContent(demo::demoContentFolder());
  EXPECT_TRUE(c.ok()) << c.errors.text();
  EXPECT_FALSE(c.slots.empty());
}

// Each broken copy of the demo gets its own message, and registers nothing.
TEST(DemoContent, BrokenContentGetsOneClearMessageEach) {
  struct Case {
    const char* what;
    std::function<void(const ContentCopy&)> breakIt;
    std::string expected;  // the whole line, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"invalid JSON", [](const ContentCopy& c) { c.replace("gallery.json", "\"paintings\": [", "\"paintings\": [,"); },
       "gallery.json:2:17: invalid JSON: syntax error while parsing value - unexpected ','; expected '[', '{', or a "
       "literal"},
      {"unknown component",
       [](const ContentCopy& c) { c.replace("paintings/Kelvane/painting.json", "\"NodeLookup\"", "\"NodeLookups\""); },
       "paintings/Kelvane/painting.json:11:33: $.world.nodes[0].components[0].type: unknown component type "
       "'NodeLookups'"},
      {"wrong field type",
       [](const ContentCopy& c) {
         c.replace("paintings/Orchard/painting.json", "\"loop\": true", "\"loop\": \"yes\"");
       },
       "paintings/Orchard/painting.json:39:95: $.world.nodes[0].children[0].children[1].components[0].settings.loop: "
       "expected true or false"},
      {"missing image",
       [](const ContentCopy& c) { std::filesystem::remove(c.path() / "paintings/Harbour/painting.png"); },
       "paintings/Harbour/painting.json:4:12: $.image: image 'paintings/Harbour/painting.png' not found"},
      {"dangling node reference",
       [](const ContentCopy& c) {
         c.replace("paintings/Kelvane/painting.json", "Main/CameraBoundEffect\"", "Main/CameraBoundEfect\"");
       },
       "paintings/Kelvane/painting.json:87:44: "
       "$.world.nodes[0].children[0].children[5].components[0].settings.cameraBoundEffect: "
       "no node at path 'Kelvane_Main/Main/CameraBoundEfect' in this scene"},
      {"duplicate slot names",
       [](const ContentCopy& c) { c.replace("gallery.json", "\"Nocturne\"]", "\"Nocturne\", \"Orchard\"]"); },
       "gallery.json:2:73: $.paintings[5]: the painting 'Orchard' is already in the row; slot names must differ"},
      {"a painting without \"Main\"",
       [](const ContentCopy& c) {
         c.write("paintings/Lantern/painting.json",
                 "{\"size\": [0.6, 0.8], \"frame\": 0.04, \"image\": \"painting.png\",\n"
                 " \"world\": {\"nodes\": [{\"name\": \"${name}_Main\", \"children\": [{\"name\": \"Mian\"}]}]}}\n");
       },
       "paintings/Lantern/painting.json:2:11: $.world: the painting's world needs a root node \"Lantern_Main\" with a "
       "child \"Main\""},
      {"a cycle of references",
       [](const ContentCopy& c) {
         c.write("scenes/loop_a.json", "{\"nodes\": [{\"include\": \"loop_b.json\"}]}");
         c.write("scenes/loop_b.json", "{\"nodes\": [{\"include\": \"loop_a.json\"}]}");
         c.replace("scenes/info.json", "\"nodes\": [", "\"nodes\": [{\"include\": \"loop_a.json\"}, ");
       },
       "scenes/loop_b.json:1:24: $.nodes[0].include: a cycle of includes: scenes/gallery.json -> scenes/info.json -> "
       "scenes/loop_a.json -> scenes/loop_b.json -> scenes/loop_a.json"},
      {"a 1 GB image declared",
       [](const ContentCopy& c) {
         const auto png = test_support::hugePng();
         c.write("paintings/Orchard/painting.png", std::string(png.begin(), png.end()));
       },
       "paintings/Orchard/painting.json:62:36: "
       "$.world.nodes[0].children[0].children[4].children[1].components[0].settings.image: "
       "image 'paintings/Orchard/painting.png': ..."},
      {"a path that escapes the folder",
       [](const ContentCopy& c) {
         c.replace("paintings/Harbour/painting.json", "\"image\": \"painting.png\"",
                   "\"image\": \"../../../outside.png\"");
       },
       "paintings/Harbour/painting.json:4:12: $.image: '../../../outside.png' leads outside the content folder"},
      {"a link that escapes the folder",
       [](const ContentCopy& c) {
         std::filesystem::remove(c.path() / "paintings/Harbour/painting.png");
         std::filesystem::create_symlink(c.outside() / "outside.png", c.path() / "paintings/Harbour/painting.png");
       },
       "paintings/Harbour/painting.json:4:12: $.image: 'painting.png' leads outside the content folder (through a "
       "link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gallery_test::RegistryGuard guard;
    ContentCopy copy;
    copy.writePng("../outside.png", 2, 2);
    c.breakIt(copy);
    demo::DemoOptions o;
    o.folder = copy.path();
    const demo::DemoContent content = demo::registerDemoContent(o);
    EXPECT_TRUE(engine::SceneRegistry::names().empty());
    ASSERT_EQ(content.errors.size(), 1u) << content.errors.text();
    const std::string got = content.errors.list()[0].text();
    std::string want = c.expected;
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
      want.resize(want.size() - 3);
      EXPECT_EQ(got.substr(0, want.size()), want);
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

// Every value of the content's files, one at a time, replaced by a value of another kind: reading
// never throws or crashes, and the content is either still valid or reports what is wrong.
TEST(DemoContent, AnyValueOfTheWrongKindIsReportedNeverThrown) {
  gallery_test::RegistryGuard guard;
  ContentCopy copy;
  // The swept files' values go through the same code with one painting in the row as with five, and
  // with small images as with the real ones; the rest of the demo would only be read again each run.
  copy.write("gallery.json", [&] {
    engine::Json g = engine::Json::parse(copy.read("gallery.json"));
    g["paintings"] = engine::Json::array({"Kelvane"});
    return g.dump(2);
  }());
  std::vector<std::string> images;
  for (const auto& e : std::filesystem::recursive_directory_iterator(copy.path()))
    if (e.path().extension() == ".png") images.push_back(std::filesystem::relative(e.path(), copy.path()).string());
  for (const auto& image : images) copy.writePng(image, 2, 2);
  {
    const demo::DemoContent c = demo::checkContent(copy.path());
    ASSERT_TRUE(c.ok()) << c.errors.text();
  }
  const engine::Json others[] = {engine::Json(7),       engine::Json("x"),     engine::Json::object(),
                                 engine::Json::array(), engine::Json(nullptr), engine::Json(true),
                                 engine::Json(-1.5)};
  std::size_t runs = 0, reported = 0;
  for (const char* file :
       {"gallery.json", "scenes/gallery.json", "scenes/slot.json", "paintings/Kelvane/painting.json"}) {
    const std::string original = copy.read(file);
    const engine::Json doc = engine::Json::parse(original);
    std::vector<engine::Json::json_pointer> pointers;
    const engine::Json flat = doc.flatten();
    for (auto it = flat.begin(); it != flat.end(); ++it) pointers.emplace_back(it.key());
    for (std::size_t i = 0; i < pointers.size(); ++i) {
      engine::Json changed = doc;
      const engine::Json& replacement = others[i % std::size(others)];
      if (changed[pointers[i]].type() == replacement.type()) continue;
      changed[pointers[i]] = replacement;
      copy.write(file, changed.dump());
      SCOPED_TRACE(std::string(file) + " " + pointers[i].to_string() + " = " + replacement.dump());
      demo::DemoContent c;
      ASSERT_NO_THROW(c = demo::checkContent(copy.path()));
      ++runs;
      if (!c.ok()) {
        ++reported;
        for (const auto& e : c.errors.list()) EXPECT_FALSE(e.message.empty());
      }
    }
    copy.write(file, original);
  }
  EXPECT_GT(runs, 200u);
  // Most values matter: a wrong kind is an error for nearly all of them.
  EXPECT_GT(reported, runs * 3 / 4);
}

// The README's way of adding a painting, tried as a new user would: the gallery starts with the new
// slot in its place and the tour runs.
TEST(DemoContent, APaintingAddedAsAFolderStartsAndTours) {
  gallery_test::RegistryGuard guard;
  ContentCopy copy;
  copy.addPainting("Meadow", "Harbour", "Orchard", "[1.4, 1.1]", "0.06");
  const demo::DemoContent c = demo::checkContent(copy.path());
  ASSERT_TRUE(c.ok()) << c.errors.text();
  // Compared with the unmodified demo's count, so adding a painting to the demo itself does not
  // break this line.
  ASSERT_EQ(c.slots.size(), demo::demoSlots().size() + 1);
  EXPECT_EQ(c.slots[2].name, "Meadow");
  EXPECT_FLOAT_EQ(c.slots[2].paintingWidth, 1.4f);

  demo::DemoOptions o;
  o.folder = copy.path();
  gallery_app::Host host(60.0f, o);
  ASSERT_TRUE(host.content().ok());
  gallery_app::setupDevice(host.world(), gallery_app::Device::Headset);
  // tmpfile() returns null on failure, and its file is deleted when closed. The run writes to it
  // until runToEnd returns, so it is closed only after that.
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  gallery_app::RunOptions ro;
  gallery_app::ScriptedRun run(gallery_app::parseScript(gallery_app::tourScript(gallery_app::Device::Headset)), ro,
                               sink);
  // The feed holds run by reference, so run must stay alive for as long as the host is stepped.
  host.setFeed([&run](engine::World& w, float dt) { run.feed(w, dt); });
  const auto r = gallery_app::runStartup(host, 60.0, nullptr);
  ASSERT_EQ(r.outcome, gallery_app::StartupOutcome::Running);
  // Looks for the text anywhere within a line, so whatever else the startup report puts around it
  // does not matter.
  auto has = [&](const std::string& text) {
    for (const auto& l : r.lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("phase Loading: " + std::to_string(c.slots.size()) + " painting slots"));
  EXPECT_TRUE(has("painting Meadow: scene \"Meadow_Main\" loaded"));
  EXPECT_TRUE(has("painting Meadow: prepared from its scene: 1 behind node(s), 1 transition adjustment(s)"));
  EXPECT_TRUE(has("slot 2 Meadow"));
  Gallery* g = host.gallery();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->galleryItems.size(), c.slots.size());
  // Meadow sits both half-widths beyond Orchard.
  const auto& s = c.slots;
  // The offsets are compared centre to centre: half of each painting plus one frame width for
  // each. Meadow, 1.4 wide, contributes 0.7 and its frame.
  EXPECT_NEAR(g->galleryItems[2].widthSumOffset - g->galleryItems[1].widthSumOffset,
              s[1].paintingWidth * 0.5f + s[1].frameWidth + s[2].paintingWidth * 0.5f + s[2].frameWidth, 1e-5f);
  gallery_app::runToEnd(host, run, sink);
  std::fclose(sink);
  // The headset tour's three stops: the orchard, the blinking figure and the swarm.
  EXPECT_EQ(run.summary().visited.size(), 3u);
  EXPECT_TRUE(run.summary().endedInGallery);
}

}  // namespace

namespace {

// Searches direct children only and returns the first match. A null node gives null, because the
// loop condition tests n before childCount() is called, so calls can be nested without checks in
// between.
engine::Node* childNamed(engine::Node* n, std::string_view name) {
  for (std::size_t i = 0; n && i < n->childCount(); ++i)
    if (n->child(i)->name() == name) return n->child(i);
  return nullptr;
}

}  // namespace

// The Orchard's authored world: one node per stack of its recipe, placed in the engine's axes,
// each with triangles and (but the hills' vertex colours) a decodable embedded texture.
TEST(DemoContent, TheOrchardWorldHoldsItsStacks) {
  const engine::ContentFolder folder(demo::demoContentFolder());
  std::string error;
  const auto nodes = engine::loadGltfNodes(folder, "paintings/Orchard/world.glb", &error);
  ASSERT_TRUE(nodes) << error;
  struct Expected {
    const char* name;
    engine::Vec3 position;
    bool mask;  // a cut-out layer
  };
  // The trees stand on the ground, 1.72 m below the eye; the hills are a ring around it.
  const Expected expected[] = {{"Hills", {0, 0, 0}, false},
                               {"TreeLeft", {-3.5f, -1.72f, 6}, true},
                               {"TreeRight", {3.0f, -1.72f, 8}, true},
                               {"TreeFar", {0.5f, -1.72f, 11}, true}};
  ASSERT_EQ(nodes->size(), std::size(expected));
  for (std::size_t i = 0; i < nodes->size(); ++i) {
    const auto& n = (*nodes)[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(n.name, expected[i].name);
    EXPECT_LT((n.position - expected[i].position).magnitude(), 1e-4f);
    ASSERT_TRUE(n.mesh);
    EXPECT_GT(n.mesh->vertexCount(), 0u);
    EXPECT_GT(n.mesh->triangleCount(), 0u);
    EXPECT_EQ(n.mesh->uv(0).size(), n.mesh->vertexCount());
    EXPECT_EQ(n.alphaMask, expected[i].mask);
    ASSERT_FALSE(n.image.empty());
    engine::Texture t;
    EXPECT_TRUE(t.loadImage(n.image, &error)) << error;
    EXPECT_GT(t.width(), 0);
  }
  // TreeRight is turned -10 degrees about y; the file's mirrored rotation is turned back.
  EXPECT_LT(engine::Quat::angle((*nodes)[2].rotation, engine::Quat::euler(0, -10, 0)), 0.01f);
  // The hills' vertex colours (a warm light) come along.
  EXPECT_EQ((*nodes)[0].mesh->colors.size(), (*nodes)[0].mesh->vertexCount());
}

// A painting with a world shows it instead of the billboards; a painting whose world cannot be
// loaded says why and keeps its billboards.
TEST(DemoContent, APaintingWorldReplacesTheLayersOrFallsBackToThem) {
  struct Case {
    const char* what;
    std::function<void(const ContentCopy&)> change;
    bool world;             // the authored world is shown
    const char* logNeedle;  // a warning expected, or nullptr
  };
  const Case cases[] = {
      {"the committed world", [](const ContentCopy&) {}, true, nullptr},
      {"no world file", [](const ContentCopy& c) { std::filesystem::remove(c.path() / "paintings/Orchard/world.glb"); },
       false, "paintings/Orchard/world.glb"},
      {"a truncated world",
       [](const ContentCopy& c) {
         c.write("paintings/Orchard/world.glb", c.read("paintings/Orchard/world.glb").substr(0, 900));
       },
       false, "not a valid glTF file"},
      {"not glTF at all", [](const ContentCopy& c) { c.write("paintings/Orchard/world.glb", "hello"); }, false,
       "not a valid glTF file"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    ContentCopy copy;
    tc.change(copy);
    engine::Log::clear();
    engine::World w;
    engine::Node* parent = w.createNode("Scenery");
    worlds::WorldDescription d;
    const engine::ContentFolder folder(copy.path());
    for (int k = 0; k < 4; ++k) {
      auto t = std::make_shared<engine::Texture>();
      ASSERT_TRUE(t->loadImage(*folder.read("paintings/Orchard/layer_" + std::to_string(k) + ".png", nullptr)));
      d.layers[static_cast<std::size_t>(k)] = t;
    }
    d.painting = d.layers[3];
    d.model = engine::ContentFile{folder.root().string(), "paintings/Orchard/world.glb"};
    d.showLayers = false;
    engine::Node* scenery = worlds::buildPaintingWorld(w, parent, d);
    ASSERT_TRUE(scenery);
    engine::Node* world = childNamed(scenery, "World");
    EXPECT_EQ(world != nullptr, tc.world);
    EXPECT_EQ(childNamed(scenery, "Layer0") != nullptr, !tc.world);
    // Sky and ground close every world, authored or not.
    EXPECT_TRUE(childNamed(scenery, "Sky"));
    EXPECT_TRUE(childNamed(scenery, "Ground"));
    if (world) {
      ASSERT_EQ(world->childCount(), 4u);
      for (std::size_t i = 0; i < world->childCount(); ++i) {
        engine::Node* part = world->child(i);
        SCOPED_TRACE(part->name());
        auto* filter = part->getComponent<engine::MeshFilter>();
        ASSERT_TRUE(filter && filter->mesh);
        EXPECT_GT(filter->mesh->vertexCount(), 0u);
        auto* r = part->getComponent<engine::MeshRenderer>();
        ASSERT_TRUE(r && r->sharedMaterial());
        EXPECT_TRUE(r->sharedMaterial()->mainTexture());
      }
      EXPECT_LT((childNamed(world, "TreeRight")->position() - engine::Vec3(3.0f, 1.685f - 1.72f, 2.9f + 8)).magnitude(),
                1e-3f);
    }
    if (tc.logNeedle) {
      EXPECT_TRUE(engine::Log::contains("content problem: ")) << tc.what;
      EXPECT_TRUE(engine::Log::contains("; showing the layers instead")) << tc.what;
      EXPECT_TRUE(engine::Log::contains(tc.logNeedle)) << tc.what;
    } else {
      EXPECT_FALSE(engine::Log::contains("content problem: "));
    }
  }
}

namespace {

// Every registry of the sources registers its reset from a static initialiser of its own file. A
// program that links a library but no symbol of such a file would lose that reset with the file;
// the app's content links them all, so each name the sources register is in the list here.
TEST(DemoContent, EveryRegistryInTheSourcesJoinsTheProcessReset) {
  // The name is the first argument of each call, a string literal.
  const std::string call = "registerProcessReset(";
  std::vector<std::string> inSources;
  for (const char* dir : {"src", "content", "apps"})
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(LUXMERE_SOURCE_DIR) / dir)) {
      if (e.path().extension() != ".cpp") continue;
      std::ifstream in(e.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
        std::size_t open = text.find_first_not_of(" \t\n", at + call.size());
        if (open == std::string::npos || text[open] != '"') continue;
        const std::size_t close = text.find('"', open + 1);
        if (close != std::string::npos) inSources.push_back(text.substr(open + 1, close - open - 1));
      }
    }
  ASSERT_GT(inSources.size(), 10u) << "the sources were not found under " << LUXMERE_SOURCE_DIR;
  demo::registerContentTypes();
  const auto registered = engine::processResetNames();
  for (const std::string& name : inSources)
    EXPECT_EQ(std::count(registered.begin(), registered.end(), name), 1) << name << " is not in the process reset";
}

}  // namespace
