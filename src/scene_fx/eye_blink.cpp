/*
 * Runs the blink as one endless coroutine that switches the two overlays between waits. begin()
 * hides both first, so each start leaves from open eyes whatever phase was interrupted.
 */
#include "scene_fx/eye_blink.h"

#include "platform/world.h"

void EyeBlink::awake() { _rng = engine::Rng(world().rng().nextU32()); }

void EyeBlink::setActive(const engine::NodeRef& n, bool on) {
  if (engine::Node* node = n.get()) node->setActive(on);
}

void EyeBlink::begin() {
  setActive(eyePairClosed, false);
  setActive(eyePairHalfClosed, false);
  startRoutine(WaitAndActivate());
}

engine::Routine EyeBlink::WaitAndActivate() { return cycle(false); }

engine::Routine EyeBlink::WaitAndInactivate() { return cycle(true); }

// Wait, then blink, for as long as the routine runs; one loop keeps it free of allocations.
engine::Routine EyeBlink::cycle(bool blinking) {
  for (;;) {
    if (!blinking) {
      co_await engine::seconds(wait(blinkWait, blinkWaitRandom));
      setActive(eyePairHalfClosed, true);
    }
    // Cleared so that a cycle entered with blinking true skips only its first wait.
    blinking = false;
    ++_blinks;
    // One draw covers all three phases. With the defaults and r = 0 the total is 0.3 s: 0.03 half
    // closed, 0.15 closed, 0.12 half closed.
    const float total = wait(blinkDuration, blinkDurationRandom);
    const float t1 = OpeningDurationPercentage * 0.01f;
    const float t2 = FullyClosedDurationPercentage * 0.01f;
    co_await engine::seconds(t1 * total);
    setActive(eyePairHalfClosed, false);
    setActive(eyePairClosed, true);
    co_await engine::seconds(t2 * total);
    setActive(eyePairHalfClosed, true);
    setActive(eyePairClosed, false);
    co_await engine::seconds((1.0f - t1 - t2) * total);
    setActive(eyePairHalfClosed, false);
  }
}
