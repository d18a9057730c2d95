#pragma once
// A handle to a component that outlives it: the component's node by NodeRef, and the first component
// of the kind on that node. get() gives nullptr once the node is gone or no longer carries one, so a
// setting that names another scene component never dangles.

#include "platform/node_ref.h"

namespace scenefx {

template <class T>
class ComponentRef {
 public:
  ComponentRef() = default;
  ComponentRef(T* component) : node_(component ? &component->node() : nullptr) {}  // NOLINT
  T* get() const {
    engine::Node* n = node_.get();
    return n ? n->template getComponent<T>() : nullptr;
  }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() { node_.reset(); }

 private:
  engine::NodeRef node_;
};

}  // namespace scenefx
