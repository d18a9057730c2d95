/*
 * Serialises log writes behind one mutex and masks bytes outside printable ASCII, so each byte of
 * a UTF-8 character becomes a question mark.
 */
#include "server_log.h"

#include <mutex>
#include <string>

namespace lxsyncserver {

void serverLog(engine::LogLevel level, std::string_view text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  engine::Log::write(level, text);
}

std::string printable(std::string_view s, std::size_t max) {
  std::string out;
  for (char c : s.substr(0, max)) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  if (s.size() > max) out += "...";
  return out;
}

}  // namespace lxsyncserver
