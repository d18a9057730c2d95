#include "input/soft_action.h"

#include <algorithm>
#include <cmath>

namespace Luxmere {

float softAction::process(float dt, float input, float inFade, float outFade, float inDelay, float outDelay) {
  // Exact comparison on purpose: a value that has landed stays put and its delay timer stands still.
  if (val == input) return input;
  const bool rising = val < input;
  // The delay is re-armed only when a move starts from rest in the other direction than the last one.
  if (val == 0.0f || val == 1.0f) {
    if (rising != prevIsFadingIn) timer = 0.0f;
    prevIsFadingIn = rising;
  }
  timer += dt;
  if (timer <= (rising ? inDelay : outDelay)) return val;
  const float fade = rising ? inFade : outFade;
  val = specialFilter(input, 1.0f / (fade + 1e-8f), dt, val, vel, filterShape, filterAmount);
  return val;
}

float softAction::specialFilter(float target, float ootime, float dt, float cur, float& vel, float filterShape,
                                float filterAmount) {
  const float d = std::clamp(std::fabs(cur - target) * 0.5f, 0.0f, 1.0f);
  // Faster close to the target, slower far from it; unclamped so filterShape may overshoot.
  const float s = 1.0f + ((d * -3.336f + 3.836f) * 0.5f - 1.0f) * filterShape;
  const float k = s * 4.0f * ootime;
  const float a = std::exp(-k * dt);
  const float p = vel / k + cur;
  const float b = p + (1.0f - a) * (target - p);
  float r = cur + (1.0f - a) * (b - cur);
  if (filterAmount != 1.0f) {
    const float lin = target > cur ? std::min(target, cur + ootime * dt) : std::max(target, cur - ootime * dt);
    r = lin + (r - lin) * filterAmount;
  }
  vel = k * (b - r);
  return r;
}

}  // namespace Luxmere
