#pragma once
// Assets that scenes name (materials, meshes, textures, audio clips, mixers), shared between the
// scenes that name the same one and released when no scene holds them any more.
//
// Each world has its own registry (a world service), so worlds never share mutable assets such as
// materials. It keeps assets weakly, by a key that says what the asset is made from (a file, a
// generator with its settings, a clip's name and length, ...). The scenes hold them: a scene built
// from a file keeps what it uses in a SceneAssets component on its roots.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/node.h"
#include "platform/world.h"

namespace engine {

class AssetRegistry : public Service {
 public:
  explicit AssetRegistry(World&) {}

  // The live asset stored under `key`, or a new one from `make` (which may return nullptr, for
  // an asset that cannot be made; nothing is stored then).
  template <class T>
  std::shared_ptr<T> get(const std::string& key, const std::function<std::shared_ptr<T>()>& make) {
    if (auto live = std::static_pointer_cast<T>(find(key))) return live;
    std::shared_ptr<T> made = make();
    if (made) store(key, made);
    return made;
  }
  // The live asset under `key`, or nullptr.
  std::shared_ptr<void> find(const std::string& key);
  // Drops the entries whose key contains `part` (a file that changed), so that the next get makes
  // them afresh; whoever holds the old assets keeps them.
  void forget(std::string_view part);
  // Entries whose asset is still held somewhere.
  std::size_t liveCount() const;

 private:
  void store(const std::string& key, std::shared_ptr<void> asset);
  std::unordered_map<std::string, std::weak_ptr<void>> entries_;
};

// Holds the assets of a scene built from a file for as long as the scene's roots live.
class SceneAssets : public Component {
 public:
  std::vector<std::shared_ptr<void>> held;
};

}  // namespace engine
