#include "platform/asset_registry.h"

#include <unordered_map>

namespace engine {
namespace {

std::unordered_map<std::string, std::weak_ptr<void>>& entries() {
  static std::unordered_map<std::string, std::weak_ptr<void>> e;
  return e;
}

}  // namespace

std::shared_ptr<void> AssetRegistry::find(const std::string& key) {
  auto& e = entries();
  const auto it = e.find(key);
  if (it == e.end()) return nullptr;
  std::shared_ptr<void> live = it->second.lock();
  if (!live) e.erase(it);
  return live;
}

void AssetRegistry::store(const std::string& key, std::shared_ptr<void> asset) {
  auto& e = entries();
  // Expired entries are dropped as new ones arrive, so the table does not grow with reloads.
  for (auto it = e.begin(); it != e.end();) it = it->second.expired() ? e.erase(it) : std::next(it);
  e[key] = asset;
}

std::size_t AssetRegistry::liveCount() {
  std::size_t n = 0;
  for (const auto& [k, w] : entries())
    if (!w.expired()) ++n;
  return n;
}

void AssetRegistry::reset() { entries().clear(); }

}  // namespace engine
