/*
 * Creates a WebGL 2 context on a page's canvas through Emscripten, keeps its drawing buffer as
 * large as the canvas's CSS box in device pixels, and reads back its pixels and renderer name.
 */
#include "render_gl/canvas_context.h"

#include <emscripten/html5.h>

#include <algorithm>

#include "render_gl/gl.h"

namespace render_gl {

std::unique_ptr<CanvasContext> CanvasContext::create(const std::string& selector, std::string* error) {
  EmscriptenWebGLContextAttributes attrs;
  emscripten_webgl_init_context_attributes(&attrs);
  attrs.majorVersion = 2;
  attrs.minorVersion = 0;
  attrs.alpha = false;
  attrs.depth = true;
  attrs.stencil = false;
  attrs.antialias = false;
  const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE handle = emscripten_webgl_create_context(selector.c_str(), &attrs);
  // Emscripten reports failure as zero or a negative code, so a context object is made for a
  // positive handle alone.
  if (handle <= 0) {
    if (error) *error = "this browser gives no WebGL 2 context";
    return nullptr;
  }
  auto c = std::unique_ptr<CanvasContext>(new CanvasContext());
  c->selector_ = selector;
  c->handle_ = static_cast<int>(handle);
  c->makeCurrent();
  c->resize();
  return c;
}

CanvasContext::~CanvasContext() {
  if (handle_ > 0) emscripten_webgl_destroy_context(handle_);
}

bool CanvasContext::makeCurrent() {
  return emscripten_webgl_make_context_current(handle_) == EMSCRIPTEN_RESULT_SUCCESS;
}

bool CanvasContext::resize() {
  double cssW = 0, cssH = 0;
  emscripten_get_element_css_size(selector_.c_str(), &cssW, &cssH);
  dpr_ = emscripten_get_device_pixel_ratio();
  // Adding 0.5 before the cast rounds to nearest: 333 CSS pixels at a ratio of 1.5 give 499.5, so
  // 500. A collapsed canvas still gets 1 pixel.
  const int w = std::max(1, static_cast<int>(cssW * dpr_ + 0.5));
  const int h = std::max(1, static_cast<int>(cssH * dpr_ + 0.5));
  // Setting a canvas's size clears it, even to the same value, so an unchanged size returns first.
  if (w == width_ && h == height_) return false;
  width_ = w;
  height_ = h;
  emscripten_set_canvas_element_size(selector_.c_str(), w, h);
  return true;
}

void CanvasContext::readPixels(std::vector<std::uint8_t>& rgba) { readFramebuffer(0, width_, height_, rgba, rows_); }

std::string CanvasContext::rendererName() const {
  const GLubyte* r = glGetString(GL_RENDERER);
  return r ? reinterpret_cast<const char*>(r) : "WebGL 2";
}

}  // namespace render_gl
