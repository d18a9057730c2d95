// Its own test program: the allocation counter replaces the global operator new.
// Frames of the input behaviours, after warm-up, allocate nothing.

#include <gtest/gtest.h>

#include <memory>

#include "input/swipe_and_gyro_control.h"
#include "input/vr_cursor.h"
#include "input/vr_input.h"
#include "input_test_world.h"
#include "platform/camera.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "support/alloc_counter.h"

namespace {

using engine::Touch;
using engine::TouchPhase;
using engine::Vec2;
using Luxmere::VRInput;

// Builds one world with a camera rig, a controller carrying a cursor, and a probe that polls
// VRInput, then runs it for 640 frames. Each frame is fed first and stepped second, so the step
// works on that frame's touches, buttons and gyro. The first 64 frames may allocate; the count
// covers the other 576.
TEST(InputFrameAllocationTest, SteadyFramesAllocateNothing) {
  Luxmere::VRCursor::ResetRegistry();
  input_test::InputWorld w;
  engine::Node* rig = w.world->createNode("CameraRig");
  engine::Node* camNode = w.world->createNode("Camera", rig);
  camNode->addComponent<engine::Camera>();
  auto* sg = rig->addComponent<Luxmere::SwipeAndGyroControl>();
  sg->TargetOverride = camNode;
  sg->TargetCameraForZoom = camNode;
  sg->CardboardLogo = std::make_shared<engine::Material>();

  engine::Node* hand = w.world->createNode("Controller");
  hand->addComponent<engine::MeshRenderer>()->setSharedMaterial(std::make_shared<engine::Material>());
  hand->addComponent<engine::LineRenderer>()->setSharedMaterial(std::make_shared<engine::Material>());
  hand->addComponent<Luxmere::VRCursor>();

  Luxmere::softAction fade;
  int frame = 0;
  int presses = 0;
  float clickX = 0.0f;
  w.probe("gallery", [&] {
    presses += VRInput::GetButtonDown(VRInput::Button::MainOrTrigger, nullptr);
    if (VRInput::HasClickPosition()) clickX += VRInput::GetClickPosition().x;
    VRInput::GetButtonDown(VRInput::Button::Back, nullptr);
    VRInput::GetButtonDown(VRInput::Button::Left, nullptr);
    VRInput::GetButtonDown(VRInput::Button::Right, nullptr);
    VRInput::GetAxis(VRInput::Axis::TouchPadXY);
    Luxmere::VRCursor::LaserEnabled = (frame / 20) % 2 == 0 && !VRInput::IsVRCursorActive();
    // The target flips every 30 frames, 0.5 s, while delay plus fade need 0.6 s, so the first rise
    // is turned round before it reaches 1.
    fade.process(1.0f / 60.0f, (frame / 30) % 2 ? 1.0f : 0.0f, 0.5f, 0.5f, 0.1f, 0.1f);
  });

  // Every 8 frames: a tap, a drag, a pinch; device presses come and go in between.
  auto feedFrame = [&](int i) {
    // A fixed array on the stack, because this lambda also runs while allocations are counted. No
    // case adds more than two contacts.
    Touch t[2];
    int n = 0;
    const Vec2 p(900.0f + static_cast<float>(i % 8) * 30.0f, 500.0f);
    switch (i % 8) {
      case 0: t[n++] = Touch{0, Vec2(900, 500), Vec2(), TouchPhase::Began, 1}; break;
      case 1: t[n++] = Touch{0, Vec2(900, 500), Vec2(), TouchPhase::Ended, 1}; break;
      case 2: t[n++] = Touch{0, p, Vec2(), TouchPhase::Began, 1}; break;
      case 3:
      case 4: t[n++] = Touch{0, p, Vec2(120, 40), TouchPhase::Moved, 1}; break;
      case 5:
        t[n++] = Touch{0, p, Vec2(), TouchPhase::Stationary, 1};
        t[n++] = Touch{1, p + Vec2(300, 0), Vec2(), TouchPhase::Began, 1};
        break;
      case 6:
        t[n++] = Touch{0, p, Vec2(), TouchPhase::Stationary, 1};
        t[n++] = Touch{1, p + Vec2(500, 0), Vec2(200, 0), TouchPhase::Moved, 1};
        break;
      // Remainder 7 sends an empty span: both pinch contacts vanish without an Ended phase.
      default: break;
    }
    w.input->setTouches(std::span<const Touch>(t, static_cast<std::size_t>(n)));
    w.headset->setButton(engine::HeadsetButton::One, i % 5 == 0);
    // Periods 5 and 7 share no factor with the 8-frame gesture, so the presses drift across it and
    // meet each of its steps within 280 frames.
    w.headset->setButton(engine::HeadsetButton::PrimaryIndexTrigger, i % 7 == 0);
    w.headset->setTouchpad(i % 3 == 0, Vec2(0.1f, 0.2f));
    w.input->setGyro(engine::Quat::euler(10.0f, static_cast<float>(i), 0.0f), engine::Vec3(0.0f, 0.3f, 0.0f));
  };

  // 64 frames outlast a full cycle of the laser switch (40) and of the fade target (60).
  for (; frame < 64; ++frame) {
    feedFrame(frame);
    w.step();
  }
  alloc_counter::Scope counting;
  for (; frame < 640; ++frame) {
    feedFrame(frame);
    w.step();
  }
  EXPECT_EQ(counting.finish(), 0u);
  // Presses add up from frame 0, warm-up included; 640 frames hold 80 taps.
  EXPECT_GT(presses, 50);  // the taps did reach the reader
  // Stays 0 if the probe never got a click position.
  EXPECT_GT(clickX, 0.0f);
}

}  // namespace
