/*
 * Turns raw request text into decoded name and value pairs. parseFields() cuts the text at "&" and
 * "=" and hands each piece to the decoder it was given, so an escaped separator inside a value
 * cannot split it. The two decoders share readHex() but differ in meaning: decodeEscaped() treats
 * escapes as UTF-16 units and re-encodes them as UTF-8, while decodeForm() copies them as raw
 * bytes. Malformed escapes are not errors; their characters pass through unchanged.
 */
#include "request_fields.h"

#include <cstdint>

namespace lxsyncserver {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fails when fewer than `digits` characters remain or one is not hex. `out` may then hold a
// partial value, so callers use it only on true.
bool readHex(std::string_view s, std::size_t at, std::size_t digits, std::uint32_t& out) {
  if (at + digits > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    int h = hexValue(s[at + i]);
    if (h < 0) return false;
    out = (out << 4) | static_cast<std::uint32_t>(h);
  }
  return true;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string decodeEscaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::uint32_t pendingHigh = 0;  // a high surrogate waiting for its low half
  auto flushHigh = [&] {
    if (pendingHigh) appendUtf8(out, 0xFFFD);
    pendingHigh = 0;
  };
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t unit = 0;
    bool isUnit = false;
    // "%u" is tried before "%XX". If its four digits are bad, the second test fails on the "u" and
    // the "%" is copied as text.
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == 'u' && readHex(s, i + 2, 4, unit)) {
      isUnit = true;
      i += 6;
    } else if (s[i] == '%' && readHex(s, i + 1, 2, unit)) {
      isUnit = true;
      i += 3;
    }
    if (!isUnit) {
      flushHigh();
      out.push_back(s[i]);
      ++i;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      flushHigh();
      pendingHigh = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (pendingHigh) {
        // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
        pendingHigh = 0;
      } else {
        appendUtf8(out, 0xFFFD);
      }
    } else {
      flushHigh();
      appendUtf8(out, unit);
    }
  }
  flushHigh();
  return out;
}

std::string decodeForm(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t byte = 0;
    if (s[i] == '%' && readHex(s, i + 1, 2, byte)) {
      out.push_back(static_cast<char>(byte));
      i += 3;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
      ++i;
    }
  }
  return out;
}

// Empty parts are skipped, "a" alone gets an empty value, and "a=b=c" splits at the first "=".
// Duplicates are kept in order.
Fields parseFields(std::string_view text, std::string (*decode)(std::string_view)) {
  Fields fields;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    std::string_view name = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    fields.emplace_back(decode(name), decode(value));
  }
  return fields;
}

const std::string* findField(const Fields& fields, std::string_view name) {
  for (const auto& [n, v] : fields)
    if (n == name) return &v;
  return nullptr;
}

}  // namespace lxsyncserver
