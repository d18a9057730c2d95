#pragma once
// Image files decoded ahead of their use on worker threads, so that a scene built on the main
// thread takes finished pixels instead of decoding them itself.
//
// request() queues a file (by absolute path) under the limits it will be loaded with; workers read
// and decode queued files in the order asked. take() hands over a file's texture: at once when it
// is done, after a wait when a worker is decoding it, and nothing when it was never asked for,
// failed, was asked for under other limits, or has changed on disk since it was read. A caller
// that gets nothing loads the file itself, so errors are reported where they always were.
//
// Decoded textures wait for their take() up to a budget of pixel bytes; workers pause while the
// budget is spent. Builds without threads (the browser) decode nothing ahead: take() finds nothing.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/image_codec.h"
#include "platform/texture.h"

namespace engine {

class ImagePrefetch {
 public:
  static void request(const std::filesystem::path& file, const ImageLimits& limits);
  static std::shared_ptr<Texture> take(const std::filesystem::path& file, const ImageLimits& limits);

  // A file decoded elsewhere (by a reader that checked it) handed over for a later take(), within
  // the budget; nothing happens when it is already asked for, does not fit, or nothing is to be
  // decoded ahead.
  static void keep(const std::filesystem::path& file, const ImageLimits& limits, std::shared_ptr<Texture> texture);
  // The finished texture of the file, left for its take(); nothing unless it is done and current.
  static std::shared_ptr<Texture> peek(const std::filesystem::path& file, const ImageLimits& limits);

  // Workers (0: decode nothing ahead) and the pixel bytes that may wait for a take.
  static void configure(int workers, std::size_t budgetBytes);
  // Files asked for and not yet taken, done or not.
  static std::size_t pending();
  // Whether the workers are decoding the file or will start on it (it waits in the queue and the
  // budget lets them go on): a take() now would wait for it. Work that can be put off should be.
  static bool underway(const std::filesystem::path& file);
  // Returns once the workers have nothing they may start (all done, or the budget spent).
  static void waitIdle();
  // Drops every request and decoded texture; workers finish the file they are on and stop.
  static void reset();
};

}  // namespace engine
