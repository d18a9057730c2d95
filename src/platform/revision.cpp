#include "platform/revision.h"

#include <atomic>

namespace engine {

std::uint64_t Revision::next() {
  // Meshes and textures may be built on worker threads of the authoring tools.
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace engine
