#pragma once
// The visual of the pointing ray or cursor a hand controller casts. Several cursors may exist; the
// enabled one with the highest Priority is Current(), which the gallery uses as its pointer. Every
// cursor fades in and out (0.3 s, straight) with the process-wide LaserEnabled switch and pulses its
// alpha softly while visible.
//
// The registry is process-wide; a cursor leaves it when disabled or destroyed (also when its world
// ends). Main thread only; nothing allocates per frame after a renderer's material instance exists.

#include <memory>
#include <vector>

#include "input/soft_action.h"
#include "platform/behaviour.h"

namespace engine {
class Material;
class Node;
}  // namespace engine

namespace Luxmere {

class VRCursor : public engine::Behaviour {
 public:
  // Cursors should be visible; the gallery sets it every frame.
  static inline bool LaserEnabled = true;

  int Priority = 0;
  float SoftBlinkAmount = 0.15f;  // depth of the pulse, as a fraction of the alpha
  float SoftBlinkHz = 10.0f;
  engine::Node* AnimationOverride = nullptr;  // node whose renderers fade; nullptr: this node

  VRCursor() = default;
  // A copy has the settings and fade, and joins the registry when it is enabled itself.
  VRCursor(const VRCursor& o)
      : engine::Behaviour(o),
        Priority(o.Priority),
        SoftBlinkAmount(o.SoftBlinkAmount),
        SoftBlinkHz(o.SoftBlinkHz),
        AnimationOverride(o.AnimationOverride),
        _smoothActive(o._smoothActive) {}
  ~VRCursor() override;

  // The current cursor, or nullptr.
  static VRCursor* Current() { return _current; }
  // Enabled cursors in enabling order.
  static const std::vector<VRCursor*>& ActiveInstances() { return _activeInstances; }

  // Keeps the material's "_Color" and sets its alpha.
  static void SetMaterialAlpha(const std::shared_ptr<engine::Material>& m, float a);
  // The own material instance of the node's line renderer and of its mesh renderer, where present.
  static void SetMaterialAlpha(engine::Node* o, float val);

  // Empties the registry and turns LaserEnabled back on (for tests).
  static void ResetRegistry();

  // The visibility fade, 0..1, before the pulse.
  float visibility() const { return _smoothActive.get(); }

 protected:
  void onEnable() override;
  void onDisable() override;
  void update() override;

 private:
  void leaveRegistry();

  softAction _smoothActive;
  bool _registered = false;

  static std::vector<VRCursor*> _activeInstances;
  static VRCursor* _current;
};

}  // namespace Luxmere
