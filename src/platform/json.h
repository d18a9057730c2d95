#pragma once
// JSON reading for data that comes from outside (network, files). Parsing never throws: bad input
// yields no value and a readable reason.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine {

// Nested string-keyed objects, arrays, numbers, strings, booleans and null.
using Json = nlohmann::json;

struct JsonLimits {
  std::size_t maxBytes = 16u << 20;
  // Deeper nesting is refused before parsing, so hostile input cannot exhaust the stack.
  int maxDepth = 64;
};

// Parses `text` as one JSON value. On failure returns nothing and, when `error` is given, stores why.
std::optional<Json> parseJson(std::string_view text, std::string* error = nullptr, const JsonLimits& limits = {});

// Reads a JSON number that fits a float (finite, within float range) from `v`.
bool jsonToFloat(const Json& v, float& out);

}  // namespace engine
