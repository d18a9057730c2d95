#pragma once
// A three-phase blink on one pair of overlays: after a random wait the half-closed overlay shows,
// then the closed one, then the half-closed one again, for OpeningDurationPercentage,
// FullyClosedDurationPercentage and the rest of a random blink duration.
//
// Waits are base × (1 − fraction × r), r uniform in 0..1 from the behaviour's own generator; a wait
// of zero or negative length resumes at the next frame. The cycle starts when the behaviour is
// enabled and again at its first frame; deactivating the node stops it.

#include "platform/behaviour.h"
#include "platform/node_ref.h"
#include "platform/random.h"
#include "platform/routine.h"

class EyeBlink : public engine::Behaviour {
 public:
  EyeBlink() = default;
  EyeBlink(const EyeBlink& o)
      : engine::Behaviour(o),
        eyePairClosed(o.eyePairClosed),
        eyePairHalfClosed(o.eyePairHalfClosed),
        blinkWait(o.blinkWait),
        blinkWaitRandom(o.blinkWaitRandom),
        blinkDuration(o.blinkDuration),
        blinkDurationRandom(o.blinkDurationRandom),
        OpeningDurationPercentage(o.OpeningDurationPercentage),
        FullyClosedDurationPercentage(o.FullyClosedDurationPercentage) {}

  engine::NodeRef eyePairClosed;
  engine::NodeRef eyePairHalfClosed;
  float blinkWait = 7.0f;
  float blinkWaitRandom = 0.7f;
  float blinkDuration = 0.3f;
  float blinkDurationRandom = 0.5f;
  float OpeningDurationPercentage = 10.0f;
  float FullyClosedDurationPercentage = 50.0f;

  engine::Routine WaitAndActivate();
  engine::Routine WaitAndInactivate();

  engine::Rng& rng() { return _rng; }
  long blinkCount() const { return _blinks; }

 protected:
  void awake() override;
  void onEnable() override { begin(); }
  void start() override { begin(); }

 private:
  void begin();
  float wait(float base, float fraction) { return base * (1.0f - fraction * _rng.value()); }
  static void setActive(const engine::NodeRef& n, bool on);
  engine::Routine cycle(bool blinking);

  engine::Rng _rng;
  long _blinks = 0;
};
