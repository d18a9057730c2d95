#pragma once
// The gallery's guided tour and scripted runs: sets up the simulated device, feeds a script of
// timed input events to the world frame by frame and prints a readable trace of what the gallery
// does (input events, transitions, the midpoint switch, the row, the hovered painting and the three
// mixer levels), followed by a summary.

#include <cstdio>
#include <string>
#include <vector>

#include "host.h"
#include "platform/world.h"
#include "scene_fx_trace.h"
#include "script.h"

class Gallery;

namespace gallery_app {

// Makes the host simulate `device`: a headset runtime with its touchpad, a phone held as a magic
// window (touches and gyroscope, no headset), or a phone in a cardboard viewer (stereo on once the
// stereo device has loaded). Call before the first frame.
void setupDevice(engine::World& world, Device device);

// Switches stereo rendering on once the stereo device that setupDevice requested has loaded (a frame
// after the request); call before every frame with a flag that starts true. It acts once: later
// changes of the stereo mode (the phone control's own switch) are left alone.
void finishDeviceSetup(engine::World& world, Device device, bool& pending);

// The built-in tour for a device: start-up, along the row, into the centred painting, a stay long
// enough for the viewpoint drift to start, back out, and the end in the gallery.
std::string tourScript(Device device);

struct RunSummary {
  double entryStarted = -1.0;        // first entry's start
  double entryTime = -1.0;           // seconds the first entry took to settle inside
  double leaveStarted = -1.0;        // first leave's start
  double returnTime = -1.0;          // seconds the first leave took
  double driftStarted = -1.0;        // first time the viewpoint drift moved
  std::vector<std::string> visited;  // paintings entered, in order
  bool endedInGallery = false;
  std::int64_t frames = 0;
};

struct RunOptions {
  Device device = Device::Headset;
  double traceEvery = 1.0;  // seconds between status lines; 0 or less: none
};

// One scripted run: feed() goes before every frame (the host's feed), observe() after it.
class ScriptedRun {
 public:
  ScriptedRun(Script script, const RunOptions& options, std::FILE* out);

  void feed(engine::World& world, float dt);
  void observe(engine::World& world, const Gallery* g);
  bool finished(double now) const { return player_.finished(now); }
  const RunSummary& summary() const { return summary_; }

 private:
  static void onEvent(void* user, const ScriptEvent& e, double now);

  RunOptions options_;
  bool setupPending_ = true;
  std::FILE* out_;
  ScriptPlayer player_;
  RunSummary summary_;
  bool starting_ = true;  // the gallery does not take input yet
  bool prevDuring_ = false, prevRoomActive_ = true, prevMoving_ = false, seenGallery_ = false, prevRequested_ = false;
  float prevTarget_ = 0.0f;
  const void* prevHover_ = nullptr;
  double nextTrace_ = 0.0, entryAt_ = -1.0, leaveAt_ = -1.0;
  SceneFxTrace fxTrace_;
};

// One frame of a scripted run: steps `host` (whose feed is the run's) and observes the frame. False,
// without stepping, once the script has ended, and false after the frame in which the application
// quits.
bool stepScripted(Host& host, ScriptedRun& run, std::FILE* out);

// Steps `host` (whose feed is the run's) until the script ends or the application quits, observing
// every frame.
void runToEnd(Host& host, ScriptedRun& run, std::FILE* out);

void printSummary(const RunSummary& s, std::FILE* out);

}  // namespace gallery_app
