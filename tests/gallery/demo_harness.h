#pragma once
// The demo gallery in-process, for the frame-update tests: a host on the demo content with a chosen
// device, frame stepping, device input fed between frames, and readers for what the gallery writes.

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "demo/demo_content.h"
#include "gallery/gallery.h"
#include "host.h"
#include "input/vr_cursor.h"
#include "input/vr_input.h"
#include "platform/application.h"
#include "platform/audio.h"
#include "platform/camera.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/process_state.h"
#include "platform/renderer.h"
#include "platform/world.h"
#include "script.h"
#include "tour.h"

namespace demo_test {

using gallery_app::Device;

inline float mixerDb(const std::shared_ptr<engine::AudioMixerGroup>& group, const char* name) {
  float v = NAN;
  if (group)
    if (auto m = group->audioMixer()) m->getFloat(name, v);
  return v;
}

inline float materialFloat(engine::Node* n, const char* prop) {
  auto* r = n ? n->getComponent<engine::Renderer>() : nullptr;
  return r && r->sharedMaterial() ? r->sharedMaterial()->getFloat(prop) : NAN;
}

inline engine::Vec4 materialVector(engine::Node* n, const char* prop) {
  auto* r = n ? n->getComponent<engine::Renderer>() : nullptr;
  return r && r->sharedMaterial() ? r->sharedMaterial()->getVector(prop) : engine::Vec4(NAN, NAN, NAN, NAN);
}

class Demo {
 public:
  explicit Demo(Device device = Device::Headset, demo::DemoOptions content = {}, float fps = 60.0f)
      : device_(device), host_((reset(), fps), content) {
    gallery_app::setupDevice(host_.world(), device);
    host_.setFeed([this](engine::World& w, float dt) { feed(w, dt); });
    host_.open();
  }
  ~Demo() { reset(); }

  static void reset() { engine::resetProcessState(); }

  engine::World& world() { return host_.world(); }
  gallery_app::Host& host() { return host_; }
  Gallery& g() { return *g_; }
  Gallery::GalleryItem& item(int i) { return g_->galleryItems[static_cast<std::size_t>(i)]; }
  double now() { return host_.now(); }
  float dt() const { return host_.frameTime(); }

  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      host_.step();
      if (!g_) g_ = host_.gallery();
      if (afterFrame) afterFrame();
    }
  }
  void stepSeconds(double s) {
    const double end = now() + s - 1e-9;
    while (now() < end) step();
  }
  // Steps until `done` holds (checked after each frame); false when `limit` seconds pass first.
  bool stepUntil(const std::function<bool()>& done, double limit) {
    const double end = now() + limit;
    while (now() < end) {
      step();
      if (g_ && done()) return true;
    }
    return false;
  }
  // Runs the start-up until the gallery accepts input and the welcome zoom is over.
  bool ready() {
    return stepUntil(
        [this] { return !g_->blockInput && g_->initialZoomDone && g_->phase() == Gallery::Phase::Running; }, 60.0);
  }

  void press(engine::HeadsetButton b) {
    auto& hs = world().service<engine::Headset>();
    hs.setButton(b, true);
    hs.setButton(b, false);
  }
  void pressMain() { press(engine::HeadsetButton::One); }
  void pressBack() { press(engine::HeadsetButton::Back); }
  void look(float yaw, float pitch) {
    auto& hs = world().service<engine::Headset>();
    hs.setHeadPose(engine::Quat::euler(pitch, yaw, 0.0f), hs.headPosition());
  }
  void lean(engine::Vec3 headPos) {
    auto& hs = world().service<engine::Headset>();
    hs.setHeadPose(hs.headRotation(), headPos);
  }
  void connectLaser() {
    auto& hs = world().service<engine::Headset>();
    hs.setConnectedControllers(static_cast<engine::ControllerMask>(engine::Controller::RightHand));
    hs.setActiveController(engine::Controller::RightHand);
  }
  // A one-finger tap: down in the next frame, up in the one after.
  void tap(engine::Vec2 p) { pendingTap_ = p, tapFrames_ = 2; }
  // The screen point of a node, through the main camera.
  engine::Vec2 screenPointOf(const engine::Node* n) {
    engine::Camera* cam = engine::Camera::main(world());
    const engine::Vec3 s = cam->worldToScreenPoint(n->position());
    return {s.x, s.y};
  }

  std::function<void()> afterFrame;

 private:
  void feed(engine::World& w, float) {
    gallery_app::finishDeviceSetup(w, device_, setupPending_);
    if (tapFrames_ > 0) {
      engine::Touch t;
      t.fingerId = 0;
      t.position = pendingTap_;
      t.phase = tapFrames_ == 2 ? engine::TouchPhase::Began : engine::TouchPhase::Ended;
      t.tapCount = 1;
      w.service<engine::Input>().setTouches({&t, 1});
      --tapFrames_;
    }
  }

  Device device_;
  bool setupPending_ = true;
  gallery_app::Host host_;
  Gallery* g_ = nullptr;
  engine::Vec2 pendingTap_;
  int tapFrames_ = 0;
};

// Counts the one-shots a source starts, by clip name. Sample after every frame: the audio advances
// at the start of a frame, so the one-shots started during the last frame are those not yet played.
class OneShotCounter {
 public:
  explicit OneShotCounter(engine::AudioSource* src) : src_(src) {}
  void sample() {
    if (!src_) return;
    for (int i = 0; i < src_->activeOneShotCount(); ++i) {
      const auto s = src_->oneShot(i);
      if (s.elapsed == 0.0f && s.clip) started_.push_back(s.clip->name());
    }
  }
  int count(const std::string& clip) const {
    int c = 0;
    for (const auto& s : started_) c += s == clip;
    return c;
  }
  int total() const { return static_cast<int>(started_.size()); }
  void clear() { started_.clear(); }

 private:
  engine::AudioSource* src_;
  std::vector<std::string> started_;
};

}  // namespace demo_test
