/*
 * Keeps messages in a bounded in-memory queue and mirrors each to a stream when one is set. Queue
 * and stream pointer are function-local statics, created on first use, so logging also works
 * during static initialisation.
 */
#include "platform/log.h"

namespace engine {
namespace {
std::deque<LogEntry>& store() {
  static std::deque<LogEntry> s;
  return s;
}
std::FILE*& echo() {
  static std::FILE* out = nullptr;
  return out;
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
  // Dropping the oldest entry before adding keeps the size within kCapacity.
  if (s.size() >= kCapacity) s.pop_front();
  s.push_back(LogEntry{level, std::string(text)});
  if (std::FILE* out = echo()) {
    // A string_view need not end in a null character, hence the explicit length.
    std::fprintf(out, "[%s] %.*s\n", toString(level), static_cast<int>(text.size()), text.data());
    std::fflush(out);
  }
}

const std::deque<LogEntry>& Log::entries() { return store(); }
void Log::clear() { store().clear(); }
void Log::setEcho(std::FILE* out) { echo() = out; }

std::size_t Log::count(std::string_view needle) {
  std::size_t n = 0;
  for (const auto& e : store())
    if (e.text.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace engine
