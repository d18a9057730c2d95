// Opens the gallery in a real window (on a virtual X display), sends it keys through the window's
// input path and reads a frame back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "input/vr_input.h"
#include "window_run.h"

namespace {

TEST(WindowSmoke, OpensTakesKeysAndShowsTheGallery) {
  if (!std::getenv("DISPLAY")) GTEST_FAIL() << "no DISPLAY: this test runs under xvfb-run";
  Luxmere::VRInput::ResetState();
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  std::string error;
  auto run = gallery_app::WindowRun::open(host, gallery_app::Device::Headset, 320, 180, &error);
  ASSERT_NE(run, nullptr) << error;
  // Start-up takes about six simulated seconds.
  for (int i = 0; i < 480; ++i) ASSERT_TRUE(run->frame(1.0f / 60.0f));
  Gallery* g = host.gallery();
  ASSERT_NE(g, nullptr);
  ASSERT_FALSE(g->blockInput);
  EXPECT_NE(run->title().find("headset"), std::string::npos) << run->title();
  EXPECT_NE(run->title().find("outside"), std::string::npos) << run->title();
  const float before = g->selectionTarget;

  // Right arrow: the row moves on by one.
  run->input().onKey(render_gl::WindowKey::Right, true);
  run->frame(1.0f / 60.0f);
  run->input().onKey(render_gl::WindowKey::Right, false);
  for (int i = 0; i < 5; ++i) run->frame(1.0f / 60.0f);
  EXPECT_EQ(g->selectionTarget, before + 1);
  // Enter: into the painting.
  for (int i = 0; i < 180; ++i) run->frame(1.0f / 60.0f);
  run->input().onKey(render_gl::WindowKey::Enter, true);
  run->frame(1.0f / 60.0f);
  run->input().onKey(render_gl::WindowKey::Enter, false);
  // The row may still be settling; the entry then waits for it.
  for (int i = 0; i < 600 && !g->insidePainting; ++i) run->frame(1.0f / 60.0f);
  EXPECT_TRUE(g->insidePainting);
  EXPECT_NE(run->title().find("entering"), std::string::npos) << run->title();

  std::vector<std::uint8_t> rgba;
  run->window().readPixels(rgba);
  const int w = run->window().width(), h = run->window().height();
  ASSERT_EQ(rgba.size(), static_cast<std::size_t>(w) * h * 4);
  // A picture, not a cleared buffer: many different colours, mostly not black.
  std::size_t bright = 0, changes = 0;
  for (std::size_t i = 4; i < rgba.size(); i += 4) {
    bright += rgba[i] + rgba[i + 1] + rgba[i + 2] > 150;
    changes += rgba[i] != rgba[i - 4];
  }
  EXPECT_GT(bright, rgba.size() / 4 / 2);
  EXPECT_GT(changes, rgba.size() / 4 / 20);
  run->window().present();
}

}  // namespace
