#pragma once
// Procedural motion: behaviours that keep painting scenes alive without input. AutoSinePos floats a
// node on sine waves, AutoSpin turns it, AutoWobble swings its rotation, uvAnimate scrolls its main
// texture, lxAnimateMaterial ramps a material float once after a delay, DelaySound plays the node's
// sound after a delay.
//
// t is the engine time in seconds, dt the frame time; angles are degrees, sine waves radians.
// Main thread; nothing allocates per frame once a renderer's material instance exists.

#include <memory>
#include <string>

#include "platform/behaviour.h"
#include "platform/math.h"
#include "platform/routine.h"
#include "scene_fx/component_ref.h"

namespace engine {
class AudioSource;
class Material;
class Renderer;
}  // namespace engine

class AutoSinePos : public engine::Behaviour {
 public:
  AutoSinePos() = default;
  AutoSinePos(const AutoSinePos&) = default;

  bool animating = false;
  engine::Vec3 speed{1, 0, 0};
  engine::Vec3 size{1, 0, 0};  // peak to peak
  engine::Vec3 center{0, 0, 0};
  bool o_animating = false;

 protected:
  void start() override;
  void update() override;
};

class AutoSpin : public engine::Behaviour {
 public:
  AutoSpin() = default;
  AutoSpin(const AutoSpin&) = default;

  float speed = 10.0f;  // degrees per second
  engine::Vec3 axis{0, 1, 0};
  bool resetOnEnable = false;
  engine::Vec3 initialRotation{0, 0, 0};

 protected:
  void onEnable() override;
  void update() override;
};

class AutoWobble : public engine::Behaviour {
 public:
  AutoWobble() = default;
  AutoWobble(const AutoWobble&) = default;

  engine::Vec3 speed{1, 0, 0};
  engine::Vec3 amount{1, 0, 0};  // peak to peak, degrees
  engine::Vec3 rotation{0, 0, 0};

 protected:
  void update() override;
};

class uvAnimate : public engine::Behaviour {
 public:
  uvAnimate() = default;
  uvAnimate(const uvAnimate& o) : engine::Behaviour(o), uAnimate(o.uAnimate), vAnimate(o.vAnimate) {}

  float uAnimate = 0.0f;
  float vAnimate = 0.0f;
  scenefx::ComponentRef<engine::Renderer> rendererCache;

 protected:
  void start() override;
  void update() override;
};

class lxAnimateMaterial : public engine::Behaviour {
 public:
  lxAnimateMaterial() = default;
  lxAnimateMaterial(const lxAnimateMaterial&) = default;

  float delay = 0.0f;
  float duration = 0.0f;
  std::shared_ptr<engine::Material> material;  // none: the own renderer's instance
  std::string floatName;
  float floatStart = 0.0f;
  float floatEnd = 1.0f;

 protected:
  void onEnable() override;

 private:
  engine::Routine ramp();
};

class DelaySound : public engine::Behaviour {
 public:
  DelaySound() = default;
  DelaySound(const DelaySound& o)
      : engine::Behaviour(o), triggerOnStartAndEnable(o.triggerOnStartAndEnable), delay(o.delay) {}

  bool triggerOnStartAndEnable = true;
  float delay = 10.0f;
  scenefx::ComponentRef<engine::AudioSource> audioSource;

 protected:
  void start() override;
  void onEnable() override;
};
