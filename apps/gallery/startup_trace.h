#pragma once
// Follows the demo's start-up frame by frame and reports it as readable lines: the loader, the
// gallery's phases, each painting scene loaded and prepared, input released, the screen fade and the
// start-up zoom finishing, and the slot positions along the row.

#include <cstdio>
#include <string>
#include <vector>

#include "host.h"

namespace gallery_app {

enum class StartupOutcome { Running, Failed, TimedOut };

struct StartupReport {
  StartupOutcome outcome = StartupOutcome::TimedOut;
  double seconds = 0.0;  // simulated time when start-up ended
  std::int64_t frames = 0;
  std::string panelText;           // the fatal-error panel's text when start-up failed
  std::vector<std::string> lines;  // the trace, without time stamps' padding
};

// Opens the first scene and steps `host` until the gallery runs, fails, or `limitSeconds` of
// simulated time pass. Each trace line is also written to `out` unless it is nullptr.
StartupReport runStartup(Host& host, double limitSeconds, std::FILE* out);

}  // namespace gallery_app
