#include "content/demo_content.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "gallery/gallery.h"
#include "host.h"
#include "input/vr_input.h"
#include "platform/application.h"
#include "platform/world.h"
#include "startup_trace.h"
#include "support/content_copy.h"
#include "support/gallery_fixtures.h"
#include "tour.h"

using content_test::ContentCopy;

namespace {

// A PNG whose header declares 16384 x 16384 pixels (1 GiB of RGBA) and holds nothing more.
std::string hugePng() {
  engine::Image img;
  img.width = img.height = 1;
  img.rgba = {1, 2, 3, 4};
  std::vector<std::uint8_t> png = *engine::encodePng(img);
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  be32(16, 16384);
  be32(20, 16384);
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  be32(29, ~crc);
  return std::string(png.begin(), png.end());
}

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
       "paintings/Kelvane/painting.json:10:33: $.world.nodes[0].components[0].type: unknown component type "
       "'NodeLookups'"},
      {"wrong field type",
       [](const ContentCopy& c) {
         c.replace("paintings/Orchard/painting.json", "\"loop\": true", "\"loop\": \"yes\"");
       },
       "paintings/Orchard/painting.json:35:82: $.world.nodes[0].children[0].children[1].components[0].settings.loop: "
       "expected true or false"},
      {"missing image",
       [](const ContentCopy& c) { std::filesystem::remove(c.path() / "paintings/Harbour/painting.png"); },
       "paintings/Harbour/painting.json:4:12: $.image: image 'paintings/Harbour/painting.png' not found"},
      {"dangling node reference",
       [](const ContentCopy& c) {
         c.replace("paintings/Kelvane/painting.json", "Main/CameraBoundEffect\"", "Main/CameraBoundEfect\"");
       },
       "paintings/Kelvane/painting.json:88:44: "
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
      {"a 1 GB image declared", [](const ContentCopy& c) { c.write("paintings/Orchard/painting.png", hugePng()); },
       "scenes/slot.json:25:44: $.nodes[0].children[0].components[0].settings.material.textures._MainTex: "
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
  ASSERT_EQ(c.slots.size(), demo::demoSlots().size() + 1);
  EXPECT_EQ(c.slots[2].name, "Meadow");
  EXPECT_FLOAT_EQ(c.slots[2].paintingWidth, 1.4f);

  demo::DemoOptions o;
  o.folder = copy.path();
  gallery_app::Host host(60.0f, o);
  ASSERT_TRUE(host.content().ok());
  gallery_app::setupDevice(host.world(), gallery_app::Device::Headset);
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  gallery_app::RunOptions ro;
  gallery_app::ScriptedRun run(gallery_app::parseScript(gallery_app::tourScript(gallery_app::Device::Headset)), ro,
                               sink);
  host.setFeed([&run](engine::World& w, float dt) { run.feed(w, dt); });
  const auto r = gallery_app::runStartup(host, 60.0, nullptr);
  ASSERT_EQ(r.outcome, gallery_app::StartupOutcome::Running);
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
  EXPECT_NEAR(g->galleryItems[2].widthSumOffset - g->galleryItems[1].widthSumOffset,
              s[1].paintingWidth * 0.5f + s[1].frameWidth + s[2].paintingWidth * 0.5f + s[2].frameWidth, 1e-5f);
  gallery_app::runToEnd(host, run, sink);
  std::fclose(sink);
  // The headset tour's three stops: the orchard, the blinking figure and the swarm.
  EXPECT_EQ(run.summary().visited.size(), 3u);
  EXPECT_TRUE(run.summary().endedInGallery);
}

}  // namespace
