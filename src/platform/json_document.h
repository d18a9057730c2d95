#pragma once
// JSON text kept with the place of every value in it, so that errors about content files can name
// the line and column of what they complain about.
//
// Paths are written the way people read them: "$" is the document, "$.nodes[2].name" the name of the
// third node; keys that are not plain identifiers are quoted ("$.floats[\"_Main Tex\"]").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json.h"

namespace engine {

struct TextPosition {
  int line = 1;    // 1-based
  int column = 1;  // 1-based, in bytes
};

class JsonDocument {
 public:
  // Parses `text` (limits as for parseJson). On failure returns nothing and sets `error` to the
  // parser's reason and `where` to the place it stopped.
  static std::optional<JsonDocument> parse(std::string_view text, std::string* error, TextPosition* where,
                                           const JsonLimits& limits = {});

  const Json& root() const { return root_; }
  std::string_view text() const { return text_; }
  // Where the value at `path` starts; for a path not in the text, the nearest enclosing value.
  // The places are found on the first call (only content with errors needs them).
  TextPosition at(const std::string& path) const;

  static std::string key(const std::string& parent, std::string_view key);
  static std::string index(const std::string& parent, std::size_t i);

 private:
  Json root_;
  std::string text_;
  mutable bool scanned_ = false;
  mutable std::unordered_map<std::string, std::size_t> offsets_;
  mutable std::vector<std::size_t> lineStarts_;
  TextPosition positionOf(std::size_t offset) const;
};

}  // namespace engine
