/*
 * Runs the gallery in real time, with keyboard and mouse standing in for a headset or a phone.
 * runWindow builds the host, opens a WindowRun on it, then calls frame and present until the
 * window closes or the time is up. Polling the window calls WindowInput's listener methods, which
 * pass buttons on at once but only note mouse, drag and wheel changes in fields. beforeFrame then
 * turns those fields into a head pose or touches, and it must run before the world steps.
 */
#include "window_run.h"

#include <algorithm>
#include <cstdio>

#include "content_check.h"
#include "gallery/gallery.h"
#include "platform/camera.h"
#include "platform/headset.h"
#include "platform/stereo.h"
#include "render_gl/gl_backend.h"
#include "tour.h"

namespace gallery_app {
namespace {

// The order of the tests matters: a missing gallery or blocked input hides the other flags, and
// targetT is read only while a transition runs.
const char* stateOf(const Gallery* g) {
  if (!g || g->blockInput) return "starting";
  if (!g->insidePainting) return "outside";
  if (!g->duringTransition) return "inside";
  return g->targetT == 1.0f ? "entering" : "leaving";
}

}  // namespace

// Buttons get both the press and the release, so a held key stays held on the device. The headset
// branch returns early, so F does nothing there; on the phone, Enter and Space do nothing.
void WindowInput::onKey(render_gl::WindowKey key, bool down) {
  using K = render_gl::WindowKey;
  auto& hs = world_.service<engine::Headset>();
  auto& in = world_.service<engine::Input>();
  const bool back = key == K::Backspace || key == K::Escape;
  if (device_ == Device::Headset) {
    if (key == K::Left) hs.setButton(engine::HeadsetButton::DpadLeft, down);
    if (key == K::Right) hs.setButton(engine::HeadsetButton::DpadRight, down);
    if (key == K::Enter || key == K::Space) hs.setButton(engine::HeadsetButton::One, down);
    if (back) hs.setButton(engine::HeadsetButton::Back, down);
    return;
  }
  if (back) in.setKey(engine::KeyCode::Escape, down);
  // The cardboard viewer's one button.
  if (device_ == Device::Cardboard && (key == K::Enter || key == K::Space))
    hs.setButton(engine::HeadsetButton::One, down);
  if (key == K::F && down) {
    auto& stereo = world_.service<engine::StereoSettings>();
    if (device_ == Device::Cardboard) {
      stereo.loadDeviceByName("None");
      device_ = Device::Phone;
    } else {
      stereo.loadDeviceByName("cardboard");
      // Stereo is not enabled here because the device may still be loading; beforeFrame does it
      // once the load is finished.
      stereoPending_ = true;
      device_ = Device::Cardboard;
    }
  }
}

void WindowInput::onMouseMove(double x, double y) {
  mouseX_ = x;
  mouseY_ = y;
  // The first position also becomes the previous one, so the first movement is not measured as a
  // jump from (0, 0).
  if (!mouseSeen_) {
    prevX_ = x;
    prevY_ = y;
    mouseSeen_ = true;
  }
}

// Only button 0 drags. The press point becomes the previous position, so earlier movement is not
// counted, and a release without a press is ignored.
void WindowInput::onMouseButton(int button, bool down) {
  if (button != 0) return;
  if (down) {
    dragging_ = true;
    dragStarted_ = true;
    prevX_ = mouseX_;
    prevY_ = mouseY_;
  } else if (dragging_) {
    dragging_ = false;
    dragEnded_ = true;
  }
}

void WindowInput::onScroll(double dy) {
  // The wheel pinches: one notch spreads or closes two fingers by a tenth over a few frames.
  pinchFrames_ = 6;
  // The finger distance ends at 300 * (1 + 0.15 * dy): dy = 1 gives 345 and dy = -1 gives 255.
  pinchFrom_ = 300;
  pinchTo_ = static_cast<float>(300 * (1.0 + 0.15 * dy));
}

void WindowInput::beforeFrame() {
  auto& hs = world_.service<engine::Headset>();
  auto& in = world_.service<engine::Input>();
  // As in a scripted run: the headset and the cardboard viewer render in stereo once loaded.
  finishDeviceSetup(world_, device_, setupPending_);
  if (stereoPending_) {
    auto& stereo = world_.service<engine::StereoSettings>();
    if (!stereo.loadPending() && !stereo.loadedDeviceName().empty()) {
      stereo.setEnabled(true);
      stereoPending_ = false;
    }
  }
  if (device_ == Device::Headset) {
    // Until the mouse first moves, the head keeps its pose instead of turning towards the unset
    // position (0, 0).
    if (!mouseSeen_) return;
    // The window's width spans 140 degrees of yaw: with a width of 800, x = 600 gives (0.75 - 0.5)
    // * 140 = 35.
    const float yaw = static_cast<float>((mouseX_ / width_ - 0.5) * 140.0);
    const float pitch = static_cast<float>(-(mouseY_ / height_ - 0.5) * 70.0);
    hs.setHeadPose(engine::Quat::euler(std::clamp(pitch, -80.0f, 80.0f), yaw, 0.0f), hs.headPosition());
    return;
  }
  // Window pixels to the phone's screen pixels.
  const float sx = static_cast<float>(in.screenWidth()) / static_cast<float>(width_);
  const float sy = static_cast<float>(in.screenHeight()) / static_cast<float>(height_);
  const engine::Vec2 p(static_cast<float>(mouseX_) * sx, static_cast<float>(mouseY_) * sy);
  const engine::Vec2 prev(static_cast<float>(prevX_) * sx, static_cast<float>(prevY_) * sy);
  touches_.clear();
  // A drag goes before a pinch. The pinch waits meanwhile, as pinchFrames_ is counted down only in
  // the other branch.
  if (dragStarted_ || dragging_ || dragEnded_) {
    engine::Touch t;
    t.fingerId = 0;
    t.position = p;
    t.deltaPosition = dragStarted_ ? engine::Vec2::zero() : p - prev;
    t.phase = dragStarted_ ? engine::TouchPhase::Began
              : dragEnded_ ? engine::TouchPhase::Ended
                           : engine::TouchPhase::Moved;
    t.tapCount = 1;
    touches_.push_back(t);
    // A press and release between two frames still shows its begin first.
    if (dragStarted_) dragEnded_ = dragEnded_ && false;
    dragStarted_ = false;
    if (t.phase == engine::TouchPhase::Ended) dragEnded_ = false;
  } else if (pinchFrames_ > 0) {
    // f runs from 0 at pinchFrames_ = 6 to 1 at pinchFrames_ = 1, so the last frame reaches the
    // full end distance. For dy = 1 the distances are 300, 309, 318, 327, 336 and 345.
    const float f = 1.0f - static_cast<float>(pinchFrames_ - 1) / 5.0f;
    const float d = pinchFrom_ + (pinchTo_ - pinchFrom_) * f;
    const engine::TouchPhase ph = pinchFrames_ == 6   ? engine::TouchPhase::Began
                                  : pinchFrames_ == 1 ? engine::TouchPhase::Ended
                                                      : engine::TouchPhase::Moved;
    for (int k = 0; k < 2; ++k) {
      engine::Touch t;
      t.fingerId = k;
      t.position = p + engine::Vec2((k == 0 ? -0.5f : 0.5f) * d, 0);
      t.phase = ph;
      t.tapCount = 1;
      touches_.push_back(t);
    }
    --pinchFrames_;
  }
  if (!touches_.empty()) in.setTouches(touches_);
  prevX_ = mouseX_;
  prevY_ = mouseY_;
}

std::unique_ptr<WindowRun> WindowRun::open(Host& host, Device device, int width, int height, std::string* error) {
  auto run = std::unique_ptr<WindowRun>(new WindowRun());
  run->host_ = &host;
  run->window_ = render_gl::WindowContext::create(width, height, "Luxmere gallery", error);
  // Returning early destroys a half-built run, so the destructor has to test its pointers.
  if (!run->window_) return nullptr;
  try {
    run->backend_ = std::make_unique<render_gl::GlBackend>();
  } catch (const render_gl::GlError& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  run->input_ = std::make_unique<WindowInput>(host.world(), device);
  run->window_->setListener(run->input_.get());
  host.world().service<engine::RenderSystem>().setBackend(run->backend_.get());
  setupDevice(host.world(), device);
  host.open();
  return run;
}

// Detaches the backend and the listener before the members are destroyed. Members go in reverse
// order of declaration, so the backend is destroyed while the window still exists. The host must
// outlive the run.
WindowRun::~WindowRun() {
  if (host_) host_->world().service<engine::RenderSystem>().setBackend(nullptr);
  if (window_) window_->setListener(nullptr);
}

bool WindowRun::frame(float dt) {
  window_->pollEvents();
  const int w = window_->width(), h = window_->height();
  // At least 1, because beforeFrame divides by both sizes.
  input_->setWindowSize(std::max(1, w), std::max(1, h));
  backend_->setTarget(0, w, h);
  // A minimised window has no pixels: the world goes on without drawing.
  backend_->setDrawing(w > 0 && h > 0);
  input_->beforeFrame();
  host_->world().step(dt);
  const std::string t =
      std::string("Luxmere gallery - ") + toString(input_->device()) + " - " + stateOf(host_->gallery());
  if (t != title_) {
    title_ = t;
    window_->setTitle(title_);
  }
  return !window_->shouldClose();
}

int runWindow(const AppOptions& o, const demo::DemoOptions& content, Device device) {
  // Declared before the run and so destroyed after it; the run's destructor still uses the host's
  // world.
  Host host(o.fps, content);
  if (!host.content().ok()) {
    printContentErrors(host.content(), stderr);
    std::fprintf(stderr, "gallery: the content in %s is not valid; the gallery does not start\n",
                 host.content().folder.string().c_str());
    return 2;
  }
  std::string error;
  auto run = WindowRun::open(host, device, o.render.width, o.render.height, &error);
  if (!run) {
    std::fprintf(stderr, "gallery: cannot open a window: %s\n", error.c_str());
    return 3;
  }
  std::printf("gallery: built-in demo in a window, on a simulated %s\n", toString(device));
  const double start = run->window().time();
  double last = start;
  while (true) {
    const double now = run->window().time();
    if (o.secondsGiven && now - start >= o.seconds) break;
    // Long stalls (a dragged window) do not turn into one huge step.
    const float dt = static_cast<float>(std::clamp(now - last, 0.0, 0.1));
    last = now;
    if (!run->frame(dt)) break;
    run->window().present();
  }
  std::printf("gallery: window closed after %.1f s (%lld frames)\n", run->window().time() - start,
              static_cast<long long>(host.frames()));
  return 0;
}

}  // namespace gallery_app
