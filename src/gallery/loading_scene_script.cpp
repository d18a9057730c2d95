/*
 * Runs one routine from start() that drives both the scene load and the indicator, one step per
 * frame. The indicator value lives in the routine, and stepValue and setIndicator move it and
 * write it to the material.
 */
#include "gallery/loading_scene_script.h"

#include <cmath>

#include "platform/log.h"
#include "platform/material.h"
#include "platform/world.h"

void LoadingSceneScript::start() { startRoutine(LoadFirstScene()); }

float LoadingSceneScript::stepValue(float v, float direction) const {
  const float dt = world().time().deltaTime;
  // A zero (or negative) duration jumps; dividing by it could make 0/0.
  const float step = fadeDuration > 0.0f ? dt / fadeDuration : INFINITY;
  // Keeps the upper bound from falling below the lower one when fadeMaxValue is negative.
  const float hi = std::fmax(fadeMaxValue, 0.0f);
  return engine::clampf(v + direction * step, 0.0f, hi);
}

void LoadingSceneScript::setIndicator(float v) {
  if (fadeMaterial) fadeMaterial->setFloat(fadeProperty, v);
}

engine::Routine LoadingSceneScript::LoadFirstScene() {
  engine::World& w = world();
  w.backgroundLoadingPriority = engine::ThreadPriority::Low;
  std::shared_ptr<engine::SceneLoadOperation> op = w.loadSceneAsync(sceneName, engine::LoadSceneMode::Additive);
  if (!op) {
    // The engine has said why; the loading scene stays as it is.
    engine::Log::error("LoadingSceneScript: scene '" + sceneName + "' cannot be loaded");
    co_return;
  }
  // Set before the first wait, so the new scene cannot appear while the indicator is still
  // showing.
  op->allowSceneActivation = false;
  if (!fadeMaterial) engine::Log::warning("LoadingSceneScript: no fadeMaterial, the loading indicator is not shown");
  float v = 0.0f;
  while (op->progress() < kFadeOutProgress) {
    if (v < fadeMaxValue) {
      v = stepValue(v, 1.0f);
      setIndicator(v);
    }
    co_await engine::nextFrame();
  }
  // Starts from the value reached: a load that is quick enough to stop the fade-in at 0.3 fades
  // out from 0.3.
  while (v > 0.0f) {
    v = stepValue(v, -1.0f);
    setIndicator(v);
    co_await engine::nextFrame();
  }
  op->allowSceneActivation = true;
  if (!op->isDone()) co_await op;
  node().setActive(false);
}
