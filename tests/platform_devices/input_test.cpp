/*
 * Checks how input fed by the host turns into what game code reads during a frame. A table of edge
 * scripts is run against each kind of button, so keys, mouse buttons, headset buttons and touchpad
 * contact are held to the same rule. Key state and touches become visible with the next world
 * step, while gyroscope, screen, pointer, acceleration and language are read directly after their
 * setters. The remaining tests feed invalid values and confirm that they are refused or left out
 * and that earlier state survives.
 */
#include "platform/input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/behaviour.h"
#include "platform/headset.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

namespace engine {
namespace {

constexpr float kFrame = 1.0f / 60.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// What a button must read in one frame. In the table below, down comes with held set and up with
// held clear, so a frame never shows both edges.
struct Expect {
  bool held, down, up;
};

// One gap between frames and the frame that follows it. An empty feed means the host said nothing,
// and the button keeps its state.
struct FrameScript {
  std::vector<bool> fedBefore;  // states the host feeds before the frame, in order
  Expect after;
};

// The frames run in order in one world, so each expectation builds on the state left by the frames
// before it.
struct EdgeCase {
  const char* name;
  std::vector<FrameScript> frames;
};

// The rule behind the table: a frame shows at most one edge, and what is left of the feed is
// carried into the next frame. Feeding true, false in one gap gives down in the first frame and up
// in the second, so a quick tap is not lost.
const std::vector<EdgeCase>& edgeCases() {
  // Longer feeds are folded. True, false, true, false still gives one down and one up, so the
  // second tap vanishes. True, false, true gives down and then plain held, because the final state
  // equals the one already shown. For a button already held, false, true gives up, then down, then
  // held.
  static const std::vector<EdgeCase> cases = {
      {"press, hold, release",
       {{{true}, {true, true, false}},
        {{}, {true, false, false}},
        {{false}, {false, false, true}},
        {{}, {false, false, false}}}},
      {"host repeats the state every frame",
       {{{true}, {true, true, false}},
        {{true}, {true, false, false}},
        {{true}, {true, false, false}},
        {{false}, {false, false, true}},
        {{false}, {false, false, false}}}},
      {"press and release in one gap show in two frames",
       {{{true, false}, {true, true, false}}, {{}, {false, false, true}}, {{}, {false, false, false}}}},
      {"release and press again in one gap",
       {{{true}, {true, true, false}},
        {{false, true}, {false, false, true}},
        {{}, {true, true, false}},
        {{}, {true, false, false}}}},
      {"two taps in one gap fold into one",
       {{{true, false, true, false}, {true, true, false}}, {{}, {false, false, true}}, {{}, {false, false, false}}}},
      {"tap then hold in one gap ends held",
       {{{true, false, true}, {true, true, false}}, {{}, {true, false, false}}, {{}, {true, false, false}}}},
      {"release alone is no edge", {{{false}, {false, false, false}}, {{}, {false, false, false}}}},
  };
  return cases;
}

// Adapts one input source to the script: the test itself knows nothing of keys or headsets and
// goes through these two functions.
struct ButtonKind {
  const char* name;
  // Called once for each fed state, before the frame runs.
  std::function<void(World&, bool)> feed;
  // Called after the step; gathers the three getters into one value to compare.
  std::function<Expect(World&)> read;
};

std::vector<ButtonKind> buttonKinds() {
  return {
      {"key Escape", [](World& w, bool h) { w.service<Input>().setKey(KeyCode::Escape, h); },
       [](World& w) {
         const Input& in = w.service<Input>();
         return Expect{in.getKey(KeyCode::Escape), in.getKeyDown(KeyCode::Escape), in.getKeyUp(KeyCode::Escape)};
       }},
      {"mouse button 1", [](World& w, bool h) { w.service<Input>().setMouseButton(1, h); },
       [](World& w) {
         const Input& in = w.service<Input>();
         // The mouse buttons are also the keys Mouse0..Mouse6.
         EXPECT_EQ(in.getMouseButton(1), in.getKey(KeyCode::Mouse1));
         // The edges have to agree between the two views as well, not just the held state.
         EXPECT_EQ(in.getMouseButtonDown(1), in.getKeyDown(KeyCode::Mouse1));
         EXPECT_EQ(in.getMouseButtonUp(1), in.getKeyUp(KeyCode::Mouse1));
         return Expect{in.getMouseButton(1), in.getMouseButtonDown(1), in.getMouseButtonUp(1)};
       }},
      {"headset Back", [](World& w, bool h) { w.service<Headset>().setButton(HeadsetButton::Back, h); },
       [](World& w) {
         const Headset& hs = w.service<Headset>();
         return Expect{hs.getButton(HeadsetButton::Back), hs.getButtonDown(HeadsetButton::Back),
                       hs.getButtonUp(HeadsetButton::Back)};
       }},
      {"headset touchpad contact",
       [](World& w, bool h) {
         // The position is the same for touch and release, so contact is the one thing that
         // changes.
         w.service<Headset>().setTouchpad(h, {0.1f, 0.2f});
       },
       [](World& w) {
         const Headset& hs = w.service<Headset>();
         return Expect{hs.touchpadTouched(), hs.touchpadTouchDown(), hs.touchpadTouchUp()};
       }},
  };
}

// Runs each kind through each case; the traces name the kind, the case and the frame, since a
// failing line alone would not tell which combination broke.
TEST(ButtonEdges, EveryKindFollowsTheFrameRule) {
  for (const ButtonKind& kind : buttonKinds()) {
    for (const EdgeCase& c : edgeCases()) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      // A new world for each combination keeps held state and pending edges from leaking into the
      // next one.
      World world;
      // An opening frame with nothing fed, so the script starts from a world that is already
      // running.
      world.step(kFrame);
      for (std::size_t f = 0; f < c.frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // The states all land in the same gap, in order; a step inside this loop would give each
        // its own frame and defeat the folding cases.
        for (bool h : c.frames[f].fedBefore) kind.feed(world, h);
        world.step(kFrame);
        const Expect got = kind.read(world);
        EXPECT_EQ(got.held, c.frames[f].after.held);
        EXPECT_EQ(got.down, c.frames[f].after.down);
        EXPECT_EQ(got.up, c.frames[f].after.up);
      }
    }
  }
}

TEST(ButtonEdges, FedStateIsInvisibleUntilTheNextFrame) {
  World world;
  Input& in = world.service<Input>();
  world.step(kFrame);
  in.setKey(KeyCode::Space, true);
  // Reading straight after feeding still gives the last frame's state, so a key cannot change in
  // the middle of a frame.
  EXPECT_FALSE(in.getKey(KeyCode::Space));
  EXPECT_FALSE(in.getKeyDown(KeyCode::Space));
  world.step(kFrame);
  EXPECT_TRUE(in.getKeyDown(KeyCode::Space));
}

// Behaviours read during their frame: the edge is there in update and still in lateUpdate.
class KeyProbe : public Behaviour {
 public:
  // Frame numbers in which each callback saw the press. Lists, so that a repeated sighting would
  // show up as a second entry.
  std::vector<int> downInUpdate, downInLateUpdate;

 protected:
  void update() override {
    if (world().service<Input>().getKeyDown(KeyCode::Escape)) downInUpdate.push_back(int(world().time().frameCount));
  }
  void lateUpdate() override {
    if (world().service<Input>().getKeyDown(KeyCode::Escape))
      downInLateUpdate.push_back(int(world().time().frameCount));
  }
};

TEST(ButtonEdges, BehavioursSeeTheEdgeThroughoutTheirFrame) {
  World world;
  auto* probe = world.createNode("probe")->addComponent<KeyProbe>();
  // Frame 1 passes before the key is fed, which places the press in frame 2.
  world.step(kFrame);
  world.service<Input>().setKey(KeyCode::Escape, true);
  world.step(kFrame);  // frame 2
  world.service<Input>().setKey(KeyCode::Escape, false);
  world.step(kFrame);
  // Frames 3 and 4 bring the release and then rest; neither may add an entry.
  world.step(kFrame);
  EXPECT_EQ(probe->downInUpdate, std::vector<int>{2});
  EXPECT_EQ(probe->downInLateUpdate, std::vector<int>{2});
}

// As with the other fixtures of this kind, one frame has passed before a test body starts, and the
// service reference relies on the world being declared above it.
class InputTest : public ::testing::Test {
 protected:
  InputTest() : in(world.service<Input>()) { world.step(kFrame); }
  test_support::ProcessStateGuard processState;
  World world;
  Input& in;
};

TEST_F(InputTest, KeysAreIndependent) {
  in.setKey(KeyCode::A, true);
  in.setKey(KeyCode::Return, true);
  world.step(kFrame);
  in.setKey(KeyCode::A, false);
  world.step(kFrame);
  EXPECT_TRUE(in.getKeyUp(KeyCode::A));
  EXPECT_FALSE(in.getKeyUp(KeyCode::Return));
  // Return was fed once, two frames ago, and stays held without being repeated.
  EXPECT_TRUE(in.getKey(KeyCode::Return));
  EXPECT_FALSE(in.getKey(KeyCode::B));
}

TEST_F(InputTest, InvalidKeysAndButtonsAreRefusedAndReadNeutral) {
  const KeyCode outOfRange = static_cast<KeyCode>(5000);
  // None and Count are enumerators but not keys, so they are refused like a number out of range.
  EXPECT_FALSE(in.setKey(KeyCode::None, true));
  EXPECT_FALSE(in.setKey(KeyCode::Count, true));
  EXPECT_FALSE(in.setKey(outOfRange, true));
  EXPECT_FALSE(in.setMouseButton(-1, true));
  // The count is the first index past the end: valid buttons run from 0 to kMouseButtons - 1.
  EXPECT_FALSE(in.setMouseButton(Input::kMouseButtons, true));
  world.step(kFrame);
  // If one of the refused calls had stored a press, it would surface here.
  EXPECT_FALSE(in.anyKey());
  EXPECT_FALSE(in.getKey(outOfRange));
  EXPECT_FALSE(in.getKeyDown(outOfRange));
  EXPECT_FALSE(in.getKeyUp(KeyCode::None));
  EXPECT_FALSE(in.getMouseButton(-3));
  EXPECT_FALSE(in.getMouseButtonDown(1000));
  EXPECT_FALSE(in.getMouseButtonUp(Input::kMouseButtons));
}

TEST_F(InputTest, AnyKeyCoversKeysAndMouseButtons) {
  EXPECT_FALSE(in.anyKey());
  // A mouse button alone is enough; no keyboard key is pressed in this test.
  in.setMouseButton(0, true);
  world.step(kFrame);
  EXPECT_TRUE(in.anyKey());
  EXPECT_TRUE(in.anyKeyDown());
  world.step(kFrame);
  EXPECT_TRUE(in.anyKey());
  // In the second frame the button is still held, but its press edge has passed.
  EXPECT_FALSE(in.anyKeyDown());
  in.setMouseButton(0, false);
  world.step(kFrame);
  EXPECT_FALSE(in.anyKey());
}

TEST_F(InputTest, ResetInputAxesSilencesTheRestOfTheFrameOnly) {
  in.setKey(KeyCode::Escape, true);
  world.step(kFrame);
  ASSERT_TRUE(in.getKeyDown(KeyCode::Escape));
  // Hides the current frame's state without touching what the host has fed.
  in.resetInputAxes();
  EXPECT_FALSE(in.getKey(KeyCode::Escape));
  EXPECT_FALSE(in.getKeyDown(KeyCode::Escape));
  EXPECT_FALSE(in.anyKey());
  world.step(kFrame);
  // Nothing was fed since the reset, yet the key is held again, and without a second press edge:
  // the reset did not count as a release.
  EXPECT_TRUE(in.getKey(KeyCode::Escape));
  EXPECT_FALSE(in.getKeyDown(KeyCode::Escape));
}

// Builds a touch that passes validation unless an argument breaks it: one tap, and no movement by
// default.
Touch touchAt(int id, Vec2 p, TouchPhase phase, Vec2 delta = {}) {
  Touch t;
  t.fingerId = id;
  t.position = p;
  t.deltaPosition = delta;
  t.phase = phase;
  t.tapCount = 1;
  return t;
}

TEST_F(InputTest, TouchesAreASnapshotPerFrame) {
  const Touch began = touchAt(3, {100, 200}, TouchPhase::Began);
  // The return value is the number of touches accepted, known at once although the touches
  // themselves appear with the next frame.
  EXPECT_EQ(in.setTouches({&began, 1}), 1);
  EXPECT_EQ(in.touchCount(), 0);
  world.step(kFrame);
  ASSERT_EQ(in.touchCount(), 1);
  EXPECT_EQ(in.touch(0).fingerId, 3);
  EXPECT_EQ(in.touch(0).phase, TouchPhase::Began);

  // The delta is supplied by the host and agrees with the move from 100 to 110.
  const Touch moved = touchAt(3, {110, 200}, TouchPhase::Moved, {10, 0});
  in.setTouches({&moved, 1});
  world.step(kFrame);
  EXPECT_EQ(in.touch(0).phase, TouchPhase::Moved);
  EXPECT_TRUE(exactEquals(in.touch(0).deltaPosition, Vec2(10, 0)));

  // Nothing fed: the finger rests, its phases are not repeated.
  world.step(kFrame);
  ASSERT_EQ(in.touchCount(), 1);
  EXPECT_EQ(in.touch(0).phase, TouchPhase::Stationary);
  EXPECT_TRUE(exactEquals(in.touch(0).deltaPosition, Vec2::zero()));
  EXPECT_TRUE(exactEquals(in.touch(0).position, Vec2(110, 200)));

  const Touch ended = touchAt(3, {110, 200}, TouchPhase::Ended);
  in.setTouches({&ended, 1});
  world.step(kFrame);
  EXPECT_EQ(in.touch(0).phase, TouchPhase::Ended);
  // An ended touch is shown for one frame and then dropped; it does not turn into a resting
  // finger.
  world.step(kFrame);
  EXPECT_EQ(in.touchCount(), 0);
}

TEST_F(InputTest, BadTouchesAreLeftOutAndTheRestKept) {
  std::vector<Touch> fed;
  fed.push_back(touchAt(0, {1, 1}, TouchPhase::Began));
  // The next four entries each carry one defect: a NaN position, an infinite delta, an unknown
  // phase and a negative tap count.
  fed.push_back(touchAt(1, {kNaN, 1}, TouchPhase::Began));
  fed.push_back(touchAt(2, {1, 1}, TouchPhase::Moved, {std::numeric_limits<float>::infinity(), 0}));
  fed.push_back(touchAt(3, {1, 1}, static_cast<TouchPhase>(9)));
  Touch negativeTaps = touchAt(4, {1, 1}, TouchPhase::Began);
  negativeTaps.tapCount = -2;
  fed.push_back(negativeTaps);
  // A resting touch is accepted even though no Began for finger 5 came first.
  fed.push_back(touchAt(5, {2, 2}, TouchPhase::Stationary));
  // Of six touches, those of fingers 0 and 5 remain; they close up to indices 0 and 1 in the order
  // fed.
  EXPECT_EQ(in.setTouches(fed), 2);
  world.step(kFrame);
  ASSERT_EQ(in.touchCount(), 2);
  EXPECT_EQ(in.touch(0).fingerId, 0);
  EXPECT_EQ(in.touch(1).fingerId, 5);
}

TEST_F(InputTest, TouchesBeyondCapacityAreCutAndNothingBreaks) {
  std::vector<Touch> fed;
  // Finger ids equal the loop index, so the ids read back tell which touches were cut.
  for (int i = 0; i < Input::kMaxTouches + 5; ++i) fed.push_back(touchAt(i, {float(i), 0}, TouchPhase::Began));
  EXPECT_EQ(in.setTouches(fed), Input::kMaxTouches);
  world.step(kFrame);
  ASSERT_EQ(in.touchCount(), Input::kMaxTouches);
  // The first kMaxTouches are kept and the five at the end are lost.
  EXPECT_EQ(in.touch(Input::kMaxTouches - 1).fingerId, Input::kMaxTouches - 1);
  // An empty list is a real feed that lifts all fingers, unlike feeding nothing, which leaves them
  // resting.
  EXPECT_EQ(in.setTouches({}), 0);
  world.step(kFrame);
  EXPECT_EQ(in.touchCount(), 0);
}

TEST_F(InputTest, TouchIndicesOutOfRangeReadNeutral) {
  const Touch t = touchAt(7, {5, 5}, TouchPhase::Began);
  in.setTouches({&t, 1});
  world.step(kFrame);
  // One touch is present, so 1 is the first index past the end; the others probe the capacity and
  // the far ends of int.
  for (int i : {-1, 1, 2, Input::kMaxTouches, 1 << 30, std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(i);
    const Touch n = in.touch(i);
    // The neutral touch carries id -1 and a Canceled phase, so it cannot be mistaken for finger 0
    // beginning a contact.
    EXPECT_EQ(n.fingerId, -1);
    EXPECT_EQ(n.phase, TouchPhase::Canceled);
    EXPECT_EQ(n.tapCount, 0);
    EXPECT_TRUE(exactEquals(n.position, Vec2::zero()));
  }
}

TEST_F(InputTest, GyroscopeReadsNeutralUntilEnabled) {
  const Quat attitude = Quat::euler(10, 20, 30);
  // Accepted while the gyroscope is still disabled: the reading is stored and shows up once it is
  // enabled, with no new feed.
  ASSERT_TRUE(in.setGyro(attitude, {0.5f, -1, 2}));
  EXPECT_TRUE(exactEquals(in.gyroAttitude(), Quat::identity()));
  EXPECT_TRUE(exactEquals(in.gyroRotationRateUnbiased(), Vec3::zero()));
  in.setGyroEnabled(true);
  EXPECT_TRUE(in.gyroAttitude() == attitude);
  EXPECT_TRUE(exactEquals(in.gyroRotationRateUnbiased(), Vec3(0.5f, -1, 2)));
  in.setGyroSupported(false);
  // Losing support hides the readings but leaves the enabled flag as it was set.
  EXPECT_TRUE(in.gyroEnabled());
  EXPECT_TRUE(exactEquals(in.gyroAttitude(), Quat::identity()));
}

TEST_F(InputTest, GyroscopeRefusesNonsenseAndNormalisesTheAttitude) {
  in.setGyroEnabled(true);
  // Length 2 is scaled to 1: (0, 0, 0, 2) becomes (0, 0, 0, 1), the identity.
  ASSERT_TRUE(in.setGyro(Quat(0, 0, 0, 2), {1, 2, 3}));
  EXPECT_TRUE(exactEquals(in.gyroAttitude(), Quat::identity()));

  const Quat before = Quat::euler(0, 45, 0);
  ASSERT_TRUE(in.setGyro(before, {1, 2, 3}));
  EXPECT_FALSE(in.setGyro(Quat(0, 0, 0, 0), {0, 0, 0}));
  EXPECT_FALSE(in.setGyro(Quat(kNaN, 0, 0, 1), {0, 0, 0}));
  // The attitude is valid here and the rate is not; neither may be stored, as the checks below
  // confirm.
  EXPECT_FALSE(in.setGyro(Quat::identity(), {0, kNaN, 0}));
  // Finite components can still fail: 1e30 squared is 1e60, far above the float maximum of about
  // 3.4e38, so the length overflows.
  EXPECT_FALSE(in.setGyro(Quat(1e30f, 1e30f, 0, 0), {0, 0, 0}));
  EXPECT_TRUE(in.gyroAttitude() == before);
  EXPECT_TRUE(exactEquals(in.gyroRotationRateUnbiased(), Vec3(1, 2, 3)));
}

TEST_F(InputTest, ScreenRefusesImpossibleSizes) {
  ASSERT_TRUE(in.setScreen(2560, 1440, 534.0f));
  struct Bad {
    int w, h;
    float dpi;
  };
  // Each entry breaks one value and keeps the other two valid, so no refusal can be credited to a
  // different field.
  for (const Bad& b : {Bad{0, 100, 300}, Bad{100, -1, 300}, Bad{100, 100, -1}, Bad{100, 100, kNaN},
                       Bad{100, 100, std::numeric_limits<float>::infinity()}}) {
    SCOPED_TRACE(std::to_string(b.w) + "x" + std::to_string(b.h));
    EXPECT_FALSE(in.setScreen(b.w, b.h, b.dpi));
  }
  EXPECT_EQ(in.screenWidth(), 2560);
  EXPECT_EQ(in.screenHeight(), 1440);
  EXPECT_EQ(in.screenDpi(), 534.0f);
  // Zero is allowed for the density although it is refused for the width.
  EXPECT_TRUE(in.setScreen(800, 600, 0.0f));  // density unknown
}

TEST_F(InputTest, PointerAndAccelerationKeepTheirValueOnNaN) {
  ASSERT_TRUE(in.setMousePosition({12, 34}));
  // One bad component refuses the whole point; the valid 1 must not replace 34.
  EXPECT_FALSE(in.setMousePosition({kNaN, 1}));
  EXPECT_TRUE(exactEquals(in.mousePosition(), Vec2(12, 34)));
  ASSERT_TRUE(in.setAcceleration({0, -1, 0.5f}));
  EXPECT_FALSE(in.setAcceleration({0, kNaN, 0}));
  EXPECT_TRUE(exactEquals(in.acceleration(), Vec3(0, -1, 0.5f)));
}

TEST_F(InputTest, SystemLanguage) {
  // The language a world reports before the host has set one.
  EXPECT_EQ(in.systemLanguage(), SystemLanguage::English);
  ASSERT_TRUE(in.setSystemLanguage(SystemLanguage::German));
  EXPECT_FALSE(in.setSystemLanguage(static_cast<SystemLanguage>(200)));
  EXPECT_EQ(in.systemLanguage(), SystemLanguage::German);
  EXPECT_STREQ(toString(SystemLanguage::German), "German");
  EXPECT_STREQ(toString(SystemLanguage::Afrikaans), "Afrikaans");
  EXPECT_STREQ(toString(SystemLanguage::Vietnamese), "Vietnamese");
  EXPECT_STREQ(toString(SystemLanguage::Unknown), "Unknown");
  // A number that names no language shares its text with Unknown.
  EXPECT_STREQ(toString(static_cast<SystemLanguage>(200)), "Unknown");
}

}  // namespace
}  // namespace engine
