#pragma once
// Process-wide registry from node name to scene node. A NodeLookup registers its node while enabled;
// the first enabled node with a name keeps the entry until it is disabled.

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/behaviour.h"

class NodeLookup : public engine::Behaviour {
 public:
  NodeLookup() = default;
  // A copy starts unregistered.
  NodeLookup(const NodeLookup& o) : engine::Behaviour(o) {}
  ~NodeLookup() override;

  // The node registered under `name`, or nullptr.
  static engine::Node* Find(std::string_view name);
  // Forgets every entry (the registry outlives worlds; tests start from empty).
  static void reset();
  static std::size_t size();

 protected:
  void onEnable() override;
  void onDisable() override;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, engine::Node*, NameHash, std::equal_to<>>;
  static Table& _nameLookup();

  // The node this lookup last registered from. A world that is torn down destroys its components
  // without disabling them first; the destructor then drops the entry so that Find never hands out
  // a freed node.
  engine::Node* enabledOn_ = nullptr;
};
