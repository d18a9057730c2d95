#pragma once
// Textures as pixel data on the CPU: RGBA float pixels, row-major, pixel (x, y) at y * width + x,
// row 0 at the bottom (the engine's texture convention).
//
// The revision advances with every change made through the texture's operations; after writing
// mutablePixels() directly, call apply() (as after setPixel on a real engine) so that drawing
// backends upload the new pixels.

#include <memory>
#include <string>
#include <vector>

#include <cstdint>
#include <span>

#include "platform/gpu_slot.h"
#include "platform/image_codec.h"
#include "platform/math.h"
#include "platform/revision.h"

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

  Color getPixel(int x, int y) const;    // clamped to the edges
  void setPixel(int x, int y, Color c);  // ignored outside
  const std::vector<Color>& pixels() const { return pixels_; }
  std::vector<Color>& mutablePixels() { return pixels_; }
  void setPixels(std::vector<Color> pixels);  // size must be width * height
  // Bilinear sample at normalised coordinates (u, v in 0..1), honouring wrapMode.
  Color getPixelBilinear(float u, float v) const;

  // Render targets and read-back, done on the CPU the way a GPU would: a render target is a
  // texture with isRenderTarget set; blit draws a texture over a whole target, sampling the
  // source with its filter mode (Point picks the nearest pixel, the others blend bilinearly,
  // clamped at the edges); readPixels copies a target's pixels into this texture, resizing it to
  // the target, stored with 8 bits per channel (values rounded to multiples of 1/255).
  static std::shared_ptr<Texture> createRenderTarget(int width, int height, std::string name = {});
  static void blit(const Texture& source, Texture& target);
  void readPixels(const Texture& target);
  // Finishes a texture after its pixels were set; makeNoLongerReadable marks the CPU copy as
  // released (isReadable false). Mip maps are not kept on the CPU.
  void apply(bool updateMipmaps = true, bool makeNoLongerReadable = false);
  bool isReadable = true;

  // Decodes PNG or JPEG file content into this texture, which takes the image's size (rows are
  // flipped: the file's top row becomes the texture's top row, y = height - 1). Returns false and
  // leaves the texture unchanged when the data is not a valid image or exceeds `limits`; `error`
  // then says why. Holds no more than the float pixels while it decodes.
  bool loadImage(std::span<const std::uint8_t> fileBytes, std::string* error = nullptr,
                 const ImageLimits& limits = defaultImageLimits());
  // PNG of the pixels (8 bits per channel, rounded), the texture's top row first.
  std::vector<std::uint8_t> encodeToPng() const;

  std::uint64_t revision() const { return revision_.value(); }
  // Render systems that gave this texture a GPU copy.
  GpuSlot& gpuSlot() const { return gpu_; }

 private:
  Revision revision_;
  mutable GpuSlot gpu_;
  int width_ = 0;
  int height_ = 0;
  std::vector<Color> pixels_;
};

}  // namespace engine
