#pragma once
// Textures as pixel data on the CPU: RGBA float pixels, row-major, pixel (x, y) at y * width + x,
// row 0 at the bottom (the engine's texture convention).

#include <memory>
#include <string>
#include <vector>

#include "platform/math.h"

namespace engine {

enum class FilterMode { Point, Bilinear, Trilinear };
enum class WrapMode { Repeat, Clamp };

class Texture {
 public:
  Texture() = default;
  Texture(int width, int height, std::string name = {});

  std::string name;
  FilterMode filterMode = FilterMode::Bilinear;
  WrapMode wrapMode = WrapMode::Repeat;
  bool isRenderTarget = false;

  int width() const { return width_; }
  int height() const { return height_; }
  // Resizes and clears to transparent black.
  void resize(int width, int height);

  Color getPixel(int x, int y) const;  // clamped to the edges
  void setPixel(int x, int y, Color c);  // ignored outside
  const std::vector<Color>& pixels() const { return pixels_; }
  std::vector<Color>& mutablePixels() { return pixels_; }
  void setPixels(std::vector<Color> pixels);  // size must be width * height
  // Bilinear sample at normalised coordinates (u, v in 0..1), honouring wrapMode.
  Color getPixelBilinear(float u, float v) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Color> pixels_;
};

}  // namespace engine
