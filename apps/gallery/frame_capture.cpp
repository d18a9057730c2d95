/*
 * Turns selected frames of a host's run into PNG files. One hook runs ahead of each step and
 * switches drawing on if the coming frame is due; the other runs after it, reads the pixels back,
 * writes the files and keeps small copies. Both hooks apply the same time test to the same
 * schedule, so they must be changed together. Once stepping is over, finish() lays the small
 * copies out as a captioned sheet.
 */
#include "frame_capture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/camera.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "render_gl/font_atlas.h"
#include "render_gl/gl_backend.h"
#include "render_gl/headless_context.h"

namespace gallery_app {
namespace {

// Seconds of slack when comparing times, because summed frame times may land just short of the
// requested moment.
constexpr double kEpsilon = 1e-6;

// Box-filtered downscale of an RGBA image.
std::vector<std::uint8_t> shrink(const std::vector<std::uint8_t>& src, int sw, int sh, int dw, int dh) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * 4);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      // Each target pixel averages its own block: from 1280 to 320 wide, x = 1 covers source
      // columns 4 to 7. When the source is smaller than the target the block could be empty, so
      // the max keeps one pixel in it and n above zero.
      const int x0 = x * sw / dw, x1 = std::max(x0 + 1, (x + 1) * sw / dw);
      const int y0 = y * sh / dh, y1 = std::max(y0 + 1, (y + 1) * sh / dh);
      unsigned sum[4] = {0, 0, 0, 0}, n = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx, ++n)
          for (int c = 0; c < 4; ++c) sum[c] += src[(static_cast<std::size_t>(yy) * sw + xx) * 4 + c];
      for (int c = 0; c < 4; ++c)
        out[(static_cast<std::size_t>(y) * dw + x) * 4 + c] = static_cast<std::uint8_t>(sum[c] / n);
    }
  return out;
}

}  // namespace

std::unique_ptr<FrameCapture> FrameCapture::create(const RenderOptions& options, std::FILE* out, std::string* error) {
  auto c = std::unique_ptr<FrameCapture>(new FrameCapture());
  c->options_ = options;
  c->out_ = out;
  if (!options.framesDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.framesDir, ec);
    if (ec || !std::filesystem::is_directory(options.framesDir)) {
      if (error) *error = "cannot make the frames folder '" + options.framesDir + "'";
      return nullptr;
    }
  }
  // The context comes first because the backend's constructor needs OpenGL. Being declared before
  // the backend, it is also destroyed after it.
  c->context_ = render_gl::HeadlessContext::create(options.width, options.height, error);
  if (!c->context_) return nullptr;
  try {
    c->backend_ = std::make_unique<render_gl::GlBackend>();
  } catch (const render_gl::GlError& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  c->backend_->setTarget(c->context_->framebuffer(), c->context_->width(), c->context_->height());
  // Nothing is drawn until before() finds a frame due.
  c->backend_->setDrawing(false);
  c->snapshotDone_.assign(options.snapshots.size(), false);
  return c;
}

// The hooks hold this object and the render system holds a raw backend pointer, so both are
// cleared before the members go. The host must therefore outlive an attached capture.
FrameCapture::~FrameCapture() {
  if (host_) {
    host_->setFrameHooks(nullptr, nullptr);
    host_->world().service<engine::RenderSystem>().setBackend(nullptr);
  }
}

void FrameCapture::attach(Host& host) {
  host_ = &host;
  host.world().service<engine::RenderSystem>().setBackend(backend_.get());
  host.setFrameHooks([this](engine::World& w) { before(w); }, [this](engine::World& w) { after(w); });
}

void FrameCapture::before(engine::World& w) {
  // The step has not happened yet, so the frame time is added to get the time that after() will
  // see.
  const double t = w.time().time + host_->frameTime();
  bool due = !options_.framesDir.empty() && t + kEpsilon >= nextFrame_;
  for (std::size_t i = 0; i < options_.snapshots.size(); ++i)
    if (!snapshotDone_[i] && t + kEpsilon >= options_.snapshots[i].time) due = true;
  backend_->setDrawing(due);
}

bool FrameCapture::writePng(const std::string& file, const std::vector<std::uint8_t>& rgba, int w, int h) {
  engine::Image img;
  img.width = w;
  img.height = h;
  img.rgba = rgba;
  std::string error;
  auto png = engine::encodePng(img, &error);
  if (!png || !engine::writeFileAtomic(file, *png, &error)) {
    std::fprintf(stderr, "gallery: cannot write '%s': %s\n", file.c_str(), error.c_str());
    // Stays set for the rest of the run, so finish() reports failure even if later files succeed.
    failed_ = true;
    return false;
  }
  ++written_;
  return true;
}

void FrameCapture::after(engine::World& w) {
  // Doubles as the "is this frame due" answer left by before(); without drawing there is no new
  // image to read.
  if (!backend_->drawing()) return;
  context_->readPixels(image_);
  const double t = w.time().time;
  const int W = options_.width, H = options_.height;
  bool thumb = false;
  // A slow frame can pass several due times but gives one picture: with a 0.1 s interval and t =
  // 0.25, the schedule moves from 0 to 0.3.
  if (!options_.framesDir.empty() && t + kEpsilon >= nextFrame_) {
    char name[64];
    std::snprintf(name, sizeof name, "frame_%04d.png", ++frameNumber_);
    const std::string file = (std::filesystem::path(options_.framesDir) / name).string();
    if (writePng(file, image_, W, H)) std::fprintf(out_, "%8.3f  frame %s\n", t, file.c_str());
    while (nextFrame_ <= t + kEpsilon) nextFrame_ += options_.every;
    thumb = true;
  }
  for (std::size_t i = 0; i < options_.snapshots.size(); ++i) {
    if (snapshotDone_[i] || t + kEpsilon < options_.snapshots[i].time) continue;
    // Marked before writing, so a failed snapshot is not tried again on each later frame.
    snapshotDone_[i] = true;
    if (writePng(options_.snapshots[i].file, image_, W, H))
      std::fprintf(out_, "%8.3f  snapshot %s\n", t, options_.snapshots[i].file.c_str());
    // With numbered frames on, those alone fill the sheet; otherwise the snapshots do, and several
    // due at once share one thumbnail.
    if (options_.framesDir.empty()) thumb = true;
  }
  if (thumb && !options_.contactSheet.empty()) {
    // The height follows the picture's proportions, so 1280x720 becomes 320x180; the max keeps
    // very wide pictures at least one row high.
    const int tw = 320, th = std::max(1, H * tw / W);
    thumbs_.push_back({t, shrink(image_, W, H, tw, th), tw, th});
  }
}

bool FrameCapture::finish() {
  if (options_.contactSheet.empty() || thumbs_.empty()) {
    if (!options_.contactSheet.empty()) std::fprintf(stderr, "gallery: no frames for the contact sheet\n");
    // Asking for a sheet without having captured a frame counts as failure.
    return !failed_ && (options_.contactSheet.empty() || !thumbs_.empty());
  }
  const int cols = static_cast<int>(std::min<std::size_t>(4, thumbs_.size()));
  // Rounds up: five thumbnails make 4 columns and (5 + 3) / 4 = 2 rows. At 320x180 that is a sheet
  // of 1320x428 pixels.
  const int rows = static_cast<int>((thumbs_.size() + cols - 1) / cols);
  const int tw = thumbs_[0].w, th = thumbs_[0].h, pad = 8, label = 22;
  const int W = cols * (tw + pad) + pad, H = rows * (th + label + pad) + pad;
  std::vector<std::uint8_t> sheet(static_cast<std::size_t>(W) * H * 4, 0);
  for (std::size_t i = 0; i < sheet.size(); i += 4) {
    sheet[i] = sheet[i + 1] = 24;
    sheet[i + 2] = 28;
    sheet[i + 3] = 255;
  }
  render_gl::FontAtlas font;
  std::string error;
  // A font that does not load costs the captions, not the sheet.
  const bool haveFont = font.load(render_gl::FontAtlas::defaultFontPath(), 16, &error);
  std::vector<render_gl::GlyphQuad> quads;
  for (std::size_t k = 0; k < thumbs_.size(); ++k) {
    const int cx = pad + static_cast<int>(k % cols) * (tw + pad),
              cy = pad + static_cast<int>(k / cols) * (th + label + pad);
    for (int y = 0; y < th; ++y)
      std::copy_n(thumbs_[k].rgba.begin() + static_cast<std::ptrdiff_t>(y) * tw * 4, tw * 4,
                  sheet.begin() + (static_cast<std::ptrdiff_t>(cy + label + y) * W + cx) * 4);
    if (!haveFont) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", thumbs_[k].time);
    quads.clear();
    font.layout(text, engine::TextAnchor::UpperLeft, engine::TextAlignment::Left, 1.0f, quads);
    // Line units to pixels: one line is label - 4 pixels high, the text's top at the label's top.
    const float scale = static_cast<float>(label - 4);
    for (const auto& q : quads) {
      const int x0 = cx + static_cast<int>(q.min.x * scale), x1 = cx + static_cast<int>(q.max.x * scale);
      // Glyph y grows upwards and sheet rows grow downwards, hence the negation and the swap of
      // min and max. Text spanning y from -1 to 0 fills rows cy + 2 to cy + 19, above the
      // thumbnail at cy + 22.
      const int y0 = cy + 2 + static_cast<int>(-q.max.y * scale), y1 = cy + 2 + static_cast<int>(-q.min.y * scale);
      for (int y = std::max(0, y0); y < std::min(H, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(W, x1); ++x) {
          const float u = q.uvMin.x + (q.uvMax.x - q.uvMin.x) * (x - x0 + 0.5f) / std::max(1, x1 - x0);
          // Runs from uvMax down to uvMin to match that flip; the added 0.5 samples at pixel
          // centres.
          const float v = q.uvMax.y - (q.uvMax.y - q.uvMin.y) * (y - y0 + 0.5f) / std::max(1, y1 - y0);
          const int ax = std::clamp(static_cast<int>(u * font.width()), 0, font.width() - 1);
          const int ay = std::clamp(static_cast<int>(v * font.height()), 0, font.height() - 1);
          const std::uint8_t a = font.pixels()[static_cast<std::size_t>(ay) * font.width() + ax];
          std::uint8_t* p = sheet.data() + (static_cast<std::size_t>(y) * W + x) * 4;
          // Blends towards 235 by glyph coverage: 0 keeps the background, 255 gives 235.
          for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] + (235 - p[c]) * a / 255);
        }
    }
  }
  if (!writePng(options_.contactSheet, sheet, W, H)) return false;
  std::fprintf(out_, "contact sheet %s: %zu frames\n", options_.contactSheet.c_str(), thumbs_.size());
  return !failed_;
}

}  // namespace gallery_app
