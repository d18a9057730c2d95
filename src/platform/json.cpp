/*
 * Turns outside text into a Json value or a reason string: byte size is checked first, then
 * bracket depth, and only then does the nlohmann parser run, with its exceptions caught here. A
 * separate conversion narrows a parsed number to float only when it fits.
 */
#include "platform/json.h"

#include <cfloat>
#include <cmath>

namespace engine {
namespace {

// Deepest bracket nesting outside strings; stops counting once past `limit`.
int nestingDepth(std::string_view text, int limit) {
  // `depth` is the current level and `deepest` the peak: "[[1],[2]]" goes 1, 2, 1, 2, 1, 0 and
  // yields 2.
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0)
      --depth;
  }
  return deepest;
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

std::optional<Json> parseJson(std::string_view text, std::string* error, const JsonLimits& limits) {
  if (text.size() > limits.maxBytes) {
    setError(error, "JSON text too large (" + std::to_string(text.size()) + " bytes)");
    return std::nullopt;
  }
  if (nestingDepth(text, limits.maxDepth) > limits.maxDepth) {
    setError(error, "JSON nested deeper than " + std::to_string(limits.maxDepth));
    return std::nullopt;
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    setError(error, e.what());
    return std::nullopt;
  }
}

bool jsonToFloat(const Json& v, float& out) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  // Checked while still a double, because converting an out-of-range double to float is undefined.
  // `out` stays untouched on failure.
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) return false;
  out = static_cast<float>(d);
  return true;
}

}  // namespace engine
