// What start-up does when content is missing: a slot without its scene takes "Fallback_Main";
// without that too, the fatal-error panel; a painting scene without "Main"; a scene name that is not
// registered; a tunnel without a material.

#include <gtest/gtest.h>

#include <string>

#include "demo/demo_content.h"
#include "gallery/gallery.h"
#include "gallery/node_lookup.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/text_mesh.h"
#include "platform/world.h"
#include "support/gallery_fixtures.h"

using engine::Node;
using gallery_test::MiniGallery;
using gallery_test::MiniPainting;

namespace {

// Coarse steps keep long waits cheap: the default limit of 400 frames in run() covers 100 s of
// simulated time.
constexpr float kDt = 0.25f;
const char* const kPanel = "Sorry! Resources missing!\nTry rebooting the device or\nadd storage permission!\n";

// Shared by all the cases: each registers its scenes, loads one and lets run() step to the phase
// it expects. The guard is declared before the world, so the world is destroyed first, while the
// guard is still in place.
class StartupFailure : public ::testing::Test {
 protected:
  gallery_test::RegistryGuard guard;
  engine::World world;

  // Steps until the condition holds or the frames run out, and returns the gallery in both cases,
  // so callers must check the phase themselves. The gallery must already exist when this is
  // called; if not, the test fails and null is returned, which is why callers assert on the
  // pointer before using it.
  Gallery* run(const std::function<bool(Gallery*)>& until, int frames = 400) {
    Gallery* g = gallery_test::findGallery(world);
    EXPECT_NE(g, nullptr);
    if (g)
      gallery_test::stepUntil(
          world, kDt, [&] { return until(g); }, frames);
    return g;
  }
};

TEST_F(StartupFailure, BrokenDemoShowsTheFatalErrorPanelAndKeepsInputBlocked) {
  demo::DemoOptions o;
  o.broken = true;
  demo::registerDemoContent(o);
  world.loadScene(demo::kLoadingScene);
  // The demo begins in its loading scene, so the gallery appears only some frames later and has to
  // be waited for before run() can find it.
  gallery_test::stepUntil(
      world, kDt, [this] { return gallery_test::findGallery(world) != nullptr; }, 100);
  Gallery* g = run([](Gallery* g) { return g->phase() == Gallery::Phase::Failed; });
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->phase(), Gallery::Phase::Failed);

  ASSERT_NE(g->fatalError, nullptr);
  EXPECT_TRUE(g->fatalError->activeInHierarchy());
  EXPECT_EQ(g->fatalError->getComponent<engine::TextMesh>()->text, kPanel);
  // The welcome parts must be gone, or they would show together with the panel.
  EXPECT_FALSE(g->welcomeObj->activeSelf());
  EXPECT_FALSE(g->welcomeDarkenObj->activeSelf());
  EXPECT_FALSE(g->welcomeSpinner->activeSelf());

  // The slot before the broken one keeps its prepared state; the broken one and those after stay
  // unprepared, and the gallery never gets past this, however long it runs.
  ASSERT_EQ(g->galleryItems.size(), demo::demoSlots().size());
  EXPECT_EQ(g->galleryItems[0].root->name(), "Kelvane");
  EXPECT_TRUE(g->galleryItems[0].isLoaded);
  EXPECT_FALSE(g->galleryItems[0].main->activeSelf());
  for (std::size_t i = 1; i < g->galleryItems.size(); ++i) EXPECT_FALSE(g->galleryItems[i].isLoaded);
  // Another 25 s of simulated time, to show that the failed state is final and not just slow.
  for (int i = 0; i < 100; ++i) world.step(kDt);
  EXPECT_TRUE(g->initedGallery);
  EXPECT_FALSE(g->allLoadingDone);
  EXPECT_FALSE(g->initialZoomDone);
  EXPECT_TRUE(g->blockInput);
  // No routine is left running, so nothing remains that could resume the start-up later.
  EXPECT_EQ(g->runningRoutineCount(), 0u);
  EXPECT_EQ(g->phase(), Gallery::Phase::Failed);
}

TEST_F(StartupFailure, SlotsWithoutASceneShareFallbackMain) {
  MiniGallery layout;
  // The slots without a scene are placed between and after good ones, so the fallback has to be
  // chosen slot by slot and not once for the rest of the row.
  layout.slots = {{"A"}, {"NoScene1"}, {"B"}, {"NoScene2"}};
  layout.fallback = true;
  gallery_test::registerMiniGallery("mini", layout);
  gallery_test::registerPainting("A");
  gallery_test::registerPainting("B");
  world.loadScene("mini");
  Gallery* g = run([](Gallery* g) { return g->allLoadingDone; });
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(g->allLoadingDone);
  // Compared by pointer: both slots refer to one and the same "Main" node, not to copies, so a
  // change made through one slot is seen through the other.
  Node* fallbackMain = NodeLookup::Find("Fallback_Main")->find("Main");
  EXPECT_EQ(g->galleryItems[1].main, fallbackMain);
  EXPECT_EQ(g->galleryItems[3].main, fallbackMain);
  EXPECT_EQ(g->galleryItems[0].main, NodeLookup::Find("A_Main")->find("Main"));
  for (const auto& gi : g->galleryItems) EXPECT_TRUE(gi.isLoaded) << gi.root->name();
  EXPECT_EQ(world.sceneByName("NoScene1_Main"), nullptr);
  EXPECT_FALSE(engine::Log::contains("cannot be loaded")) << "an absent scene is not even tried";
}

TEST_F(StartupFailure, ASceneWhoseRootIsNotRegisteredIsFatalToo) {
  // The scene loads, but nothing registers its root, and there is no fallback either.
  MiniGallery layout;
  layout.slots = {{"A"}};
  MiniPainting p;
  // Loading and lookup are separate steps. This leaves the scene loadable but its root unknown to
  // NodeLookup, which is how the gallery finds a painting.
  p.nodeLookup = false;
  gallery_test::registerMiniGallery("mini", layout);
  gallery_test::registerPainting("A", p);
  world.loadScene("mini");
  Gallery* g = run([](Gallery* g) { return g->phase() == Gallery::Phase::Failed; });
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->phase(), Gallery::Phase::Failed);
  // Shows that the scene did load, so the failure comes from the lookup and not from a missing
  // scene.
  EXPECT_NE(world.sceneByName("A_Main"), nullptr);
  EXPECT_TRUE(g->fatalError->activeSelf());
}

// Neither the scene of slot A nor a fallback is registered, so start-up fails as before, but with
// no panel to show the text goes to the log behind a prefix. Input stays blocked here as well.
TEST_F(StartupFailure, WithoutAPanelTheFailureGoesToTheLog) {
  MiniGallery layout;
  layout.slots = {{"A"}};
  layout.fatalPanel = false;
  gallery_test::registerMiniGallery("mini", layout);
  world.loadScene("mini");
  Gallery* g = run([](Gallery* g) { return g->phase() == Gallery::Phase::Failed; });
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->phase(), Gallery::Phase::Failed);
  EXPECT_TRUE(engine::Log::contains("Gallery: no fatalError panel: Sorry! Resources missing!"));
  EXPECT_TRUE(g->blockInput);
}

// A scene that loads but has no "Main" is milder than a missing scene: the slot is skipped and
// start-up still reaches Running, where a missing scene without a fallback ends in Failed.
TEST_F(StartupFailure, APaintingWithoutMainIsWarnedAndSkipped) {
  MiniGallery layout;
  layout.slots = {{"A"}, {"Hollow"}, {"B"}};
  gallery_test::registerMiniGallery("mini", layout);  // doLog is off: the warning is logged anyway
  gallery_test::registerPainting("A");
  MiniPainting hollow;
  hollow.main = false;
  gallery_test::registerPainting("Hollow", hollow);
  gallery_test::registerPainting("B");
  world.loadScene("mini");
  Gallery* g = run([](Gallery* g) { return g->phase() == Gallery::Phase::Running; });
  ASSERT_NE(g, nullptr);
  // Exactly one message, so the warning is not repeated on later frames.
  EXPECT_EQ(engine::Log::count("Gallery:Warning null 2 Hollow"), 1u);
  const auto& hollowItem = g->galleryItems[1];
  EXPECT_FALSE(hollowItem.isLoaded) << "a slot without its world cannot be entered";
  EXPECT_EQ(hollowItem.main, nullptr);
  EXPECT_EQ(hollowItem.tunnel, nullptr);
  // The other slots are prepared and start-up carries on to the end.
  EXPECT_TRUE(g->galleryItems[0].isLoaded);
  EXPECT_TRUE(g->galleryItems[2].isLoaded);
  EXPECT_TRUE(g->allLoadingDone);
  EXPECT_FALSE(g->blockInput);
}

// Here the slot stays usable: it is loaded, its world is switched off until entered, and its
// transition data is built. Only the material's values cannot be written.
TEST_F(StartupFailure, ATunnelWithoutAMaterialIsWarnedAndTheSlotStillPrepared) {
  MiniGallery layout;
  // The 0.5 given to slot B is the value expected below in its tunnel material as _rectW, which
  // proves that the warning for the first slot did not stop the work on the second.
  layout.slots = {{"Bare"}, {"B", 0.5f}};
  gallery_test::registerMiniGallery("mini", layout);
  MiniPainting bare;
  bare.tunnelHasMaterial = false;
  gallery_test::registerPainting("Bare", bare);
  gallery_test::registerPainting("B");
  world.loadScene("mini");
  Gallery* g = run([](Gallery* g) { return g->phase() == Gallery::Phase::Running; });
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->phase(), Gallery::Phase::Running);
  EXPECT_EQ(engine::Log::count("Gallery:Warning no Tunnel material in Bare"), 1u);
  const auto& bareItem = g->galleryItems[0];
  EXPECT_TRUE(bareItem.isLoaded);
  EXPECT_FALSE(bareItem.main->activeSelf());
  EXPECT_EQ(bareItem.transitionAdjustments.size(), 1u);
  // The next slot's tunnel is written as usual.
  auto* r = g->galleryItems[1].tunnel->getComponent<engine::MeshRenderer>();
  EXPECT_FLOAT_EQ(r->material()->getFloat("_rectW"), 0.5f);
}

// An empty gallery is not a failure: with no slots there is no scene to miss, so the phase becomes
// Running, and the two warnings name the children that were not found.
TEST_F(StartupFailure, AGalleryWithoutItsRoomAndSlotsStartsEmptyAndSaysWhy) {
  engine::SceneRegistry::add("bare",
                             [](engine::World& w, engine::Scene&) { w.createNode("root")->addComponent<Gallery>(); });
  world.loadScene("bare");
  Gallery* g = run([](Gallery* g) { return g->phase() == Gallery::Phase::Running; }, 100);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->phase(), Gallery::Phase::Running);
  EXPECT_TRUE(g->galleryItems.empty());
  EXPECT_TRUE(engine::Log::contains("Gallery:Warning no child Gallery"));
  EXPECT_TRUE(engine::Log::contains("Gallery:Warning no child GalleryItems: no painting slots"));
}

TEST_F(StartupFailure, LoadingAnUnregisteredSceneNameFailsCleanly) {
  demo::registerDemoContent();
  // Taken before the attempts, so the later comparison shows that a refused load leaves no
  // half-made scene behind.
  const std::size_t scenes = world.sceneCount();
  EXPECT_EQ(world.loadScene("Meadow_Main", engine::LoadSceneMode::Additive), nullptr);
  EXPECT_EQ(world.loadSceneAsync("Meadow_Main", engine::LoadSceneMode::Additive), nullptr);
  EXPECT_EQ(world.sceneCount(), scenes);
  // One message for each attempt, the direct and the asynchronous one.
  EXPECT_EQ(engine::Log::count("Scene 'Meadow_Main' cannot be loaded"), 2u);
  // Asks the registry without loading anything, which is why Kelvane_Main counts as loadable
  // although this test has not loaded it.
  EXPECT_FALSE(engine::World::canLoadScene("Meadow_Main"));
  EXPECT_TRUE(engine::World::canLoadScene("Kelvane_Main"));
}

}  // namespace
