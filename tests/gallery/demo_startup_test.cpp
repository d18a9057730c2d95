// Start-up of the demo gallery end to end: the loading scene, the phases, every painting loaded and
// prepared, the row offsets, the screen fade, the welcome overlay and the start-up zoom.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "demo/demo_content.h"
#include "gallery/gallery.h"
#include "gallery/kelvane_scene_root.h"
#include "gallery/loading_scene_script.h"
#include "gallery/node_lookup.h"
#include "gallery/screen_fade_lx.h"
#include "input/vr_cursor.h"
#include "platform/application.h"
#include "platform/audio.h"
#include "platform/material.h"
#include "platform/process_state.h"
#include "platform/renderer.h"
#include "platform/world.h"
#include "support/content_copy.h"
#include "support/gallery_fixtures.h"

using engine::Node;
using engine::Vec3;

namespace {

// Binary fractions keep the zoom's accumulated time exact.
constexpr float kDt = 0.25f;

float opacity(const Node* n) { return n->getComponent<engine::MeshRenderer>()->material()->getFloat("_Opacity"); }

float mixerDb(const std::shared_ptr<engine::AudioMixerGroup>& g, const char* name) {
  float v = 12345.0f;
  g->audioMixer()->getFloat(name, v);
  return v;
}

float smoothstep(float a, float b, float x) {
  if (x < a) return 0.0f;
  if (x > b) return 1.0f;
  const float u = (x - a) / (b - a);
  return u * u * (3.0f - 2.0f * u);
}

// The demo as it stands, and the demo with one more painting added as a folder: the tests read the
// slots from the content, so they check whatever slots it holds.
enum class Content { Demo, DemoWithAddedPainting };

std::filesystem::path contentFolder(Content c) {
  if (c == Content::Demo) return demo::demoContentFolder();
  static const content_test::ContentCopy copy;
  static const bool added = (copy.addPainting("Meadow", "Lantern", "Harbour", "[0.7, 0.5]", "0.03"), true);
  return added ? copy.path() : std::filesystem::path();
}

class DemoStartup : public ::testing::TestWithParam<Content> {
 protected:
  gallery_test::RegistryGuard guard;
  engine::World world;

  std::vector<demo::DemoSlot> slots() const { return demo::checkContent(contentFolder(GetParam())).slots; }

  Gallery* openDemo(demo::DemoOptions o = {}) {
    o.folder = contentFolder(GetParam());
    EXPECT_TRUE(demo::registerDemoContent(o).ok());
    world.loadScene(demo::kLoadingScene);
    gallery_test::stepUntil(
        world, kDt, [this] { return gallery_test::findGallery(world) != nullptr; }, 100);
    return gallery_test::findGallery(world);
  }
};

TEST_P(DemoStartup, PhasesAreEnteredOnceInOrder) {
  Gallery* g = openDemo();
  ASSERT_NE(g, nullptr);
  std::vector<Gallery::Phase> seen{g->phase()};
  for (int i = 0; i < 400 && g->phase() != Gallery::Phase::Running; ++i) {
    world.step(kDt);
    if (g->phase() != seen.back()) seen.push_back(g->phase());
    // Input stays blocked until the zoom is well under way.
    if (g->phase() == Gallery::Phase::Loading) {
      EXPECT_TRUE(g->blockInput);
    }
  }
  if (seen.front() == Gallery::Phase::Building) seen.erase(seen.begin());
  const std::vector<Gallery::Phase> expected = {Gallery::Phase::Loading, Gallery::Phase::Zooming,
                                                Gallery::Phase::Running};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(g->initedGallery && g->allLoadingDone && g->initialZoomHalfDone && g->initialZoomDone);
  EXPECT_FALSE(g->blockInput);
  EXPECT_FALSE(g->_showInfoAtStart);
}

TEST_P(DemoStartup, TheLoaderHandsOverToTheGalleryScene) {
  Gallery* g = openDemo();
  ASSERT_NE(g, nullptr);
  const Node* loader = world.find("Loader");
  EXPECT_EQ(loader, nullptr) << "the loader's node is switched off once the gallery scene is active";
  EXPECT_NE(world.sceneByName("Loading"), nullptr) << "the loading scene stays loaded";
  EXPECT_NE(world.sceneByName("start"), nullptr);
  EXPECT_EQ(world.backgroundLoadingPriority, engine::ThreadPriority::Low);
  EXPECT_EQ(engine::Application::sleepTimeout(), engine::Application::kNeverSleep);
}

TEST_P(DemoStartup, EveryPaintingIsLoadedAndPrepared) {
  Gallery* g = openDemo();
  ASSERT_NE(g, nullptr);
  ASSERT_GT(gallery_test::stepUntil(
                world, kDt, [g] { return g->allLoadingDone; }, 400),
            0);
  const auto slots = this->slots();
  ASSERT_EQ(g->galleryItems.size(), slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const demo::DemoSlot& s = slots[i];
    const Gallery::GalleryItem& gi = g->galleryItems[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(gi.root->name(), s.name);
    EXPECT_EQ(gi.id, static_cast<int>(i));
    EXPECT_TRUE(gi.isLoaded);
    ASSERT_NE(gi.main, nullptr);
    EXPECT_EQ(gi.main->name(), "Main");
    const Node* sceneRoot = gi.main->parent();
    EXPECT_EQ(sceneRoot->name(), s.hasScene ? std::string(s.name) + "_Main" : std::string("Fallback_Main"));
    if (s.hasScene) {
      EXPECT_EQ(world.sceneByName(std::string(s.name) + "_Main"), sceneRoot->scene());
    }
    EXPECT_FALSE(gi.main->activeSelf());
    EXPECT_FALSE(gi.loading->activeSelf());
    ASSERT_NE(gi.tunnel, nullptr);
    ASSERT_NE(gi.tunnelSound, nullptr);
    auto* tunnel = gi.tunnel->getComponent<engine::MeshRenderer>();
    EXPECT_FLOAT_EQ(tunnel->material()->getFloat("_rectW"), s.paintingWidth);
    EXPECT_FLOAT_EQ(tunnel->material()->getFloat("_rectH"), s.paintingHeight);
    if (s.hasScene) {
      EXPECT_EQ(gi.behind.size(), static_cast<std::size_t>(s.behind));
      EXPECT_EQ(gi.transitionAdjustments.size(), static_cast<std::size_t>(s.adjustments));
      for (const TransitionAdjustment& ta : gi.transitionAdjustments) {
        EXPECT_EQ(ta.forGallery != nullptr, s.galleryPose);
        EXPECT_NE(ta.forCamera, nullptr);
        EXPECT_FALSE(ta.nodes.empty());
      }
    }
    for (Node* b : gi.behind) EXPECT_FALSE(b->activeSelf());
    const auto* root = sceneRoot->getComponent<KelvaneSceneRoot>();
    EXPECT_EQ(root != nullptr, s.sceneRoot);
    if (root) {
      EXPECT_TRUE(gi.behind.sharesWith(root->Behind));
    }
  }
  // The painting scenes' roots stay active (only "Main" is switched off) and stay registered.
  EXPECT_NE(NodeLookup::Find("Kelvane_Main"), nullptr);
}

TEST_P(DemoStartup, SlotOffsetsFollowTheAuthoredWidths) {
  Gallery* g = openDemo();
  ASSERT_NE(g, nullptr);
  world.step(kDt);
  ASSERT_TRUE(g->initedGallery);
  const auto slots = this->slots();
  ASSERT_EQ(g->galleryItems.size(), slots.size());
  // Each slot sits the sum of both half-widths beyond the previous one.
  float expected = 0.0f;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0)
      expected += slots[i - 1].paintingWidth * 0.5f + slots[i - 1].frameWidth + slots[i].paintingWidth * 0.5f +
                  slots[i].frameWidth;
    EXPECT_NEAR(g->galleryItems[i].widthSumOffset, expected, 1e-5f) << slots[i].name;
  }
  EXPECT_GT(g->galleryItems.back().widthSumOffset, 4.0f);
}

TEST_P(DemoStartup, TheRowPlacesEverySlotOnceStartUpHasRun) {
  Gallery* g = openDemo();
  ASSERT_NE(g, nullptr);
  ASSERT_GT(gallery_test::stepUntil(
                world, kDt, [g] { return g->phase() == Gallery::Phase::Running; }, 400),
            0);
  // The nudges of start-up make the row run; it settles on the first slot.
  for (int i = 0; i < 40; ++i) world.step(kDt);
  EXPECT_EQ(g->currentSelection, g->selectionTarget);
  EXPECT_EQ(g->selectionTarget, 0.0f);
  for (const Gallery::GalleryItem& gi : g->galleryItems) {
    SCOPED_TRACE(gi.root->name());
    const Vec3 p = gi.root->position();
    EXPECT_NEAR(p.x, -(static_cast<float>(gi.id) * 0.6f + gi.widthSumOffset), 1e-4f);
    EXPECT_NEAR(p.y, 1.685f, 1e-5f);
    EXPECT_NEAR(p.z, 5.0f, 1e-5f);
  }
  ASSERT_NE(g->currentlySelectedItem, nullptr);
  EXPECT_EQ(g->currentlySelectedItem->id, 0);
}

TEST_P(DemoStartup, FadeWelcomeAndZoomFollowTheirTiming) {
  Gallery* g = openDemo();
  ASSERT_NE(g, nullptr);
  Node* camera = world.find("CameraFolder/Camera");
  ASSERT_NE(camera, nullptr);
  ScreenFadeLX* fade = camera->getComponent<ScreenFadeLX>();
  ASSERT_EQ(ScreenFadeLX::instance1, fade);

  // The gallery starts in the frame its scene activates: the enumeration has faded the screen in
  // and silenced portal and gallery ambience.
  ASSERT_TRUE(g->initedGallery);
  EXPECT_TRUE(fade->isFading);
  EXPECT_EQ(mixerDb(g->PortalMixer, "Portal"), -80.0f);
  EXPECT_FLOAT_EQ(g->GalleryMixerStartFade, static_cast<float>(world.time().time));
  EXPECT_TRUE(exactEquals(g->cameraFolder->localPosition(), g->cameraPosLoading));
  EXPECT_TRUE(g->welcomeObj->activeSelf() && g->welcomeSpinner->activeSelf() && g->welcomeDarkenObj->activeSelf());
  EXPECT_FALSE(g->tapToEnterObj->activeSelf());
  // A fade of 2 s at 0.25 s a frame: the first of its eight frames has passed.
  for (int i = 1; i < 7; ++i) {
    world.step(kDt);
    EXPECT_TRUE(fade->isFading) << i;
  }
  world.step(kDt);
  EXPECT_FALSE(fade->isFading);

  ASSERT_GT(gallery_test::stepUntil(
                world, kDt, [g] { return g->allLoadingDone; }, 400),
            0);
  // The zoom's first iteration ran in the frame that finished loading: t = 0.25.
  float t = kDt;
  std::int64_t releasedAt = -1, doneAt = -1;
  const std::int64_t start = world.time().frameCount;
  // Late in the zoom (1.2 < t <= 2) the row is sent back to the first slot.
  g->selectionTarget = 2.0f;
  while (doneAt < 0 && world.time().frameCount - start < 40) {
    SCOPED_TRACE("t = " + std::to_string(t));
    if (!g->initialZoomDone) {
      EXPECT_FLOAT_EQ(opacity(g->welcomeObj), 1.0f - smoothstep(0.0f, 1.3f, t));
      EXPECT_FLOAT_EQ(opacity(g->welcomeDarkenObj), 1.0f - smoothstep(0.6f, 1.5f, t));
      EXPECT_FLOAT_EQ(opacity(g->welcomeSpinner), 1.0f - smoothstep(0.0f, 0.6f, t));
      float s = smoothstep(0.5f, 4.0f, t);
      s = s * s * (3.0f - 2.0f * s);
      const Vec3 expected = g->cameraPosLoading + (g->cameraPosDoneLoading - g->cameraPosLoading) * s;
      EXPECT_TRUE(g->cameraFolder->localPosition() == expected);
      EXPECT_EQ(g->blockInput, t <= 2.0f);
      EXPECT_EQ(g->selectionTarget, t <= 1.2f ? 2.0f : 0.0f);
    }
    if (releasedAt < 0 && !g->blockInput) releasedAt = world.time().frameCount - start;
    if (g->initialZoomDone) doneAt = world.time().frameCount - start;
    world.step(kDt);
    t += kDt;
  }
  // Input at t = 2.25, the ninth iteration; the zoom ends the frame after its sixteenth (t = 4).
  EXPECT_EQ(releasedAt, 8);
  EXPECT_EQ(doneAt, 16);
  EXPECT_TRUE(exactEquals(g->cameraFolder->localPosition(), g->cameraPosDoneLoading));
  EXPECT_FALSE(g->welcomeObj->activeSelf());
  EXPECT_FALSE(g->welcomeDarkenObj->activeSelf());
  EXPECT_FALSE(g->welcomeSpinner->activeSelf());
  EXPECT_EQ(g->phase(), Gallery::Phase::Running);
}

TEST_P(DemoStartup, WithoutBackgroundLoadingEverySceneStillArrives) {
  demo::DemoOptions o;
  o.useBackgroundLoading = false;
  Gallery* g = openDemo(o);
  ASSERT_NE(g, nullptr);
  // One frame per painting scene, none for a slot on the fallback.
  const int frames = gallery_test::stepUntil(
      world, kDt, [g] { return g->allLoadingDone; }, 100);
  int scenes = 0;
  for (const auto& s : slots()) scenes += s.hasScene ? 1 : 0;
  EXPECT_EQ(frames, scenes);
  for (const auto& gi : g->galleryItems) EXPECT_TRUE(gi.isLoaded) << gi.root->name();
}

TEST_P(DemoStartup, TheOneProcessResetEmptiesTheGalleryRegistries) {
  ASSERT_NE(openDemo(), nullptr);
  ASSERT_GT(NodeLookup::size(), 0u);
  ASSERT_NE(ScreenFadeLX::instance1, nullptr);
  Luxmere::VRCursor::LaserEnabled = false;

  engine::resetProcessState();
  EXPECT_EQ(NodeLookup::size(), 0u);
  EXPECT_EQ(ScreenFadeLX::instance1, nullptr);
  EXPECT_TRUE(Luxmere::VRCursor::LaserEnabled);
  EXPECT_FALSE(engine::SceneRegistry::has(demo::kLoadingScene));
  // The world still runs on; its nodes are only forgotten by the registries.
  world.step(kDt);
}

INSTANTIATE_TEST_SUITE_P(Content, DemoStartup, ::testing::Values(Content::Demo, Content::DemoWithAddedPainting),
                         [](const ::testing::TestParamInfo<Content>& i) {
                           return i.param == Content::Demo ? std::string("Demo") : std::string("DemoWithAddedPainting");
                         });

}  // namespace
