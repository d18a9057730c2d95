/*
 * Keeps messages in one process-wide queue and copies each to the echo stream when one is set.
 * Content problems are first made printable and checked against a set of lines already reported,
 * then take the same path as warnings. Queue, streams and set are static locals without a lock, so
 * calls must not overlap across threads.
 */
#include "platform/log.h"

namespace engine {
namespace {
std::deque<LogEntry>& store() {
  static std::deque<LogEntry> s;
  return s;
}
// Returned by reference so that the setter can assign through it.
std::FILE*& echo() {
  static std::FILE* out = nullptr;
  return out;
}
std::FILE*& problemEcho() {
  static std::FILE* out = nullptr;
  return out;
}
std::unordered_set<std::string>& problemsSeen() {
  static std::unordered_set<std::string> s;
  return s;
}
}  // namespace

const char* toString(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "?";
}

void Log::write(LogLevel level, std::string_view text) {
  auto& s = store();
  if (s.size() >= kCapacity) s.pop_front();
  s.push_back(LogEntry{level, std::string(text)});
  if (std::FILE* out = echo()) {
    // The precision bounds the read, since a string_view need not end in a null.
    std::fprintf(out, "[%s] %.*s\n", toString(level), static_cast<int>(text.size()), text.data());
    std::fflush(out);
  }
}

const std::deque<LogEntry>& Log::entries() { return store(); }
// The echo streams stay set.
void Log::clear() {
  store().clear();
  problemsSeen().clear();
}
void Log::setProblemEcho(std::FILE* out) { problemEcho() = out; }

std::string Log::printable(std::string_view text, std::size_t maxChars) {
  std::string out;
  // The limit is tested before each byte, so an escape begun at 299 of 300 characters still ends
  // whole, at 303.
  for (std::size_t i = 0; i < text.size() && out.size() < maxChars; ++i) {
    // Unsigned, or bytes from 0x80 up could turn negative and index outside kHex.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c >= 0x7f) {
      // Not ASCII text: a broken file's bytes, or text in another script; either way shown escaped.
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      // High half first: 0xe9 gives 14 and 9, shown as \xe9.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() >= maxChars) out += "...";
  return out;
}

void Log::problem(std::string_view file, std::string_view reason) {
  const std::string text = "content problem: " + printable(file) + ": " + printable(reason);
  // Compared after shortening, so reasons that differ only beyond the cut count as one.
  if (!problemsSeen().insert(text).second) return;
  write(LogLevel::Warning, text);
  // When both streams are the same, write() has already printed the line there.
  if (std::FILE* out = problemEcho(); out && out != echo()) {
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
  }
}
void Log::setEcho(std::FILE* out) { echo() = out; }

// Counts entries, not occurrences; an empty needle matches every entry.
std::size_t Log::count(std::string_view needle) {
  std::size_t n = 0;
  for (const auto& e : store())
    if (e.text.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace engine
