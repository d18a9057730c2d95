#pragma once
// Seedable uniform random generators (xorshift128, the engine's style of generator).
//
// Rng is a value type: each owner (a world, a particle system, a motion component) keeps its own,
// so adding a behaviour never shifts another's sequence. Random is the process-wide instance.

#include <cstdint>

#include "platform/math.h"

namespace engine {

class Rng {
 public:
  struct State {
    std::uint32_t s[4];
  };

  Rng() = default;
  explicit Rng(std::uint32_t seed) { seedWith(seed); }
  explicit Rng(State st) : st_(st) {}

  void seedWith(std::uint32_t seed);
  std::uint32_t nextU32();
  // Uniform in [0, 1].
  float value();
  // Float in [min, max]; int in [min, max) (min when max <= min).
  float range(float min, float max);
  int range(int min, int max);
  Vec3 insideUnitSphere();
  Vec2 insideUnitCircle();
  Vec3 onUnitSphere();

  State state() const { return st_; }
  void setState(State st) { st_ = st; }

 private:
  State st_{{123456789u, 362436069u, 521288629u, 88675123u}};
};

class Random {
 public:
  using State = Rng::State;
  static void initState(std::uint32_t seed);
  static float value();
  static float range(float min, float max);
  static int range(int min, int max);
  static Vec3 insideUnitSphere();
  static Vec2 insideUnitCircle();
  static Vec3 onUnitSphere();
  static std::uint32_t nextU32();
  static State state();
  static void setState(State st);
  // The shared generator itself.
  static Rng& shared();
};

}  // namespace engine
