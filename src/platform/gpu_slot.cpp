#include "platform/gpu_slot.h"

#include <algorithm>

namespace engine {

GpuSlot::~GpuSlot() {
  // An owner drops its link while told, so walk a moved-out list.
  std::vector<Link> links = std::move(links_);
  for (const Link& l : links) l.owner->resourceGone(l.entry);
}

void GpuSlot::link(GpuResourceOwner* owner, std::uint32_t entry) {
  for (Link& l : links_)
    if (l.owner == owner) {
      l.entry = entry;
      return;
    }
  links_.push_back({owner, entry});
}

void GpuSlot::unlink(const GpuResourceOwner* owner) {
  std::erase_if(links_, [owner](const Link& l) { return l.owner == owner; });
}

}  // namespace engine
