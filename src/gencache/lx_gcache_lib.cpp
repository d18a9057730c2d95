/*
 * Decodes an image file into a pixel array no larger than 4096 on a side and serves it through the
 * shared cache. One overload registers the cache process on first use and keeps its pointer in a
 * static; the other is the work function given to that registration. GetImageData runs the process
 * for a path and hands back just the pixels and their size.
 */
#include "gencache/lx_gcache_lib.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/image_codec.h"

namespace LxGen {

RegisteredProcess<LxGCacheLib::ImageLoadOutPut, LxGCacheLib::ImageLoadArg>* LxGCacheLib::GetImageLoadProcess() {
  if (!ImageLoadProcessR) {
    // The typed pointer picks the two-argument overload, since the bare name alone is ambiguous.
    std::shared_ptr<const ImageLoadOutPut> (*f)(const ImageLoadArg&, ProcessMetrics&) = &GetImageLoadProcess;
    ImageLoadProcessR = LxGCache::GlobalCacheInstance().RegisterProcess<ImageLoadOutPut, ImageLoadArg>("ImageLoad", f);
  }
  return ImageLoadProcessR;
}

std::shared_ptr<const LxGCacheLib::ImageLoadOutPut> LxGCacheLib::GetImageLoadProcess(const ImageLoadArg& arg,
                                                                                     ProcessMetrics& outMetrics) {
  std::string error;
  auto bytes = engine::readFile(arg.Path, &error, std::size_t(1) << 30);
  if (!bytes) throw ImageLoadError("ImageLoad: " + arg.Path + ": " + error);
  auto image = engine::decodeImage(*bytes, &error);
  if (!image) throw ImageLoadError("ImageLoad: " + arg.Path + ": " + error);
  const int w = image->width, h = image->height;
  const float reduce = std::max(1.0f, static_cast<float>(std::max(w, h)) / kMaxSize);
  // An 8192 by 2048 image has reduce 2 and becomes 4096 by 1024. The floor of 1 keeps thin images
  // alive: 10000 by 1 would otherwise truncate to height 0.
  const int ow = std::max(1, static_cast<int>(w / reduce)), oh = std::max(1, static_cast<int>(h / reduce));
  auto out = std::make_shared<ImageLoadOutPut>();
  out->Width = ow;
  out->Height = oh;
  out->Data.resize(static_cast<std::size_t>(ow) * oh);
  for (int y = 0; y < oh; ++y) {
    const int sy = std::min(h - 1, static_cast<int>(static_cast<float>(y) * reduce));
    // Output row 0 reads file row h - 1, so the bottom row lands first.
    const std::uint8_t* row =
        image->rgba.data() + static_cast<std::size_t>(h - 1 - sy) * w * 4;  // file rows run top down
    for (int x = 0; x < ow; ++x) {
      const int sx = std::min(w - 1, static_cast<int>(static_cast<float>(x) * reduce));
      const std::uint8_t* p = row + static_cast<std::size_t>(sx) * 4;
      out->Data[static_cast<std::size_t>(y) * ow + x] = Color32{p[0], p[1], p[2], p[3]};
    }
  }
  outMetrics.ByteSize = 10;
  return out;
}

std::shared_ptr<const std::vector<LxGCacheLib::Color32>> LxGCacheLib::GetImageData(const std::string& path, int& width,
                                                                                   int& height) {
  auto r = GetImageLoadProcess()->Run(ImageLoadArg{path, false});
  width = r->Width;
  height = r->Height;
  // This aliasing pointer shares ownership of the whole result, so the pixels outlive this call
  // without a copy.
  return std::shared_ptr<const std::vector<Color32>>(r, &r->Data);
}

}  // namespace LxGen
