#pragma once
// The engine log: every message the system reports goes through here. It keeps the most recent
// entries for tests to read and can echo them to a stream.

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

namespace engine {

enum class LogLevel { Info, Warning, Error };

struct LogEntry {
  LogLevel level;
  std::string text;
};

class Log {
 public:
  static void info(std::string_view text) { write(LogLevel::Info, text); }
  static void warning(std::string_view text) { write(LogLevel::Warning, text); }
  static void error(std::string_view text) { write(LogLevel::Error, text); }
  static void write(LogLevel level, std::string_view text);

  // Captured entries, oldest first; at most kCapacity are kept.
  static const std::deque<LogEntry>& entries();
  static void clear();
  // Number of captured entries whose text contains `needle`.
  static std::size_t count(std::string_view needle);
  static bool contains(std::string_view needle) { return count(needle) > 0; }
  // Echo every entry to `out` (nullptr: no echo).
  static void setEcho(std::FILE* out);

  static constexpr std::size_t kCapacity = 100000;
};

const char* toString(LogLevel level);

}  // namespace engine
