/*
 * Checks button, axis, claim and injection behaviour of the static VRInput calls by driving a
 * simulated headset frame by frame. Device state is set on w.headset between steps, w.step() runs
 * one frame, and probes registered on the world call VRInput during that frame's update and store
 * what they saw in vectors, with index 0 for the first frame the probe ran. Expectations then
 * compare those vectors with four named readings. Probe registration order matters: a claim or an
 * injection changes what later probes see in the same frame, while earlier probes have already
 * read. Misuse is checked through the text collected by Log.
 */
#include "input/vr_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input_test_world.h"
#include "platform/log.h"

namespace {

using engine::Controller;
using engine::HeadsetButton;
using engine::Log;
using engine::Node;
using engine::Vec2;
using input_test::InputWorld;
using Luxmere::VRInput;
using B = VRInput::Button;

// One requester's view of a button in one frame. The defaulted comparison lets EXPECT_EQ check the
// three flags together.
struct Reading {
  bool held = false, down = false, up = false;
  bool operator==(const Reading&) const = default;
};
// Lets gtest print the flags by name when a comparison of two readings fails, instead of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Reading& r) {
  return os << "{held " << r.held << ", down " << r.down << ", up " << r.up << "}";
}

// Braces evaluate their elements left to right, so GetButton is the first call made and already
// counts as a read of b by this requester. That matters to tests that check who read a button
// first.
Reading read(B b, const Node* requester) {
  return {VRInput::GetButton(b, requester), VRInput::GetButtonDown(b, requester), VRInput::GetButtonUp(b, requester)};
}

// The four readings a press goes through: untouched, pressed in the frame it starts (held and
// down), held while it lasts, and released for one frame, when up is set but held is already
// false.
constexpr Reading kUntouched{false, false, false};
constexpr Reading kPressed{true, true, false};
constexpr Reading kHeld{true, false, false};
constexpr Reading kReleased{false, false, true};

// gtest builds a new fixture for each test, so the world, its headset and its probes start afresh.
class VRInputTest : public ::testing::Test {
 protected:
  // Runs after w has been constructed, so messages logged while the world was being built do not
  // count in the tests' log checks.
  void SetUp() override { Log::clear(); }
  // Reads `b` for `requester` in the update phase of every following frame.
  void watch(B b, const Node* requester, std::vector<Reading>* out) {
    // Captures copies of b, requester and the out pointer. The vector must outlive the last step,
    // and requester must stay alive as long as frames run; tests that destroy their requester use
    // a probe of their own with a null check instead.
    w.probe("reader", [=] { out->push_back(read(b, requester)); });
  }
  InputWorld w;
};

struct DeviceCase {
  B button;
  HeadsetButton device;  // Count: the touchpad contact
};

// Runs one scenario for each button and device input pair listed in the instantiation below.
class VRInputDeviceTest : public VRInputTest, public ::testing::WithParamInterface<DeviceCase> {
 protected:
  // Sets the device state that the next step will see. Contact goes through setTouchpad because it
  // carries a position as well; the buttons are plain on or off.
  void feed(bool held) {
    const DeviceCase& c = GetParam();
    if (c.device == HeadsetButton::Count)
      w.headset->setTouchpad(held, Vec2(0.1f, 0.2f));
    else
      w.headset->setButton(c.device, held);
  }
};

TEST_P(VRInputDeviceTest, PressHoldAndReleaseOfTheActiveController) {
  // Five frames: nothing, pressed, still held, released, nothing. Two steps follow each change, so
  // the tests also see that down and up last a single frame.
  std::vector<Reading> r;
  watch(GetParam().button, nullptr, &r);
  w.step();
  feed(true);
  w.step();
  w.step();
  feed(false);
  w.step();
  w.step();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], kUntouched);
  EXPECT_EQ(r[1], kPressed);
  EXPECT_EQ(r[2], kHeld);
  EXPECT_EQ(r[3], kReleased);
  EXPECT_EQ(r[4], kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Buttons, VRInputDeviceTest,
                         ::testing::Values(DeviceCase{B::Main, HeadsetButton::One},
                                           DeviceCase{B::Trigger, HeadsetButton::PrimaryIndexTrigger},
                                           DeviceCase{B::Back, HeadsetButton::Back},
                                           DeviceCase{B::Left, HeadsetButton::DpadLeft},
                                           DeviceCase{B::Right, HeadsetButton::DpadRight},
                                           DeviceCase{B::TouchPadTouch, HeadsetButton::Count},
                                           DeviceCase{B::TouchPadClick, HeadsetButton::PrimaryTouchpad}),
                         [](const ::testing::TestParamInfo<DeviceCase>& i) {
                           // The button's name becomes the test's suffix, so ButtonName must
                           // return distinct names made of letters, digits and underscores for
                           // these values, or gtest rejects them.
                           return std::string(VRInput::ButtonName(i.param.button));
                         });

TEST_F(VRInputTest, ButtonsReadOnlyTheirOwnDeviceInput) {
  std::vector<Reading> mainR, touchR, clickR;
  watch(B::Main, nullptr, &mainR);
  watch(B::TouchPadTouch, nullptr, &touchR);
  watch(B::TouchPadClick, nullptr, &clickR);
  // Button Two is pressed as a decoy: Main is fed by One, so it has to stay untouched.
  w.headset->setButton(HeadsetButton::Two, true);
  w.headset->setButton(HeadsetButton::PrimaryTouchpad, true);
  w.step();
  EXPECT_EQ(mainR.back(), kUntouched);
  EXPECT_EQ(touchR.back(), kUntouched);  // a click is not a contact
  EXPECT_EQ(clickR.back(), kPressed);
}

TEST_F(VRInputTest, MainOrTriggerIsEitherAndSkipsTriggerWhenMainWentDown) {
  // Holds a single flag per frame, because the test depends on exactly which calls are made;
  // read() would also query held and up, and could touch Trigger by another path.
  std::vector<bool> down;
  w.probe("reader", [&] { down.push_back(VRInput::GetButtonDown(B::MainOrTrigger, nullptr)); });
  // Frame 1: One goes down, so the Main half answers true and the Trigger half is skipped.
  w.headset->setButton(HeadsetButton::One, true);
  w.step();
  EXPECT_TRUE(down.back());
  // Main answered: Trigger was never read, so it has no access record to claim against.
  VRInput::ClaimButtonEvent(B::Trigger, nullptr);
  // Reason (1) in the message means the button has no access record. The claim on Trigger gets it
  // because the combined query stopped at Main, which makes the skipped read visible from outside.
  EXPECT_EQ(Log::count("ClaimButtonEvent before GetButtonDown (1) Trigger"), 1u);

  w.step();  // Main held, not down: now Trigger is read too
  EXPECT_FALSE(down.back());
  // Main is released in the same frame in which the trigger goes down, so a true result can come
  // only from the trigger.
  w.headset->setButton(HeadsetButton::One, false);
  w.headset->setButton(HeadsetButton::PrimaryIndexTrigger, true);
  w.step();
  EXPECT_TRUE(down.back());  // the trigger alone
}

// Follows a claim over five frames: idle, press, hold, release, new press. The claiming node keeps
// seeing the normal sequence while the null requester sees nothing.
TEST_F(VRInputTest, ClaimHidesThePressFromOtherRequestersUntilTheDeviceReleasesIt) {
  Node* a = w.world->createNode("A");
  std::vector<Reading> mine, others;
  // Registered before both watchers, so in each frame it reads first, as a, and its claim is in
  // place before the others look. That also keeps the other-requester warning out of the log,
  // which is checked at the end.
  w.probe("claimer", [&] {
    // GetButtonDown must come before the claim: a claim needs a recorded read and a press that
    // began in this frame.
    if (VRInput::GetButtonDown(B::Main, a)) VRInput::ClaimButtonEvent(B::Main, a);
  });
  watch(B::Main, a, &mine);
  watch(B::Main, nullptr, &others);
  w.step();
  w.headset->setButton(HeadsetButton::One, true);
  w.step();
  w.step();
  w.headset->setButton(HeadsetButton::One, false);
  w.step();
  w.headset->setButton(HeadsetButton::One, true);
  w.step();
  ASSERT_EQ(others.size(), 5u);
  // Hidden already in the frame of the press, since the claim was made earlier in that same frame.
  EXPECT_EQ(others[1], kUntouched);
  EXPECT_EQ(others[2], kUntouched);
  // The release belongs to the claimed press too, so others get no up without having seen a down.
  EXPECT_EQ(others[3], kUntouched);
  EXPECT_EQ(mine[1], kPressed);
  EXPECT_EQ(mine[2], kHeld);
  EXPECT_EQ(mine[3], kReleased);
  // The claim ended with the release; the next press is claimed afresh and hidden again.
  EXPECT_EQ(mine[4], kPressed);
  EXPECT_EQ(others[4], kUntouched);
  EXPECT_FALSE(Log::contains("ClaimButtonEvent before"));
  EXPECT_FALSE(Log::contains("Warning, GetButtonDown"));
}

TEST_F(VRInputTest, ReleaseOfAClaimIsSeenByOthersOnlyForTheNextPress) {
  Node* a = w.world->createNode("A");
  // Limits the claimer to one claim, so the second press is left unclaimed and shows whether the
  // first claim has really ended.
  bool claimNext = true;
  std::vector<Reading> others;
  w.probe("claimer", [&] {
    if (claimNext && VRInput::GetButtonDown(B::Main, a)) {
      VRInput::ClaimButtonEvent(B::Main, a);
      claimNext = false;
    }
  });
  watch(B::Main, nullptr, &others);
  w.headset->setButton(HeadsetButton::One, true);
  w.step();
  // Frames are press, release, idle, press, giving others[0] to others[3].
  w.headset->setButton(HeadsetButton::One, false);
  w.step();
  w.step();
  w.headset->setButton(HeadsetButton::One, true);
  w.step();
  EXPECT_EQ(others[0], kUntouched);
  EXPECT_EQ(others[1], kUntouched);  // the claimed press's release stays hidden
  EXPECT_EQ(others[2], kUntouched);
  EXPECT_EQ(others[3], kPressed);
}

TEST_F(VRInputTest, ClaimOfADestroyedNodeBlocksNobody) {
  Node* a = w.world->createNode("A");
  std::vector<Reading> others, before;
  // Reads ahead of the claimer in the same frame, so it sees the press that the later watcher does
  // not. This shows that the hiding comes from the claim and not from the device.
  watch(B::Main, nullptr, &before);  // the first reader is not the claimer
  w.probe("claimer", [&] {
    // The null check stops the probe from passing a node that has been destroyed; a is set to null
    // right after destroy() is called.
    if (a && VRInput::GetButtonDown(B::Main, a)) VRInput::ClaimButtonEvent(B::Main, a);
  });
  watch(B::Main, nullptr, &others);
  w.headset->setButton(HeadsetButton::One, true);
  w.step();
  ASSERT_EQ(others.back(), kUntouched);
  ASSERT_EQ(before.back(), kPressed);
  // Destruction is deferred to the end of the next step, so two steps are needed: one to remove
  // the node and one to read without it.
  w.world->destroy(a);
  a = nullptr;
  w.step();  // destroyed at the end of this frame
  w.step();
  // Held rather than pressed: the device button has been down since the first frame, so the
  // claim's end uncovers the running press without producing a new down.
  EXPECT_EQ(others.back(), kHeld);
}

TEST_F(VRInputTest, ClaimMisuseIsLoggedAndClaimsNothing) {
  Node* a = w.world->createNode("A");
  std::vector<Reading> others;
  // Nobody has read Main yet.
  VRInput::ClaimButtonEvent(B::Main, a);
  // Reason (1): there is no access record for Main at all.
  EXPECT_EQ(Log::count("ClaimButtonEvent before GetButtonDown (1) Main"), 1u);

  // Read, but not pressed in this frame.
  watch(B::Main, nullptr, &others);
  w.step();
  // Called between frames, after the watcher has read Main, so the record exists but no press
  // started. That is reason (2).
  VRInput::ClaimButtonEvent(B::Main, nullptr);
  EXPECT_EQ(Log::count("ClaimButtonEvent before GetButtonDown (2) Main"), 1u);

  // MainOrTrigger cannot be claimed; it is never recorded as read.
  w.headset->setButton(HeadsetButton::One, true);
  // This one call logs two messages: the combined button is unsupported, and it also has no access
  // record under its own name.
  w.probe("claimer", [&] { VRInput::ClaimButtonEvent(B::MainOrTrigger, a); });
  w.step();
  EXPECT_EQ(Log::count("ClaimButtonEvent Sorry, not supported yet, use Main or Trigger separately"), 1u);
  EXPECT_EQ(Log::count("ClaimButtonEvent before GetButtonDown (1) MainOrTrigger"), 1u);
  EXPECT_EQ(others.back(), kPressed);  // none of these claimed anything
  // Misuse is reported at Info level; a warning or error among the entries would fail here with
  // its text.
  for (const auto& e : Log::entries()) EXPECT_EQ(e.level, engine::LogLevel::Info) << e.text;
}

TEST_F(VRInputTest, ClaimAfterAnotherRequesterReadFirstWarnsButClaims) {
  Node* a = w.world->createNode("A");
  std::vector<Reading> others;
  watch(B::Main, nullptr, &others);  // the first reader: none
  w.probe("claimer", [&] {
    if (VRInput::GetButtonDown(B::Main, a)) VRInput::ClaimButtonEvent(B::Main, a);
  });
  // The watcher reads Main for null before a does, so the claim comes from someone other than the
  // first reader. It is still accepted. The second step makes no further claim because Main is
  // then held, not down, hence one warning.
  w.headset->setButton(HeadsetButton::One, true);
  w.step();
  w.step();
  EXPECT_EQ(Log::count(
                "Warning, GetButtonDown was called earlier by another requester than the one claiming the event: Main"),
            1u);
  EXPECT_EQ(others[0], kPressed);    // read before the claim
  EXPECT_EQ(others[1], kUntouched);  // claimed from then on
}

// The first-reader record outlives the frame and the node it was made for. In the last frame a is
// the sole reader, so the expected warning can only come from the record left by the destroyed
// node.
TEST_F(VRInputTest, AFirstReaderThatWasDestroyedIsNotTheClaimer) {
  Node* first = w.world->createNode("first");
  Node* a = w.world->createNode("A");
  w.probe("firstReader", [&] {
    // A plain GetButton is enough to become the first reader, although the warning's text speaks
    // of GetButtonDown.
    if (first) VRInput::GetButton(B::Main, first);
  });
  w.step();
  w.world->destroy(first);
  first = nullptr;
  w.step();
  w.headset->setButton(HeadsetButton::One, true);
  w.probe("claimer", [&] {
    if (VRInput::GetButtonDown(B::Main, a)) VRInput::ClaimButtonEvent(B::Main, a);
  });
  w.step();
  EXPECT_EQ(Log::count("Warning, GetButtonDown was called earlier by another requester"), 1u);
}

// Claims are tied to one particular node, so a copy neither shares the original's claim nor ends
// it when the copy is destroyed.
TEST_F(VRInputTest, ACopyOfTheClaimerIsAnotherRequester) {
  Node* a = w.world->createNode("A");
  Node* copy = nullptr;
  std::vector<Reading> forCopy, forNone;
  w.probe("claimer", [&] {
    if (VRInput::GetButtonDown(B::Main, a)) VRInput::ClaimButtonEvent(B::Main, a);
  });
  w.probe("copyReader", [&] {
    // Does nothing until the copy exists, and stops again once copy is reset to null before its
    // node is removed.
    if (copy) forCopy.push_back(read(B::Main, copy));
  });
  watch(B::Main, nullptr, &forNone);
  w.headset->setButton(HeadsetButton::One, true);
  w.step();
  copy = w.world->instantiate(*a);
  EXPECT_FALSE(Log::contains("cannot be copied"));
  w.step();
  EXPECT_EQ(forCopy.back(), kUntouched);  // A's claim hides the press from its copy
  w.world->destroy(copy);
  copy = nullptr;
  // The first step removes the copy at its end; the second lets forNone read after the removal.
  // The device is still held, so an ended claim would show as held here.
  w.step();
  w.step();
  EXPECT_EQ(forNone.back(), kUntouched);  // the copy going away did not end A's claim
}

// A reader is told apart by more than its address: a new node in the memory of a destroyed one
// must still count as another requester.
TEST_F(VRInputTest, ANewNodeAtADestroyedReadersAddressIsNotTakenForIt) {
  std::uintptr_t firstAddress = 0;
  {
    Node* first = w.world->createNode("first");
    // Kept as an integer, because a pointer to a freed node may no longer be used, not even for
    // comparison.
    firstAddress = reinterpret_cast<std::uintptr_t>(first);
    w.probe("firstReader", [first] { VRInput::GetButton(B::Main, first); })->setEnabled(true);
    w.step();
    w.world->destroy(first);
    // The probe's function holds the pointer to first, so the probe has to go in the same frame;
    // otherwise it would read with a dangling pointer in the next one.
    w.world->destroy(w.world->find("firstReader"));
    w.step();
  }
  // The allocator often hands the freed node's memory to the next node (not under a sanitizer).
  Node* reused = nullptr;
  std::vector<Node*> others;
  // Candidates that miss stay alive, so the allocator has to offer a different address at each
  // attempt. After 64 misses the test is skipped, since reuse depends on the allocator.
  for (int i = 0; i < 64 && !reused; ++i) {
    Node* n = w.world->createNode("candidate");
    if (reinterpret_cast<std::uintptr_t>(n) == firstAddress)
      reused = n;
    else
      others.push_back(n);
  }
  if (!reused) GTEST_SKIP() << "the freed node's memory was not reused";
  w.probe("claimer", [reused] {
    if (VRInput::GetButtonDown(B::Main, reused)) VRInput::ClaimButtonEvent(B::Main, reused);
  });
  w.headset->setButton(HeadsetButton::One, true);
  w.step();
  // The claimer has the first reader's address, so comparing addresses alone would find them equal
  // and log nothing.
  EXPECT_EQ(Log::count("Warning, GetButtonDown was called earlier by another requester"), 1u);
}

TEST_F(VRInputTest, InjectedTapIsSeenInItsFrameAfterTheInjectorAndReleasedInTheNext) {
  std::vector<Reading> before, after;
  std::vector<std::optional<Vec2>> clicks;
  // Counts from 1 while the vectors count from 0: the injection at frame 2 shows up at index 1.
  int frame = 0;
  watch(B::Main, nullptr, &before);
  w.probe("injector", [&] {
    // A duration of 0 is a tap: it is pressed for the rest of this frame and released in the next.
    if (++frame == 2) VRInput::InjectButton(B::Main, 0.0f, Vec2(120.0f, 45.0f));
  });
  watch(B::Main, nullptr, &after);
  w.probe("clicks", [&] {
    // Asks HasClickPosition first, because GetClickPosition logs a message when there is no
    // position.
    clicks.push_back(VRInput::HasClickPosition() ? std::optional<Vec2>(VRInput::GetClickPosition()) : std::nullopt);
  });
  for (int i = 0; i < 4; ++i) w.step();
  EXPECT_EQ(before[1], kUntouched);  // ran before the injector
  EXPECT_EQ(after[1], kPressed);
  // Both watchers see the release in the whole following frame, whichever side of the injector
  // they run on, because the change to released happens between the two updates.
  EXPECT_EQ(before[2], kReleased);
  EXPECT_EQ(after[2], kReleased);
  EXPECT_EQ(after[3], kUntouched);
  EXPECT_EQ(before[3], kUntouched);
  ASSERT_TRUE(clicks[1].has_value());
  EXPECT_EQ(*clicks[1], Vec2(120.0f, 45.0f));
  EXPECT_FALSE(clicks[0].has_value());
  EXPECT_FALSE(clicks[2].has_value());
}

TEST_F(VRInputTest, InjectedPressLastsItsTimeAndIsPressedOnce) {
  int frame = 0, held = 0, pressed = 0, released = 0, firstReleased = 0, lastHeld = 0;
  // Runs before the reader and advances the shared frame counter, so the reader's frame numbers
  // refer to the current frame.
  w.probe("injector", [&] {
    if (++frame == 1) VRInput::InjectButton(B::Back, 0.5f);
  });
  w.probe("reader", [&] {
    const Reading r = read(B::Back, nullptr);
    if (r.held) {
      ++held;
      lastHeld = frame;
    }
    pressed += r.down;
    // Counts each frame with up set, but stores the frame number for the first one only:
    // released++ yields 0 once, and the count still grows if up is seen again.
    if (r.up && !released++) firstReleased = frame;
  });
  for (int i = 0; i < 40; ++i) w.step();
  // Half a second at about 1/60 s a frame is 30 frames, with one extra allowed. The 40 steps leave
  // room for the release to follow.
  EXPECT_GE(held, 30);
  EXPECT_LE(held, 31);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(released, 1);
  // No gap and no overlap: the release is reported in the frame straight after the last held one.
  EXPECT_EQ(firstReleased, lastHeld + 1);
}

TEST_F(VRInputTest, InjectedPressIsSeenByEveryRequesterDespiteAClaim) {
  Node* a = w.world->createNode("A");
  Node* b = w.world->createNode("B");
  int frame = 0;
  std::vector<Reading> forB, forNone;
  w.probe("claimer", [&] {
    ++frame;
    if (VRInput::GetButtonDown(B::Main, a)) VRInput::ClaimButtonEvent(B::Main, a);
    // The device press was claimed in frame 1 and is still held, so at frame 2 the injection is
    // the only thing that can give others a fresh down.
    if (frame == 2) VRInput::InjectButton(B::Main, 0.0f);
  });
  watch(B::Main, b, &forB);
  watch(B::Main, nullptr, &forNone);
  w.headset->setButton(HeadsetButton::One, true);
  w.step();
  w.step();
  EXPECT_EQ(forB[0], kUntouched);
  EXPECT_EQ(forB[1], kPressed);
  EXPECT_EQ(forNone[1], kPressed);
}

// There is one click position for the whole input state, not one per button: injecting Trigger
// without a position removes the one that came with Main.
TEST_F(VRInputTest, InjectionWithoutPositionClearsAnEarlierOne) {
  bool has = true;
  w.probe("injector", [&] {
    VRInput::InjectButton(B::Main, 0.0f, Vec2(1.0f, 2.0f));
    VRInput::InjectButton(B::Trigger, 0.0f);
    has = VRInput::HasClickPosition();
  });
  w.step();
  EXPECT_FALSE(has);
}

TEST_F(VRInputTest, ClickPositionWithoutOneIsLoggedAndZero) {
  EXPECT_FALSE(VRInput::HasClickPosition());
  EXPECT_EQ(VRInput::GetClickPosition(), Vec2(0.0f, 0.0f));
  EXPECT_EQ(Log::count("GetClickPosition without a click position"), 1u);
}

// Injected presses live in state shared by the VRInput components, so their time must advance once
// a frame however many components there are. Advanced twice, the tap could be past its release
// before the second frame reads it.
TEST_F(VRInputTest, SecondVRInputDoesNotAgeInjectionsTwice) {
  w.world->createNode("VRInput2")->addComponent<VRInput>();
  int frame = 0;
  std::vector<Reading> r;
  w.probe("injector", [&] {
    if (++frame == 1) VRInput::InjectButton(B::Main, 0.0f);
  });
  watch(B::Main, nullptr, &r);
  w.step();
  w.step();
  w.step();
  EXPECT_EQ(r[0], kPressed);
  EXPECT_EQ(r[1], kReleased);
  EXPECT_EQ(r[2], kUntouched);
}

TEST(VRInputWorldsTest, AWorldBuiltWhereAnEndedOneLivedAgesItsFirstFrame) {
  // This test has no fixture, so it clears the process-wide state itself, here and again at the
  // end.
  VRInput::ResetState();
  // The same storage for both worlds, so the second has the first one's address and frame count.
  std::optional<engine::World> world;
  world.emplace();
  world->createNode("VRInput")->addComponent<VRInput>();
  // One frame is enough for the first world to age the injections once; the second world then
  // reaches the same frame count at the same address.
  world->step(input_test::kFrame);
  world.reset();

  world.emplace();
  world->createNode("VRInput")->addComponent<VRInput>();
  int frame = 0;
  std::vector<Reading> r;
  auto* probe = world->createNode("reader")->addComponent<input_test::Probe>();
  probe->onUpdate = [&] {
    if (++frame == 1) VRInput::InjectButton(B::Main, 0.0f);
    r.push_back(read(B::Main, nullptr));
  };
  for (int i = 0; i < 3; ++i) world->step(input_test::kFrame);
  // Cleanup comes before the ASSERT, which returns from the test on failure. The world also has to
  // go while frame and r, which the probe refers to, are still alive.
  world.reset();
  VRInput::ResetState();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], kPressed);
  EXPECT_EQ(r[1], kReleased);  // the tap was aged by the first frame's late update
  EXPECT_EQ(r[2], kUntouched);
}

TEST_F(VRInputTest, BuiltInTouchpadAxisIsScaledToTheControllersRange) {
  // On the headset's own touchpad this point reads as (1, 1); the same values from a tracked
  // remote come back unchanged.
  w.headset->setTouchpad(true, Vec2(0.325f, 0.75f));
  w.headset->setActiveController(Controller::HeadsetTouchpad);
  w.step();
  const Vec2 v = VRInput::GetAxis(VRInput::Axis::TouchPadXY);
  EXPECT_NEAR(v.x, 1.0f, 1e-6f);
  EXPECT_NEAR(v.y, 1.0f, 1e-6f);
  // No step follows, so GetAxis has to look at the active controller at the time of the call.
  w.headset->setActiveController(Controller::RightTrackedRemote);
  EXPECT_EQ(VRInput::GetAxis(VRInput::Axis::TouchPadXY), Vec2(0.325f, 0.75f));
  // An axis value of 3 gives zero, although the touchpad still reports a position.
  EXPECT_EQ(VRInput::GetAxis(static_cast<VRInput::Axis>(3)), Vec2(0.0f, 0.0f));
}

// One controller setup and the expected answer. The name becomes the test's suffix, so it must be
// unique and use only letters, digits and underscores.
struct CursorCase {
  const char* name;
  Controller active;
  engine::ControllerMask connected;
  bool cursor;
};

class VRInputCursorTest : public VRInputTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(VRInputCursorTest, LaserControllerIsInUse) {
  const CursorCase& c = GetParam();
  // Setting the active and connected controllers must succeed before the answer means anything,
  // hence ASSERT.
  ASSERT_TRUE(w.headset->setActiveController(c.active));
  ASSERT_TRUE(w.headset->setConnectedControllers(c.connected));
  EXPECT_EQ(VRInput::IsVRCursorActive(), c.cursor);
}

// Connection alone is enough for the right hand, which counts with no active controller. A
// connected right remote does not count while the headset touchpad is the active one.
INSTANTIATE_TEST_SUITE_P(
    Controllers, VRInputCursorTest,
    ::testing::Values(
        CursorCase{"nothing", Controller::None, 0u, false},
        CursorCase{"touchpad_only", Controller::HeadsetTouchpad,
                   static_cast<engine::ControllerMask>(Controller::HeadsetTouchpad), false},
        CursorCase{"touchpad_active_remote_connected", Controller::HeadsetTouchpad,
                   Controller::HeadsetTouchpad | Controller::RightTrackedRemote, false},
        CursorCase{"right_remote", Controller::RightTrackedRemote,
                   Controller::HeadsetTouchpad | Controller::RightTrackedRemote, true},
        CursorCase{"left_remote_only", Controller::LeftTrackedRemote,
                   static_cast<engine::ControllerMask>(Controller::LeftTrackedRemote), false},
        CursorCase{"left_hand", Controller::LeftHand, static_cast<engine::ControllerMask>(Controller::LeftHand), true},
        CursorCase{"right_hand_none_active", Controller::None,
                   static_cast<engine::ControllerMask>(Controller::RightHand), true},
        CursorCase{"gamepad", Controller::Gamepad, static_cast<engine::ControllerMask>(Controller::Gamepad), false}),
    [](const ::testing::TestParamInfo<CursorCase>& i) { return std::string(i.param.name); });

TEST_F(VRInputTest, ValuesOutsideTheEnumerationAreRefused) {
  // One value above the enumeration and one below it, so both ends of the range check are
  // exercised.
  const auto bogus = static_cast<B>(8);
  const auto negative = static_cast<B>(-1);
  EXPECT_FALSE(VRInput::GetButton(bogus, nullptr));
  EXPECT_FALSE(VRInput::GetButtonDown(negative, nullptr));
  VRInput::InjectButton(bogus, 1.0f, Vec2(3.0f, 4.0f));
  VRInput::ClaimButtonEvent(negative, nullptr);
  // Four calls pass a bad value, yet exactly two messages are expected.
  EXPECT_EQ(Log::count("outside the Button enumeration"), 2u);
  EXPECT_FALSE(VRInput::HasClickPosition());  // the refused injection changed nothing
  // MainOrTrigger has no slot that anyone reads: its injection is refused rather than lost.
  VRInput::InjectButton(B::MainOrTrigger, 1.0f, Vec2(3.0f, 4.0f));
  EXPECT_EQ(Log::count("InjectButton ignored for MainOrTrigger"), 1u);
  EXPECT_FALSE(VRInput::HasClickPosition());
  EXPECT_STREQ(VRInput::ButtonName(bogus), "Invalid");
}

TEST(VRInputWithoutBehaviourTest, QueriesAnswerUntouchedWithoutADevice) {
  // Static state may remain from tests that ran earlier in the same process. There is no world
  // here, and so no VRInput component and no headset.
  VRInput::ResetState();
  Log::clear();
  // This query also leaves an access record for Main, which is why the claim below fails with
  // reason (2) and not (1).
  EXPECT_FALSE(VRInput::GetButton(B::Main, nullptr));
  EXPECT_FALSE(VRInput::IsVRCursorActive());
  EXPECT_EQ(VRInput::GetAxis(VRInput::Axis::TouchPadXY), Vec2(0.0f, 0.0f));
  VRInput::ClaimButtonEvent(B::Main, nullptr);
  EXPECT_TRUE(Log::contains("ClaimButtonEvent before GetButtonDown (2) Main"));  // read above, never pressed
  // Injection still works through the process-wide tables.
  VRInput::InjectButton(B::Main, 0.0f);
  // The press is visible straight away; no frame has to run between injecting and reading.
  EXPECT_TRUE(VRInput::GetButtonDown(B::Main, nullptr));
  VRInput::ResetState();
}

}  // namespace
