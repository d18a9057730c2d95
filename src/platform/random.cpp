#include "platform/random.h"

namespace engine {
namespace {
Random::State& st() {
  static Random::State s{{123456789u, 362436069u, 521288629u, 88675123u}};
  return s;
}
}  // namespace

void Random::initState(std::uint32_t seed) {
  auto& s = st();
  s.s[0] = seed;
  for (int i = 1; i < 4; ++i) s.s[i] = 1812433253u * s.s[i - 1] + 1u;
  if ((s.s[0] | s.s[1] | s.s[2] | s.s[3]) == 0) s.s[0] = 1;
}

std::uint32_t Random::nextU32() {
  auto& s = st().s;
  std::uint32_t t = s[0] ^ (s[0] << 11);
  s[0] = s[1];
  s[1] = s[2];
  s[2] = s[3];
  s[3] = s[3] ^ (s[3] >> 19) ^ t ^ (t >> 8);
  return s[3];
}

float Random::value() { return static_cast<float>(nextU32() & 0x7FFFFFu) / static_cast<float>(0x7FFFFFu); }

float Random::range(float min, float max) { return min + (max - min) * value(); }

int Random::range(int min, int max) {
  if (max <= min) return min;
  std::uint32_t span = static_cast<std::uint32_t>(static_cast<long long>(max) - min);
  return static_cast<int>(min + static_cast<long long>(nextU32() % span));
}

Vec3 Random::insideUnitSphere() {
  for (;;) {
    Vec3 p{range(-1.0f, 1.0f), range(-1.0f, 1.0f), range(-1.0f, 1.0f)};
    if (p.sqrMagnitude() <= 1.0f) return p;
  }
}

Vec2 Random::insideUnitCircle() {
  for (;;) {
    Vec2 p{range(-1.0f, 1.0f), range(-1.0f, 1.0f)};
    if (p.sqrMagnitude() <= 1.0f) return p;
  }
}

Vec3 Random::onUnitSphere() {
  for (;;) {
    Vec3 p = insideUnitSphere();
    if (p.sqrMagnitude() > 1e-4f) return p.normalized();
  }
}

Random::State Random::state() { return st(); }
void Random::setState(State s) { st() = s; }

}  // namespace engine
