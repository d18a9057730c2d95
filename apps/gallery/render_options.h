#pragma once
// The app's picture options: headless frames to PNG, snapshots, a contact sheet, and the window.

#include <optional>
#include <string>
#include <vector>

#include "render_gl/lens_distortion.h"

namespace gallery_app {

struct Snapshot {
  double time = 0.0;
  std::string file;
};

struct RenderOptions {
  std::string framesDir;           // --frames DIR: numbered PNG frames
  double every = 1.0;              // --every S: simulated seconds between frames
  int width = 1280, height = 720;  // --size WxH
  bool sizeGiven = false;
  std::vector<Snapshot> snapshots;  // --snapshot T=FILE.png
  std::string contactSheet;         // --contact-sheet FILE.png
  bool window = false;              // --window: real time, in a window
  // --viewer PROFILE: the cardboard viewer's lens distortion (nullopt: off).
  std::optional<render_gl::ViewerProfile> viewer = render_gl::ViewerProfile::cardboardV1();

  // Headless pictures are asked for.
  bool headless() const { return !framesDir.empty() || !snapshots.empty() || !contactSheet.empty(); }
};

// Reads the picture option at argv[i] (and its value, advancing i). Returns 1 when it was one,
// 0 when argv[i] is not a picture option, -1 with `error` set for a bad value.
int parseRenderOption(int argc, const char* const* argv, int& i, RenderOptions& out, std::string& error);
// Checks the picture options against each other once all are read; false with `error` set.
bool checkRenderOptions(const RenderOptions& o, std::string& error);
std::string renderUsage();

}  // namespace gallery_app
