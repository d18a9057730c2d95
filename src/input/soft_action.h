#pragma once
// A filtered 0..1 value behind fades and highlights. Each frame the owner passes a target, the frame
// time and four timings; the value waits out a start delay and then moves towards the target along a
// straight ramp, a smooth two-stage filter whose speed depends on the remaining distance, or a blend
// of both (filterAmount 0 = ramp, 1 = filter, outside 0..1 extrapolates).
//
// A plain value object owned by one behaviour; main thread only. No allocation.

namespace Luxmere {

class softAction {
 public:
  // State, in this order. Owners may set filterAmount and filterShape; the rest is written only by
  // process() (and val by reset()).
  float vel = 0.0f;             // filter rate carried from step to step
  float val = 0.0f;             // current output
  float timer = 0.0f;           // seconds accumulated towards the start delay
  bool prevIsFadingIn = false;  // direction of the last move that began from rest (true = rising)
  float filterAmount = 0.0f;
  float filterShape = 1.0f;  // 0: filter speed independent of the remaining distance

  // One step of dt seconds towards input; fades are seconds of a full 0..1 ramp, delays seconds.
  // In* apply while the value rises, out* while it falls. Returns the new value.
  float process(float dt, float input, float inFade, float outFade, float inDelay, float outDelay);
  float get() const { return val; }
  // Jumps to v; the filter rate, delay timer and direction stay as they are.
  void reset(float v) { val = v; }

 private:
  static float specialFilter(float target, float ootime, float dt, float cur, float& vel, float filterShape,
                             float filterAmount);
};

}  // namespace Luxmere
