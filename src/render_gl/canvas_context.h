#pragma once
// The browser page's canvas as a GL context: WebGL 2 (OpenGL ES 3.0) through Emscripten. Only the
// browser build has it. The canvas's size in device pixels follows its CSS size (resize()).

#include <memory>
#include <string>

#include "render_gl/gl_context.h"

namespace render_gl {

class CanvasContext : public GlContext {
 public:
  // A WebGL 2 context on the canvas matching `selector` (such as "#canvas"); nullptr with `error` set
  // when the browser gives none.
  static std::unique_ptr<CanvasContext> create(const std::string& selector, std::string* error);
  ~CanvasContext() override;

  // Sets the canvas's pixel size to its CSS size times the device pixel ratio; true when it changed.
  bool resize();
  double devicePixelRatio() const { return dpr_; }

  GlApi api() const override { return GlApi::Es; }
  bool makeCurrent() override;
  unsigned framebuffer() const override { return 0; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  // The browser shows the frame when the frame callback returns.
  void present() override {}
  void readPixels(std::vector<std::uint8_t>& rgba) override;
  std::string rendererName() const override;

 private:
  CanvasContext() = default;
  std::string selector_;
  int handle_ = 0;
  int width_ = 1, height_ = 1;
  double dpr_ = 1.0;
  std::vector<std::uint8_t> rows_;
};

}  // namespace render_gl
