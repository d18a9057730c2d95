#include "tour.h"

#include <cmath>
#include <sstream>

#include "gallery/gallery.h"
#include "input/disable_by_platform.h"
#include "platform/application.h"
#include "platform/audio.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/stereo.h"

namespace gallery_app {

void setupDevice(engine::World& world, Device device) {
  auto& hs = world.service<engine::Headset>();
  auto& in = world.service<engine::Input>();
  auto& stereo = world.service<engine::StereoSettings>();
  // The headset runs the headset build, the phone (in the hand or in a viewer) the cardboard build:
  // content marks what does not belong to a flavour, such as the magic-window control on the headset.
  using Flavour = Luxmere::DisableByPlatform::Flavour;
  Luxmere::DisableByPlatform::SetRunningFlavour(device == Device::Headset ? Flavour::LX_USE_HMD
                                                                          : Flavour::LX_USE_CARDBOARD);
  switch (device) {
    case Device::Headset:
      hs.setPresent(true);
      hs.setConnectedControllers(static_cast<engine::ControllerMask>(engine::Controller::HeadsetTouchpad));
      hs.setActiveController(engine::Controller::HeadsetTouchpad);
      in.setTouchSupported(false);
      in.setGyroSupported(false);
      stereo.loadDeviceByName("daydream");
      break;
    case Device::Phone:
      hs.setPresent(false);
      in.setTouchSupported(true);
      in.setGyroSupported(true);
      in.setScreen(1920, 1080, 440.6f);
      in.setGyro(attitudeFor(0.0f, 0.0f), engine::Vec3::zero());
      break;
    case Device::Cardboard:
      hs.setPresent(false);
      in.setTouchSupported(true);
      in.setGyroSupported(true);
      in.setScreen(1920, 1080, 440.6f);
      in.setGyro(attitudeFor(0.0f, 0.0f), engine::Vec3::zero());
      stereo.loadDeviceByName("cardboard");
      break;
  }
}

void finishDeviceSetup(engine::World& world, Device device, bool& pending) {
  if (!pending) return;
  if (device == Device::Phone) {
    pending = false;
    return;
  }
  auto& stereo = world.service<engine::StereoSettings>();
  if (stereo.loadPending() || stereo.loadedDeviceName().empty()) return;
  stereo.setEnabled(true);
  pending = false;
}

std::string tourScript(Device device) {
  // Times leave the start-up (scene loads and the 4 s welcome zoom) well behind before the first
  // input; the entry takes 10 s and the drift waits 10 s after it.
  std::ostringstream s;
  s << "# built-in tour (" << toString(device) << ")\n";
  if (device == Device::Phone) {
    // The phone has no row buttons. A drag to the right turns the view left, onto the next
    // painting; a tap there moves the row to it, a drag back and a tap on the centred painting
    // enter it. Inside, a tap leads back out (the back key would close the app).
    s << "8.0 drag 500 540 1287 540 0.5\n"
         "9.5 tap 960 540\n"
         "12.0 drag 1287 540 500 540 0.5\n"
         "14.0 tap 960 540\n"
         "44.0 tap 960 540\n";
  } else if (device == Device::Cardboard) {
    // The viewer's button is the only one: look at the next painting and press to move the row
    // there, look back and press to enter; inside, a press leads back out (the back key would
    // only leave the stereo mode).
    s << "8.0 gyro -39.5 0 1.0\n"
         "10.0 press main\n"
         "11.0 gyro 0 0 1.0\n"
         "14.0 press main\n"
         "44.0 press main\n";
  } else {
    // After the orchard, two more worlds: the figure whose eyes blink, and the lantern's swarm,
    // left with a short press of the platform's back key through the back-button menu.
    s << "8.0 press right\n"
         "10.0 press right\n"
         "12.0 press left\n"
         "14.0 press main\n"
         "44.0 back\n"
         "48.0 press left\n"
         "51.0 press main\n"
         "66.0 back\n"
         "70.0 press right\n"
         "72.0 press right\n"
         "74.0 press right\n"
         "77.0 press main\n"
         "92.0 back hold 0.1\n"
         "96.0 end\n";
    return s.str();
  }
  s << "50.0 end\n";
  return s.str();
}

namespace {

const char* stateName(const Gallery& g) {
  if (!g.insidePainting) return "Outside";
  if (!g.duringTransition) return "Inside";
  return g.targetT == 1.0f ? "Entering" : "Leaving";
}

float mixerDb(const std::shared_ptr<engine::AudioMixerGroup>& group, const char* name) {
  float v = NAN;
  if (group)
    if (auto m = group->audioMixer()) m->getFloat(name, v);
  return v;
}

std::string itemName(const Gallery::GalleryItem* gi) {
  if (!gi) return "-";
  return gi->root ? gi->root->name() : "#" + std::to_string(gi->id);
}

}  // namespace

ScriptedRun::ScriptedRun(Script script, const RunOptions& options, std::FILE* out)
    : options_(options), out_(out), player_(std::move(script), options.device) {
  player_.setListener(&ScriptedRun::onEvent, this);
}

void ScriptedRun::onEvent(void* user, const ScriptEvent& e, double now) {
  auto* r = static_cast<ScriptedRun*>(user);
  // Head, phone and controller poses are tracked whatever the gallery does; only commands wait.
  const bool pose = e.kind == EventKind::Look || e.kind == EventKind::Gyro || e.kind == EventKind::Point;
  if (r->starting_ && !pose)
    std::fprintf(r->out_, "%8.3f  input    %s  (ignored: still starting)\n", now, e.text.c_str());
  else
    std::fprintf(r->out_, "%8.3f  input    %s\n", now, e.text.c_str());
}

void ScriptedRun::feed(engine::World& world, float dt) {
  finishDeviceSetup(world, options_.device, setupPending_);
  player_.feed(world, dt);
}

void ScriptedRun::observe(engine::World& world, const Gallery* g) {
  summary_.frames = world.time().frameCount;
  const double now = world.time().time;
  starting_ = !g || g->blockInput;
  if (!g) return;
  if (!seenGallery_) {
    seenGallery_ = true;
    prevRoomActive_ = g->GalleryRoot && g->GalleryRoot->activeSelf();
  }
  const bool roomActive = g->GalleryRoot && g->GalleryRoot->activeSelf();
  if (g->duringTransition && (!prevDuring_ || g->targetT != prevTarget_)) {
    const bool entering = g->targetT == 1.0f;
    std::fprintf(out_, "%8.3f  transition %s %s starts at transT %.3f\n", now, entering ? "into" : "out of",
                 itemName(g->currentlySelectedItem).c_str(), g->transT);
    if (entering && prevTarget_ == 0.0f && !prevDuring_) {
      entryAt_ = now;
      if (summary_.entryStarted < 0) summary_.entryStarted = now;
      summary_.visited.push_back(itemName(g->currentlySelectedItem));
    } else if (!entering) {
      leaveAt_ = now;
      if (summary_.leaveStarted < 0) summary_.leaveStarted = now;
    }
  }
  if (prevDuring_ && !g->duringTransition) {
    std::fprintf(out_, "%8.3f  transition ends %s\n", now,
                 g->insidePainting ? "inside the painting" : "in the gallery");
    if (g->insidePainting && entryAt_ >= 0 && summary_.entryTime < 0) summary_.entryTime = now - entryAt_;
    if (!g->insidePainting && leaveAt_ >= 0 && summary_.returnTime < 0) summary_.returnTime = now - leaveAt_;
  }
  if (roomActive != prevRoomActive_)
    std::fprintf(out_, "%8.3f  midpoint: gallery room %s, \"Behind\" nodes %s (transT %.3f)\n", now,
                 roomActive ? "on" : "off", roomActive ? "off" : "on", g->transT);
  if (g->actionRequested && !prevRequested_)
    std::fprintf(out_, "%8.3f  select while the row moves: the request waits for the row (target %.0f)\n", now,
                 g->selectionTarget);
  prevRequested_ = g->actionRequested;
  if (g->MovingToGazeTarget && !prevMoving_) {
    std::fprintf(out_, "%8.3f  drift towards (%.2f, %.2f, %.2f)\n", now, g->GazeTarget.x, g->GazeTarget.y,
                 g->GazeTarget.z);
    if (summary_.driftStarted < 0) summary_.driftStarted = now;
  }
  if (g->hoverItem != prevHover_) std::fprintf(out_, "%8.3f  hover    %s\n", now, itemName(g->hoverItem).c_str());
  prevHover_ = g->hoverItem;
  prevMoving_ = g->MovingToGazeTarget;
  prevDuring_ = g->duringTransition;
  prevTarget_ = g->targetT;
  prevRoomActive_ = roomActive;
  summary_.endedInGallery = !g->insidePainting;
  const bool tick = options_.traceEvery > 0 && now + 1e-9 >= nextTrace_;
  if (tick) {
    nextTrace_ = now + options_.traceEvery;
    std::fprintf(out_,
                 "%8.3f  %-8s transT %.3f  row target %.0f at %.3f  centred %s  hover %s  "
                 "Gallery %.1f dB  Portal %.1f dB  Environment %.1f dB\n",
                 now, stateName(*g), g->transT, g->selectionTarget, g->currentSelection,
                 itemName(g->currentlySelectedItem).c_str(), itemName(g->hoverItem).c_str(),
                 mixerDb(g->GalleryMixer, "Gallery"), mixerDb(g->PortalMixer, "Portal"),
                 mixerDb(g->Environment, "Environment"));
  }
  fxTrace_.observe(world, now, tick, out_);
}

bool stepScripted(Host& host, ScriptedRun& run, std::FILE* out) {
  if (run.finished(host.now())) return false;
  host.step();
  run.observe(host.world(), host.gallery());
  if (engine::Application::quitRequested()) {
    // On a phone the back key outside stereo mode closes the app; the run ends with it.
    std::fprintf(out, "%8.3f  the application quits\n", host.now());
    return false;
  }
  return true;
}

void runToEnd(Host& host, ScriptedRun& run, std::FILE* out) {
  while (stepScripted(host, run, out)) {
  }
}

void printSummary(const RunSummary& s, std::FILE* out) {
  std::fprintf(out, "summary after %lld frames:\n", static_cast<long long>(s.frames));
  if (s.entryTime >= 0)
    std::fprintf(out, "  entry: started at %.3f s, inside after %.3f s\n", s.entryStarted, s.entryTime);
  else
    std::fprintf(out, "  entry: %s\n", s.entryStarted >= 0 ? "started, not completed" : "none");
  if (s.returnTime >= 0)
    std::fprintf(out, "  return: started at %.3f s, back in the gallery after %.3f s\n", s.leaveStarted, s.returnTime);
  else
    std::fprintf(out, "  return: %s\n", s.leaveStarted >= 0 ? "started, not completed" : "none");
  if (s.driftStarted >= 0) std::fprintf(out, "  drift: first move at %.3f s\n", s.driftStarted);
  std::fprintf(out, "  paintings visited:");
  if (s.visited.empty()) std::fprintf(out, " none");
  for (const auto& v : s.visited) std::fprintf(out, " %s", v.c_str());
  std::fprintf(out, "\n  ended %s\n", s.endedInGallery ? "in the gallery" : "inside a painting");
}

}  // namespace gallery_app
