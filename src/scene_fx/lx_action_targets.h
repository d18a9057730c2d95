#pragma once
// The action targets: each is an LxAction that applies its own value every frame to a node's pose
// (LxActionToTransform), a blend-shape weight (LxActionToBlendshape), a material float
// (LxActionToMaterialProperty) or the directional push of a particle swarm (LxActionToHardcoded).
// The transform, material and particle targets also run their step as an authoring-time update.

#include <memory>
#include <string>
#include <vector>

#include "platform/node_ref.h"
#include "scene_fx/component_ref.h"
#include "scene_fx/lx_action.h"
#include "toolkit/util.h"

namespace engine {
class Material;
}
class MeshParticleSystem;

// Shared by the targets that take part in the authoring update.
class LxActionEditorTarget : public LxAction, public LxHelpers::Util::LxEditorUpdate {
 public:
  LxActionEditorTarget() = default;
  LxActionEditorTarget(const LxActionEditorTarget& o) : LxAction(o) {}
  void EditorUpdate() override { step(); }

 protected:
  virtual void step() = 0;
  void onEnable() override;
  void onDisable() override;
  void update() override { step(); }
};

// Blends a node between two reference poses.
class LxActionToTransform : public LxActionEditorTarget {
 public:
  LxActionToTransform() = default;
  LxActionToTransform(const LxActionToTransform&) = default;

  engine::NodeRef TransformOff;
  engine::NodeRef TransformOn;
  engine::NodeRef TargetOverride;   // empty: this node
  engine::NodeRef ActivateByValue;  // switched on while the value is positive

 protected:
  void step() override;
};

// Drives a blend shape of the skinned mesh renderer on the target.
class LxActionToBlendshape : public LxAction {
 public:
  LxActionToBlendshape() = default;
  LxActionToBlendshape(const LxActionToBlendshape&) = default;

  float ValueOff = 0.0f;
  float ValueOn = 100.0f;
  std::string BlendShapeName;
  engine::NodeRef TargetOverride;
  int _blendShapeId = -1;

 protected:
  void update() override;
};

// Sets a float on a list of materials, or integrates a speed into a scaled time.
class LxActionToMaterialProperty : public LxActionEditorTarget {
 public:
  enum Style { Value = 0, CreateScaledTime = 1 };

  LxActionToMaterialProperty() = default;
  LxActionToMaterialProperty(const LxActionToMaterialProperty&) = default;

  std::string MaterialProperty = "_Opacity";
  float MaterialProperty0 = 0.0f;
  float MaterialProperty1 = 1.0f;
  std::vector<std::shared_ptr<engine::Material>> Materials;
  Style ProcessStyle = Value;
  float _scaledTime = 0.0f;

 protected:
  void step() override;
};

// Feeds the directional push of a particle swarm.
class LxActionToHardcoded : public LxActionEditorTarget {
 public:
  LxActionToHardcoded() = default;
  LxActionToHardcoded(const LxActionToHardcoded&) = default;

  scenefx::ComponentRef<MeshParticleSystem> ParticleSystem;
  float maxDirectional = 5.0f;

 protected:
  void step() override;
};
