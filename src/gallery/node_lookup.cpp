/*
 * Keeps one process-wide table from node name to node, filled on enable and pruned on disable or
 * destruction, where the stored pointer decides whose entry it is.
 */
#include "gallery/node_lookup.h"

#include "platform/process_state.h"

NodeLookup::Table& NodeLookup::_nameLookup() {
  static Table table;
  return table;
}

engine::Node* NodeLookup::Find(std::string_view name) {
  const Table& t = _nameLookup();
  const auto it = t.find(name);
  return it == t.end() ? nullptr : it->second;
}

void NodeLookup::reset() { _nameLookup().clear(); }

std::size_t NodeLookup::size() { return _nameLookup().size(); }

NodeLookup::~NodeLookup() {
  if (!enabledOn_) return;
  Table& t = _nameLookup();
  // The scan compares addresses only, so it needs neither the name nor a live node.
  for (auto it = t.begin(); it != t.end();) {
    if (it->second == enabledOn_)
      it = t.erase(it);
    else
      ++it;
  }
}

void NodeLookup::onEnable() {
  enabledOn_ = &node();
  // An existing entry is kept: the first node enabled under a name wins.
  _nameLookup().try_emplace(node().name(), &node());
}

void NodeLookup::onDisable() {
  Table& t = _nameLookup();
  const auto it = t.find(node().name());
  // A later node with the same name never got the entry, so disabling it must not remove the first
  // one's.
  if (it != t.end() && it->second == &node()) t.erase(it);
}

namespace {
[[maybe_unused]] const bool kNodeLookupReset = engine::registerProcessReset("NodeLookup", &NodeLookup::reset);
}  // namespace
