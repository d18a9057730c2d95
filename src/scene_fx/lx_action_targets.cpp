/*
 * Turns action values into visible changes. Each target pulls its own value through
 * GetActionValue() and uses it as the blend factor between an off and an on setting, or as a plain
 * scale. Targets with a step() share it between the frame update and the authoring update, for
 * which they are registered only while enabled.
 */
#include "scene_fx/lx_action_targets.h"

#include "platform/material.h"
#include "platform/math.h"
#include "platform/mesh.h"
#include "platform/renderer.h"
#include "platform/world.h"
#include "scene_fx/mesh_particle_system.h"

using engine::Node;

void LxActionEditorTarget::onEnable() {
  // Keeps the parent look-up; without it a target with neither Source nor override would read 0.
  LxAction::onEnable();
  LxHelpers::Util::RegisterForEditorUpdate(this, true);
}

void LxActionEditorTarget::onDisable() { LxHelpers::Util::RegisterForEditorUpdate(this, false); }

void LxActionToTransform::step() {
  const float v = GetActionValue();
  // An override whose node is gone gives nullptr rather than this node, so the pose is left alone.
  Node* target = TargetOverride.id() != 0 ? TargetOverride.get() : &node();
  // Handled before the pose check, so switching works without reference poses. Switching off needs
  // exactly 0; a negative value changes nothing.
  if (Node* a = ActivateByValue.get()) {
    if (v > 0.0f && !a->activeSelf())
      a->setActive(true);
    else if (v == 0.0f && a->activeSelf())
      a->setActive(false);
  }
  Node* off = TransformOff.get();
  Node* on = TransformOn.get();
  if (!target || !off || !on) return;
  target->setLocalPosition(engine::Vec3::lerp(off->localPosition(), on->localPosition(), v));
  target->setLocalRotation(engine::Quat::lerp(off->localRotation(), on->localRotation(), v));
  target->setLocalScale(engine::Vec3::lerp(off->localScale(), on->localScale(), v));
}

void LxActionToBlendshape::update() {
  Node* target = TargetOverride.id() != 0 ? TargetOverride.get() : &node();
  if (!target) return;
  auto* r = target->getComponent<engine::SkinnedMeshRenderer>();
  if (!r) return;
  // The name is searched until found, then the index is kept. After changing BlendShapeName or the
  // mesh, set _blendShapeId back to -1 to search again.
  if (_blendShapeId == -1) {
    if (!r->sharedMesh) return;
    const auto& shapes = r->sharedMesh->blendShapes;
    for (std::size_t i = 0; i < shapes.size(); ++i)
      if (shapes[i].name == BlendShapeName) _blendShapeId = static_cast<int>(i);
    if (_blendShapeId == -1) return;
  }
  const float v = GetActionValue();
  r->setBlendShapeWeight(_blendShapeId, engine::lerpf(ValueOff, ValueOn, v));
}

void LxActionToMaterialProperty::step() {
  const float v = GetActionValue();
  const float value = engine::lerpf(MaterialProperty0, MaterialProperty1, v);
  float written;
  switch (ProcessStyle) {
    case Value: written = value; break;
    case CreateScaledTime:
      // The value acts as a speed: 2 over a frame of 0.5 s adds 1. Changing speed therefore bends
      // the written time without making it jump.
      _scaledTime += value * world().time().deltaTime;
      written = _scaledTime;
      break;
    default: return;
  }
  for (const auto& m : Materials)
    if (m) m->setFloat(MaterialProperty, written);
}

void LxActionToHardcoded::step() {
  const float v = GetActionValue();
  if (MeshParticleSystem* ps = ParticleSystem.get()) ps->SimulationParams.DirectionalAmount = v * maxDirectional;
}
