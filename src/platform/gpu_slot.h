#pragma once
// The link from a rendering resource (a mesh, a texture, a shader, a text) to the render systems
// that gave it a GPU copy, so that the copy goes when the object does.
//
// A render system that makes a backend resource for an object links itself into the object's slot
// with its own entry number; the slot's destructor tells every linked owner that the object is
// gone. A copy of an object is a new object: its slot starts empty. Links are made and dropped on
// the main thread, and an object that has been drawn is released there too.

#include <cstdint>
#include <vector>

namespace engine {

class GpuResourceOwner {
 public:
  // The object of `entry` is being destroyed.
  virtual void resourceGone(std::uint32_t entry) = 0;

 protected:
  ~GpuResourceOwner() = default;
};

class GpuSlot {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  GpuSlot() = default;
  GpuSlot(const GpuSlot&) {}
  GpuSlot& operator=(const GpuSlot&) { return *this; }
  ~GpuSlot();

  // The owner's entry for this object, or kNone.
  std::uint32_t entry(const GpuResourceOwner* owner) const {
    for (const Link& l : links_)
      if (l.owner == owner) return l.entry;
    return kNone;
  }
  void link(GpuResourceOwner* owner, std::uint32_t entry);
  void unlink(const GpuResourceOwner* owner);

 private:
  struct Link {
    GpuResourceOwner* owner;
    std::uint32_t entry;
  };
  // Nearly always one render system.
  std::vector<Link> links_;
};

}  // namespace engine
