/*
 * Parses text into a Json tree and keeps a copy of the text, so that a path can later be turned
 * into a line and column. The first at() call walks that copy once and records the byte offset of
 * each value under a path built by key() and index(). Lookups compare path strings, so callers
 * should build paths with the same two functions. Later calls only search the recorded tables.
 */
#include "platform/json_document.h"

#include <algorithm>
#include <cctype>

namespace engine {
namespace {

// Records the offset of every value of a text that nlohmann has already accepted as valid JSON.
class Scanner {
 public:
  Scanner(std::string_view text, std::unordered_map<std::string, std::size_t>& out) : t_(text), out_(out) {}
  void run() {
    skipSpace();
    value("$");
  }

 private:
  std::string_view t_;
  std::unordered_map<std::string, std::size_t>& out_;
  std::size_t i_ = 0;

  void skipSpace() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  std::string string() {
    std::string s;
    ++i_;  // opening quote
    while (i_ < t_.size() && t_[i_] != '"') {
      if (t_[i_] == '\\' && i_ + 1 < t_.size()) {
        // Keys are only compared, so escapes other than the common ones are kept as written.
        const char e = t_[i_ + 1];
        s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        i_ += 2;
        continue;
      }
      s += t_[i_++];
    }
    ++i_;  // closing quote
    return s;
  }
  // Expects i_ on the first character of a value and leaves it just past the end. For {"a":[5,6]}
  // it records $ at 0, $.a at 5, $.a[0] at 6 and $.a[1] at 8.
  void value(const std::string& path) {
    out_.emplace(path, i_);
    if (i_ >= t_.size()) return;
    const char c = t_[i_];
    if (c == '{') {
      ++i_;
      skipSpace();
      while (i_ < t_.size() && t_[i_] != '}') {
        const std::string k = string();
        skipSpace();
        ++i_;  // ':'
        skipSpace();
        value(JsonDocument::key(path, k));
        skipSpace();
        if (i_ < t_.size() && t_[i_] == ',') ++i_;
        skipSpace();
      }
      ++i_;
    } else if (c == '[') {
      ++i_;
      skipSpace();
      std::size_t n = 0;
      while (i_ < t_.size() && t_[i_] != ']') {
        value(JsonDocument::index(path, n++));
        skipSpace();
        if (i_ < t_.size() && t_[i_] == ',') ++i_;
        skipSpace();
      }
      ++i_;
    } else if (c == '"') {
      string();
    } else {
      // Numbers, true, false and null run up to a delimiter, which is left unread for the
      // enclosing loop to see.
      while (i_ < t_.size() && t_[i_] != ',' && t_[i_] != '}' && t_[i_] != ']' &&
             !std::isspace(static_cast<unsigned char>(t_[i_])))
        ++i_;
    }
  }
};

bool plainKey(std::string_view k) {
  // The cast matters: passing a negative char to the cctype functions is undefined.
  if (k.empty() || std::isdigit(static_cast<unsigned char>(k[0]))) return false;
  return std::all_of(k.begin(), k.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace

std::optional<JsonDocument> JsonDocument::parse(std::string_view text, std::string* error, TextPosition* where,
                                                const JsonLimits& limits) {
  JsonDocument d;
  // A local reason is needed even when the caller passes no `error`, since the position is read
  // from it.
  std::string why;
  std::optional<Json> j = parseJson(text, &why, limits);
  if (!j) {
    // nlohmann reports "... at line L, column C: reason"; the byte offset is not kept, so the
    // place is read back from its message when present.
    TextPosition p;
    const auto at = why.find("at line ");
    if (at != std::string::npos) {
      // 8 is the length of "at line ", as 7 is that of "column " below. Messages without a place,
      // such as the size limit, leave the position at 1:1.
      p.line = std::max(1, std::atoi(why.c_str() + at + 8));
      const auto col = why.find("column ", at);
      if (col != std::string::npos) p.column = std::max(1, std::atoi(why.c_str() + col + 7));
    }
    if (where) *where = p;
    if (error) {
      // Cuts the prefix up to the first ": " after the place, leaving the bare reason; a message
      // without one is kept whole.
      const auto colon = why.find(": ", at == std::string::npos ? 0 : at);
      *error = colon == std::string::npos ? why : why.substr(colon + 2);
    }
    return std::nullopt;
  }
  d.root_ = std::move(*j);
  // An owned copy, because at() scans it later, when the caller's view may be gone.
  d.text_ = std::string(text);
  return d;
}

TextPosition JsonDocument::positionOf(std::size_t offset) const {
  const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  const std::size_t line = static_cast<std::size_t>(it - lineStarts_.begin());
  return TextPosition{static_cast<int>(line), static_cast<int>(offset - lineStarts_[line - 1] + 1)};
}

TextPosition JsonDocument::at(const std::string& path) const {
  if (!scanned_) {
    scanned_ = true;
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i)
      if (text_[i] == '\n') lineStarts_.push_back(i + 1);
    Scanner(text_, offsets_).run();
  }
  std::string p = path;
  while (true) {
    const auto it = offsets_.find(p);
    if (it != offsets_.end()) return positionOf(it->second);
    // Drop the last step: ".key", "[n]" or "[\"key\"]".
    const auto dot = p.find_last_of(".[");
    // "$.nodes[2].name" is shortened to "$.nodes[2]", "$.nodes" and then "$", which the scan
    // records first, so a path starting at "$" finds an answer there at the latest.
    if (dot == std::string::npos || dot == 0) return TextPosition{};
    p.resize(dot);
  }
}

std::string JsonDocument::key(const std::string& parent, std::string_view k) {
  if (plainKey(k)) return parent + "." + std::string(k);
  std::string q = parent + "[\"";
  for (char c : k) {
    // Escaping keeps different keys on different paths: a"b becomes $["a\"b"].
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"]";
}

std::string JsonDocument::index(const std::string& parent, std::size_t i) {
  return parent + "[" + std::to_string(i) + "]";
}

}  // namespace engine
