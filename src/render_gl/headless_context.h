#pragma once
// A headless GL context: EGL on Mesa (the surfaceless platform, else a pbuffer on the default
// display) with an offscreen framebuffer of a given size, multisampled, read back as RGBA. It
// speaks desktop OpenGL 3.3 core by default, or OpenGL ES 3.0 (the API of WebGL 2, so the
// browser's shader path runs on the desktop too).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render_gl/gl_context.h"

namespace render_gl {

class HeadlessContext final : public GlContext {
 public:
  // nullptr with `error` set when there is no usable EGL or GL of that API (or the size is not
  // within 1..8192). The new context is current.
  static std::unique_ptr<HeadlessContext> create(int width, int height, std::string* error, int samples = 4,
                                                 GlApi api = GlApi::Desktop);
  ~HeadlessContext() override;
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

  GlApi api() const override { return api_; }
  bool makeCurrent() override;
  // The framebuffer to draw into.
  unsigned framebuffer() const override { return drawFbo_; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  // The frame stays in the offscreen buffer.
  void present() override {}
  // The finished image (resolving the multisampled buffer first).
  void readPixels(std::vector<std::uint8_t>& rgba) override;
  std::string rendererName() const override { return renderer_; }
  const std::string& renderer() const { return renderer_; }

  // Waits until every command sent so far has been carried out (for timing).
  void finish();

 private:
  HeadlessContext() = default;
  bool makeTargets(int samples, std::string* error);

  GlApi api_ = GlApi::Desktop;
  void* display_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
  unsigned drawFbo_ = 0, resolveFbo_ = 0;
  unsigned colorRb_ = 0, depthRb_ = 0, resolveRb_ = 0;
  int width_ = 0, height_ = 0;
  std::string renderer_;
  std::vector<std::uint8_t> rows_;
};

}  // namespace render_gl
