/*
 * Turns the angle and distance between the main camera and an element into an input of 0..1,
 * smooths it and applies it to a material float and a child's transform. Grouped elements share
 * static state: each update enters its element in this frame's contest, and the first grouped
 * update of the next frame makes the winner current.
 */
#include "gallery/look_hover.h"

#include "platform/camera.h"
#include "platform/material.h"
#include "platform/process_state.h"
#include "platform/renderer.h"
#include "platform/world.h"

// The group holds bare pointers, so an element has to withdraw itself. The leading amount goes
// too, or the remaining elements would have to beat a score that no longer has an owner.
LookHover::~LookHover() {
  if (_maxAngleObj == this) {
    _maxAngleObj = nullptr;
    _maxAngleAmount = 0.0f;
  }
  if (_currentHover == this) _currentHover = nullptr;
}

std::optional<std::string> LookHover::GetHoveringOptionName(int) {
  if (!_currentHover) return std::nullopt;
  return _currentHover->optionName;
}

void LookHover::ResetGroup() {
  _maxAngleAmount = 0.0f;
  _maxAngleObj = nullptr;
  _currentHover = nullptr;
  _currentFrame = -1;
}

// If several children share a name, the last one is used. The child starts in the off pose because
// update() writes the blend only when the input differs from the smoothed value.
void LookHover::hookUpObjects() {
  const engine::Node& n = node();
  for (std::size_t i = 0; i < n.childCount(); ++i) {
    engine::Node* c = n.child(i);
    if (c->name() == "obj") obj = c;
    if (c->name() == "transformOn") transformOn = c;
    if (c->name() == "transformOff") transformOff = c;
  }
  engine::Node* o = obj.get();
  engine::Node* off = transformOff.get();
  if (o && off) {
    o->setLocalPosition(off->localPosition());
    o->setLocalRotation(off->localRotation());
    o->setLocalScale(off->localScale());
  }
}

void LookHover::update() {
  const engine::World& w = world();
  const std::int64_t frame = w.time().frameCount;
  const float dt = w.time().deltaTime;
  // The first grouped element to update in a frame closes the last contest and opens a new one;
  // the others find the frame number already set. The choice is thus one frame late but the same
  // for the whole group, whatever the update order.
  if (groupId >= 0.0f && _currentFrame != frame) {
    _currentHover = _maxAngleObj;
    _currentFrame = frame;
    _maxAngleObj = nullptr;
    _maxAngleAmount = 0.0f;
  }
  // Without a main camera there is no gaze: the element is not looked at.
  engine::Camera* cam = engine::Camera::main(world());
  float input = 0.0f;
  if (cam) {
    const engine::Vec3 v = node().position() - cam->node().position();
    const float m = v.magnitude();
    if (distThreshold == 0.0f || m < distThreshold) {
      float df = 1.0f;
      if (distThreshold * distThreshold != 0.0f) {
        const float width = distThreshold * distFalloff;
        // A ramp of zero width is a step at the threshold, which m is already below.
        df = width != 0.0f ? engine::clamp01((distThreshold - m) / width) : 1.0f;
      }
      const float angle = engine::Vec3::angle(m > 0.0f ? v / m : v, cam->node().forward().normalized());
      // The small addend keeps the ramp from having zero width when angleFalloff is 0.
      const float wdt = (angleFalloff + 0.0001f) * angleThreshold;
      const float af = wdt != 0.0f ? (angleThreshold - angle) / wdt : (angle < angleThreshold ? 9999.0f : 0.0f);
      const float amount = df * af;
      if (groupId >= 0.0f) {
        // Amounts are compared unclamped, so elements that are both fully looked at still rank by
        // angle: with threshold 20 and no falloff, 5 degrees scores about 7500 and 10 degrees
        // about 5000.
        if (amount > _maxAngleAmount) {
          _maxAngleObj = this;
          _maxAngleAmount = amount;
        }
        input = _currentHover == this ? engine::clamp01(amount) : 0.0f;
      } else {
        input = engine::clamp01(amount);
      }
    }
  }
  _input = input;

  if (action.get() != input) {
    action.filterAmount = smooth;
    const float s = action.process(dt, input, fadeInTime, fadeOutTime, fadeInDelay, fadeOutDelay);
    const float value = materialPropertyOff + (materialPropertyOn - materialPropertyOff) * s;
    engine::Node* o = obj.get();
    if (material) {
      material->setFloat(materialProperty, value);
    } else if (o && !materialProperty.empty()) {
      if (auto* r = o->getComponent<engine::Renderer>())
        if (auto mat = r->material()) mat->setFloat(materialProperty, value);
    } else if (!materialProperty.empty()) {
      if (auto* r = getComponent<engine::Renderer>())
        if (auto mat = r->material()) mat->setFloat(materialProperty, value);
    }
    engine::Node* on = transformOn.get();
    engine::Node* off = transformOff.get();
    if (o && on && off) {
      o->setLocalPosition(engine::Vec3::lerp(off->localPosition(), on->localPosition(), s));
      o->setLocalScale(engine::Vec3::lerp(off->localScale(), on->localScale(), s));
      o->setLocalRotation(engine::Quat::lerp(off->localRotation(), on->localRotation(), s));
    }
  }

  // The spin rate follows the raw input, not the smoothed value. This runs after the blend, so
  // with a spin set its rotation replaces the blended one.
  if (!exactEquals(spinRotOff, engine::Vec3::zero()) || !exactEquals(spinRotOn, engine::Vec3::zero())) {
    const engine::Vec3 r = spinRotOff + (spinRotOn - spinRotOff) * input;
    rot = rot * engine::Quat::euler(r * dt);
    engine::Node* target = obj.get() ? obj.get() : &node();
    target->setLocalRotation(rot);
  }
}

namespace {
[[maybe_unused]] const bool kLookHoverReset = engine::registerProcessReset("LookHover", &LookHover::ResetGroup);
}  // namespace
