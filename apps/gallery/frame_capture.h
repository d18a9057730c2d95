#pragma once
// Headless pictures of a run: renders the frames that are asked for (numbered frames every S
// seconds, snapshots at given times) through the OpenGL backend and writes them as PNG files, and a
// contact sheet of them at the end. Frames that nobody asked for are not drawn. The frames are read
// back through the context's interface (gl_context.h), headless here.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "render_options.h"

namespace render_gl {
class GlBackend;
class GlContext;
}  // namespace render_gl

namespace gallery_app {

class FrameCapture {
 public:
  // nullptr with `error` set when there is no OpenGL (or the output folder cannot be made).
  static std::unique_ptr<FrameCapture> create(const RenderOptions& options, std::FILE* out, std::string* error);
  ~FrameCapture();

  // Draws the host's world from now on (and detaches when the capture goes away).
  void attach(Host& host);
  // Writes the contact sheet; false when a file could not be written (the reason is printed).
  bool finish();
  bool failed() const { return failed_; }
  std::size_t framesWritten() const { return written_; }

  // The last rendered image (RGBA, rows top to bottom) and its time.
  const std::vector<std::uint8_t>& lastImage() const { return image_; }
  render_gl::GlBackend& backend() { return *backend_; }

 private:
  FrameCapture() = default;
  void before(engine::World& w);
  void after(engine::World& w);
  bool writePng(const std::string& file, const std::vector<std::uint8_t>& rgba, int w, int h);

  RenderOptions options_;
  std::FILE* out_ = stdout;
  Host* host_ = nullptr;
  std::unique_ptr<render_gl::GlContext> context_;
  std::unique_ptr<render_gl::GlBackend> backend_;
  double nextFrame_ = 0.0;
  int frameNumber_ = 0;
  std::vector<bool> snapshotDone_;
  std::vector<std::uint8_t> image_;
  struct Thumb {
    double time;
    std::vector<std::uint8_t> rgba;
    int w, h;
  };
  std::vector<Thumb> thumbs_;
  std::size_t written_ = 0;
  bool failed_ = false;
};

}  // namespace gallery_app
