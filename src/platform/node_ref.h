#pragma once
// A handle to a node that outlives it: the node's id plus its world. get() gives nullptr once the
// node has been removed (destruction takes effect at the end of the frame, see World::destroy), so
// code that keeps a node across frames or scenes never holds a dangling pointer.

#include <cstdint>

#include "platform/world.h"

namespace engine {

class NodeRef {
 public:
  NodeRef() = default;
  NodeRef(Node* node) : world_(node ? &node->world() : nullptr), id_(node ? node->instanceId() : 0) {}  // NOLINT

  Node* get() const { return world_ ? world_->nodeById(id_) : nullptr; }
  Node* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  std::uint64_t id() const { return id_; }
  void reset() {
    world_ = nullptr;
    id_ = 0;
  }
  friend bool operator==(const NodeRef& a, const NodeRef& b) { return a.world_ == b.world_ && a.id_ == b.id_; }

 private:
  World* world_ = nullptr;
  std::uint64_t id_ = 0;
};

}  // namespace engine
