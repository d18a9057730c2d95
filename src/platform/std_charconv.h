#pragma once
// Reading a float as std::from_chars does (the general format in the C locale: an optional minus,
// digits with an optional point and exponent, "inf", "infinity", "nan"; no leading space or plus),
// also where the library has no floating-point from_chars (libc++ 13, as in Debian's Emscripten).

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace engine {

// The portable form, on every platform so that it can be compared with the library's: finds the
// longest prefix of [first, last) that from_chars would read and converts exactly that with strtof.
inline std::from_chars_result fromCharsPortable(const char* first, const char* last, float& value) {
  const char* p = first;
  auto digits = [&p, last] {
    const char* s = p;
    while (p < last && std::isdigit(static_cast<unsigned char>(*p))) ++p;
    return p - s;
  };
  auto word = [&p, last](const char* w) {
    const char* q = p;
    for (; *w; ++w, ++q)
      if (q >= last || std::tolower(static_cast<unsigned char>(*q)) != *w) return false;
    p = q;
    return true;
  };
  if (p < last && *p == '-') ++p;
  const char* body = p;
  if (word("infinity") || word("inf")) {
  } else if (word("nan")) {
    // "nan(chars)" takes the parenthesised part only when it is closed.
    if (p < last && *p == '(') {
      const char* q = p + 1;
      while (q < last && (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_')) ++q;
      if (q < last && *q == ')') p = q + 1;
    }
  } else {
    const auto whole = digits();
    auto frac = decltype(whole){0};
    if (p < last && *p == '.') {
      ++p;
      frac = digits();
      if (whole == 0 && frac == 0) p = body;
    }
    if (whole == 0 && frac == 0) return {first, std::errc::invalid_argument};
    if (p < last && (*p == 'e' || *p == 'E')) {
      const char* mark = p++;
      if (p < last && (*p == '+' || *p == '-')) ++p;
      if (digits() == 0) p = mark;
    }
  }
  if (p == body) return {first, std::errc::invalid_argument};
  const std::string text(first, p);
  errno = 0;
  const float v = std::strtof(text.c_str(), nullptr);
  if (errno == ERANGE && (std::isinf(v) || v == 0.0f)) return {p, std::errc::result_out_of_range};
  value = v;
  return {p, std::errc()};
}

inline std::from_chars_result fromChars(const char* first, const char* last, float& value) {
#if defined(__cpp_lib_to_chars)
  return std::from_chars(first, last, value);
#else
  return fromCharsPortable(first, last, value);
#endif
}

}  // namespace engine
