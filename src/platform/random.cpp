/*
 * Implements a xorshift generator with four 32-bit words of state, and a process-wide instance
 * that the Random functions forward to. Everything draws through nextU32, so the sequence depends
 * only on the state and the order of calls. A registered process reset puts the shared instance
 * back to its default state.
 */
#include "platform/random.h"

#include "platform/process_state.h"

namespace engine {

void Rng::seedWith(std::uint32_t seed) {
  auto& s = st_.s;
  s[0] = seed;
  // Spreads one seed over all four words; seed 0 gives 0, 1, 1812433254 and so on. An all-zero
  // state would yield zeros forever.
  for (int i = 1; i < 4; ++i) s[i] = 1812433253u * s[i - 1] + 1u;
  if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 1;
}

std::uint32_t Rng::nextU32() {
  auto& s = st_.s;
  std::uint32_t t = s[0] ^ (s[0] << 11);
  s[0] = s[1];
  s[1] = s[2];
  s[2] = s[3];
  s[3] = s[3] ^ (s[3] >> 19) ^ t ^ (t >> 8);
  return s[3];
}

// Keeps 23 bits, which a float holds exactly, and divides by their maximum, so both 0 and 1 can
// come up.
float Rng::value() { return static_cast<float>(nextU32() & 0x7FFFFFu) / static_cast<float>(0x7FFFFFu); }

float Rng::range(float min, float max) { return min + (max - min) * value(); }

int Rng::range(int min, int max) {
  if (max <= min) return min;
  // Widened first because max - min can overflow an int. For range(3, 7) the span is 4, and a draw
  // of 10 gives 3 + 10 % 4 = 5.
  std::uint32_t span = static_cast<std::uint32_t>(static_cast<long long>(max) - min);
  return static_cast<int>(min + static_cast<long long>(nextU32() % span));
}

Vec3 Rng::insideUnitSphere() {
  for (;;) {
    // Points of the cube outside the sphere are thrown away, which keeps the rest uniform but
    // makes the number of draws vary per call.
    Vec3 p{range(-1.0f, 1.0f), range(-1.0f, 1.0f), range(-1.0f, 1.0f)};
    if (p.sqrMagnitude() <= 1.0f) return p;
  }
}

Vec2 Rng::insideUnitCircle() {
  for (;;) {
    Vec2 p{range(-1.0f, 1.0f), range(-1.0f, 1.0f)};
    if (p.sqrMagnitude() <= 1.0f) return p;
  }
}

Vec3 Rng::onUnitSphere() {
  for (;;) {
    Vec3 p = insideUnitSphere();
    // Points within 0.01 of the centre are redrawn, as they are too short to normalise reliably.
    if (p.sqrMagnitude() > 1e-4f) return p.normalized();
  }
}

Rng& Random::shared() {
  static Rng rng;
  return rng;
}

void Random::initState(std::uint32_t seed) { shared().seedWith(seed); }
std::uint32_t Random::nextU32() { return shared().nextU32(); }
float Random::value() { return shared().value(); }
float Random::range(float min, float max) { return shared().range(min, max); }
int Random::range(int min, int max) { return shared().range(min, max); }
Vec3 Random::insideUnitSphere() { return shared().insideUnitSphere(); }
Vec2 Random::insideUnitCircle() { return shared().insideUnitCircle(); }
Vec3 Random::onUnitSphere() { return shared().onUnitSphere(); }
Random::State Random::state() { return shared().state(); }
void Random::setState(State s) { shared().setState(s); }

}  // namespace engine

namespace {
[[maybe_unused]] const bool kRandomReset =
    engine::registerProcessReset("Random", [] { engine::Random::shared() = engine::Rng{}; });
}  // namespace
