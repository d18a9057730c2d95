// The authoring loop on a copy of the demo: starting inside a painting, changing its files while
// the app runs, adding a painting from one image, and what --check-content refuses.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "enter.h"
#include "gallery/gallery.h"
#include "host.h"
#include "live_reload.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "startup_trace.h"
#include "support/content_copy.h"
#include "worlds/painting_world.h"

namespace {

struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

ProgramRun runGallery(const std::string& args) {
  ProgramRun r;
  const char* dir = std::getenv("LUXMERE_BUILD_DIR");
  if (!dir) return r;
  std::FILE* p = popen((std::string(dir) + "/apps/gallery/gallery " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

// The names of the parts of painting `name`'s built world ("World" holds a glTF world's nodes).
std::vector<std::string> worldParts(engine::World& w, const std::string& name) {
  std::vector<std::string> out;
  engine::Node* root = w.find(name + "_Main");
  if (!root) return out;
  for (auto* pw : root->getComponentsInChildren<worlds::PaintingWorld>(true)) {
    engine::Node* built = pw->built();
    if (!built || !built->activeSelf()) continue;
    engine::Node* model = built->find("World");
    for (std::size_t i = 0; model && i < model->childCount(); ++i) out.push_back(model->child(i)->name());
  }
  return out;
}

// The app is inside Orchard; its world.glb is replaced by Harbour's, then its painting.json broken
// and mended, each change seen by the watch and shown in the next frames.
TEST(LiveReload, AChangedPaintingIsRebuiltInPlaceAndErrorsAreShownWithoutEndingTheApp) {
  content_test::ContentCopy copy;
  demo::DemoOptions options;
  options.folder = copy.path();
  gallery_app::Host host(60.0f, options);
  ASSERT_TRUE(host.content().ok()) << host.content().errors.text();
  gallery_app::EnterOnStart enter("Orchard");
  host.setFeed([&](engine::World&, float) { enter.beforeFrame(host.gallery()); });
  ASSERT_EQ(gallery_app::runStartup(host, 60.0, nullptr).outcome, gallery_app::StartupOutcome::Running);
  while (enter.state() != gallery_app::EnterOnStart::State::Inside && host.now() < 40.0) host.step();
  ASSERT_EQ(enter.state(), gallery_app::EnterOnStart::State::Inside);

  std::string error;
  auto live = gallery_app::LiveReload::open(host.world(), copy.path(), &error);
  ASSERT_TRUE(live) << error;
  EXPECT_FALSE(live->poll());  // nothing changed yet
  const auto before = worldParts(host.world(), "Orchard");
  ASSERT_FALSE(before.empty());
  engine::Camera* camera = engine::Camera::main(host.world());
  ASSERT_TRUE(camera);
  const engine::Vec3 cameraAt = camera->node().position();

  copy.write("paintings/Orchard/world.glb", copy.read("paintings/Harbour/world.glb"));
  EXPECT_TRUE(live->poll());
  host.step();
  host.step();
  const auto harbour = worldParts(host.world(), "Harbour");
  EXPECT_EQ(worldParts(host.world(), "Orchard"), harbour);
  EXPECT_NE(worldParts(host.world(), "Orchard"), before);
  EXPECT_EQ(engine::Camera::main(host.world()), camera);
  EXPECT_LT((camera->node().position() - cameraAt).magnitude(), 0.05f);
  EXPECT_TRUE(host.gallery()->insidePainting);
  EXPECT_EQ(live->shown(), "");

  copy.replace("paintings/Orchard/painting.json", "\"frame\": 0.05", "\"frame\": \"wide\"");
  EXPECT_TRUE(live->poll());
  host.step();
  EXPECT_NE(live->shown().find("paintings/Orchard/painting.json:3:12: $.frame: expected \"frame\""), std::string::npos)
      << live->shown();
  engine::Node* panel = camera->node().find("ContentErrors");
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->activeInHierarchy());
  EXPECT_EQ(worldParts(host.world(), "Orchard"), harbour);  // what ran stays
  EXPECT_TRUE(host.gallery()->insidePainting);

  copy.replace("paintings/Orchard/painting.json", "\"frame\": \"wide\"", "\"frame\": 0.05");
  EXPECT_TRUE(live->poll());
  host.step();
  EXPECT_EQ(live->shown(), "");
  EXPECT_FALSE(panel->activeInHierarchy());
}

class AuthoringProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("LUXMERE_BUILD_DIR")) GTEST_SKIP() << "LUXMERE_BUILD_DIR is not set (run through ctest)";
  }
};

TEST_F(AuthoringProgram, EnterStartsInsideTheNamedPainting) {
  const ProgramRun r = runGallery("--enter Harbour --seconds 1");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("inside the painting Harbour"), std::string::npos) << r.output;
  const ProgramRun bad = runGallery("--enter Nowhere");
  EXPECT_EQ(bad.exitCode, 2) << bad.output;
  EXPECT_NE(bad.output.find("--enter: no painting 'Nowhere' in the row (Kelvane, Orchard, Harbour"), std::string::npos)
      << bad.output;
  const ProgramRun tour = runGallery("--enter Harbour --tour");
  EXPECT_EQ(tour.exitCode, 2) << tour.output;
}

TEST_F(AuthoringProgram, NewPaintingAddsAFolderThatChecksAndRuns) {
  content_test::ContentCopy copy;
  const std::string folder = copy.path().string();
  const std::string image = (copy.path() / "paintings/Kelvane/painting.png").string();
  const ProgramRun r = runGallery("--new-painting Meadow --image " + quote(image) + " --content " + quote(folder));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("added the painting Meadow"), std::string::npos) << r.output;
  EXPECT_NE(copy.read("gallery.json").find("\"Nocturne\", \"Meadow\"]"), std::string::npos);
  EXPECT_NE(copy.read("paintings/Meadow/painting.json").find("\"image\": \"painting.png\""), std::string::npos);
  // The starter recipe is one meshgen builds, and the world it writes is shown.
  const std::string meshgen = std::string(std::getenv("LUXMERE_BUILD_DIR")) + "/apps/meshgen/meshgen";
  const std::string dir = folder + "/paintings/Meadow/";
  const ProgramRun built = [&] {
    ProgramRun m;
    std::FILE* p = popen(
        (quote(meshgen) + " " + quote(dir + "recipe.json") + " -o " + quote(dir + "world.glb") + " 2>&1").c_str(), "r");
    char buf[4096];
    std::size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) m.output.append(buf, n);
    m.exitCode = p ? WEXITSTATUS(pclose(p)) : -1;
    return m;
  }();
  ASSERT_EQ(built.exitCode, 0) << built.output;
  {
    demo::DemoOptions options;
    options.folder = copy.path();
    gallery_app::Host host(60.0f, options);
    ASSERT_EQ(gallery_app::runStartup(host, 60.0, nullptr).outcome, gallery_app::StartupOutcome::Running);
    EXPECT_EQ(worldParts(host.world(), "Meadow"), std::vector<std::string>{"Sky"});
    // Removed while the app runs, the world goes back to the painting's default one; put back, it returns.
    std::string error;
    auto live = gallery_app::LiveReload::open(host.world(), copy.path(), &error);
    ASSERT_TRUE(live) << error;
    const std::string glb = copy.read("paintings/Meadow/world.glb");
    std::filesystem::remove(copy.path() / "paintings/Meadow/world.glb");
    EXPECT_TRUE(live->poll());
    host.step();
    EXPECT_TRUE(worldParts(host.world(), "Meadow").empty());
    copy.write("paintings/Meadow/world.glb", glb);
    EXPECT_TRUE(live->poll());
    host.step();
    EXPECT_EQ(worldParts(host.world(), "Meadow"), std::vector<std::string>{"Sky"});
  }
  const ProgramRun check = runGallery("--check-content " + quote(folder));
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("6 painting(s), 6 with a world of their own"), std::string::npos) << check.output;
  const ProgramRun run = runGallery("--content " + quote(folder) + " --enter Meadow");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("inside the painting Meadow"), std::string::npos) << run.output;

  // Refusals leave the folder as it was.
  const std::string gallery = copy.read("gallery.json");
  struct Case {
    std::string args;
    const char* message;
  };
  copy.write("notes.png", "these are notes");
  const Case cases[] = {
      {"--new-painting Meadow --image " + quote(image), "the row already has a painting 'Meadow'"},
      {"--new-painting ../Up --image " + quote(image), "a painting's name is letters, digits"},
      {"--new-painting Field --image " + quote(folder + "/notes.png"), "not a PNG or JPEG image"},
      {"--new-painting Field --image " + quote(folder + "/none.png"), "cannot open the file"},
  };
  for (const Case& c : cases) {
    const ProgramRun bad = runGallery(c.args + " --content " + quote(folder));
    EXPECT_EQ(bad.exitCode, 2) << c.args << "\n" << bad.output;
    EXPECT_NE(bad.output.find(c.message), std::string::npos) << c.args << "\n" << bad.output;
  }
  EXPECT_EQ(copy.read("gallery.json"), gallery);
  EXPECT_FALSE(std::filesystem::exists(copy.path() / "paintings/Field"));
}

// What the app would refuse or replace, --check-content reports, each once, with the file and a
// reason in words.
TEST_F(AuthoringProgram, CheckContentReportsWhatTheAppWouldReplace) {
  content_test::ContentCopy copy;
  copy.write("paintings/Harbour/world.glb", std::string("glTF\x02\x00\x00\x00\xff\xfe", 10) + std::string(200, '\x01'));
  copy.write("paintings/Kelvane/layer_1.png", "GIF89a not a png");
  const std::string folder = copy.path().string();
  const ProgramRun r = runGallery("--check-content " + quote(folder));
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find(folder + "/paintings/Harbour/world.glb: not a valid glTF file"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("the painting's layers would be shown instead"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("paintings/Kelvane/layer_1.png': not a PNG or JPEG image"), std::string::npos) << r.output;
  for (char c : r.output) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);

  // The app itself says it once, without --log, and goes on.
  content_test::ContentCopy glb;
  glb.write("paintings/Harbour/world.glb", "not glTF at all");
  const ProgramRun run = runGallery("--content " + quote(glb.path().string()) + " --enter Harbour --seconds 1");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string line = "content problem: " + glb.path().string() + "/paintings/Harbour/world.glb: not a valid glTF";
  const auto first = run.output.find(line);
  EXPECT_NE(first, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(line, first + 1), std::string::npos) << run.output;
}

}  // namespace
