#include "gallery/screen_fade_lx.h"

#include <string>

#include "platform/log.h"
#include "platform/material.h"
#include "platform/process_state.h"
#include "platform/quads.h"
#include "platform/world.h"

ScreenFadeLX* ScreenFadeLX::instance1 = nullptr;
ScreenFadeLX* ScreenFadeLX::instance2 = nullptr;
ScreenFadeLX* ScreenFadeLX::instance3 = nullptr;

void ScreenFadeLX::resetRegistry() {
  instance1 = nullptr;
  instance2 = nullptr;
  instance3 = nullptr;
}

void ScreenFadeLX::Init() {
  fadeMaterial = std::make_shared<engine::Material>(engine::Shader::find(kShaderName));
  if (!fadeMaterial->shader())
    engine::Log::warning(std::string("ScreenFadeLX: shader '") + kShaderName + "' not found; the fade is not drawn");
  if (!instance1)
    instance1 = this;
  else if (!instance2)
    instance2 = this;
  else if (!instance3)
    instance3 = this;
}

void ScreenFadeLX::onEnable() {
  if (!_inited) {
    _inited = true;
    Init();
  }
  triggerFade(true);
}

void ScreenFadeLX::triggerFade(bool isFadeIn) {
  if (!node().activeInHierarchy()) return;
  if (fadeRoutine) stopRoutine(fadeRoutine);
  fadeRoutine = {};
  const engine::RoutineId id = startRoutine(doFade(isFadeIn));
  // A fade of no length ends before startRoutine returns; there is nothing left to remember then.
  if (isFading) fadeRoutine = id;
}

engine::Routine ScreenFadeLX::doFade(bool isFadeIn) {
  float elapsed = 0.0f;
  if (fadeMaterial) fadeMaterial->setColor(fadeColor);
  engine::Color c = fadeColor;
  isFading = true;
  while (elapsed < fadeTime) {
    co_await fadeInstruction;
    elapsed += world().time().deltaTime;
    c.a = 1.0f - engine::clamp01(elapsed / fadeTime);
    if (!isFadeIn) c.a = 1.0f - c.a;
    if (fadeMaterial) fadeMaterial->setColor(c);
  }
  isFading = false;
  fadeRoutine = {};
}

void ScreenFadeLX::onPostRender(engine::Camera&) {
  if (!isFading || !fadeMaterial) return;
  auto& gl = world().service<engine::ImmediateDraw>();
  // Without the pass the quad would be drawn with whatever pass an earlier callback left active.
  if (!gl.setPass(fadeMaterial, 0)) return;
  gl.pushMatrix();
  gl.loadOrtho();
  gl.begin(engine::ImmediatePrimitive::Quads);
  gl.color(fadeMaterial->color());
  gl.vertex(0.0f, 0.0f, -12.0f);
  gl.vertex(0.0f, 1.0f, -12.0f);
  gl.vertex(1.0f, 1.0f, -12.0f);
  gl.vertex(1.0f, 0.0f, -12.0f);
  gl.end();
  gl.popMatrix();
}

void ScreenFadeLX::onDestroy() {
  fadeMaterial.reset();
  unregister();
}

// A destroyed instance must not stay reachable through the registry: the gallery would call into
// freed memory. Its slot becomes free again. Also on plain destruction, for a world torn down without
// destroying its components first.
ScreenFadeLX::~ScreenFadeLX() { unregister(); }

void ScreenFadeLX::unregister() {
  if (instance1 == this) instance1 = nullptr;
  if (instance2 == this) instance2 = nullptr;
  if (instance3 == this) instance3 = nullptr;
}

namespace {
[[maybe_unused]] const bool kScreenFadeReset =
    engine::registerProcessReset("ScreenFadeLX", &ScreenFadeLX::resetRegistry);
}  // namespace
