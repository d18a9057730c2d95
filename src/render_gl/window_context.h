#pragma once
// A desktop window with an OpenGL 3.3 core context (GLFW). Input arrives through a listener; keys
// are reduced to the few the gallery uses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace render_gl {

enum class WindowKey { Left, Right, Up, Down, Enter, Space, Backspace, Escape, F, Other };

class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void onKey(WindowKey, bool /*down*/) {}
  // Cursor position in framebuffer pixels, origin at the bottom left.
  virtual void onMouseMove(double /*x*/, double /*y*/) {}
  virtual void onMouseButton(int /*button*/, bool /*down*/) {}
  virtual void onScroll(double /*dy*/) {}
};

class WindowContext {
 public:
  // nullptr with `error` set without a display, without OpenGL 3.3, or for a size that is not positive.
  static std::unique_ptr<WindowContext> create(int width, int height, const std::string& title, std::string* error);
  ~WindowContext();
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  void setListener(WindowListener* l) { listener_ = l; }
  WindowListener* listener() const { return listener_; }
  bool shouldClose() const;
  void requestClose();
  void pollEvents();
  void swapBuffers();
  void setTitle(const std::string& title);
  int framebufferWidth() const;
  int framebufferHeight() const;
  double time() const;
  // The back buffer's image, 8-bit RGBA, rows top to bottom (call before swapBuffers).
  void readPixels(std::vector<std::uint8_t>& rgba);

 private:
  WindowContext() = default;
  void* window_ = nullptr;
  WindowListener* listener_ = nullptr;
};

}  // namespace render_gl
