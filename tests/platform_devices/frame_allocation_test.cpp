// Per-frame device and audio work must not allocate once warmed up. This program links the
// allocation counter, which replaces the global operator new.

#include <gtest/gtest.h>

#include "platform/audio.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/stereo.h"
#include "platform/world.h"
#include "support/alloc_counter.h"

namespace engine {
namespace {

// Members initialise in declaration order, so world must stay first: the references below bind to
// its services.
struct Rig {
  World world;
  Input& in = world.service<Input>();
  Headset& hs = world.service<Headset>();
  StereoSettings& stereo = world.service<StereoSettings>();
  Audio* audio = nullptr;
  AudioSource* source = nullptr;
  std::shared_ptr<AudioClip> clip = AudioClip::create("loop", 1.0f);
  std::shared_ptr<AudioClip> click = AudioClip::create("click", 0.05f);
  std::shared_ptr<AudioMixer> mixer = AudioMixer::create("m");

  Rig() {
    Node* n = world.createNode("speaker");
    source = n->addComponent<AudioSource>();
    source->setClip(clip);
    audio = &world.service<Audio>();
    mixer->exposeParameter("Gallery", 0.0f);
    // Set by hand because frame() calls each service's beginFrame() directly instead of
    // world.step().
    world.mutableTime().unscaledDeltaTime = 1.0f / 60.0f;
  }

  // What the host feeds and the system asks in one frame, then the services' frame start.
  void frame(int i) {
    // Flips every three frames: true for 0 to 2, false for 3 to 5, so presses and releases both
    // keep occurring.
    const bool held = (i / 3) % 2 == 0;
    Touch touches[2];
    touches[0].fingerId = 0;
    touches[0].phase = i % 2 ? TouchPhase::Moved : TouchPhase::Began;
    touches[1] = touches[0];
    touches[1].fingerId = 1;
    in.setTouches(touches);
    in.setKey(KeyCode::Escape, held);
    in.setMouseButton(0, !held);
    in.setGyro(Quat::euler(0, float(i), 0), {0, 0.1f, 0});
    hs.setButton(HeadsetButton::One, held);
    hs.setTouchpad(!held, {0.1f, 0.2f});
    stereo.loadDeviceByName(held ? "cardboard" : "");

    in.beginFrame(world);
    hs.beginFrame(world);
    stereo.beginFrame(world);
    audio->beginFrame(world);

    bool sink = in.getKeyDown(KeyCode::Escape) || in.anyKey() || hs.getButtonUp(HeadsetButton::One);
    sink = sink || in.touch(1).phase == TouchPhase::Began;
    // The intervals share no factor, so the calls overlap in varying combinations; all four
    // coincide only at frame 0. A 0.05 s click lasts about three frames, so clicks do not pile up.
    if (i % 5 == 0) source->playOneShot(click, 0.5f);
    if (i % 7 == 0) source->play();
    if (i % 11 == 0) source->playDelayed(0.1f);
    if (i % 13 == 0) source->stop();
    mixer->setFloat("Gallery", sink ? -6.0f : -80.0f);
    float v = 0;
    mixer->getFloat("Gallery", v);
  }
};

TEST(FrameAllocation, DevicesAndAudioAllocateNothingAfterWarmUp) {
  Rig rig;
  // Warm-up lets reusable storage reach its working size; even the 13-frame interval fires four
  // times before counting starts.
  for (int i = 0; i < 50; ++i) rig.frame(i);
  alloc_counter::Scope counting;
  for (int i = 50; i < 600; ++i) rig.frame(i);
  EXPECT_EQ(counting.finish(), 0u);
}

// Guards the test above, whose expected zero would also be met by a counter that records nothing.
TEST(FrameAllocation, TheCounterSeesAllocations) {
  alloc_counter::Scope counting;
  int* volatile p = new int(3);  // volatile: the allocation may not be elided
  // Read the count before delete and the expectation, so that only the new int is measured.
  const std::size_t n = counting.finish();
  delete p;
  EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace engine
