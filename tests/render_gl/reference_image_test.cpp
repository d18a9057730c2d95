// Headless renders of the demo at its key moments, compared with the reference images kept beside
// this test. A failure writes the render and a diff image into the test's output folder and names
// them. LUXMERE_UPDATE_REFERENCES=1 rewrites the references from the renders (after a deliberate
// change of the picture; look at them before committing).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "gl_test_support.h"
#include "host.h"
#include "input/vr_input.h"
#include "platform/input.h"
#include "render_gl/lens_distortion.h"
#include "script.h"
#include "startup_trace.h"
#include "tour.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
// Software rasterisers differ in the last bits of their sampling: at least 99.5 % of the pixels
// must lie within 8 levels of the reference.
constexpr double kMinShare = 0.995;
constexpr int kTolerance = 8;

struct Moment {
  const char* name;
  gallery_app::Device device;
  const char* script;
  double time;
  engine::SystemLanguage language = engine::SystemLanguage::English;
  const char* viewer = nullptr;  // a --viewer profile; nullptr: the backend's default
};

// The phone shows one view, so these moments show the whole picture; the cardboard one the split.
const Moment kMoments[] = {
    {"gallery_after_startup", gallery_app::Device::Phone, "6.5 gyro 0 0 0.1\n20 end\n", 7.0},
    {"hovered_painting", gallery_app::Device::Phone, "7.5 drag 500 540 1287 540 0.5\n20 end\n", 10.0},
    {"transition_midpoint", gallery_app::Device::Phone, "7.5 tap 960 540\n20 end\n", 12.2},
    {"inside_painting", gallery_app::Device::Phone, "7.5 tap 960 540\n25 end\n", 19.0},
    // The viewer's lenses: barrel-distorted eyes about their lens centres, and without them.
    {"cardboard_split", gallery_app::Device::Cardboard, "6.5 gyro 0 0 0.1\n20 end\n", 7.0},
    {"cardboard_split_no_lens", gallery_app::Device::Cardboard, "6.5 gyro 0 0 0.1\n20 end\n", 7.0,
     engine::SystemLanguage::English, "off"},
    {"cardboard_strong_lens", gallery_app::Device::Cardboard, "6.5 gyro 0 0 0.1\n20 end\n", 7.0,
     engine::SystemLanguage::English, "0.8,0.4,0.064"},
    // Kelvane's title in German (in English in inside_painting).
    {"inside_painting_german", gallery_app::Device::Phone, "7.5 tap 960 540\n25 end\n", 19.0,
     engine::SystemLanguage::German},
    // Entering the lantern's night: before the midpoint its swarm is seen only through the portal.
    {"swarm_entry_gallery", gallery_app::Device::Headset,
     "8 press right\n10 press right\n12 press right\n15 press main\n32 end\n", 19.5},
    // Three paintings along the row, into the lantern's night with its swarm of fireflies.
    {"inside_swarm_painting", gallery_app::Device::Headset,
     "8 press right\n10 press right\n12 press right\n15 press main\n32 end\n", 29.0},
    // One view inside each of the other worlds: Kelvane's figure and owls, the orchard, the harbour,
    // and the nocturne's default world made from its image.
    {"inside_kelvane", gallery_app::Device::Headset, "8 press main\n20 look 0 8 0.5\n25 end\n", 22.0},
    {"inside_orchard", gallery_app::Device::Headset, "8 press right\n11 press main\n26 end\n", 24.0},
    {"inside_harbour", gallery_app::Device::Headset, "8 press right\n10 press right\n13 press main\n28 end\n", 26.0},
    {"inside_nocturne", gallery_app::Device::Headset,
     "8 press right\n10 press right\n12 press right\n14 press right\n17 press main\n32 end\n", 30.0},
};

gl_test::Rgba render(const Moment& m, render_gl::GlApi api = render_gl::GlApi::Desktop) {
  Luxmere::VRInput::ResetState();
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  gl_test::Offscreen gl(kWidth, kHeight, api);
  if (!gl.ok()) return {};
  gl.attach(host.world());
  gl.backend->setDrawing(false);
  gallery_app::setupDevice(host.world(), m.device);
  host.world().service<engine::Input>().setSystemLanguage(m.language);
  if (m.viewer) {
    std::optional<render_gl::ViewerProfile> profile;
    std::string error;
    EXPECT_TRUE(render_gl::parseViewerProfile(m.viewer, &profile, &error)) << error;
    gl.backend->setViewerProfile(profile);
  }
  gallery_app::RunOptions ro;
  ro.device = m.device;
  ro.traceEvery = 0;
  std::FILE* sink = std::fopen("/dev/null", "w");
  gallery_app::ScriptedRun run(gallery_app::parseScript(m.script), ro, sink);
  host.setFeed([&run](engine::World& w, float dt) { run.feed(w, dt); });
  bool captured = false;
  gl_test::Rgba image;
  host.setFrameHooks(
      [&](engine::World& w) { gl.backend->setDrawing(!captured && w.time().time + host.frameTime() + 1e-6 >= m.time); },
      [&](engine::World&) {
        if (!gl.backend->drawing()) return;
        image = gl.read();
        captured = true;
      });
  const auto report = gallery_app::runStartup(host, 60.0, nullptr);
  EXPECT_EQ(report.outcome, gallery_app::StartupOutcome::Running);
  while (!captured && !run.finished(host.now())) host.step();
  host.setFrameHooks(nullptr, nullptr);
  gl.detach(host.world());
  std::fclose(sink);
  EXPECT_TRUE(captured) << m.name;
  return image;
}

// The references are desktop OpenGL 3.3 renders; the OpenGL ES 3.0 context (the API of WebGL 2)
// runs the shaders' ES path and must draw the same pictures.
class ReferenceImage : public testing::TestWithParam<std::tuple<Moment, render_gl::GlApi>> {};

TEST_P(ReferenceImage, MatchesTheReference) {
  const Moment& m = std::get<0>(GetParam());
  const render_gl::GlApi api = std::get<1>(GetParam());
  const gl_test::Rgba image = render(m, api);
  ASSERT_EQ(image.w, kWidth);
  const std::filesystem::path reference = std::filesystem::path(LUXMERE_REFERENCE_DIR) / (std::string(m.name) + ".png");
  const bool es = api == render_gl::GlApi::Es;
  if (const char* update = std::getenv("LUXMERE_UPDATE_REFERENCES"); update && std::string(update) == "1") {
    if (es) GTEST_SKIP() << "the references are desktop renders";
    ASSERT_TRUE(gl_test::writePng(image, reference.string()));
    GTEST_SKIP() << "wrote " << reference;
  }
  gl_test::Rgba expected;
  const auto out = gl_test::outputDir();
  const auto actualFile = out / (std::string(m.name) + (es ? ".es" : "") + ".png");
  if (!gl_test::readPng(reference.string(), expected)) {
    gl_test::writePng(image, actualFile.string());
    FAIL() << "no reference image " << reference << "; this render is " << actualFile
           << " (LUXMERE_UPDATE_REFERENCES=1 makes it the reference)";
  }
  ASSERT_EQ(expected.w, image.w);
  ASSERT_EQ(expected.h, image.h);
  const gl_test::Comparison c = gl_test::compare(image, expected, kTolerance);
  if (c.withinShare < kMinShare) {
    const auto diffFile = out / (std::string(m.name) + (es ? ".es" : "") + ".diff.png");
    gl_test::writePng(image, actualFile.string());
    gl_test::writePng(c.diff, diffFile.string());
    ADD_FAILURE() << m.name << " (" << render_gl::toString(api) << "): only " << c.withinShare * 100
                  << " % of the pixels lie within " << kTolerance << " levels of " << reference << " (at least "
                  << kMinShare * 100 << " % must); the render is " << actualFile << ", the differences (red) are in "
                  << diffFile;
  }
}

INSTANTIATE_TEST_SUITE_P(Demo, ReferenceImage,
                         testing::Combine(testing::ValuesIn(kMoments),
                                          testing::Values(render_gl::GlApi::Desktop, render_gl::GlApi::Es)),
                         [](const testing::TestParamInfo<std::tuple<Moment, render_gl::GlApi>>& i) {
                           return std::string(std::get<0>(i.param).name) +
                                  (std::get<1>(i.param) == render_gl::GlApi::Es ? "_es" : "");
                         });

// The moments show what they are named after, so a reference cannot silently be a wrong picture.
const Moment& moment(std::string_view name) {
  for (const Moment& m : kMoments)
    if (name == m.name) return m;
  throw std::invalid_argument(std::string(name));
}

TEST(ReferenceMoments, TheSplitViewShowsTheSameRoomTwice) {
  const gl_test::Rgba image = render(moment("cardboard_split_no_lens"));
  ASSERT_EQ(image.w, kWidth);
  // The two eyes see nearly the same picture: the halves agree far more than the whole image does
  // with itself shifted by a quarter.
  auto diffShift = [&](int shift) {
    double sum = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth / 2; ++x)
        for (int k = 0; k < 3; ++k) sum += std::abs(int(image.at(x, y)[k]) - int(image.at(x + shift, y)[k]));
    return sum;
  };
  EXPECT_LT(diffShift(kWidth / 2), 0.5 * diffShift(kWidth / 4));
}

// Share of the pixels in [x0, x1) x [y0, y1) whose channels differ by more than `levels`.
double changedShare(const gl_test::Rgba& a, const gl_test::Rgba& b, int x0, int x1, int y0, int y1, int levels) {
  int changed = 0, all = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++all)
      for (int k = 0; k < 3; ++k)
        if (std::abs(int(a.at(x, y)[k]) - int(b.at(x, y)[k])) > levels) {
          ++changed;
          break;
        }
  return all ? static_cast<double>(changed) / all : 0.0;
}

// Inside Kelvane the title is painted in the system language; the rest of the world is the same.
TEST(ReferenceMoments, TheTitleFollowsTheSystemLanguage) {
  Moment english = moment("inside_painting_german");
  english.language = engine::SystemLanguage::English;
  const gl_test::Rgba en = render(english), de = render(moment("inside_painting_german"));
  ASSERT_EQ(en.w, kWidth);
  ASSERT_EQ(de.w, kWidth);
  EXPECT_GT(changedShare(en, de, 0, kWidth, 0, kHeight / 2, 24), 0.01) << "the title in the sky differs";
  EXPECT_LT(changedShare(en, de, 0, kWidth, kHeight / 2, kHeight, 8), 0.005) << "the ground is the same";
}

// The lens pass bends the viewer's picture only: black corners about each lens, none without it;
// the headset, whose runtime has lenses of its own, is drawn straight either way.
TEST(ReferenceMoments, TheLensBendsOnlyTheViewersPicture) {
  const gl_test::Rgba bent = render(moment("cardboard_split")), flat = render(moment("cardboard_split_no_lens"));
  ASSERT_EQ(bent.w, kWidth);
  ASSERT_EQ(flat.w, kWidth);
  auto dark = [](const gl_test::Rgba& img, int x, int y) { return img.at(x, y)[0] + img.at(x, y)[1] < 16; };
  for (int x : {1, kWidth / 2 - 2, kWidth / 2 + 1, kWidth - 2}) {
    EXPECT_TRUE(dark(bent, x, 1) && dark(bent, x, kHeight - 2)) << "corner at x " << x;
    EXPECT_FALSE(dark(flat, x, 1)) << "corner at x " << x;
  }
  // On the lens axis the middle of each eye stays where it was.
  EXPECT_LT(changedShare(bent, flat, kWidth / 4 - 4, kWidth / 4 + 4, kHeight / 2 - 4, kHeight / 2 + 4, 24), 0.2);
  const Moment headset{"headset", gallery_app::Device::Headset, "6.5 look 0 0 0.1\n20 end\n", 7.0};
  Moment headsetOff = headset;
  headsetOff.viewer = "off";
  EXPECT_LT(changedShare(render(headset), render(headsetOff), 0, kWidth, 0, kHeight, 0), 0.0001);
}

// Entering the lantern's world, its fireflies fly beyond the wall until the midpoint: the wall above
// the row looks as it did before the entry (before the fix they filled the room).
TEST(ReferenceMoments, TheSwarmStaysBehindTheWallDuringTheEntry) {
  const Moment& entry = moment("swarm_entry_gallery");
  Moment before = entry;
  before.time = 14.9;
  const gl_test::Rgba during = render(entry), room = render(before);
  ASSERT_EQ(during.w, kWidth);
  ASSERT_EQ(room.w, kWidth);
  EXPECT_LT(changedShare(during, room, 0, kWidth, 0, kHeight / 5, 16), 0.002);
}

}  // namespace
