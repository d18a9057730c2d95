#pragma once
// A desktop window with an OpenGL 3.3 core context (GLFW). Input arrives through a listener; keys
// are reduced to the few the gallery uses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render_gl/gl_context.h"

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

class WindowContext final : public GlContext {
 public:
  // nullptr with `error` set without a display, without OpenGL 3.3, or for a size that is not positive.
  static std::unique_ptr<WindowContext> create(int width, int height, const std::string& title, std::string* error);
  ~WindowContext() override;
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  void setListener(WindowListener* l) { listener_ = l; }
  WindowListener* listener() const { return listener_; }
  bool shouldClose() const;
  void requestClose();
  void pollEvents();
  void setTitle(const std::string& title);
  double time() const;

  GlApi api() const override { return GlApi::Desktop; }
  bool makeCurrent() override;
  // The window's own framebuffer; its size follows the window.
  unsigned framebuffer() const override { return 0; }
  int width() const override;
  int height() const override;
  // Swaps the buffers.
  void present() override;
  // The back buffer's image.
  void readPixels(std::vector<std::uint8_t>& rgba) override;
  std::string rendererName() const override;

 private:
  WindowContext() = default;
  void* window_ = nullptr;
  WindowListener* listener_ = nullptr;
  std::vector<std::uint8_t> rows_;
};

}  // namespace render_gl
