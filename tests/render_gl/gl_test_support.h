#pragma once
// Helpers of the OpenGL tests: a headless context with the backend, images compared the way
// software rasterisers need (a share of pixels within a few levels), PNG files in and out.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/world.h"
#include "render_gl/gl_backend.h"
#include "render_gl/headless_context.h"

namespace gl_test {

struct Rgba {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;  // rows top to bottom
  const std::uint8_t* at(int x, int y) const { return px.data() + (static_cast<std::size_t>(y) * w + x) * 4; }
};

// A headless context and backend drawing one world.
class Offscreen {
 public:
  Offscreen(int w, int h, render_gl::GlApi api = render_gl::GlApi::Desktop) {
    std::string error;
    context = render_gl::HeadlessContext::create(w, h, &error, 0, api);
    if (!context) {
      ADD_FAILURE() << "no headless " << render_gl::toString(api) << ": " << error;
      return;
    }
    backend = std::make_unique<render_gl::GlBackend>();
    backend->setTarget(context->framebuffer(), w, h);
  }
  bool ok() const { return backend != nullptr; }
  void attach(engine::World& world) { world.service<engine::RenderSystem>().setBackend(backend.get()); }
  void detach(engine::World& world) { world.service<engine::RenderSystem>().setBackend(nullptr); }
  Rgba read() {
    Rgba r;
    r.w = context->width();
    r.h = context->height();
    context->readPixels(r.px);
    return r;
  }

  std::unique_ptr<render_gl::HeadlessContext> context;
  std::unique_ptr<render_gl::GlBackend> backend;
};

inline bool writePng(const Rgba& img, const std::string& file) {
  engine::Image i;
  i.width = img.w;
  i.height = img.h;
  i.rgba = img.px;
  auto png = engine::encodePng(i);
  return png && engine::writeFileAtomic(file, *png);
}

inline bool readPng(const std::string& file, Rgba& out) {
  auto bytes = engine::readFile(file);
  if (!bytes) return false;
  auto img = engine::decodePng(*bytes);
  if (!img) return false;
  out.w = img->width;
  out.h = img->height;
  out.px = std::move(img->rgba);
  return true;
}

struct Comparison {
  double withinShare = 0;  // share of pixels whose channels all lie within the tolerance
  Rgba diff;               // per pixel: grey where equal enough, red where not
};

inline Comparison compare(const Rgba& a, const Rgba& b, int tolerance) {
  Comparison c;
  c.diff.w = a.w;
  c.diff.h = a.h;
  c.diff.px.assign(a.px.size(), 0);
  std::size_t within = 0;
  const std::size_t n = static_cast<std::size_t>(a.w) * a.h;
  for (std::size_t i = 0; i < n; ++i) {
    int worst = 0;
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(a.px[4 * i + k]) - int(b.px[4 * i + k])));
    std::uint8_t* d = c.diff.px.data() + 4 * i;
    if (worst <= tolerance) {
      ++within;
      d[0] = d[1] = d[2] = static_cast<std::uint8_t>(a.px[4 * i + 1] / 3);
    } else {
      d[0] = 255;
      d[1] = d[2] = static_cast<std::uint8_t>(std::max(0, 255 - worst * 2));
    }
    d[3] = 255;
  }
  c.withinShare = n ? static_cast<double>(within) / static_cast<double>(n) : 0;
  return c;
}

// Where a test writes its images: the build folder when run by ctest, else the temp folder.
inline std::filesystem::path outputDir() {
  const char* build = std::getenv("LUXMERE_BUILD_DIR");
  std::filesystem::path p = build ? std::filesystem::path(build) / "tests" / "render_gl" / "output"
                                  : std::filesystem::temp_directory_path() / "luxmere_render_gl";
  std::filesystem::create_directories(p);
  return p;
}

// Share of pixels for which pred(r, g, b) holds.
template <class Pred>
double share(const Rgba& img, Pred pred) {
  std::size_t n = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const std::uint8_t* p = img.at(x, y);
      n += pred(p[0], p[1], p[2]) ? 1 : 0;
    }
  return static_cast<double>(n) / (static_cast<double>(img.w) * img.h);
}

}  // namespace gl_test
