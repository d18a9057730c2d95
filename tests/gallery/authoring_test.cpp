// The authoring loop on a copy of the demo: starting inside a painting, changing its files while
// the app runs, adding a painting from one image, and what --check-content refuses.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "enter.h"
#include "gallery/gallery.h"
#include "host.h"
#include "live_reload.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "platform/scene_file.h"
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

// The app runs on a copy of the demo, inside Orchard, its folder watched; each case changes a scene
// file of the painting and looks at the frames that follow.
class SceneReload : public ::testing::Test {
 protected:
  void SetUp() override {
    demo::DemoOptions options;
    options.folder = copy_.path();
    host_ = std::make_unique<gallery_app::Host>(60.0f, options);
    ASSERT_TRUE(host_->content().ok()) << host_->content().errors.text();
    enter_ = std::make_unique<gallery_app::EnterOnStart>("Orchard");
    host_->setFeed([this](engine::World&, float) { enter_->beforeFrame(host_->gallery()); });
    ASSERT_EQ(gallery_app::runStartup(*host_, 60.0, nullptr).outcome, gallery_app::StartupOutcome::Running);
    while (enter_->state() != gallery_app::EnterOnStart::State::Inside && host_->now() < 40.0) host_->step();
    ASSERT_EQ(enter_->state(), gallery_app::EnterOnStart::State::Inside);
    std::string error;
    live_ = gallery_app::LiveReload::open(world(), copy_.path(), &error);
    ASSERT_TRUE(live_) << error;
    camera_ = engine::Camera::main(world());
    ASSERT_TRUE(camera_);
    cameraAt_ = camera_->node().position();
  }

  engine::World& world() { return host_->world(); }
  engine::Node* orchard(const std::string& path = "") {
    return world().find(path.empty() ? "Orchard_Main" : "Orchard_Main/Main/" + path);
  }
  // The instance id of the painting's scene root: a new scene has a new one.
  std::uint64_t orchardId() {
    engine::Node* n = orchard();
    return n ? n->instanceId() : 0;
  }
  // The gallery's record of the Orchard slot.
  const Gallery::GalleryItem& slot() {
    for (const auto& item : host_->gallery()->galleryItems)
      if (item.root && item.root->name() == "Orchard") return item;
    throw std::runtime_error("no Orchard slot");
  }
  // The visitor is still inside Orchard, with its world and camera as they were.
  void expectStillInside() {
    EXPECT_EQ(engine::Camera::main(world()), camera_);
    EXPECT_LT((camera_->node().position() - cameraAt_).magnitude(), 0.05f);
    EXPECT_TRUE(host_->gallery()->insidePainting);
    EXPECT_EQ(host_->gallery()->currentlySelectedItem, &slot());
    ASSERT_TRUE(slot().main);
    EXPECT_TRUE(slot().main->activeInHierarchy());
    EXPECT_EQ(slot().main.get(), world().find("Orchard_Main/Main"));
  }

  content_test::ContentCopy copy_;
  std::unique_ptr<gallery_app::Host> host_;
  std::unique_ptr<gallery_app::EnterOnStart> enter_;
  std::unique_ptr<gallery_app::LiveReload> live_;
  engine::Camera* camera_ = nullptr;
  engine::Vec3 cameraAt_;
};

TEST_F(SceneReload, AChangedEffectsFileReplacesThePaintingsSceneWhereItWas) {
  const std::uint64_t before = orchardId();
  ASSERT_NE(before, 0u);
  const auto parts = worldParts(world(), "Orchard");
  ASSERT_FALSE(parts.empty());
  engine::Node* adjusted = orchard("TransitionAdjustmentNode");
  ASSERT_TRUE(adjusted);
  const engine::Vec3 adjustedAt = adjusted->localPosition();
  ASSERT_GT((adjustedAt - engine::Vec3(0, 0, 6)).magnitude(), 0.5f);  // moved to the camera's pose on entering

  copy_.replace("paintings/Orchard/effects.json", "\"name\": \"WindmillTower\",\n      \"position\": [7.0, 2.6, 31.3]",
                "\"name\": \"Lighthouse\",\n      \"position\": [7.0, 2.6, 29.0]");
  EXPECT_TRUE(live_->poll());
  EXPECT_EQ(live_->shown(), "");
  EXPECT_NE(orchardId(), 0u);
  EXPECT_NE(orchardId(), before);
  // The new scene is in the visitor's state at once: its world on, its adjustments at the camera's pose.
  ASSERT_TRUE(orchard("TransitionAdjustmentNode"));
  EXPECT_LT((orchard("TransitionAdjustmentNode")->localPosition() - adjustedAt).magnitude(), 1e-4f);
  for (const auto& b : slot().behind) EXPECT_TRUE(b && b->activeInHierarchy());
  host_->step();
  host_->step();
  engine::Node* lighthouse = orchard("TransitionAdjustmentNode/Lighthouse");
  ASSERT_TRUE(lighthouse);
  EXPECT_TRUE(lighthouse->activeInHierarchy());
  EXPECT_EQ(lighthouse->localPosition().z, 29.0f);
  EXPECT_FALSE(orchard("TransitionAdjustmentNode/WindmillTower"));
  EXPECT_EQ(worldParts(world(), "Orchard"), parts);  // the glTF world is built again in the new scene
  expectStillInside();
}

TEST_F(SceneReload, AChangedPaintingFileReplacesThePaintingsScene) {
  copy_.replace("paintings/Orchard/painting.json", "\"position\": [0, 1.685, 12]", "\"position\": [0, 1.685, 15]");
  EXPECT_TRUE(live_->poll());
  host_->step();
  engine::Node* wall = orchard("TransitionAdjustmentNode/Scenery/GazeWall");
  ASSERT_TRUE(wall);
  EXPECT_EQ(wall->localPosition().z, 15.0f);
  EXPECT_EQ(live_->shown(), "");
  expectStillInside();

  // A scene file shared by the paintings without a world of their own reloads each of them.
  engine::Node* nocturne = world().find("Nocturne_Main");
  ASSERT_TRUE(nocturne);
  const std::uint64_t nocturneBefore = nocturne->instanceId();
  const std::uint64_t harbourBefore = world().find("Harbour_Main")->instanceId();
  copy_.replace("scenes/painting_world.json", "\"name\": \"Tunnel\",", "\"name\": \"Tunnel\", \"tag\": \"Portal\",");
  EXPECT_TRUE(live_->poll());
  host_->step();
  ASSERT_TRUE(world().find("Nocturne_Main"));
  EXPECT_NE(world().find("Nocturne_Main")->instanceId(), nocturneBefore);
  engine::Node* tunnel = world().find("Nocturne_Main")->find("Main/Tunnel");
  ASSERT_TRUE(tunnel);
  EXPECT_EQ(tunnel->tag(), "Portal");
  EXPECT_EQ(world().find("Harbour_Main")->instanceId(), harbourBefore);  // a world of its own: left as it was
  expectStillInside();
}

TEST_F(SceneReload, ABrokenEditLeavesTheWorldThatRunsAndShowsTheError) {
  const std::uint64_t before = orchardId();
  copy_.replace("paintings/Orchard/effects.json", "\"type\": \"AutoSpin\"", "\"type\": \"AutoSpinner\"");
  EXPECT_TRUE(live_->poll());
  for (int i = 0; i < 3; ++i) host_->step();
  EXPECT_NE(live_->shown().find("paintings/Orchard/effects.json:"), std::string::npos) << live_->shown();
  EXPECT_NE(live_->shown().find("AutoSpinner"), std::string::npos) << live_->shown();
  engine::Node* panel = camera_->node().find("ContentErrors");
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->activeInHierarchy());
  EXPECT_EQ(orchardId(), before);  // the world that ran stays
  expectStillInside();

  // Mended, the edit waiting since the broken one applies with it.
  copy_.replace("paintings/Orchard/painting.json", "\"position\": [0, 1.685, 12]", "\"position\": [0, 1.685, 15]");
  EXPECT_TRUE(live_->poll());
  EXPECT_EQ(orchardId(), before);  // still broken
  copy_.replace("paintings/Orchard/effects.json", "\"type\": \"AutoSpinner\"", "\"type\": \"AutoSpin\"");
  EXPECT_TRUE(live_->poll());
  host_->step();
  EXPECT_EQ(live_->shown(), "");
  EXPECT_FALSE(panel->activeInHierarchy());
  EXPECT_NE(orchardId(), before);
  ASSERT_TRUE(orchard("TransitionAdjustmentNode/Scenery/GazeWall"));
  EXPECT_EQ(orchard("TransitionAdjustmentNode/Scenery/GazeWall")->localPosition().z, 15.0f);
  expectStillInside();
}

// A scene file of `n` empty nodes.
std::string emptyNodes(std::size_t n) {
  std::string s = "{\"nodes\": [";
  for (std::size_t i = 0; i < n; ++i) s += (i ? ",{\"name\":\"e" : "{\"name\":\"e") + std::to_string(i) + "\"}";
  return s + "]}";
}

// The world holds every painting's scene at once: an edit that would take it past its budget is
// refused, the world that runs stays.
TEST_F(SceneReload, AnEditPastTheWorldsBudgetIsRefused) {
  // The demo has five paintings, too few to reach the default world budget with scenes that fit
  // their own: this world gets a smaller one. Three scenes of 40,000 nodes each fit their scene's
  // budget, not this world's.
  engine::SceneFile::setWorldLimits({100000, 200000});
  const std::size_t many = 40000;
  copy_.write("paintings/Harbour/effects.json", emptyNodes(many));
  copy_.write("paintings/Kelvane/effects.json", emptyNodes(many));
  EXPECT_TRUE(live_->poll());
  host_->step();
  EXPECT_EQ(live_->shown(), "");
  // Harbour's new scene is in its slot, switched off while the visitor is in Orchard.
  engine::Node* harbour = world().find("Harbour_Main");
  ASSERT_TRUE(harbour);
  engine::Node* harbourMain = harbour->find("Main");
  ASSERT_TRUE(harbourMain);
  EXPECT_FALSE(harbourMain->activeSelf());
  EXPECT_GE(harbourMain->find("TransitionAdjustmentNode")->childCount(), many);

  const std::uint64_t before = orchardId();
  copy_.write("paintings/Orchard/effects.json", emptyNodes(many));
  EXPECT_TRUE(live_->poll());
  host_->step();
  EXPECT_NE(live_->shown().find("the world would hold more than 100000 nodes"), std::string::npos) << live_->shown();
  EXPECT_NE(live_->shown().find("/painting.json"), std::string::npos) << live_->shown();
  EXPECT_EQ(orchardId(), before);
  expectStillInside();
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
