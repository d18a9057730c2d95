#pragma once
// The engine log: every message the system reports goes through here. It keeps the most recent
// entries for tests to read and can echo them to a stream.

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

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

  // A problem with a file of content that was refused or replaced: logged as a warning
  // "content problem: FILE: REASON" and echoed to the problem stream (whatever the echo), once
  // per file and reason until clear(). The reason is shown as printable text, shortened, so
  // bytes of a broken file never reach a terminal.
  static void problem(std::string_view file, std::string_view reason);
  static void setProblemEcho(std::FILE* out);
  // A printable, shortened form of text that may hold a file's bytes.
  static std::string printable(std::string_view text, std::size_t maxChars = 300);

  static constexpr std::size_t kCapacity = 100000;
};

const char* toString(LogLevel level);

}  // namespace engine
