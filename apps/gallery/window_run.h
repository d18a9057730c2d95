#pragma once
// The gallery in a desktop window, in real time, driven by keyboard and mouse.
//
// Headset: the mouse turns the head, the arrows are Left and Right, Enter or Space is Main,
// Backspace or Escape is Back (held as long as the key is). Phone: a drag turns the view, the wheel
// pinches, a click taps, Backspace or Escape is the back key, F puts the phone in a cardboard viewer
// and takes it out again. The title bar shows the device and the gallery's state.

#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "options.h"
#include "platform/input.h"
#include "render_gl/window_context.h"
#include "script.h"

namespace render_gl {
class GlBackend;
}

namespace gallery_app {

// Turns window input into the simulated devices' state.
class WindowInput : public render_gl::WindowListener {
 public:
  WindowInput(engine::World& world, Device device) : world_(world), device_(device) {}

  void setWindowSize(int w, int h) {
    width_ = w;
    height_ = h;
  }
  // Feeds what happened since the last frame; call before each step.
  void beforeFrame();
  Device device() const { return device_; }

  void onKey(render_gl::WindowKey key, bool down) override;
  void onMouseMove(double x, double y) override;
  void onMouseButton(int button, bool down) override;
  void onScroll(double dy) override;

 private:
  engine::World& world_;
  Device device_;
  int width_ = 1, height_ = 1;
  double mouseX_ = 0, mouseY_ = 0, prevX_ = 0, prevY_ = 0;
  bool mouseSeen_ = false, dragging_ = false, dragStarted_ = false, dragEnded_ = false;
  int pinchFrames_ = 0;
  float pinchFrom_ = 300, pinchTo_ = 300;
  bool stereoPending_ = false;
  bool setupPending_ = true;  // the device's stereo mode is switched on once it has loaded
  std::vector<engine::Touch> touches_;
};

class WindowRun {
 public:
  // Opens a window of the given size on the host's world; nullptr with `error` set without a display.
  static std::unique_ptr<WindowRun> open(Host& host, Device device, int width, int height, std::string* error);
  ~WindowRun();

  // One frame of `dt` seconds: input, step, draw, title. False once the window asks to close.
  bool frame(float dt);
  WindowInput& input() { return *input_; }
  render_gl::WindowContext& window() { return *window_; }
  render_gl::GlBackend& backend() { return *backend_; }
  const std::string& title() const { return title_; }

 private:
  WindowRun() = default;
  Host* host_ = nullptr;
  std::unique_ptr<render_gl::WindowContext> window_;
  std::unique_ptr<render_gl::GlBackend> backend_;
  std::unique_ptr<WindowInput> input_;
  std::string title_;
};

// The --window mode: exit 0 when the window closes or --seconds pass, 3 without a display.
int runWindow(const AppOptions& o, const demo::DemoOptions& content, Device device);

}  // namespace gallery_app
