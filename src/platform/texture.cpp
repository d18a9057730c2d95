/*
 * Stores float pixels in one buffer and samples, copies and converts them to and from 8-bit
 * images. The row arithmetic relies on the buffer holding width_ * height_ colours, so code that
 * changes the size replaces the buffer with it. A typical path is blit into a render target,
 * readPixels into a plain texture, then encodeToPng.
 */
#include "platform/texture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/image_codec.h"

namespace engine {
namespace {

std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0f)); }
float quantise(float v) { return static_cast<float>(toByte(v)) / 255.0f; }

}  // namespace

Texture::Texture(int width, int height, std::string name_) : name(std::move(name_)) { resize(width, height); }

void Texture::resize(int width, int height) {
  if (width < 0 || height < 0) throw std::invalid_argument("Texture::resize: negative size");
  width_ = width;
  height_ = height;
  // The sizes are widened before multiplying, so a large texture does not overflow int.
  pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Color::clear());
  revision_.bump();
}

Color Texture::getPixel(int x, int y) const {
  // With no pixels the clamping below would yield index -1, so this test has to come first.
  if (pixels_.empty()) return Color::clear();
  x = x < 0 ? 0 : (x >= width_ ? width_ - 1 : x);
  y = y < 0 ? 0 : (y >= height_ ? height_ - 1 : y);
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

void Texture::setPixel(int x, int y, Color c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<std::size_t>(y) * width_ + x] = c;
  revision_.bump();
}

void Texture::setPixels(std::vector<Color> pixels) {
  if (pixels.size() != static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_))
    throw std::invalid_argument("Texture::setPixels: pixel count does not match the texture size");
  pixels_ = std::move(pixels);
  revision_.bump();
}

Color Texture::getPixelBilinear(float u, float v) const {
  if (pixels_.empty()) return Color::clear();
  // Pixel centres lie half a pixel in: for width 4, u = 0.375 gives fx = 1, which is pixel 1 with
  // no blending.
  float fx = u * width_ - 0.5f;
  float fy = v * height_ - 0.5f;
  // floor, not a plain cast, keeps the weights in 0 to 1 left of the first centre: fx = -0.5 gives
  // x0 = -1 and tx = 0.5.
  int x0 = static_cast<int>(std::floor(fx));
  int y0 = static_cast<int>(std::floor(fy));
  float tx = fx - x0;
  float ty = fy - y0;
  auto at = [&](int x, int y) {
    if (wrapMode == WrapMode::Repeat) {
      // The remainder of a negative number is negative in C++, hence the added width: for width 4,
      // x = -1 becomes 3.
      x = ((x % width_) + width_) % width_;
      y = ((y % height_) + height_) % height_;
    }
    return getPixel(x, y);
  };
  Color top = Color::lerp(at(x0, y0), at(x0 + 1, y0), tx);
  Color bottom = Color::lerp(at(x0, y0 + 1), at(x0 + 1, y0 + 1), tx);
  return Color::lerp(top, bottom, ty);
}

std::shared_ptr<Texture> Texture::createRenderTarget(int width, int height, std::string name) {
  auto t = std::make_shared<Texture>(width, height, std::move(name));
  t->isRenderTarget = true;
  return t;
}

void Texture::blit(const Texture& source, Texture& target) {
  int tw = target.width(), th = target.height();
  if (tw == 0 || th == 0) return;
  auto& out = target.mutablePixels();
  // mutablePixels() does not advance the revision itself; bumping here also covers the early
  // return for an empty source.
  target.revision_.bump();
  if (source.pixels().empty()) {
    std::fill(out.begin(), out.end(), Color::clear());
    return;
  }
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      float u = (x + 0.5f) / tw;
      float v = (y + 0.5f) / th;
      Color c;
      if (source.filterMode == FilterMode::Point) {
        // Truncation picks the pixel that contains the sample point: from 4 pixels to 2, the
        // samples at 0.25 and 0.75 take pixels 1 and 3.
        c = source.getPixel(static_cast<int>(u * source.width()), static_cast<int>(v * source.height()));
      } else {
        // A blit samples clamped at the edges whatever the source's wrap mode.
        float fx = u * source.width() - 0.5f, fy = v * source.height() - 0.5f;
        int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        float ax = fx - x0, ay = fy - y0;
        Color top = Color::lerp(source.getPixel(x0, y0), source.getPixel(x0 + 1, y0), ax);
        Color bottom = Color::lerp(source.getPixel(x0, y0 + 1), source.getPixel(x0 + 1, y0 + 1), ax);
        c = Color::lerp(top, bottom, ay);
      }
      out[static_cast<std::size_t>(y) * tw + x] = c;
    }
}

void Texture::readPixels(const Texture& target) {
  resize(target.width(), target.height());
  const auto& src = target.pixels();
  for (std::size_t i = 0; i < src.size(); ++i)
    pixels_[i] = Color(quantise(src[i].r), quantise(src[i].g), quantise(src[i].b), quantise(src[i].a));
}

void Texture::apply(bool /*updateMipmaps*/, bool makeNoLongerReadable) {
  if (makeNoLongerReadable) isReadable = false;
  revision_.bump();
}

bool Texture::loadImage(std::span<const std::uint8_t> fileBytes, std::string* error, const ImageLimits& limits) {
  // The 8-bit pixels are decoded into the last quarter of the float buffer, bottom row first, and
  // then widened in place from the front: float pixel i ends at byte 16 (i + 1), which is at most
  // where 8-bit pixel i + 1 begins, so no pixel is overwritten before it is read. The peak is the
  // float texture alone.
  static_assert(sizeof(Color) == 16 && alignof(Color) == alignof(float));
  std::vector<Color> px;
  int w = 0, h = 0;
  auto target = [&](int width, int height) {
    w = width;
    h = height;
    px.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    auto* bytes = reinterpret_cast<std::uint8_t*>(px.data());
    // The tail starts after 12 of every 16 bytes. For a 2 x 2 image that is byte 48 of 64; the
    // file's top row goes to byte 56 and, with a stride of -8, the next one to byte 48.
    std::uint8_t* tail = bytes + px.size() * 12;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(w) * 4;
    return ImageTarget{tail + (h - 1) * stride, -stride};
  };
  // Until here only locals were written, which is what leaves the texture unchanged on failure.
  if (!decodeImageInto(fileBytes, target, error, limits)) return false;
  const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(px.data()) + px.size() * 12;
  for (std::size_t i = 0; i < px.size(); ++i) {
    // All four bytes are copied out before px[i] is written, because the last pixel's float
    // storage covers its own source bytes.
    const std::uint8_t r = src[4 * i], g = src[4 * i + 1], b = src[4 * i + 2], a = src[4 * i + 3];
    px[i] = Color(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
  }
  width_ = w;
  height_ = h;
  pixels_ = std::move(px);
  revision_.bump();
  return true;
}

std::vector<std::uint8_t> Texture::encodeToPng() const {
  Image image;
  image.width = width_;
  image.height = height_;
  image.rgba.resize(pixels_.size() * 4);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      // Rows are read from the top down, since PNG starts with the top row and the buffer with the
      // bottom one.
      const Color& c = pixels_[static_cast<std::size_t>(height_ - 1 - y) * width_ + x];
      std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
      p[0] = toByte(c.r);
      p[1] = toByte(c.g);
      p[2] = toByte(c.b);
      p[3] = toByte(c.a);
    }
  auto png = encodePng(image);
  // A failed encoding is reported as an empty vector.
  return png ? std::move(*png) : std::vector<std::uint8_t>{};
}

}  // namespace engine
