#pragma once
// std::bit_cast, also where the library lacks it (libc++ 13, as in Debian's Emscripten); the
// compiler's builtin is what the library's own version uses.

#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "bit_cast needs types of one size");
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
