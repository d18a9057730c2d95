#pragma once
// Scenes authored as JSON files: one more source of the scene registry.
//
// A scene file is an object:
//   "nodes":      the scene's root nodes. A node has "name" (required), "tag", "layer" (a number or
//                 a defined layer name), "active", "activeIf" (a named condition, see addCondition),
//                 "position", "rotation" (Euler degrees), "scale", "components" and "children".
//                 An entry {"include": "file.json"} stands for the nodes of another scene file
//                 (with "with": parameters for it, "forEach": a list of parameter sets, one copy
//                 each, and "if": a parameter that must be true).
//   "components": components placed after the whole tree, in this order, each with "node": the
//                 path of its node (for behaviours whose update order matters).
//   "after":      includes whose nodes and components are built after all of the above.
//   "materials", "meshes", "clips", "mixers": assets declared by id and named by components.
// A component is {"type": registered name, "enabled": bool, "settings": {...}}; settings are those
// its type visits (see component_registry.h), anything else is an error. Node references are paths from
// a root of the scene ("root/GalleryItems"), resolved once the whole scene exists, so order in the
// file does not matter; {"find": "Name"} looks a node up in the loaded scenes instead. Strings may
// name parameters: "${name}" (a whole string "${width}" takes the parameter's own JSON value).
// Paths of files (includes, images, glTF meshes) are relative to the naming file and stay inside
// the content folder.
//
// load() reads and checks everything (the files, every setting, every reference, every asset) and
// reports each problem as "file:line:column: JSON path: what was expected"; build() then makes
// the scene in a world, taking its assets from the asset registry.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/content_folder.h"
#include "platform/image_codec.h"
#include "platform/json_document.h"
#include "platform/mesh.h"
#include "platform/world.h"

namespace engine {

struct ContentError {
  std::string file;
  TextPosition where;  // line 0: a file without places (an image, a glTF file)
  std::string path;
  std::string message;
  std::string text() const;
};

class ContentErrors {
 public:
  void add(std::string file, TextPosition where, std::string path, std::string message);
  const std::vector<ContentError>& list() const { return list_; }
  bool empty() const { return list_.empty(); }
  std::size_t size() const { return list_.size(); }
  // Every error on its own line.
  std::string text() const;

 private:
  std::vector<ContentError> list_;
  std::unordered_set<std::string> seen_;
};

// Named lists of parameter sets for "forEach".
using SceneLists = std::map<std::string, std::vector<Json>, std::less<>>;

class SceneFile {
 public:
  // What the reader makes of the files (defined in scene_file_internal.h).
  struct Scope;
  struct ComponentSpec;
  struct NodeSpec;
  struct Impl;
  class Build;

  ~SceneFile();
  SceneFile(const SceneFile&) = delete;
  SceneFile& operator=(const SceneFile&) = delete;

  // Reads the scene in `file` (a path inside `folder`); `at` names the scene object within the file
  // ("$" for the whole file). Returns nullptr when anything is wrong; every problem is in `errors`.
  // `text`, when given, is the file's content already parsed (so a caller that read the file for
  // its own fields does not parse it twice).
  static std::shared_ptr<const SceneFile> load(const ContentFolder& folder, const std::string& file,
                                               ContentErrors& errors, const Json& params = Json::object(),
                                               const SceneLists& lists = {}, const std::string& at = "$",
                                               std::shared_ptr<const JsonDocument> text = nullptr);

  // Builds the scene into `w` (its roots become roots of the scene being built). False, with an
  // error naming the file in the log and nothing built, when the world's budget refuses it.
  bool build(World& w) const;
  // Why building this scene into `w` would take the world past its budget, "" when it fits.
  // `replacing`: a loaded scene this one is to replace, whose cost is left out.
  std::string worldBudgetProblem(const World& w, const Scene* replacing = nullptr) const;
  // The same check on totals: `nodes` and `components` already in the world.
  std::string worldBudgetProblem(std::size_t nodes, std::size_t components) const;
  // The nodes and components a build makes.
  std::size_t nodeCount() const;
  std::size_t componentCount() const;
  // A scene-registry builder for this scene.
  static SceneBuilder builder(std::shared_ptr<const SceneFile> scene);
  // The same build in parts, for asynchronous loads (see SceneStages); `then` runs once the scene
  // is built (not when the budget refused it).
  static SceneStager stager(std::shared_ptr<const SceneFile> scene, SceneBuilder then = {});
  // Registers the scene under `name` both ways: at once for loadScene, in parts for loadSceneAsync.
  static void add(const std::string& name, std::shared_ptr<const SceneFile> scene, SceneBuilder then = {});

  // Mesh generators that "meshes" may name beside the built-in quad, box, plane and frame. Every
  // setting is a number above 0 and at most 10000 with a default; `make` gets the values in the
  // order of `settings`. Process-wide; the process reset empties the list.
  struct GeneratorSetting {
    std::string name;
    float value = 1.0f;
    bool integer = false;
  };
  using MeshMaker = std::function<std::shared_ptr<Mesh>(const std::vector<float>& values)>;
  static void addMeshGenerator(std::string name, std::vector<GeneratorSetting> settings, MeshMaker make);
  // The generators' names, built-in ones first.
  static std::vector<std::string> meshGeneratorNames();

  // Conditions for "activeIf", process-wide (reset with resetConditions).
  static void addCondition(std::string name, std::function<bool(World&)> test);
  static bool hasCondition(std::string_view name);
  static void resetConditions();

  // Images in content are refused beyond these sizes before any pixel memory is taken.
  static ImageLimits imageLimits();
  static constexpr std::size_t kMaxFileBytes = std::size_t(64) << 20;
  // What one scene may cost, each checked before the work it bounds: includes nested deeper than
  // this (the message names the chain), more include copies (forEach and repeated includes
  // count each copy), more nodes or more components than these are refused.
  static constexpr std::size_t kMaxIncludeDepth = 100;
  static constexpr std::size_t kMaxIncludes = 10000;
  static constexpr std::size_t kMaxNodes = 50000;
  static constexpr std::size_t kMaxComponents = 100000;
  // What one world may hold of scenes built from files, summed over its loaded scenes (the loading
  // scene, the gallery's and every painting's): a scene whose build would take the world past
  // these is refused before anything of it is built.
  // The defaults hold a row of 200 of the demo's paintings with room to spare; a program (or a
  // test) may set other limits before content is loaded.
  static constexpr std::size_t kMaxWorldNodes = 300000;
  static constexpr std::size_t kMaxWorldComponents = 300000;
  struct WorldLimits {
    std::size_t nodes = kMaxWorldNodes;
    std::size_t components = kMaxWorldComponents;
  };
  static WorldLimits worldLimits();
  static void setWorldLimits(const WorldLimits& limits);

  // The scene files it was read from (the top file first, then its includes), once each.
  std::vector<std::string> sourceFiles() const;
  // The files that file settings of the scene name, as paths inside the content folder.
  std::vector<std::string> namedFiles() const;
  // The root names of the scene, in order.
  std::vector<std::string> rootNames() const;
  // The path of every node ("root/child"), parents before children, in file order.
  std::vector<std::string> nodePaths() const;
  // Whether the node at `path` gets a component of the registered type `typeName`.
  bool hasComponent(std::string_view path, std::string_view typeName) const;

 private:
  SceneFile();
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
