#pragma once
// A GL context the renderer draws with, whatever holds it: a headless EGL context with an offscreen
// framebuffer (headless_context.h), a desktop window (window_context.h), a browser canvas. The
// backend draws into framebuffer() at width() x height(); present() shows the frame; readPixels
// captures it (frame capture, tests) and must come before present().

#include <cstdint>
#include <string>
#include <vector>

namespace render_gl {

// Which GL a context speaks: desktop OpenGL 3.3 core, or OpenGL ES 3.0 (WebGL 2 in a browser).
// The shaders are the same apart from their first lines (gl_platform.h).
enum class GlApi { Desktop, Es };

const char* toString(GlApi api);

class GlContext {
 public:
  virtual ~GlContext() = default;

  virtual GlApi api() const = 0;
  // Makes this the calling thread's current context; false when it cannot be.
  virtual bool makeCurrent() = 0;
  // The framebuffer object frames are drawn into (0: the default one) and its size in pixels.
  virtual unsigned framebuffer() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Shows the frame drawn since the last call (a window swaps its buffers; offscreen and canvas
  // contexts have nothing to do).
  virtual void present() = 0;
  // The frame drawn so far, 8-bit RGBA, rows top to bottom.
  virtual void readPixels(std::vector<std::uint8_t>& rgba) = 0;
  // The GL implementation's renderer string.
  virtual std::string rendererName() const = 0;
};

// Reads a width x height single-sampled framebuffer into `rgba` (rows top to bottom), using `rows`
// as scratch so that repeated reads allocate nothing.
void readFramebuffer(unsigned framebuffer, int width, int height, std::vector<std::uint8_t>& rgba,
                     std::vector<std::uint8_t>& rows);

}  // namespace render_gl
