/*
 * Keeps the table of weak references in step with asset lifetimes: lookups lock an entry and erase
 * it if dead, and each store first sweeps out the expired ones.
 */
#include "platform/asset_registry.h"

#include <unordered_map>

namespace engine {
std::shared_ptr<void> AssetRegistry::find(const std::string& key) {
  auto& e = entries_;
  const auto it = e.find(key);
  if (it == e.end()) return nullptr;
  std::shared_ptr<void> live = it->second.lock();
  if (!live) e.erase(it);
  return live;
}

void AssetRegistry::store(const std::string& key, std::shared_ptr<void> asset) {
  auto& e = entries_;
  // Expired entries are dropped as new ones arrive, so the table does not grow with reloads.
  for (auto it = e.begin(); it != e.end();) it = it->second.expired() ? e.erase(it) : std::next(it);
  e[key] = asset;
}

std::size_t AssetRegistry::liveCount() const {
  std::size_t n = 0;
  for (const auto& [k, w] : entries_)
    if (!w.expired()) ++n;
  return n;
}

// Matching is by plain substring, so an empty `part` is found in every key and empties the table.
void AssetRegistry::forget(std::string_view part) {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = it->first.find(part) != std::string::npos ? entries_.erase(it) : std::next(it);
}

}  // namespace engine
