// What the render seam hands a backend for the demo gallery: the cameras, the room, the paintings
// with their images and the properties the gallery drives, and the screen fade's quad.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gallery/gallery.h"
#include "host.h"
#include "input/vr_input.h"
#include "platform/camera.h"
#include "startup_trace.h"
#include "support/recording_backend.h"
#include "tour.h"

namespace {

TEST(DemoRenderSeam, TheBackendSeesTheGalleryFrame) {
  Luxmere::VRInput::ResetState();
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  test_support::RecordingBackend rec;
  host.world().service<engine::RenderSystem>().setBackend(&rec);
  gallery_app::setupDevice(host.world(), gallery_app::Device::Phone);

  // The first frames of the gallery: the screen fade draws its full-screen quad after the camera.
  bool sawFade = false;
  host.setFrameHooks(nullptr, [&](engine::World&) {
    if (const auto* cam = rec.camera("Camera"))
      for (const auto& b : cam->batches)
        if (b.ortho && b.material && b.material->shader() &&
            b.material->shader()->name() == "Luxmere/unlit Transparent Color")
          sawFade = true;
  });
  ASSERT_EQ(gallery_app::runStartup(host, 60.0, nullptr).outcome, gallery_app::StartupOutcome::Running);
  host.setFrameHooks(nullptr, nullptr);
  EXPECT_TRUE(sawFade);
  host.step();

  const auto* cam = rec.camera("Camera");
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(rec.cameras.size(), 1u);  // the loading camera is gone with its node
  std::set<std::string> names;
  for (const auto& r : cam->renderers) names.insert(r.node);
  for (const char* expected : {"MainWall", "Painting", "Frame"}) EXPECT_TRUE(names.count(expected)) << expected;
  // Nothing of a painting's world while outside, nothing switched off.
  EXPECT_FALSE(names.count("Tunnel"));
  EXPECT_FALSE(names.count("Layer0"));
  EXPECT_FALSE(names.count("Loading"));

  // The centred painting: its image, the gallery's properties, and its place on the wall.
  const Gallery* g = host.gallery();
  ASSERT_NE(g, nullptr);
  const engine::Node* centred = g->galleryItems.at(0).painting;
  const test_support::RecordedRenderer* painting = nullptr;
  for (const auto& r : cam->renderers)
    if (&r.renderer->node() == centred) painting = &r;
  ASSERT_NE(painting, nullptr);
  ASSERT_EQ(painting->materials.size(), 1u);
  const auto& m = *painting->materials[0];
  ASSERT_NE(m.mainTexture(), nullptr);
  EXPECT_GT(m.mainTexture()->width(), 100);
  EXPECT_TRUE(m.hasProperty("_Dissolve"));
  EXPECT_TRUE(m.hasProperty("_EmissiveMul"));
  const engine::Vec3 at = painting->world.multiplyPoint3x4(engine::Vec3::zero());
  EXPECT_NEAR(at.x, 0.0f, 1e-3f);
  EXPECT_NEAR(at.y, 1.685f, 1e-3f);
  EXPECT_NEAR(at.z, 5.0f, 1e-3f);
  host.world().service<engine::RenderSystem>().setBackend(nullptr);
}

TEST(DemoRenderSeam, InsideAPaintingTheWorldReplacesTheRoom) {
  Luxmere::VRInput::ResetState();
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  test_support::RecordingBackend rec;
  host.world().service<engine::RenderSystem>().setBackend(&rec);
  gallery_app::setupDevice(host.world(), gallery_app::Device::Headset);
  gallery_app::RunOptions ro;
  ro.traceEvery = 0;
  std::FILE* sink = std::tmpfile();
  gallery_app::ScriptedRun run(gallery_app::parseScript("7 press main\n20 end\n"), ro, sink);
  host.setFeed([&run](engine::World& w, float dt) { run.feed(w, dt); });
  ASSERT_EQ(gallery_app::runStartup(host, 60.0, nullptr).outcome, gallery_app::StartupOutcome::Running);
  gallery_app::runToEnd(host, run, sink);
  std::fclose(sink);
  ASSERT_TRUE(host.gallery()->insidePainting);
  const auto* cam = rec.camera("Camera");
  ASSERT_NE(cam, nullptr);
  std::set<std::string> names;
  for (const auto& r : cam->renderers) names.insert(r.node);
  // The painting's layers, closed in by its sky and its ground.
  EXPECT_TRUE(names.count("Layer0"));
  EXPECT_TRUE(names.count("Sky"));
  EXPECT_TRUE(names.count("Ground"));
  EXPECT_FALSE(names.count("MainWall"));
  EXPECT_FALSE(names.count("Painting"));
  host.world().service<engine::RenderSystem>().setBackend(nullptr);
}

}  // namespace
