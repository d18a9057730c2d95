#pragma once
// Value hashing and exact equality of argument records. A record opts in by exposing its fields as
// a tuple of references, `auto Fields() const { return std::tie(A, B, ...); }`; plain numbers,
// enumerations and strings work as they are. Equality is exact (numbers by value, no tolerance:
// the engine's tolerant vector == is not used), and equal values always hash equally (-0 and +0
// hash alike; NaN equals nothing, itself included).

#include <bit>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/math.h"

namespace LxGen {

class FieldHasher {
 public:
  // One multiply per field keeps the hash off the lookup's critical path.
  void mix(std::uint32_t v) { h_ = (h_ ^ v) * 0x9E3779B97F4A7C15ULL; }
  std::uint64_t value64() const { return h_ ^ (h_ >> 29); }
  std::uint32_t value() const { return static_cast<std::uint32_t>(value64() ^ (h_ >> 47)); }

 private:
  std::uint64_t h_ = 0x243F6A8885A308D3ULL;
};

inline void hashField(FieldHasher& f, float v) { f.mix(std::bit_cast<std::uint32_t>(v == 0.0f ? 0.0f : v)); }
inline void hashField(FieldHasher& f, bool v) { f.mix(v ? 1u : 2u); }
template <class T>
requires(std::is_integral_v<T> || std::is_enum_v<T>) inline void hashField(FieldHasher& f, T v) {
  auto u = static_cast<std::uint64_t>(v);
  f.mix(static_cast<std::uint32_t>(u));
  if constexpr (sizeof(T) > 4) f.mix(static_cast<std::uint32_t>(u >> 32));
}
inline void hashField(FieldHasher& f, const std::string& s) {
  f.mix(static_cast<std::uint32_t>(s.size()));
  for (unsigned char c : s) f.mix(c);
}
inline void hashField(FieldHasher& f, engine::Vec2 v) { hashField(f, v.x), hashField(f, v.y); }
inline void hashField(FieldHasher& f, engine::Vec3 v) { hashField(f, v.x), hashField(f, v.y), hashField(f, v.z); }
inline void hashField(FieldHasher& f, engine::Vec4 v) {
  hashField(f, v.x), hashField(f, v.y), hashField(f, v.z), hashField(f, v.w);
}
inline void hashField(FieldHasher& f, engine::Color c) {
  hashField(f, c.r), hashField(f, c.g), hashField(f, c.b), hashField(f, c.a);
}
inline void hashField(FieldHasher& f, const engine::Rect& r) {
  hashField(f, r.x), hashField(f, r.y), hashField(f, r.width), hashField(f, r.height);
}
inline void hashField(FieldHasher& f, engine::Quat q) {
  hashField(f, q.x), hashField(f, q.y), hashField(f, q.z), hashField(f, q.w);
}
inline void hashField(FieldHasher& f, const engine::Mat4& m) {
  for (const auto& col : m.m)
    for (float v : col) hashField(f, v);
}

inline bool fieldEqual(float a, float b) { return a == b; }
inline bool fieldEqual(bool a, bool b) { return a == b; }
template <class T>
requires(std::is_integral_v<T> || std::is_enum_v<T>) inline bool fieldEqual(T a, T b) { return a == b; }
inline bool fieldEqual(const std::string& a, const std::string& b) { return a == b; }
inline bool fieldEqual(engine::Vec2 a, engine::Vec2 b) { return engine::exactEquals(a, b); }
inline bool fieldEqual(engine::Vec3 a, engine::Vec3 b) { return engine::exactEquals(a, b); }
inline bool fieldEqual(engine::Vec4 a, engine::Vec4 b) { return engine::exactEquals(a, b); }
inline bool fieldEqual(engine::Color a, engine::Color b) { return engine::exactEquals(a, b); }
inline bool fieldEqual(const engine::Rect& a, const engine::Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool fieldEqual(engine::Quat a, engine::Quat b) { return engine::exactEquals(a, b); }
inline bool fieldEqual(const engine::Mat4& a, const engine::Mat4& b) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!(a.m[c][r] == b.m[c][r])) return false;
  return true;
}

template <class T>
concept FieldRecord = requires(const T& t) {
  t.Fields();
};

// The record's 64-bit hash; recordHash is its 32-bit fold.
template <class T>
[[gnu::always_inline]] inline std::uint64_t recordHash64(const T& value) {
  FieldHasher f;
  if constexpr (FieldRecord<T>) {
    std::apply([&](const auto&... field) { (hashField(f, field), ...); }, value.Fields());
  } else {
    hashField(f, value);
  }
  return f.value64();
}

inline std::uint32_t foldHash(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 47)); }

template <class T>
[[gnu::always_inline]] inline std::uint32_t recordHash(const T& value) {
  return foldHash(recordHash64(value));
}

template <class T>
[[gnu::always_inline]] inline bool recordEqual(const T& a, const T& b) {
  if constexpr (FieldRecord<T>) {
    auto fa = a.Fields();
    auto fb = b.Fields();
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (fieldEqual(std::get<I>(fa), std::get<I>(fb)) && ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(fa)>>{});
  } else {
    return fieldEqual(a, b);
  }
}

}  // namespace LxGen
