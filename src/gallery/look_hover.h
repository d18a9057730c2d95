#pragma once
// Gaze hover: an element reacts as the view direction comes close to it (and, optionally, as the user
// comes near). A smoothed value follows the gaze and drives a material float, blends the child "obj"
// between "transformOff" and "transformOn" and picks a spin rate. Elements with groupId >= 0 compete
// in one process-wide group: only the element looked at most directly in the previous frame gets a
// non-zero input, and its optionName is what GetHoveringOptionName reports.
//
// The group is process-wide; ResetGroup() clears it (for tests, and a member that goes away leaves
// it). Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "input/soft_action.h"
#include "platform/behaviour.h"
#include "platform/math.h"
#include "platform/node_ref.h"

namespace engine {
class Material;
}

class LookHover : public engine::Behaviour {
 public:
  LookHover() = default;
  LookHover(const LookHover& o)
      : engine::Behaviour(o),
        angleThreshold(o.angleThreshold),
        angleFalloff(o.angleFalloff),
        distThreshold(o.distThreshold),
        distFalloff(o.distFalloff),
        smooth(o.smooth),
        fadeInTime(o.fadeInTime),
        fadeOutTime(o.fadeOutTime),
        fadeInDelay(o.fadeInDelay),
        fadeOutDelay(o.fadeOutDelay),
        spinRotOff(o.spinRotOff),
        spinRotOn(o.spinRotOn),
        material(o.material),
        materialProperty(o.materialProperty),
        materialPropertyOff(o.materialPropertyOff),
        materialPropertyOn(o.materialPropertyOn),
        optionName(o.optionName),
        groupId(o.groupId) {}
  ~LookHover() override;

  float angleThreshold = 20.0f;
  float angleFalloff = 0.0f;
  float distThreshold = 0.0f;
  float distFalloff = 0.0f;
  float smooth = 0.0f;
  float fadeInTime = 0.0f;
  float fadeOutTime = 0.0f;
  float fadeInDelay = 0.0f;
  float fadeOutDelay = 0.0f;
  engine::Vec3 spinRotOff;
  engine::Vec3 spinRotOn;
  std::shared_ptr<engine::Material> material;
  std::string materialProperty;
  float materialPropertyOff = 0.0f;
  float materialPropertyOn = 0.0f;
  std::string optionName;
  float groupId = -1.0f;
  Luxmere::softAction action;
  engine::Quat rot = engine::Quat::identity();
  engine::NodeRef obj;
  engine::NodeRef transformOn;
  engine::NodeRef transformOff;

  // optionName of the group's current choice, or nothing. `group` is not used: there is one group.
  static std::optional<std::string> GetHoveringOptionName(int group);
  static LookHover* currentHover() { return _currentHover; }
  static void ResetGroup();

  void hookUpObjects();
  // The unsmoothed input of the last frame (0..1).
  float lastInput() const { return _input; }

 protected:
  void start() override { hookUpObjects(); }
  void update() override;

 private:
  static inline float _maxAngleAmount = 0.0f;
  static inline LookHover* _maxAngleObj = nullptr;
  static inline LookHover* _currentHover = nullptr;
  static inline std::int64_t _currentFrame = -1;
  float _input = 0.0f;
};
