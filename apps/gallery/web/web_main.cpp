// The gallery in a browser page: the same host, tour and trace as the desktop app, driven by the
// browser's frame callback, drawing into the page's canvas with WebGL 2, and fed by the page's
// devices (device orientation, touches, keys). The page (index.html) turns its address into the
// command line: `--device D`, `--tour`, `--content DIR`.
//
// A tour steps many frames per browser frame at the fixed frame time and draws the last of them, so
// it runs as fast as the machine allows and prints what `gallery --tour` prints. Live, a frame is
// one browser frame of real time.

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "content_check.h"
#include "gallery/gallery.h"
#include "host.h"
#include "options.h"
#include "page_devices.h"
#include "platform/application.h"
#include "platform/camera.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/stereo.h"
#include "platform/world.h"
#include "render_gl/canvas_context.h"
#include "render_gl/gl.h"
#include "render_gl/gl_backend.h"
#include "startup_trace.h"
#include "tour.h"

// The page's side (index.html defines these on the page's `luxmere` object).
EM_JS(void, page_finished, (int code), {
  if (globalThis.luxmere) globalThis.luxmere.finished(code);
});
EM_JS(void, page_fatal, (const char* text), {
  if (globalThis.luxmere) globalThis.luxmere.fatal(UTF8ToString(text));
});
EM_JS(void, page_first_frame, (), {
  if (globalThis.luxmere) globalThis.luxmere.firstFrame();
});
EM_JS(void, page_stereo, (int on), {
  if (globalThis.luxmere) globalThis.luxmere.stereo(on ? true : false);
});
EM_JS(double, page_screen_angle, (), {
  return (screen.orientation && typeof screen.orientation.angle == 'number') ? screen.orientation.angle
                                                                             : (window.orientation || 0);
});

namespace gallery_app {
namespace {

constexpr const char* kCanvas = "#canvas";

const char* stateOf(const Gallery* g) {
  if (!g || g->blockInput) return "starting";
  if (!g->insidePainting) return "outside";
  if (!g->duringTransition) return "inside";
  return g->targetT == 1.0f ? "entering" : "leaving";
}

// Simulated time the start-up may take, as the desktop app allows it.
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

class WebApp {
 public:
  enum class Stage { Startup, Scripted, Live, Done };

  int start(const AppOptions& o);
  void frame();

  void onOrientation(const EmscriptenDeviceOrientationEvent& e);
  void onTouch(int type, const EmscriptenTouchEvent& e);
  void onMouse(int type, const EmscriptenMouseEvent& e);
  void onKey(const char* code, bool down);
  void onResize();
  void setPaused(bool paused);
  void setHeadPose(float x, float y, float z, float w);
  void backGesture() { backPulse_ = 2; }
  const char* status();
  double measureFrames(int n, bool draw);

 private:
  void finish(int code);
  void feedPage();
  void traceLive();
  void title();

  AppOptions o_;
  Device device_ = Device::Phone;
  std::unique_ptr<Host> host_;
  std::unique_ptr<ScriptedRun> scripted_;
  std::unique_ptr<StartupRun> startup_;
  std::unique_ptr<render_gl::CanvasContext> context_;  // outlives the backend that draws with it
  std::unique_ptr<render_gl::GlBackend> backend_;
  Stage stage_ = Stage::Startup;
  bool tour_ = false;
  int width_ = 1, height_ = 1;
  double dpr_ = 1.0;
  double last_ = 0.0;
  std::string title_;
  const char* titleState_ = nullptr;
  Device titleDevice_ = Device::Phone;
  OrientationSensor orientation_;
  PageTouches touches_;
  std::vector<engine::Touch> frameTouches_;
  bool setupPending_ = true, stereo_ = false, mouseDown_ = false, headPose_ = false, firstFrame_ = false;
  int backPulse_ = 0;
  float rowTarget_ = -1.0f;
  engine::Quat xrPose_;
  double xrPoseAt_ = -1e9;
  std::string status_;
};

WebApp app;

int WebApp::start(const AppOptions& o) {
  o_ = o;
  parseDevice(o.device, &device_);
  tour_ = o.tour;
  std::vector<std::string> warnings;
  if (tour_) {
    try {
      Script script = parseScript(tourScript(device_));
      warnings = deviceWarnings(script, device_);
      RunOptions ro;
      ro.device = device_;
      ro.traceEvery = o.traceEvery;
      scripted_ = std::make_unique<ScriptedRun>(std::move(script), ro, stdout);
    } catch (const ScriptError& e) {
      std::fprintf(stderr, "gallery: tour: %s\n", e.what());
      return 2;
    }
  }
  demo::DemoOptions content;
  content.broken = o.brokenDemo;
  content.doLog = o.log;
  content.folder = o.content;
  if (o.log) engine::Log::setEcho(stdout);
  host_ = std::make_unique<Host>(o.fps, content);
  if (!host_->content().ok()) {
    printContentErrors(host_->content(), stderr);
    std::fprintf(stderr, "gallery: the content in %s is not valid; the gallery does not start\n",
                 host_->content().folder.string().c_str());
    return 2;
  }

  std::string error;
  context_ = render_gl::CanvasContext::create(kCanvas, &error);
  if (!context_) {
    std::fprintf(stderr, "gallery: %s\n", error.c_str());
    return 3;
  }
  try {
    backend_ = std::make_unique<render_gl::GlBackend>();
  } catch (const render_gl::GlError& e) {
    std::fprintf(stderr, "gallery: cannot draw: %s\n", e.what());
    return 3;
  }
  onResize();
  host_->world().service<engine::RenderSystem>().setBackend(backend_.get());

  if (o.content.empty())
    std::printf("gallery: %s demo, %g frames per second\n", o.brokenDemo ? "broken" : "built-in", o.fps);
  else
    std::printf("gallery: %scontent %s, %g frames per second\n", o.brokenDemo ? "broken " : "", o.content.c_str(),
                o.fps);
  setupDevice(host_->world(), device_);
  onResize();  // live, the canvas is the screen the device setup assumed
  if (scripted_) {
    std::printf("gallery: tour on a simulated %s\n", toString(device_));
    for (const std::string& w : warnings) std::printf("gallery: tour: %s\n", w.c_str());
    host_->setFeed([run = scripted_.get()](engine::World& w, float dt) { run->feed(w, dt); });
  } else {
    host_->setFeed([this](engine::World&, float) { feedPage(); });
  }
  startup_ = std::make_unique<StartupRun>(*host_, startupLimitSeconds(o.fps), stdout);
  last_ = emscripten_get_now() / 1000.0;
  return 0;
}

void WebApp::finish(int code) {
  stage_ = Stage::Done;
  std::fflush(stdout);
  std::fflush(stderr);
  emscripten_cancel_main_loop();
  page_finished(code);
}

void WebApp::title() {
  // Built only when the state changes, so a steady frame allocates nothing here.
  const char* state = stateOf(host_->gallery());
  // A phone in the cardboard viewer (the corner tap) is the cardboard device, and out of it a phone.
  const bool stereo = host_->world().service<engine::StereoSettings>().enabled();
  const bool viewer = stereo || (device_ == Device::Cardboard && (setupPending_ || tour_));
  const Device shown = device_ == Device::Headset ? device_ : viewer ? Device::Cardboard : Device::Phone;
  if (state == titleState_ && shown == titleDevice_) return;
  titleState_ = state;
  titleDevice_ = shown;
  title_ = std::string("Luxmere gallery - ") + toString(shown) + " - " + state;
  emscripten_set_window_title(title_.c_str());
}

void WebApp::frame() {
  if (stage_ == Stage::Done) return;
  const double now = emscripten_get_now() / 1000.0;
  // A tour runs at its fixed frame time, as many frames as fit in a browser frame; live, the frame
  // time is the real time passed (long stalls do not turn into one huge step).
  int budget = 1;
  float dt = host_->frameTime();
  if (tour_) {
    budget = 1 << 20;
  } else {
    dt = static_cast<float>(std::clamp(now - last_, 0.0, 0.1));
    if (dt <= 0.0f) dt = host_->frameTime();
  }
  last_ = now;
  const double until = now + 0.012;
  for (int i = 0; i < budget && stage_ != Stage::Done; ++i) {
    const bool lastOne = !tour_ || emscripten_get_now() / 1000.0 >= until;
    backend_->setDrawing(lastOne);
    bool more = true;
    if (stage_ == Stage::Startup) {
      more = startup_->step();
      if (!more) {
        const StartupReport& r = startup_->report();
        if (r.outcome == StartupOutcome::Failed) {
          printPanel(r.panelText);
          finish(1);
        } else if (r.outcome == StartupOutcome::TimedOut) {
          finish(1);
        } else {
          std::printf("gallery running after %.3f s (%lld frames)\n", r.seconds, static_cast<long long>(r.frames));
          stage_ = scripted_ ? Stage::Scripted : Stage::Live;
        }
      }
    } else if (stage_ == Stage::Scripted) {
      if (!stepScripted(*host_, *scripted_, stdout)) {
        printSummary(scripted_->summary(), stdout);
        finish(0);
      }
    } else {
      if (!tour_) {
        // Live: the page's devices, then a step of the real frame time.
        feedPage();
        host_->world().step(dt);
        traceLive();
        if (engine::Application::quitRequested()) {
          std::printf("gallery: the application quits\n");
          finish(engine::Application::exitCode());
        }
      }
    }
    if (lastOne) break;
  }
  if (host_ && stage_ != Stage::Done) title();
  if (!firstFrame_) {
    firstFrame_ = true;
    page_first_frame();
  }
}

void WebApp::feedPage() {
  auto& in = host_->world().service<engine::Input>();
  auto& hs = host_->world().service<engine::Headset>();
  finishDeviceSetup(host_->world(), device_, setupPending_);
  if (device_ != Device::Headset) {
    touches_.frame(frameTouches_);
    if (!frameTouches_.empty()) in.setTouches(frameTouches_);
    if (orientation_.hasReading()) in.setGyro(orientation_.attitude(), orientation_.rotationRate());
    if (device_ == Device::Cardboard && orientation_.hasReading())
      hs.setHeadPose(orientation_.rotation(), hs.headPosition());
  } else if (orientation_.hasReading() && !(headPose_ && emscripten_get_now() / 1000.0 - xrPoseAt_ < 1.0)) {
    hs.setHeadPose(orientation_.rotation(), hs.headPosition());
  }
  // The browser's back gesture: the back key, down for one frame and up the next.
  if (backPulse_ > 0) {
    const bool down = backPulse_ == 2;
    if (device_ == Device::Headset)
      hs.setButton(engine::HeadsetButton::Back, down);
    else
      in.setKey(engine::KeyCode::Escape, down);
    --backPulse_;
  }
  const bool stereo = host_->world().service<engine::StereoSettings>().enabled();
  if (stereo != stereo_ && device_ != Device::Headset) {
    stereo_ = stereo;
    page_stereo(stereo ? 1 : 0);
  }
}

void WebApp::traceLive() {
  const Gallery* g = host_->gallery();
  if (!g || g->selectionTarget == rowTarget_) return;
  if (rowTarget_ >= 0.0f) std::printf("%8.3f  row target %.0f\n", host_->now(), g->selectionTarget);
  rowTarget_ = g->selectionTarget;
}

// What the page's tests read: the state, the row and where the main camera looks.
const char* WebApp::status() {
  const Gallery* g = host_ ? host_->gallery() : nullptr;
  engine::Vec3 forward = engine::Vec3::forward();
  float fov = 0.0f;
  if (host_)
    if (engine::Camera* c = engine::Camera::main(host_->world())) {
      forward = c->node().forward();
      fov = c->fieldOfView();
    }
  const bool stereo = host_ && host_->world().service<engine::StereoSettings>().enabled();
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "{\"state\":\"%s\",\"frames\":%lld,\"time\":%.3f,\"rowTarget\":%.3f,\"row\":%.3f,"
                "\"forward\":[%.4f,%.4f,%.4f],\"fov\":%.3f,\"stereo\":%s,\"paused\":%s,\"width\":%d,\"height\":%d}",
                stateOf(g), static_cast<long long>(host_ ? host_->frames() : 0), host_ ? host_->now() : 0.0,
                g ? g->selectionTarget : -1.0f, g ? g->currentSelection : -1.0f, forward.x, forward.y, forward.z, fov,
                stereo ? "true" : "false", host_ && host_->world().applicationPaused() ? "true" : "false", width_,
                height_);
  status_ = buf;
  return status_.c_str();
}

// Steps `n` live frames, each drawn (or not) and waited for (a one-pixel read-back), and returns the
// mean milliseconds per frame: the page's steady frame for the budget script.
double WebApp::measureFrames(int n, bool draw) {
  if (!host_ || stage_ != Stage::Live || n <= 0) return -1.0;
  backend_->setDrawing(draw);
  unsigned char pixel[4];
  const double start = emscripten_get_now();
  for (int i = 0; i < n; ++i) {
    host_->world().step(host_->frameTime());
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  }
  backend_->setDrawing(true);
  return (emscripten_get_now() - start) / n;
}

void WebApp::onOrientation(const EmscriptenDeviceOrientationEvent& e) {
  orientation_.read(e.alpha, e.beta, e.gamma, page_screen_angle(), emscripten_get_now() / 1000.0);
}

void WebApp::onTouch(int type, const EmscriptenTouchEvent& e) {
  const PageTouches::Event kind = type == EMSCRIPTEN_EVENT_TOUCHSTART  ? PageTouches::Event::Start
                                  : type == EMSCRIPTEN_EVENT_TOUCHMOVE ? PageTouches::Event::Move
                                  : type == EMSCRIPTEN_EVENT_TOUCHEND  ? PageTouches::Event::End
                                                                       : PageTouches::Event::Cancel;
  for (int i = 0; i < e.numTouches; ++i) {
    const EmscriptenTouchPoint& t = e.touches[i];
    if (!t.isChanged) continue;
    touches_.event(kind, static_cast<int>(t.identifier), static_cast<float>(t.targetX * dpr_),
                   static_cast<float>(t.targetY * dpr_), static_cast<float>(height_));
  }
}

void WebApp::onMouse(int type, const EmscriptenMouseEvent& e) {
  // A mouse on a desktop browser stands in for one finger (phone) or turns the head (headset).
  const float x = static_cast<float>(e.targetX * dpr_), y = static_cast<float>(e.targetY * dpr_);
  if (device_ == Device::Headset) {
    if (type != EMSCRIPTEN_EVENT_MOUSEMOVE || orientation_.hasReading()) return;
    if (headPose_ && emscripten_get_now() / 1000.0 - xrPoseAt_ < 1.0) return;
    const float yaw = (x / static_cast<float>(width_) - 0.5f) * 140.0f;
    const float pitch = -(y / static_cast<float>(height_) - 0.5f) * 70.0f;
    auto& hs = host_->world().service<engine::Headset>();
    hs.setHeadPose(engine::Quat::euler(std::clamp(pitch, -80.0f, 80.0f), yaw, 0.0f), hs.headPosition());
    return;
  }
  if (e.button != 0) return;
  constexpr int kMouseFinger = 1000;  // apart from the touch identifiers
  if (type == EMSCRIPTEN_EVENT_MOUSEDOWN) {
    mouseDown_ = true;
    touches_.event(PageTouches::Event::Start, kMouseFinger, x, y, static_cast<float>(height_));
  } else if (type == EMSCRIPTEN_EVENT_MOUSEMOVE && mouseDown_) {
    touches_.event(PageTouches::Event::Move, kMouseFinger, x, y, static_cast<float>(height_));
  } else if (type == EMSCRIPTEN_EVENT_MOUSEUP && mouseDown_) {
    mouseDown_ = false;
    touches_.event(PageTouches::Event::End, kMouseFinger, x, y, static_cast<float>(height_));
  }
}

void WebApp::onKey(const char* code, bool down) {
  if (stage_ == Stage::Done || tour_) return;
  const std::string k = code;
  auto& hs = host_->world().service<engine::Headset>();
  auto& in = host_->world().service<engine::Input>();
  const bool back = k == "Escape" || k == "Backspace" || k == "BrowserBack";
  const bool main = k == "Enter" || k == "Space";
  if (device_ == Device::Headset) {
    if (k == "ArrowLeft") hs.setButton(engine::HeadsetButton::DpadLeft, down);
    if (k == "ArrowRight") hs.setButton(engine::HeadsetButton::DpadRight, down);
    if (main) hs.setButton(engine::HeadsetButton::One, down);
    if (back) hs.setButton(engine::HeadsetButton::Back, down);
    return;
  }
  if (back) in.setKey(engine::KeyCode::Escape, down);
  if (device_ == Device::Cardboard && main) hs.setButton(engine::HeadsetButton::One, down);
}

void WebApp::onResize() {
  if (!context_) return;
  context_->resize();
  dpr_ = context_->devicePixelRatio();
  width_ = context_->width();
  height_ = context_->height();
  if (backend_) backend_->setTarget(context_->framebuffer(), width_, height_);
  // Live, the engine's screen is the canvas (a tour keeps its simulated phone's screen). A phone's
  // CSS pixel is about a 160th of an inch, a desktop's a 96th.
  if (host_ && !tour_) {
    const bool touch = EM_ASM_INT({ return ('ontouchstart' in window) || navigator.maxTouchPoints > 0; }) != 0;
    host_->world().service<engine::Input>().setScreen(width_, height_,
                                                      static_cast<float>(dpr_ * (touch ? 160.0 : 96.0)));
  }
}

void WebApp::setPaused(bool paused) {
  if (!host_) return;
  host_->world().setApplicationPaused(paused);
  // Back from a pause, the real time that passed is not one frame's time.
  last_ = emscripten_get_now() / 1000.0;
}

void WebApp::setHeadPose(float x, float y, float z, float w) {
  if (!host_ || device_ != Device::Headset || tour_) return;
  const engine::Quat q(x, y, z, w);
  // An XR session without a moving device (inline on a desktop) repeats one pose: the head then
  // stays where the mouse puts it.
  if (headPose_ && q.x == xrPose_.x && q.y == xrPose_.y && q.z == xrPose_.z && q.w == xrPose_.w) return;
  headPose_ = true;
  xrPose_ = q;
  xrPoseAt_ = emscripten_get_now() / 1000.0;
  auto& hs = host_->world().service<engine::Headset>();
  hs.setHeadPose(q.normalized(), hs.headPosition());
}

}  // namespace
}  // namespace gallery_app

using gallery_app::app;

extern "C" {
EMSCRIPTEN_KEEPALIVE void luxmere_set_paused(int paused) { app.setPaused(paused != 0); }
EMSCRIPTEN_KEEPALIVE void luxmere_head_pose(float x, float y, float z, float w) { app.setHeadPose(x, y, z, w); }
EMSCRIPTEN_KEEPALIVE void luxmere_back_gesture() { app.backGesture(); }
EMSCRIPTEN_KEEPALIVE void luxmere_resized() { app.onResize(); }
EMSCRIPTEN_KEEPALIVE const char* luxmere_status() { return app.status(); }
EMSCRIPTEN_KEEPALIVE double luxmere_measure_frames(int n, int draw) { return app.measureFrames(n, draw != 0); }
}

namespace {

EM_BOOL onOrientation(int, const EmscriptenDeviceOrientationEvent* e, void*) {
  app.onOrientation(*e);
  return EM_FALSE;
}
EM_BOOL onTouch(int type, const EmscriptenTouchEvent* e, void*) {
  app.onTouch(type, *e);
  return EM_TRUE;  // no emulated mouse events after touches
}
EM_BOOL onMouse(int type, const EmscriptenMouseEvent* e, void*) {
  app.onMouse(type, *e);
  return EM_FALSE;
}
EM_BOOL onKey(int type, const EmscriptenKeyboardEvent* e, void*) {
  if (e->repeat) return EM_TRUE;
  app.onKey(e->code, type == EMSCRIPTEN_EVENT_KEYDOWN);
  return EM_FALSE;
}
EM_BOOL onResize(int, const EmscriptenUiEvent*, void*) {
  app.onResize();
  return EM_FALSE;
}
EM_BOOL onVisibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
  app.setPaused(e->hidden != 0);
  return EM_FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace gallery_app;
  const ParsedOptions parsed = parseOptions(argc, argv);
  if (!parsed.ok()) {
    std::fprintf(stderr, "gallery: %s\n", parsed.error.c_str());
    page_fatal(parsed.error.c_str());
    page_finished(2);
    return 2;
  }
  const int code = app.start(parsed.options);
  if (code != 0) {
    std::fflush(stdout);
    std::fflush(stderr);
    page_finished(code);
    return code;
  }
  emscripten_set_deviceorientation_callback(nullptr, EM_FALSE, onOrientation);
  emscripten_set_touchstart_callback(kCanvas, nullptr, EM_FALSE, onTouch);
  emscripten_set_touchmove_callback(kCanvas, nullptr, EM_FALSE, onTouch);
  emscripten_set_touchend_callback(kCanvas, nullptr, EM_FALSE, onTouch);
  emscripten_set_touchcancel_callback(kCanvas, nullptr, EM_FALSE, onTouch);
  emscripten_set_mousedown_callback(kCanvas, nullptr, EM_FALSE, onMouse);
  emscripten_set_mousemove_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, onMouse);
  emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, onMouse);
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, onKey);
  emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, onKey);
  emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, onResize);
  emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, onVisibility);
  emscripten_set_main_loop([] { app.frame(); }, 0, 0);
  return 0;
}
