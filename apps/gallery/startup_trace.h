#pragma once
// Follows the demo's start-up frame by frame and reports it as readable lines: the loader, the
// gallery's phases, each painting scene loaded and prepared, input released, the screen fade and the
// start-up zoom finishing, and the slot positions along the row.

#include <cstdio>
#include <memory>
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

class StartupTracer;

// The start-up one frame at a time, for hosts that cannot block (the browser's frame callback).
// The constructor opens the first scene; step() runs one frame and returns false once start-up has
// ended (running, failed or out of time), when report() is complete.
class StartupRun {
 public:
  StartupRun(Host& host, double limitSeconds, std::FILE* out);
  ~StartupRun();
  bool step();
  const StartupReport& report() const { return report_; }

 private:
  Host& host_;
  double limit_;
  StartupReport report_;
  std::unique_ptr<StartupTracer> tracer_;
  bool done_ = false;
};

// Opens the first scene and steps `host` until the gallery runs, fails, or `limitSeconds` of
// simulated time pass. Each trace line is also written to `out` unless it is nullptr.
StartupReport runStartup(Host& host, double limitSeconds, std::FILE* out);

}  // namespace gallery_app
