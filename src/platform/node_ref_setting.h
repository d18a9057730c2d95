#pragma once
// Scene-file settings for node handles: a NodeRef setting is written as a node setting is (a path,
// or {"find": "name"}); the handle is set once the scene is built and its references resolved.

#include <memory>
#include <string_view>

#include "platform/component_registry.h"
#include "platform/node_ref.h"

namespace engine {

inline void visitNodeRef(SettingsVisitor& v, std::string_view name, NodeRef& ref) {
  // The visitor writes the resolved node into a slot of its own later, then the handle takes it.
  auto slot = std::make_shared<Node*>(ref.get());
  v.field(name, *slot);
  v.whenBuilt([slot, &ref] { ref = *slot; });
}

}  // namespace engine
