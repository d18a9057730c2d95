#pragma once
// The parts of the scene-file reader shared by its sources: the specs read from the files
// (scene_file_read.cpp: reading, includes, parameters, forEach), the assets they declare
// (scene_file_assets.cpp) and the component settings (scene_file_settings.cpp).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_registry.h"
#include "platform/audio.h"
#include "platform/component_registry.h"
#include "platform/material.h"
#include "platform/mesh.h"
#include "platform/scene_file.h"
#include "platform/texture.h"

namespace engine {

// One file's part of a scene: its text (for places), its scene object after parameter
// substitution, and its declared assets.
struct SceneFile::Scope {
  std::string file;  // inside the content folder
  std::string dir;
  std::shared_ptr<const JsonDocument> doc;
  std::string base;  // JSON path of the scene object in the file
  // The scene object: the document's own when the file names no parameter, else a copy with the
  // parameters substituted.
  const Json& scene() const { return substituted ? own : *inDoc; }
  const Json* inDoc = nullptr;
  Json own;
  bool substituted = false;
};

struct SceneFile::ComponentSpec {
  const ComponentRegistry::Type* type = nullptr;
  const Scope* scope = nullptr;
  std::string path;              // JSON path of the component's settings
  const Json* object = nullptr;  // its settings, inside its scope's scene (which outlives the spec)
  std::optional<bool> enabled;
  std::string nodePath;  // placed after the tree: the node's path
  int phase = 0;
  std::vector<std::string> images;  // the image files its settings take (inside the content folder)
};

struct SceneFile::NodeSpec {
  std::string name;
  std::string tag = "Untagged";
  int layer = 0;
  bool active = true;
  std::string activeIf;
  Vec3 position;
  Vec3 euler;
  Vec3 scale = Vec3::one();
  std::vector<ComponentSpec> components;
  std::vector<NodeSpec> children;
  int phase = 0;  // roots: built after the roots and placed components of earlier phases
};

struct SceneFile::Impl {
  explicit Impl(const ContentFolder& f) : folder(f) {}
  ContentFolder folder;
  std::vector<std::unique_ptr<Scope>> scopes;
  std::vector<NodeSpec> roots;
  std::vector<ComponentSpec> late;
  std::vector<std::string> files;  // named by file settings
  std::string file;                // the top file
  std::size_t nodes = 0, components = 0;
};

namespace scene_file_detail {

std::map<std::string, std::function<bool(World&)>, std::less<>>& conditions();
const char* kindOf(const Json& v);
bool numbers(const Json& v, std::size_t n, float* out);
std::string inQuotes(std::string_view s);

// Where a reference found during reading is resolved once the scene's nodes exist.
struct PendingRef {
  const SceneFile::Scope* scope;
  std::string jsonPath;
  std::string nodePath;  // empty with find set
  std::string find;
  bool component = false;
  std::string typeName;
  std::function<bool(Component*)> assignComponent;
  Node** node = nullptr;
};

// Reads `file` (the scene object at `at`) and everything it includes into `impl`: the node and
// component specs with parameters substituted. Returns false when the top file cannot be opened.
bool readSceneFiles(const ContentFolder& folder, ContentErrors& errors, const SceneLists& lists, SceneFile::Impl& impl,
                    const std::string& file, const std::string& at, const Json& params,
                    std::shared_ptr<const JsonDocument> text);

// Creates the assets a scope declares, through the asset registry.
class Assets {
 public:
  // Without a registry (while checking) every asset is made afresh and let go again.
  Assets(const ContentFolder& folder, AssetRegistry* registry, std::vector<std::shared_ptr<void>>* held)
      : folder_(folder), registry_(registry), held_(held) {}

  template <class T>
  std::shared_ptr<T> get(const std::string& key, const std::function<std::shared_ptr<T>()>& make) {
    return registry_ ? registry_->get<T>(key, make) : make();
  }

  // A file named from scope `s`, resolved and checked to exist; nothing and `why` on failure.
  std::optional<std::string> file(const SceneFile::Scope& s, const std::string& path, std::string& why) {
    auto f = folder_.resolve(s.dir, path, &why);
    if (!f) return std::nullopt;
    if (!folder_.exists(*f)) {
      why = "file " + inQuotes(*f) + " not found";
      return std::nullopt;
    }
    return f;
  }
  const ContentFolder& folder() const { return folder_; }

  // On failure: nullptr and `why` (with `wherePath`, the JSON path of the fault when it is not `path`).
  std::shared_ptr<Texture> texture(const SceneFile::Scope& s, const std::string& path, std::string& why);
  std::shared_ptr<Material> material(const SceneFile::Scope& s, const Json& spec, const std::string& name,
                                     std::string& why, std::string& wherePath, const std::string& path);
  std::shared_ptr<Mesh> mesh(const SceneFile::Scope& s, const Json& spec, std::string& why, std::string& wherePath,
                             const std::string& path);
  std::shared_ptr<AudioClip> clip(const Json& spec, std::string& why, std::string& wherePath, const std::string& path);
  std::shared_ptr<AudioMixer> mixer(const Json& spec, std::string& why, std::string& wherePath,
                                    const std::string& path);

  template <class T>
  void keep(const std::shared_ptr<T>& a) {
    if (held_ && a) held_->push_back(a);
  }
  // Collects, from here on, the image files that texture() is asked for.
  void recordImages(std::vector<std::string>* images) { images_ = images; }

 private:
  const ContentFolder& folder_;
  AssetRegistry* registry_;
  std::vector<std::shared_ptr<void>>* held_;
  std::vector<std::string>* images_ = nullptr;
};

// Reads one component's settings from its JSON object into `target` through its type's visitor.
// While checking (`built` null) `target` is a detached instance, references are only recorded and
// settings the type does not have are errors; while building it is the real component and
// `built` collects the callbacks to run once the scene exists.
// `files`, when given, collects the files that file settings name (inside the content folder).
// `ahead`, when given, collects the work the component may do before the scene exists.
void readSettings(const SceneFile::ComponentSpec& spec, Component& target, Assets& assets, ContentErrors& errors,
                  std::vector<PendingRef>& refs, std::vector<std::function<void()>>* built,
                  std::vector<std::string>* files = nullptr, std::vector<std::function<bool()>>* ahead = nullptr);

}  // namespace scene_file_detail
}  // namespace engine
