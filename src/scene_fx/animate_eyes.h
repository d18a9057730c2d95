#pragma once
// Flashes closed-eye overlays: every overlay (the node's direct children, then eyePair1..8) is hidden,
// shown after a random wait, hidden again after a random duration, on its own endless cycle.
//
// A wait is base × (1 − fraction × r) with r uniform in 0..1, drawn from the behaviour's own
// generator (seeded from the world's when it wakes). The cycles start when the behaviour is enabled
// and again at its first frame; deactivating the node stops them.

#include <vector>

#include "platform/behaviour.h"
#include "platform/node_ref.h"
#include "platform/random.h"
#include "platform/routine.h"

class AnimateEyes : public engine::Behaviour {
 public:
  AnimateEyes() = default;
  AnimateEyes(const AnimateEyes& o)
      : engine::Behaviour(o),
        eyePair1(o.eyePair1),
        eyePair2(o.eyePair2),
        eyePair3(o.eyePair3),
        eyePair4(o.eyePair4),
        eyePair5(o.eyePair5),
        eyePair6(o.eyePair6),
        eyePair7(o.eyePair7),
        eyePair8(o.eyePair8),
        blinkWait(o.blinkWait),
        blinkWaitRandom(o.blinkWaitRandom),
        blinkDuration(o.blinkDuration),
        blinkDurationRandom(o.blinkDurationRandom) {}

  std::vector<engine::NodeRef> eyePairs;
  engine::NodeRef eyePair1, eyePair2, eyePair3, eyePair4, eyePair5, eyePair6, eyePair7, eyePair8;
  float blinkWait = 1.0f;
  float blinkWaitRandom = 0.5f;
  float blinkDuration = 0.1f;
  float blinkDurationRandom = 0.5f;

  static std::vector<engine::Node*> getChildren(const engine::Node& node);
  // Builds eyePairs once; later calls do nothing.
  void hookupEyes();

  engine::Routine WaitAndActivate(engine::NodeRef eye);
  engine::Routine WaitAndInactivate(engine::NodeRef eye);

  engine::Rng& rng() { return _rng; }
  // Overlays shown so far (for traces).
  long blinkCount() const { return _blinks; }

 protected:
  void awake() override;
  void onEnable() override;
  void start() override;

 private:
  void startCycles();
  float wait(float base, float fraction) { return base * (1.0f - fraction * _rng.value()); }
  engine::Routine cycle(engine::NodeRef eye, bool visible);

  engine::Rng _rng;
  bool _hooked = false;
  long _blinks = 0;
};
