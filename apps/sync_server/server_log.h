#pragma once
// The sync server's log: engine log lines, written by one thread at a time (the engine log itself
// belongs to one thread, the server has several).

#include <string_view>

#include "platform/log.h"

namespace lxsyncserver {

void serverLog(engine::LogLevel level, std::string_view text);
inline void logInfo(std::string_view text) { serverLog(engine::LogLevel::Info, text); }
inline void logWarning(std::string_view text) { serverLog(engine::LogLevel::Warning, text); }
inline void logError(std::string_view text) { serverLog(engine::LogLevel::Error, text); }

// Text from requests, bounded and with anything unprintable replaced, for log lines.
std::string printable(std::string_view s, std::size_t max = 120);

}  // namespace lxsyncserver
