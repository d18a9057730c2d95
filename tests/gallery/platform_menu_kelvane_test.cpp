/*
 * Plays the back key frame by frame against the back-button menu and checks which gesture it
 * reports, on which frame, and what follows from it. MenuWorld builds a small world with a
 * headset, a camera and the menu; the tests set the key state, step the world once and then look
 * at the log, the timer cursor and the headset's quit requests. The key has to be set before the
 * step that should see it, and the log, which all worlds share, is cleared before a step whose
 * messages are to be counted. Timing cases are tables of frame ranges, and time since the press is
 * (frame - first frame held) / fps.
 */
#include "gallery/platform_menu_kelvane.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "platform/camera.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/world.h"

namespace {

using engine::Node;

// A world ready for key input. The world is declared first because the two references after it are
// initialised from its services, in declaration order; the raw pointers are valid as long as the
// world lives.
struct MenuWorld {
  std::unique_ptr<engine::World> world = std::make_unique<engine::World>();
  engine::Input& input = world->service<engine::Input>();
  engine::Headset& headset = world->service<engine::Headset>();
  PlatformMenuKelvane* menu = nullptr;
  Node* cursorTemplate = nullptr;

  explicit MenuWorld(bool present = true, bool withCursor = false) {
    // The log is static and outlives any one world, so it is emptied here and again in the
    // destructor to keep messages from crossing between tests.
    engine::Log::clear();
    // Set before the menu exists, because the menu disables itself when it finds no headset.
    headset.setPresent(present);
    Node* cam = world->createNode("camera");
    cam->setTag("MainCamera");
    cam->addComponent<engine::Camera>();
    if (withCursor) {
      cursorTemplate = world->createNode("timer");
      auto m = std::make_shared<engine::Material>();
      cursorTemplate->addComponent<engine::MeshRenderer>()->setSharedMaterial(m);
    }
    Node* n = world->createNode("menu");
    // The node is inactive while the menu is added and its cursorTimer assigned, so the menu wakes
    // with the template in place. Waking makes the cursor instance, which tests use right after
    // construction without a step.
    n->setActive(false);
    menu = n->addComponent<PlatformMenuKelvane>();
    if (withCursor) menu->cursorTimer = cursorTemplate;
    n->setActive(true);
  }
  ~MenuWorld() { engine::Log::clear(); }
};

// The frames (1-based) at which the key is held, by the state fed before each frame.
struct KeyScript {
  const char* name;
  float fps;
  std::vector<std::pair<int, int>> held;  // [from, to) frame ranges with the key down
  int frames;
  // The complete list in order: an additional, missing or late report fails the comparison.
  std::vector<std::pair<int, std::string>> expected;  // frame, action reported
};

class BackKeyTiming : public ::testing::TestWithParam<KeyScript> {};

TEST_P(BackKeyTiming, ActionsLandOnTheirFrames) {
  const KeyScript& s = GetParam();
  MenuWorld m;
  std::vector<std::pair<int, std::string>> got;
  for (int f = 1; f <= s.frames; ++f) {
    bool down = false;
    // The end of a range is the release frame: {1, 6} holds the key on frames 1 to 5 and lets go
    // on frame 6.
    for (auto [a, b] : s.held) down = down || (f >= a && f < b);
    m.input.setKey(engine::KeyCode::Escape, down);
    // With the log emptied before each step, a message found afterwards belongs to frame f.
    engine::Log::clear();
    m.world->step(1.0f / s.fps);
    // NONE is looked for as well, so a reset that reports no gesture would also show up as an
    // unexpected entry.
    for (const char* action : {"NONE", "DOUBLE_TAP", "SHORT_PRESS", "LONG_PRESS"})
      if (engine::Log::contains(std::string("ResetAndSendAction( ") + action + " );")) got.emplace_back(f, action);
  }
  EXPECT_EQ(got, s.expected) << s.name;
}

// At 50 fps frame 13 is 0.24 s after a press on frame 1 and frame 14 is 0.26 s, so a quick tap is
// reported on 14, once no second tap can follow. Released on frame 21, at 0.4 s, the wait is
// already over and the report is immediate. A double tap is reported at the second release. A hold
// passes 0.75 s on frame 39, at 0.76 s.
INSTANTIATE_TEST_SUITE_P(
    Table, BackKeyTiming,
    ::testing::Values(
        KeyScript{"tap of 0.1 s", 50, {{1, 6}}, 40, {{14, "SHORT_PRESS"}}},
        KeyScript{"released late, 0.4 s", 50, {{1, 21}}, 40, {{21, "SHORT_PRESS"}}},
        KeyScript{"double tap", 50, {{1, 4}, {7, 10}}, 40, {{10, "DOUBLE_TAP"}}},
        KeyScript{"held across frames", 50, {{1, 60}}, 80, {{39, "LONG_PRESS"}}},
        KeyScript{"second tap too late, then a press", 50, {{1, 4}, {10, 16}, {45, 60}}, 80, {{46, "LONG_PRESS"}}},
        // 16 frames at 64 fps are exactly 0.25 s: the tap must not fall between the windows.
        KeyScript{"release frame exactly on the delay", 64, {{1, 5}}, 40, {{17, "SHORT_PRESS"}}},
        KeyScript{"tap at 60 fps", 60, {{1, 5}}, 40, {{16, "SHORT_PRESS"}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The first frame on which the timer cursor shows while the key is held from frame 1: only once
// more than shortPressDelay has passed since the down (at 64 fps frame 17 is exactly 0.25 s).
struct CursorCase {
  const char* name;
  float fps;
  int firstShown;
};

class TimerCursorStart : public ::testing::TestWithParam<CursorCase> {};

TEST_P(TimerCursorStart, ShowsOnlyPastTheShortPressDelay) {
  const CursorCase& c = GetParam();
  MenuWorld m(true, true);
  // The renderer of the instance the menu made, not of the template node.
  auto* r = m.menu->instantiatedCursorTimer.get()->getComponent<engine::MeshRenderer>();
  // Set once and never released, so the key stays down through the whole loop.
  m.input.setKey(engine::KeyCode::Escape, true);
  // Stays -1 if the cursor does not show within 60 frames, which matches no row.
  int shown = -1;
  for (int f = 1; f <= 60 && shown < 0; ++f) {
    m.world->step(1.0f / c.fps);
    if (r->enabled()) shown = f;
  }
  EXPECT_EQ(shown, c.firstShown) << c.name;
}

// The cursor needs strictly more than 0.25 s. At 32 fps frame 9 is 8/32 = 0.25 s exactly and still
// hides it, so frame 10 is the first; at 50 fps frame 14, at 0.26 s, is.
INSTANTIATE_TEST_SUITE_P(Table, TimerCursorStart,
                         ::testing::Values(CursorCase{"64 fps, frame 17 lands on the delay", 64, 18},
                                           CursorCase{"50 fps", 50, 14}, CursorCase{"32 fps, exact too", 32, 10}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// While the gallery still starts (blockInput), the menu hears nothing: no gesture is reported, no
// cursor shows, and a key still held when input opens does not finish a gesture begun before.
struct StartupCase {
  const char* name;
  std::vector<std::pair<int, int>> held;  // [from, to) frames with the key down, 50 fps
  int unblockAt;                          // the frame from which the gallery accepts input
  std::vector<std::string> expected;      // actions reported
  int quitDialogs;
};

class BackKeyDuringStartup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(BackKeyDuringStartup, IsIgnored) {
  const StartupCase& s = GetParam();
  MenuWorld m(true, true);
  Node* root = m.world->createNode("root");
  // Inactive until the gallery component is disabled, so that activating the root does not set its
  // start-up going.
  root->setActive(false);
  auto* g = root->addComponent<Gallery>();
  g->setEnabled(false);  // only its flags are read
  root->setActive(true);
  auto* r = m.menu->instantiatedCursorTimer.get()->getComponent<engine::MeshRenderer>();
  std::vector<std::string> got;
  bool cursorWhileBlocked = false;
  for (int f = 1; f <= 120; ++f) {
    // Set before the step, so frame unblockAt is the first one that accepts input.
    g->blockInput = f < s.unblockAt;
    bool down = false;
    for (auto [a, b] : s.held) down = down || (f >= a && f < b);
    m.input.setKey(engine::KeyCode::Escape, down);
    engine::Log::clear();
    m.world->step(0.02f);
    // Remembered across frames, since a cursor that flashes for one blocked frame is already a
    // failure.
    if (g->blockInput && r->enabled()) cursorWhileBlocked = true;
    for (const char* action : {"NONE", "DOUBLE_TAP", "SHORT_PRESS", "LONG_PRESS"})
      if (engine::Log::contains(std::string("ResetAndSendAction( ") + action + " );")) got.emplace_back(action);
  }
  EXPECT_EQ(got, s.expected) << s.name;
  EXPECT_EQ(m.headset.confirmQuitRequests(), s.quitDialogs) << s.name;
  EXPECT_FALSE(cursorWhileBlocked) << s.name;
}

// The key held across the opening stays down from frame 40 to 79, which is 0.8 s of open input and
// more than a long press needs, yet nothing is reported because the press began while blocked. In
// the next row it is down for frames 40 to 42 and the release on 43 must not count as a tap
// either.
INSTANTIATE_TEST_SUITE_P(Table, BackKeyDuringStartup,
                         ::testing::Values(StartupCase{"tap while starting", {{10, 15}}, 60, {}, 0},
                                           StartupCase{"held while starting", {{10, 60}}, 100, {}, 0},
                                           StartupCase{"held across the opening", {{10, 80}}, 40, {}, 0},
                                           StartupCase{"down just before the opening, up after", {{38, 43}}, 40, {}, 0},
                                           StartupCase{"a tap once open", {{50, 55}}, 40, {"SHORT_PRESS"}, 1}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PlatformMenuKelvane, TimerCursorFillsWhileHeldAndHidesAtTheLongPress) {
  MenuWorld m(true, true);
  Node* cursor = m.menu->instantiatedCursorTimer.get();
  ASSERT_TRUE(cursor);
  auto* r = cursor->getComponent<engine::MeshRenderer>();
  ASSERT_TRUE(m.menu->cursorTimerMaterial);
  EXPECT_FALSE(r->enabled());
  EXPECT_TRUE(m.menu->cursorTimerMaterial->getColor("_Color") == engine::Color(0, 0.643f, 1, 1));
  m.input.setKey(engine::KeyCode::Escape, true);
  // Above any offset the ramp can have, so the first comparison passes; the first one seen, at
  // 0.26 s, is 0.98.
  float last = 2.0f;
  for (int f = 1; f <= 38; ++f) {
    m.world->step(0.02f);
    const double t = (f - 1) * 0.02;
    if (t <= 0.25) {
      EXPECT_FALSE(r->enabled()) << f;
      continue;
    }
    EXPECT_TRUE(r->enabled()) << f;
    const float offset = m.menu->cursorTimerMaterial->getFloat("_ColorRampOffset");
    // The ramp runs from 1 to 0 over the 0.5 s between the short press delay and the long press:
    // at 0.5 s it is 0.5, and on frame 38, at 0.74 s, 0.02.
    EXPECT_NEAR(offset, 1.0f - static_cast<float>((t - 0.25) / 0.5), 1e-4f);
    EXPECT_LT(offset, last);
    last = offset;
  }
  EXPECT_TRUE(cursor->position() == engine::Vec3(0, 0, 3));
  m.world->step(0.02f);  // 0.76 s: the long press
  EXPECT_FALSE(r->enabled());
  EXPECT_FLOAT_EQ(m.menu->cursorTimerMaterial->getFloat("_ColorRampOffset"), 1.0f);
  // The key is still down here; this flag keeps the hold from starting a second gesture before the
  // release.
  EXPECT_TRUE(m.menu->waitForUp);
  m.world->step(0.02f);
  EXPECT_FALSE(r->enabled()) << "nothing until the release";
}

TEST(PlatformMenuKelvane, ShortPressLeavesThePaintingOrOffersToQuit) {
  for (bool inside : {true, false}) {
    MenuWorld m;
    Node* root = m.world->createNode("root");
    root->setActive(false);
    auto* g = root->addComponent<Gallery>();
    g->setEnabled(false);   // only its tryToGoBack is asked
    g->blockInput = false;  // started
    g->insidePainting = inside;
    root->setActive(true);
    m.input.setKey(engine::KeyCode::Escape, true);
    m.world->step(0.02f);
    m.input.setKey(engine::KeyCode::Escape, false);
    // 20 frames of 0.02 s are 0.4 s, past the 0.25 s a single tap waits before it is reported.
    for (int i = 0; i < 20; ++i) m.world->step(0.02f);
    EXPECT_EQ(g->requestBack, inside);
    EXPECT_EQ(m.headset.confirmQuitRequests(), inside ? 0 : 1);
    EXPECT_EQ(engine::Log::contains("[PlatformUI-ConfirmQuit] Showing @ "), !inside);
  }
}

TEST(PlatformMenuKelvane, ResumingFromAPauseResetsTheInputAxes) {
  MenuWorld m;
  m.input.setKey(engine::KeyCode::Escape, true);
  m.world->step(0.02f);
  // Without the key down at this point the later checks for a reset would mean nothing.
  ASSERT_TRUE(m.input.getKey(engine::KeyCode::Escape));
  m.menu->OnApplicationPause(true);
  EXPECT_TRUE(m.input.getKey(engine::KeyCode::Escape)) << "pausing changes nothing";
  m.menu->OnApplicationFocus(false);
  EXPECT_TRUE(m.input.getKey(engine::KeyCode::Escape)) << "nor does focus";
  // The argument false means resuming. The key reads as up afterwards although nothing called
  // setKey again, so it is the menu that reset the input.
  m.menu->OnApplicationPause(false);
  EXPECT_FALSE(m.input.getKey(engine::KeyCode::Escape)) << "for the rest of the resuming frame";
}

// The same reset as above, but through the world, which proves that the event is delivered to the
// component.
TEST(PlatformMenuKelvane, TheWorldsPauseEventReachesTheMenu) {
  MenuWorld m;
  m.input.setKey(engine::KeyCode::Escape, true);
  m.world->step(0.02f);
  m.world->setApplicationPaused(true);
  EXPECT_TRUE(m.input.getKey(engine::KeyCode::Escape));
  m.world->setApplicationPaused(false);
  EXPECT_FALSE(m.input.getKey(engine::KeyCode::Escape)) << "the resume reached OnApplicationPause";
}

TEST(PlatformMenuKelvane, WithoutAHeadsetOrAGalleryNothingHappens) {
  MenuWorld none(false);
  EXPECT_FALSE(none.menu->enabled());
  MenuWorld alone;
  alone.input.setKey(engine::KeyCode::Escape, true);
  alone.world->step(0.02f);
  alone.input.setKey(engine::KeyCode::Escape, false);
  for (int i = 0; i < 20; ++i) alone.world->step(0.02f);
  // The gesture is still recognised without a gallery; it just has nobody to ask about going back,
  // so no quit dialog follows.
  EXPECT_TRUE(engine::Log::contains("ResetAndSendAction( SHORT_PRESS );"));
  EXPECT_EQ(alone.headset.confirmQuitRequests(), 0);
}

}  // namespace
