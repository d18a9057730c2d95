/*
 * Most motion here is a function of absolute engine time, so equal settings stay in phase;
 * AutoSpin and the material ramp add up frame times instead. Components found on the node are
 * cached and checked for null before use.
 */
#include "scene_fx/procedural_motion.h"

#include <cmath>

#include "platform/audio.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/world.h"

using engine::Vec3;

namespace {

float now(const engine::Behaviour& b) { return static_cast<float>(b.world().time().time); }

Vec3 sineWave(Vec3 halfSize, Vec3 speed, float t) {
  return {halfSize.x * std::sin(speed.x * t), halfSize.y * std::sin(speed.y * t), halfSize.z * std::sin(speed.z * t)};
}

}  // namespace

void AutoSinePos::start() {
  // If animating was off, the first update sees a rising edge and takes center from the node; if
  // it was on, the authored center stands.
  o_animating = animating;
  animating = true;
}

void AutoSinePos::update() {
  if (animating) {
    if (!o_animating) center = node().localPosition();
    node().setLocalPosition(center + sineWave(size * 0.5f, speed, now(*this)));
  } else if (o_animating) {
    // Runs once, on the frame animating turns off; afterwards the position is left alone.
    node().setLocalPosition(center);
  }
  o_animating = animating;
}

void AutoSpin::onEnable() {
  if (resetOnEnable) node().setLocalRotation(engine::Quat::euler(initialRotation));
}

void AutoSpin::update() {
  const float deg = speed * world().time().deltaTime;
  // Multiplying on the right turns about the node's own, already rotated axis. At speed 10, a 0.02
  // s frame adds 0.2 degrees.
  node().setLocalRotation(node().localRotation() * engine::Quat::angleAxis(deg, axis));
}

void AutoWobble::update() {
  node().setLocalRotation(engine::Quat::euler(rotation + sineWave(amount * 0.5f, speed, now(*this))));
}

void uvAnimate::start() { rendererCache = getComponent<engine::Renderer>(); }

void uvAnimate::update() {
  if (uAnimate == 0.0f && vAnimate == 0.0f) return;
  engine::Renderer* r = rendererCache.get();
  if (!r) return;
  const auto m = r->material();
  if (!m) return;
  const float t = now(*this);
  // The remainder keeps the offset within one tile: 2.5 s at rate 0.5 gives 1.25, stored as 0.25.
  const float u = uAnimate == 0.0f ? 0.0f : std::fmod(t * uAnimate, 1.0f);
  const float v = vAnimate == 0.0f ? 0.0f : std::fmod(t * vAnimate, 1.0f);
  m->setTextureOffset("_MainTex", {u, v});
}

void lxAnimateMaterial::onEnable() {
  if (node().activeSelf()) startRoutine(ramp());
}

engine::Routine lxAnimateMaterial::ramp() {
  // Negative time is the delay, during which the clamp holds floatStart. The last step reaches or
  // passes duration, so the ramp ends exactly on floatEnd.
  float timer = -delay;
  while (timer < duration) {
    timer += world().time().deltaTime;
    if (!material)
      if (auto* r = getComponent<engine::Renderer>()) material = r->material();
    if (material) material->setFloat(floatName, engine::lerpf(floatStart, floatEnd, engine::clamp01(timer / duration)));
    co_await engine::nextFrame();
  }
}

void DelaySound::start() {
  audioSource = getComponent<engine::AudioSource>();
  if (engine::AudioSource* s = audioSource.get(); s && triggerOnStartAndEnable) s->play(delay);
}

void DelaySound::onEnable() {
  // Needs the reference that start fills, so start issues the first play itself.
  if (engine::AudioSource* s = audioSource.get(); s && triggerOnStartAndEnable) s->play(delay);
}
