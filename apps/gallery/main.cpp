// The headless gallery: runs the demo's start-up and reports it.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "content_check.h"
#include "enter.h"
#include "frame_capture.h"
#include "host.h"
#include "options.h"
#include "platform/input.h"
#include "platform/log.h"
#include "startup_trace.h"
#include "tour.h"
#include "window_run.h"

namespace {

// Simulated time the demo's start-up may take before the app gives up. It needs about six seconds
// at 60 frames per second, but about 90 frames whatever the rate (each scene load costs frames), so
// at low rates the limit grows with the frame time.
double startupLimitSeconds(float fps) { return std::max(60.0, 600.0 / static_cast<double>(fps)); }

void printPanel(const std::string& text) {
  std::printf("start-up failed; the gallery shows its fatal-error panel:\n");
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    std::printf("  | %s\n", text.substr(start, stop - start).c_str());
    start = stop + 1;
  }
}

// The system language of the simulated device, from --language (already checked by the parser).
void applyLanguage(engine::World& world, const std::string& language) {
  engine::SystemLanguage lang;
  if (language.empty() || !gallery_app::parseSystemLanguage(language, &lang)) return;
  world.service<engine::Input>().setSystemLanguage(lang);
  std::printf("gallery: system language %s\n", engine::toString(lang));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace gallery_app;
  const ParsedOptions parsed = parseOptions(argc, argv);
  if (!parsed.ok()) {
    std::fprintf(stderr, "gallery: %s\n%s", parsed.error.c_str(), usage(argv[0]).c_str());
    return 2;
  }
  const AppOptions& o = parsed.options;
  if (o.help) {
    std::printf("%s", usage(argv[0]).c_str());
    return 0;
  }
  if (o.listComponents) {
    listComponentTypes(stdout);
    return 0;
  }
  if (!o.checkContent.empty()) return checkContentFolder(o.checkContent, stdout, stderr);
  if (!o.newPainting.empty())
    return newPainting(o.newPainting, o.image,
                       o.content.empty() ? demo::demoContentFolder() : std::filesystem::path(o.content), stdout,
                       stderr);
  if (o.log) engine::Log::setEcho(stdout);
  // Content the app refuses or replaces while it runs is said once, log or not.
  engine::Log::setProblemEcho(stderr);

  // A tour or a script plays its input from the first frame on, the start-up included. Pictures
  // without a script show the tour.
  Device device = Device::Headset;
  parseDevice(o.device, &device);
  const bool tour = o.tour || (o.render.headless() && o.script.empty() && o.enter.empty());
  std::unique_ptr<ScriptedRun> scripted;
  std::vector<std::string> warnings;
  if (tour || !o.script.empty()) {
    try {
      Script script = tour ? parseScript(tourScript(device)) : loadScript(o.script);
      warnings = deviceWarnings(script, device);
      RunOptions ro;
      ro.device = device;
      ro.traceEvery = o.traceEvery;
      scripted = std::make_unique<ScriptedRun>(std::move(script), ro, stdout);
    } catch (const ScriptError& e) {
      std::fprintf(stderr, "gallery: %s: %s\n", tour ? "tour" : o.script.c_str(), e.what());
      return 2;
    }
  }

  demo::DemoOptions content;
  content.broken = o.brokenDemo;
  content.doLog = o.log;  // the gallery's start-up messages are part of the log asked for
  content.folder = o.content;
  if (o.render.window) return runWindow(o, content, device);

  Host host(o.fps, content);
  if (!host.content().ok()) {
    printContentErrors(host.content(), stderr);
    std::fprintf(stderr, "gallery: the content in %s is not valid; the gallery does not start\n",
                 host.content().folder.string().c_str());
    return 2;
  }
  if (!o.enter.empty() && !checkPaintingName(host.content(), o.enter, stderr)) return 2;
  EnterOnStart enter(o.enter);
  // Declared after the host, so it lets go of the host before the host goes.
  std::unique_ptr<FrameCapture> capture;
  if (o.render.headless()) {
    std::string error;
    capture = FrameCapture::create(o.render, stdout, &error);
    if (!capture) {
      std::fprintf(stderr, "gallery: cannot render headless: %s\n", error.c_str());
      return 3;
    }
    capture->attach(host);
  }
  if (o.content.empty())
    std::printf("gallery: %s demo, %g frames per second\n", o.brokenDemo ? "broken" : "built-in", o.fps);
  else
    std::printf("gallery: %scontent %s, %g frames per second\n", o.brokenDemo ? "broken " : "", o.content.c_str(),
                o.fps);
  setupDevice(host.world(), device);
  applyLanguage(host.world(), o.language);
  if (scripted) {
    std::printf("gallery: %s on a simulated %s\n", tour ? "tour" : o.script.c_str(), toString(device));
    for (const std::string& w : warnings) std::printf("gallery: %s: %s\n", tour ? "tour" : o.script.c_str(), w.c_str());
    host.setFeed([run = scripted.get()](engine::World& w, float dt) { run->feed(w, dt); });
  } else if (!o.enter.empty()) {
    host.setFeed([&enter, &host](engine::World&, float) { enter.beforeFrame(host.gallery()); });
  }

  const StartupReport r = runStartup(host, startupLimitSeconds(o.fps), stdout);
  if (r.outcome == StartupOutcome::Failed) {
    printPanel(r.panelText);
    return 1;
  }
  if (r.outcome == StartupOutcome::TimedOut) return 1;
  std::printf("gallery running after %.3f s (%lld frames)\n", r.seconds, static_cast<long long>(r.frames));

  if (scripted) {
    runToEnd(host, *scripted, stdout);
    printSummary(scripted->summary(), stdout);
    if (capture && !capture->finish()) return 1;
    return 0;
  }

  if (!o.enter.empty()) {
    // Centring, the press and the ten-second portal transition.
    const double limit = host.now() + 30.0;
    while (enter.state() != EnterOnStart::State::Inside && host.now() < limit) host.step();
    if (enter.state() != EnterOnStart::State::Inside) {
      std::fprintf(stderr, "gallery: the painting %s was not entered within 30 s\n", o.enter.c_str());
      return 1;
    }
    std::printf("%8.3f  inside the painting %s\n", host.now(), o.enter.c_str());
  }
  if (o.seconds > 0.0) {
    const double end = host.now() + o.seconds;
    while (host.now() < end) host.step();
    std::printf("%8.3f  ran %g more seconds (%lld frames in all)\n", host.now(), o.seconds,
                static_cast<long long>(host.frames()));
  }
  if (capture && !capture->finish()) return 1;
  return 0;
}
