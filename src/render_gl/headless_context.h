#pragma once
// A headless OpenGL context: EGL on Mesa (the surfaceless platform, else a pbuffer on the default
// display) with an offscreen framebuffer of a given size, multisampled, read back as RGBA.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace render_gl {

class HeadlessContext {
 public:
  // nullptr with `error` set when there is no usable EGL or OpenGL 3.3 (or the size is not positive).
  static std::unique_ptr<HeadlessContext> create(int width, int height, std::string* error, int samples = 4);
  ~HeadlessContext();
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

  // The framebuffer to draw into.
  unsigned framebuffer() const { return drawFbo_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::string& renderer() const { return renderer_; }

  // Waits until every command sent so far has been carried out (for timing).
  void finish();
  // The finished image, 8-bit RGBA, rows top to bottom (resolving the multisampled buffer first).
  void readPixels(std::vector<std::uint8_t>& rgba);

 private:
  HeadlessContext() = default;
  bool makeTargets(int samples, std::string* error);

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
