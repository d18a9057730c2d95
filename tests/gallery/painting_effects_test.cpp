// The demo's painting worlds use the scene effects; the app's back-key gestures, its language option
// and the effects trace.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gallery/platform_menu_kelvane.h"
#include "options.h"
#include "painting_effects_harness.h"
#include "platform/application.h"
#include "platform/headset.h"
#include "platform/process_state.h"
#include "platform/stereo.h"
#include "platform/texture.h"
#include "scene_fx/animate_eyes.h"
#include "scene_fx/eye_blink.h"
#include "scene_fx/lx_action_from_audio_source.h"
#include "scene_fx/mesh_particle_system.h"
#include "scene_fx_trace.h"
#include "startup_trace.h"

using demo_test::Demo;
using demo_test::enterPainting;
using demo_test::paintingNode;

namespace {

// The fireflies of the Lantern's world (content/demo/paintings/Lantern/fireflies.json).
constexpr std::size_t kSwarmParticles = 3000;

TEST(PaintingEffects, KelvaneBlinksAndItsTitleFollowsTheSystemLanguage) {
  Demo d;
  // The language goes in before ready() runs the start-up, so it is already German when the title
  // picture is chosen; the expected texture is then "de/title".
  d.world().service<engine::Input>().setSystemLanguage(engine::SystemLanguage::German);
  ASSERT_TRUE(d.ready());
  ASSERT_TRUE(enterPainting(d, 0));
  d.stepSeconds(8.0);
  auto* blink = paintingNode(d, "Kelvane", "Figure")->getComponent<EyeBlink>();
  auto* owls = paintingNode(d, "Kelvane", "Owls")->getComponent<AnimateEyes>();
  EXPECT_GE(blink->blinkCount(), 2);
  EXPECT_GE(owls->blinkCount(), 6);
  auto* title = paintingNode(d, "Kelvane", "Title")->getComponent<engine::MeshRenderer>();
  ASSERT_TRUE(title->sharedMaterial()->mainTexture());
  EXPECT_EQ(title->sharedMaterial()->mainTexture()->name, "de/title");
  // The trace's blink total must equal the figure's EyeBlink count alone. The owls blink through
  // AnimateEyes, at least six times by now, so adding them in would break the equality.
  const auto s = gallery_app::sceneFxStatus(d.world());
  EXPECT_EQ(s.blinks, blink->blinkCount());
  EXPECT_EQ(s.particles, 0u) << "the swarm's world is not active";
}

// Samples the mill's rotation and the bird's position, runs one second and compares. Quat::angle
// gives the size of the turn without its direction, so this pins the speed at about 45 degrees a
// second but not which way the mill spins.
TEST(PaintingEffects, OrchardSpinsWobblesAndBobs) {
  Demo d;
  ASSERT_TRUE(d.ready());
  ASSERT_TRUE(enterPainting(d, 1));
  engine::Node* mill = paintingNode(d, "Orchard", "Windmill");
  engine::Node* bird = paintingNode(d, "Orchard", "Bird");
  const engine::Quat r0 = mill->localRotation();
  const engine::Vec3 p0 = bird->localPosition();
  d.stepSeconds(1.0);
  EXPECT_NEAR(engine::Quat::angle(r0, mill->localRotation()), 45.0f, 0.5f);
  EXPECT_GT((bird->localPosition() - p0).magnitude(), 0.01f);
}

// The buoy is driven by the playback time of the ambience, not by the time since entering, so the
// test first steps until the clip stands in the right section and measures from there.
TEST(PaintingEffects, HarbourBuoyRisesWithTheAmbienceSection) {
  Demo d;
  ASSERT_TRUE(d.ready());
  ASSERT_TRUE(enterPainting(d, 2));
  engine::Node* buoy = paintingNode(d, "Harbour", "Buoy");
  auto* amb = paintingNode(d, "Harbour", "Ambience")->getComponent<engine::AudioSource>();
  ASSERT_TRUE(amb->isPlaying());
  // Into the section between 2 s and 8 s of the loop, then a while for the 2 s rise.
  ASSERT_TRUE(d.stepUntil([&] { return amb->time() > 2.0f && amb->time() < 3.0f; }, 15.0));
  // Read as soon as the clip is between 2 s and 3 s, while the rise has barely begun. The 3 s
  // stepped below bring the clip to between 5 s and 6 s, still short of the section's end at 8 s.
  const float low = buoy->localPosition().y;
  const float high = paintingNode(d, "Harbour", "BuoyHigh")->localPosition().y;
  // Without a real gap between the marks the last check would prove little: its threshold is low
  // plus 0.6 of the gap, so marks at 1.0 and 2.0 would ask for more than 1.6, but equal marks for
  // hardly any movement.
  ASSERT_GT(high, low + 0.05f) << "the buoy starts near its low mark";
  d.stepSeconds(3.0);
  // Most of the way to the high mark after the 2 s rise (smoothed, so not all of it).
  EXPECT_GT(buoy->localPosition().y, low + 0.6f * (high - low));
}

// Follows the swarm from the simulation to the material: the particle count, the texture holding
// the poses, a pixel that changes as the swarm moves, and the trace's view of the same system.
TEST(PaintingEffects, LanternSwarmCirclesAndReachesItsTexture) {
  Demo d;
  ASSERT_TRUE(d.ready());
  ASSERT_TRUE(enterPainting(d, 3));
  engine::Node* swarmNode = paintingNode(d, "Lantern", "Fireflies");
  auto* ps = swarmNode->getComponent<MeshParticleSystem>();
  ASSERT_EQ(ps->ParticleCount(), kSwarmParticles);
  // The poses are looked up on the shared material by property name, so a renamed property or a
  // texture bound to some other material fails here.
  auto tex = swarmNode->getComponent<engine::MeshRenderer>()->sharedMaterial()->getTexture("_ParticleTransforms");
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width(), 128);
  // Kept as a copy of the colour, since the texture itself is rewritten while the second below is
  // stepped.
  const engine::Color before = tex->getPixel(0, 0);
  d.stepSeconds(1.0);
  EXPECT_FALSE(exactEquals(before, tex->getPixel(0, 0))) << "the simulated poses are uploaded";
  const auto s = gallery_app::sceneFxStatus(d.world());
  EXPECT_EQ(s.particles, kSwarmParticles);
  EXPECT_LT(s.extent.size().x, 12.0f) << "the vortex keeps the swarm together";
  // A count above zero shows that the particles did ask for collisions; the extent check above
  // could pass without any.
  EXPECT_GT(ps->colliderQueries(), 0u);
}

// The app

TEST(GalleryScriptBack, HoldAndDoubleParseAndRefuseNonsense) {
  // One event of each back gesture, in script order. The size is asserted before the events are
  // indexed, because a shorter list would be read past its end.
  const auto s = gallery_app::parseScript("1 back hold 0.8\n2 back double\n3 back\n");
  ASSERT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.events[0].kind, gallery_app::EventKind::BackHold);
  EXPECT_FLOAT_EQ(s.events[0].duration, 0.8f);
  EXPECT_EQ(s.events[1].kind, gallery_app::EventKind::BackDouble);
  EXPECT_EQ(s.events[2].kind, gallery_app::EventKind::Back);
  // Each row is a one-line script that must be refused, with a fragment its error message has to
  // contain. The fragments differ by cause, so a script refused for the wrong reason fails too.
  const struct {
    const char* text;
    const char* mentions;
  } bad[] = {{"1 back hold\n", "takes 1 number"},         {"1 back hold -1\n", "cannot be negative"},
             {"1 back hold x\n", "not a number: 'x'"},    {"1 back triple\n", "unknown back gesture 'triple'"},
             {"1 back double 2\n", "takes nothing more"}, {"1 back hold 90000\n", "longer than the longest script"}};
  for (const auto& b : bad) {
    try {
      gallery_app::parseScript(b.text);
      // Reached only when parseScript returns normally, so a script that is accepted by mistake is
      // reported instead of passing unnoticed.
      ADD_FAILURE() << "accepted: " << b.text;
    } catch (const gallery_app::ScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(b.mentions), std::string::npos) << e.what();
      // The bad command is on the first line of each script, and line numbers count from 1.
      EXPECT_EQ(e.line(), 1);
    }
  }
}

// Plays each gesture through the script player into a bare world holding just the menu, which ties
// the script's timings to the menu's own thresholds without the whole demo.
TEST(GalleryScriptBack, GesturesReachTheBackButtonMenu) {
  const struct {
    const char* script;
    PlatformMenuKelvane::eBackButtonAction action;
  } table[] = {{"1 back hold 1.0\n", PlatformMenuKelvane::eBackButtonAction::LONG_PRESS},
               {"1 back double\n", PlatformMenuKelvane::eBackButtonAction::DOUBLE_TAP},
               {"1 back hold 0.1\n", PlatformMenuKelvane::eBackButtonAction::SHORT_PRESS}};
  for (const auto& row : table) {
    // A new world for each row, so lastAction cannot be left over from the row before.
    engine::World w;
    // Must come before the menu is added: without a headset the menu component disables itself and
    // would report nothing.
    w.service<engine::Headset>().setPresent(true);
    auto* menu = w.createNode("menu")->addComponent<PlatformMenuKelvane>();
    gallery_app::ScriptPlayer player(gallery_app::parseScript(row.script), gallery_app::Device::Headset);
    // 180 frames at 60 fps are 3 s. The longest row presses at 1 s and holds for 1 s, which leaves
    // another second for the release and for a short press to be decided.
    for (int i = 0; i < 180; ++i) {
      // Fed before the step, so that the key state set here is seen by the menu in the same frame.
      player.feed(w, 1.0f / 60.0f);
      w.step(1.0f / 60.0f);
    }
    EXPECT_EQ(menu->lastAction(), row.action) << row.script;
  }
}

// The platform's back key on the demo, played as scripts: on the headset it reaches only the
// back-button menu (the magic-window control is not part of the headset build), so the stereo view
// stays and nothing quits the app; during start-up no reader acts on it.
struct BackKeyRun {
  const char* name;
  gallery_app::Device device;
  const char* script;
  // How many times the run must ask the headset for its quit dialog; asking is not quitting, which
  // is checked separately.
  int quitDialogs;
  // Compared for headset rows only; the phone and viewer rows carry NONE as a filler.
  PlatformMenuKelvane::eBackButtonAction lastAction;
  bool endedInGallery;
  // GoogleTest finds this by argument lookup and prints the row's name in failures instead of its
  // raw bytes.
  friend void PrintTo(const BackKeyRun& c, std::ostream* os) { *os << c.name; }
};

class DemoBackKey : public ::testing::TestWithParam<BackKeyRun> {};

TEST_P(DemoBackKey, DrivesOnlyTheBackButtonMenu) {
  const BackKeyRun& c = GetParam();
  // The quit request is kept by Application for the whole process, not by the host, so it is reset
  // before the host is built; otherwise an earlier test could decide this one.
  engine::resetProcessState();
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  gallery_app::setupDevice(host.world(), c.device);
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  gallery_app::RunOptions ro;
  ro.device = c.device;
  gallery_app::ScriptedRun run(gallery_app::parseScript(c.script), ro, sink);
  // Set before runStartup, because several rows press the key at 1 s to 2 s, while start-up is
  // still running. The lambda holds run by reference and run is destroyed before host, so the host
  // must not be stepped after this test's body.
  host.setFeed([&run](engine::World& w, float dt) { run.feed(w, dt); });
  ASSERT_EQ(gallery_app::runStartup(host, 60.0, nullptr).outcome, gallery_app::StartupOutcome::Running);
  gallery_app::runToEnd(host, run, sink);
  std::fclose(sink);
  engine::World& w = host.world();
  EXPECT_FALSE(engine::Application::quitRequested()) << c.name;
  EXPECT_EQ(w.service<engine::Headset>().confirmQuitRequests(), c.quitDialogs) << c.name;
  EXPECT_EQ(run.summary().endedInGallery, c.endedInGallery) << c.name;
  if (c.device != gallery_app::Device::Phone) {
    EXPECT_TRUE(w.service<engine::StereoSettings>().enabled()) << c.name << ": the stereo view stays";
  }
  if (c.device == gallery_app::Device::Headset) {
    const auto* menu = w.findObjectOfType<PlatformMenuKelvane>();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->lastAction(), c.lastAction) << c.name;
  }
}

using Act = PlatformMenuKelvane::eBackButtonAction;
constexpr auto kHeadset = gallery_app::Device::Headset;

// Times count from the launch: 8 s is past start-up, and 20 s is past the transition begun by
// pressing main at 8 s. In the row with two presses in a painting, the one at 20 s leaves it and
// the one at 24 s asks to quit, hence one dialog. The row names contain spaces and punctuation,
// which test names may not, so the cases are named by index.
INSTANTIATE_TEST_SUITE_P(
    Table, DemoBackKey,
    ::testing::Values(
        BackKeyRun{"gallery: a short press asks to quit", kHeadset, "8 back hold 0.1\n10 end\n", 1, Act::SHORT_PRESS,
                   true},
        BackKeyRun{"gallery: a second press asks again", kHeadset, "8 back hold 0.1\n9 back hold 0.1\n10 end\n", 2,
                   Act::SHORT_PRESS, true},
        BackKeyRun{"gallery: a double tap resets the cursor", kHeadset, "8 back double\n10 end\n", 0, Act::DOUBLE_TAP,
                   true},
        BackKeyRun{"gallery: a long press", kHeadset, "8 back hold 1.0\n10 end\n", 0, Act::LONG_PRESS, true},
        BackKeyRun{"painting: a short press leaves it, the next asks to quit", kHeadset,
                   "8 press main\n20 back hold 0.1\n24 back hold 0.1\n26 end\n", 1, Act::SHORT_PRESS, true},
        BackKeyRun{"painting: a double tap stays inside", kHeadset, "8 press main\n20 back double\n22 end\n", 0,
                   Act::DOUBLE_TAP, false},
        BackKeyRun{"start-up: every gesture is ignored", kHeadset,
                   "1 back hold 0.1\n1.5 back double\n2 back hold 1.0\n8 end\n", 0, Act::NONE, true},
        BackKeyRun{"start-up: the phone's back key does not quit", gallery_app::Device::Phone, "1 back\n8 end\n", 0,
                   Act::NONE, true},
        BackKeyRun{"start-up: the viewer's back key keeps stereo", gallery_app::Device::Cardboard, "1 back\n8 end\n", 0,
                   Act::NONE, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The name is matched without regard to case but stored in its canonical spelling, so "german"
// comes back as "German". An unknown name is quoted in the error.
TEST(GalleryLanguageOption, NamesInAnyCaseAndUnknownOnesRefused) {
  const char* ok[] = {"gallery", "--language", "german"};
  const auto r = gallery_app::parseOptions(3, ok);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.options.language, "German");
  const char* bad[] = {"gallery", "--language", "klingon"};
  const auto b = gallery_app::parseOptions(3, bad);
  EXPECT_FALSE(b.ok());
  EXPECT_NE(b.error.find("'klingon'"), std::string::npos);
  const char* missing[] = {"gallery", "--language"};
  // A count of 2 ends the arguments right after the option, so its value is missing.
  EXPECT_FALSE(gallery_app::parseOptions(2, missing).ok());
  // Left unset on purpose of the call below, which fills it in when it returns true.
  engine::SystemLanguage l;
  EXPECT_TRUE(gallery_app::parseSystemLanguage("FRENCH", &l));
  EXPECT_EQ(l, engine::SystemLanguage::French);
}

}  // namespace
