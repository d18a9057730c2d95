// Per-frame device and audio work must not allocate once warmed up. The binary's operator new
// counts while a test asks it to.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/audio.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/stereo.h"
#include "platform/world.h"

namespace {
bool gCounting = false;
long gAllocations = 0;
}  // namespace

// Out of line, so that the compiler does not pair an inlined malloc with a free it cannot see.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace engine {
namespace {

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
    world.mutableTime().unscaledDeltaTime = 1.0f / 60.0f;
  }

  // What the host feeds and the system asks in one frame, then the services' frame start.
  void frame(int i) {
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
  for (int i = 0; i < 50; ++i) rig.frame(i);
  gAllocations = 0;
  gCounting = true;
  for (int i = 50; i < 600; ++i) rig.frame(i);
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
}

}  // namespace
}  // namespace engine
