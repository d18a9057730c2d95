#include "platform/render_backend.h"

namespace engine {

NullRenderBackend& NullRenderBackend::instance() {
  // Stateless, so one instance serves every world.
  static NullRenderBackend backend;
  return backend;
}

}  // namespace engine
