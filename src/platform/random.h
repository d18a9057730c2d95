#pragma once
// Seedable uniform random generator (xorshift128, the engine's style of generator).

#include <cstdint>

#include "platform/math.h"

namespace engine {

class Random {
 public:
  static void initState(std::uint32_t seed);
  // Uniform in [0, 1].
  static float value();
  // Float in [min, max]; int in [min, max) (min when max <= min).
  static float range(float min, float max);
  static int range(int min, int max);
  static Vec3 insideUnitSphere();
  static Vec2 insideUnitCircle();
  static Vec3 onUnitSphere();
  static std::uint32_t nextU32();

  // An independent generator with the same algorithm, for code that must not disturb the shared one.
  struct State {
    std::uint32_t s[4];
  };
  static State state();
  static void setState(State st);
};

}  // namespace engine
