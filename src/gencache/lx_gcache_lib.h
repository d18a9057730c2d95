#pragma once
// The standard "ImageLoad" process: an image file decoded once into 8-bit RGBA pixels and served
// from the shared cache afterwards.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gencache/lx_gcache.h"
#include "toolkit/lx_pixels.h"

namespace LxGen {

// An image that cannot be read or decoded; nothing is cached for it.
class ImageLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LxGCacheLib {
 public:
  using Color32 = LxHelpers::LxPixels::Color32;

  struct ImageLoadArg {
    std::string Path;
    bool OnlyAlpha = false;  // part of the key only
    auto Fields() const { return std::tie(Path, OnlyAlpha); }
  };

  struct ImageLoadOutPut {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<Color32> Data;  // Width·Height pixels, bottom row first (the engine's texture order)
  };

  // Images above this size on either side are reduced (nearest pixel) to fit within it.
  static constexpr int kMaxSize = 4096;

  // The registered process, made in the shared cache on the first call.
  static RegisteredProcess<ImageLoadOutPut, ImageLoadArg>* GetImageLoadProcess();
  // The process function. Throws ImageLoadError when the file is missing or not a PNG/JPEG image.
  static std::shared_ptr<const ImageLoadOutPut> GetImageLoadProcess(const ImageLoadArg& arg,
                                                                    ProcessMetrics& outMetrics);
  // Runs the process for `path` (OnlyAlpha false); the array is the cached result's own.
  static std::shared_ptr<const std::vector<Color32>> GetImageData(const std::string& path, int& width, int& height);

 private:
  static inline RegisteredProcess<ImageLoadOutPut, ImageLoadArg>* ImageLoadProcessR = nullptr;
};

}  // namespace LxGen
