#pragma once
// A handle to a node that outlives it: the node's id plus its world. get() gives nullptr once the
// node has been removed (destruction takes effect at the end of the frame, see World::destroy) or its
// world has ended, so code that keeps a node across frames, scenes or worlds never holds a dangling
// pointer.
//
// It converts to Node* (looked up on every use, one hash lookup), so a field of type Node* can
// become a NodeRef without changing the code that reads it.

#include <cstddef>
#include <cstdint>

#include "platform/world.h"

namespace engine {

class NodeRef {
 public:
  NodeRef() = default;
  NodeRef(std::nullptr_t) {}  // NOLINT
  NodeRef(Node* node)         // NOLINT
      : world_(node ? &node->world() : nullptr),
        serial_(node ? node->world().serial() : 0),
        id_(node ? node->instanceId() : 0) {}
  NodeRef(const Node* node) : NodeRef(const_cast<Node*>(node)) {}  // NOLINT

  Node* get() const { return world_ && World::isLive(world_, serial_) ? world_->nodeById(id_) : nullptr; }
  Node* operator->() const { return get(); }
  Node& operator*() const { return *get(); }
  operator Node*() const { return get(); }  // NOLINT
  std::uint64_t id() const { return id_; }
  // True for a handle that was given a node which has gone since.
  bool expired() const { return id_ != 0 && !get(); }
  void reset() { *this = NodeRef(); }
  // Two handles are equal when they name the same node (whether or not it is still there).
  friend bool operator==(const NodeRef& a, const NodeRef& b) { return a.serial_ == b.serial_ && a.id_ == b.id_; }
  friend bool operator==(const NodeRef& a, const Node* b) { return a.get() == b; }
  friend bool operator==(const NodeRef& a, Node* b) { return a.get() == b; }
  friend bool operator==(const NodeRef& a, std::nullptr_t) { return a.get() == nullptr; }

 private:
  World* world_ = nullptr;
  std::uint64_t serial_ = 0;
  std::uint64_t id_ = 0;
};

}  // namespace engine
