// Every painting world closes around the visitor: entered on the headset and looked around in 24
// directions (8 yaws, pitch 30 up, level and 45 down), no view is mostly one flat colour and none
// shows the void (the camera's clear colour) behind the world. For each world of the demo and for a
// painting an author adds by copying a folder. A failure writes the views into the test's output
// folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "gl_test_support.h"
#include "host.h"
#include "input/vr_input.h"
#include "script.h"
#include "startup_trace.h"
#include "support/content_copy.h"
#include "tour.h"

namespace {

constexpr int kWidth = 192;
constexpr int kHeight = 96;
constexpr int kYaws[] = {0, 45, 90, 135, 180, 225, 270, 315};
constexpr int kPitches[] = {-30, 0, 45};  // the script's pitch: positive looks down
constexpr double kMaxOneColour = 0.25;
constexpr double kMaxClear = 0.01;

struct View {
  int yaw, pitch;
  gl_test::Rgba image;
};

// Enters slot `slot` of `folder` and returns the 24 views, each half a second after the head turned.
std::vector<View> lookAround(const std::filesystem::path& folder, int slot, engine::Color* clear) {
  Luxmere::VRInput::ResetState();
  demo::DemoOptions o;
  o.folder = folder;
  gallery_app::Host host(60.0f, o);
  EXPECT_TRUE(host.content().ok()) << host.content().errors.text();
  gl_test::Offscreen gl(kWidth, kHeight);
  if (!gl.ok()) return {};
  gl.attach(host.world());
  gl.backend->setDrawing(false);
  gallery_app::setupDevice(host.world(), gallery_app::Device::Headset);
  std::ostringstream script;
  double t = 8.0;
  for (int i = 0; i < slot; ++i, t += 2.0) script << t << " press right\n";
  script << t + 1.0 << " press main\n";
  // The entry takes 10 s; the first view once it is over.
  double at = t + 12.0;
  std::vector<View> views;
  std::vector<double> times;
  for (int p : kPitches)
    for (int y : kYaws) {
      script << at << " look " << y << " " << p << "\n";
      views.push_back(View{y, p, {}});
      times.push_back(at + 0.3);
      at += 0.5;
    }
  script << at + 0.5 << " end\n";
  gallery_app::RunOptions ro;
  ro.device = gallery_app::Device::Headset;
  ro.traceEvery = 0;
  std::FILE* sink = std::fopen("/dev/null", "w");
  gallery_app::ScriptedRun run(gallery_app::parseScript(script.str()), ro, sink);
  host.setFeed([&run](engine::World& w, float dt) { run.feed(w, dt); });
  std::size_t next = 0;
  host.setFrameHooks(
      [&](engine::World& w) {
        gl.backend->setDrawing(next < times.size() && w.time().time + host.frameTime() + 1e-6 >= times[next]);
      },
      [&](engine::World&) {
        if (!gl.backend->drawing()) return;
        views[next++].image = gl.read();
      });
  const auto report = gallery_app::runStartup(host, 60.0, nullptr);
  EXPECT_EQ(report.outcome, gallery_app::StartupOutcome::Running);
  while (next < times.size() && !run.finished(host.now())) host.step();
  EXPECT_TRUE(host.gallery() && host.gallery()->insidePainting) << "slot " << slot << " was not entered";
  for (engine::Camera* cam : host.world().findObjectsOfType<engine::Camera>())
    if (cam->name() == "Camera") *clear = cam->backgroundColor;
  host.setFrameHooks(nullptr, nullptr);
  gl.detach(host.world());
  std::fclose(sink);
  EXPECT_EQ(next, times.size());
  return views;
}

// The share of the commonest exact colour, and the share of pixels exactly `clear` (as 8 bits).
std::pair<double, double> colourShares(const gl_test::Rgba& img, engine::Color clear) {
  std::map<std::uint32_t, int> counts;
  auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  const std::uint32_t c = (byte(clear.r) << 16) | (byte(clear.g) << 8) | byte(clear.b);
  int most = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const std::uint8_t* p = img.at(x, y);
      most = std::max(most, ++counts[(std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]]);
    }
  const double n = static_cast<double>(img.w) * img.h;
  return {most / n, counts[c] / n};
}

void checkWorld(const std::filesystem::path& folder, int slot, const std::string& name) {
  SCOPED_TRACE(name);
  engine::Color clear(0, 0, 0, 1);
  const std::vector<View> views = lookAround(folder, slot, &clear);
  ASSERT_EQ(views.size(), std::size(kYaws) * std::size(kPitches));
  bool failed = false;
  for (const View& v : views) {
    ASSERT_EQ(v.image.w, kWidth);
    const auto [one, cleared] = colourShares(v.image, clear);
    if (one > kMaxOneColour || cleared > kMaxClear) {
      failed = true;
      ADD_FAILURE() << name << " looking at yaw " << v.yaw << ", pitch " << v.pitch << ": " << one * 100
                    << " % of the view is one colour (at most " << kMaxOneColour * 100 << " %), " << cleared * 100
                    << " % is the clear colour (at most " << kMaxClear * 100 << " %)";
    }
  }
  if (failed)
    for (const View& v : views)
      gl_test::writePng(v.image, (gl_test::outputDir() / ("look_" + name + "_" + std::to_string(v.yaw) + "_" +
                                                          std::to_string(v.pitch) + ".png"))
                                     .string());
}

TEST(LookAround, EveryDemoWorldClosesAroundTheVisitor) {
  const auto slots = demo::demoSlots();
  ASSERT_GE(slots.size(), 5u);
  for (std::size_t i = 0; i < slots.size(); ++i)
    checkWorld(demo::demoContentFolder(), static_cast<int>(i), slots[i].name);
}

// An author copies a painting folder without a world of its own and puts a picture of theirs in
// it: the painting gets the default world from that picture.
TEST(LookAround, APaintingAddedAsAFolderGetsAClosedWorld) {
  content_test::ContentCopy copy;
  const auto p = copy.path() / "paintings";
  std::filesystem::create_directories(p / "Meadow");
  std::filesystem::copy_file(p / "Orchard" / "painting.png", p / "Meadow" / "painting.png");
  copy.write("paintings/Meadow/painting.json", R"({"size": [1.0, 1.25], "frame": 0.06, "image": "painting.png"})");
  copy.replace("gallery.json", "\"Kelvane\"", "\"Kelvane\", \"Meadow\"");
  const demo::DemoContent c = demo::checkContent(copy.path());
  ASSERT_TRUE(c.ok()) << c.errors.text();
  ASSERT_TRUE(c.slots[1].hasScene);
  checkWorld(copy.path(), 1, "Meadow");
}

}  // namespace
