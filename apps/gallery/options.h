#pragma once
// Command-line options of the gallery app.

#include <string>
#include <string_view>

#include "platform/input.h"

#include "render_options.h"

namespace gallery_app {

struct AppOptions {
  float fps = 60.0f;        // frames per second of the fixed frame time
  double seconds = 0.0;     // simulated seconds to keep running once the gallery is running
  bool log = false;         // echo the engine log
  bool brokenDemo = false;  // the demo without "Fallback_Main" and one painting scene
  bool help = false;
  // Scripted runs (tour.h): the simulated device, the built-in tour or a script file, and the
  // seconds between status lines of the trace.
  std::string device = "headset";
  bool tour = false;
  std::string script;
  double traceEvery = 1.0;
  bool secondsGiven = false;
  RenderOptions render;  // pictures: frames, snapshots, contact sheet, window
  // Content: a folder to run instead of the demo, or a folder to check only.
  std::string content;
  std::string checkContent;
  bool listComponents = false;
  // --enter NAME: start inside the painting NAME (entered once start-up is over).
  std::string enter;
  // --new-painting NAME --image FILE: make a painting folder in the content folder and stop.
  std::string newPainting;
  std::string image;
  // The system language the simulated device reports (--language); empty: the device's default.
  std::string language;
};

struct ParsedOptions {
  AppOptions options;
  std::string error;  // empty when the command line was understood
  bool ok() const { return error.empty(); }
};

ParsedOptions parseOptions(int argc, const char* const* argv);
std::string usage(const char* program);
// A system language by its name, in any case; false for a name that is none.
bool parseSystemLanguage(std::string_view name, engine::SystemLanguage* out);

}  // namespace gallery_app
