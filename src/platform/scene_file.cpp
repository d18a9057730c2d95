#include "platform/scene_file.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/asset_registry.h"
#include "platform/audio.h"
#include "platform/component_registry.h"
#include "platform/gltf_mesh.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/mesh.h"
#include "platform/mesh_primitives.h"
#include "platform/physics.h"
#include "platform/process_state.h"
#include "platform/texture.h"

namespace engine {

std::string ContentError::text() const {
  std::string s = file + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": ";
  if (!path.empty()) s += path + ": ";
  return s + message;
}

void ContentErrors::add(std::string file, TextPosition where, std::string path, std::string message) {
  // A file included several times reports its problems once.
  for (const auto& e : list_)
    if (e.file == file && e.path == path && e.message == message) return;
  list_.push_back(ContentError{std::move(file), where, std::move(path), std::move(message)});
}

std::string ContentErrors::text() const {
  std::string s;
  for (const auto& e : list_) s += e.text() + "\n";
  return s;
}

// One file's part of a scene: its text (for places), its scene object after parameter
// substitution, and its declared assets.
struct SceneFile::Scope {
  std::string file;  // inside the content folder
  std::string dir;
  std::shared_ptr<const JsonDocument> doc;
  std::string base;  // JSON path of the scene object in the file
  Json scene;
};

struct SceneFile::ComponentSpec {
  const ComponentRegistry::Type* type = nullptr;
  const Scope* scope = nullptr;
  std::string path;  // JSON path of the component's settings
  Json object;       // its settings
  std::optional<bool> enabled;
  std::string nodePath;  // placed after the tree: the node's path
  int phase = 0;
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
};

namespace {

std::map<std::string, std::function<bool(World&)>, std::less<>>& conditions() {
  static std::map<std::string, std::function<bool(World&)>, std::less<>> c;
  return c;
}

const char* kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a number";
  }
}

bool numbers(const Json& v, std::size_t n, float* out) {
  if (!v.is_array() || v.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!jsonToFloat(v[i], out[i])) return false;
  return true;
}

std::string inQuotes(std::string_view s) { return "'" + std::string(s) + "'"; }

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

}  // namespace

// Reads the files of one scene and checks them; also builds.
struct Loader {
  const ContentFolder& folder;
  ContentErrors& errors;
  const SceneLists& lists;
  SceneFile::Impl& impl;
  std::map<std::string, std::shared_ptr<const JsonDocument>> docs;
  std::vector<std::string> includeStack;
  int phase = 0;

  void error(const SceneFile::Scope& s, const std::string& path, std::string message) {
    errors.add(s.file, s.doc ? s.doc->at(path) : TextPosition{}, path, std::move(message));
  }

  std::shared_ptr<const JsonDocument> document(const std::string& file, const SceneFile::Scope* from,
                                               const std::string& fromPath) {
    if (auto it = docs.find(file); it != docs.end()) return it->second;
    std::string why;
    auto bytes = folder.read(file, &why, SceneFile::kMaxFileBytes);
    if (!bytes) {
      if (from)
        errors.add(from->file, from->doc->at(fromPath), fromPath, "cannot read " + inQuotes(file) + ": " + why);
      else
        errors.add(file, TextPosition{}, "", "cannot read the file: " + why);
      return nullptr;
    }
    TextPosition where;
    auto doc = JsonDocument::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &why,
                                   &where);
    if (!doc) {
      errors.add(file, where, "", "invalid JSON: " + why);
      return nullptr;
    }
    auto shared = std::make_shared<const JsonDocument>(std::move(*doc));
    docs[file] = shared;
    return shared;
  }

  // Replaces "${name}" in every string of `v`.
  void substitute(const SceneFile::Scope& s, Json& v, const Json& params, const std::string& path) {
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it)
        substitute(s, it.value(), params, JsonDocument::key(path, it.key()));
    } else if (v.is_array()) {
      for (std::size_t i = 0; i < v.size(); ++i) substitute(s, v[i], params, JsonDocument::index(path, i));
    } else if (v.is_string()) {
      const std::string text = v.get<std::string>();
      if (text.find("${") == std::string::npos) return;
      std::string out;
      std::size_t i = 0;
      while (i < text.size()) {
        const auto open = text.find("${", i);
        if (open == std::string::npos) {
          out += text.substr(i);
          break;
        }
        const auto close = text.find('}', open);
        if (close == std::string::npos) {
          error(s, path, "an unclosed parameter in " + inQuotes(text));
          return;
        }
        const std::string name = text.substr(open + 2, close - open - 2);
        if (!params.is_object() || !params.contains(name)) {
          error(s, path, "unknown parameter " + inQuotes(name));
          return;
        }
        const Json& p = params[name];
        if (open == 0 && close == text.size() - 1) {
          v = p;
          return;
        }
        out += text.substr(i, open - i);
        out += p.is_string() ? p.get<std::string>() : p.dump();
        i = close + 1;
      }
      v = out;
    }
  }

  SceneFile::Scope* openScope(const std::string& file, const std::string& at, const Json& params,
                              const SceneFile::Scope* from, const std::string& fromPath) {
    auto doc = document(file, from, fromPath);
    if (!doc) return nullptr;
    auto scope = std::make_unique<SceneFile::Scope>();
    scope->file = file;
    scope->dir = ContentFolder::folderOf(file);
    scope->doc = doc;
    scope->base = at;
    // The scene object at `at` ("$" or "$.key").
    const Json* obj = &doc->root();
    if (at != "$") {
      const std::string k = at.substr(2);
      obj = doc->root().is_object() && doc->root().contains(k) ? &doc->root()[k] : nullptr;
    }
    if (!obj || !obj->is_object()) {
      error(*scope, at,
            obj ? std::string("expected a scene object, found ") + kindOf(*obj) : "expected a scene object");
      return nullptr;
    }
    scope->scene = *obj;
    const std::size_t before = errors.size();
    substitute(*scope, scope->scene, params, at);
    if (errors.size() != before) return nullptr;
    impl.scopes.push_back(std::move(scope));
    return impl.scopes.back().get();
  }

  void readScene(SceneFile::Scope& s, std::vector<SceneFile::NodeSpec>& into, const Json& params) {
    static const std::set<std::string> kKeys = {"nodes",  "components", "after", "materials",
                                                "meshes", "clips",      "mixers"};
    for (auto it = s.scene.begin(); it != s.scene.end(); ++it)
      if (!kKeys.count(it.key()))
        error(s, JsonDocument::key(s.base, it.key()),
              "unknown field " + inQuotes(it.key()) +
                  " (a scene has nodes, components, after, materials, meshes, clips, mixers)");
    for (const char* section : {"materials", "meshes", "clips", "mixers"}) {
      if (s.scene.contains(section) && !s.scene[section].is_object())
        error(s, JsonDocument::key(s.base, section), std::string("expected an object of ") + section + " by id");
    }
    if (s.scene.contains("nodes")) {
      const std::string path = JsonDocument::key(s.base, "nodes");
      const Json& nodes = s.scene["nodes"];
      if (!nodes.is_array()) {
        error(s, path, std::string("expected an array of nodes, found ") + kindOf(nodes));
      } else {
        for (std::size_t i = 0; i < nodes.size(); ++i)
          readEntry(s, nodes[i], JsonDocument::index(path, i), into, params);
      }
    }
    if (s.scene.contains("components")) {
      const std::string path = JsonDocument::key(s.base, "components");
      const Json& comps = s.scene["components"];
      if (!comps.is_array()) {
        error(s, path, std::string("expected an array of components, found ") + kindOf(comps));
      } else {
        for (std::size_t i = 0; i < comps.size(); ++i) {
          const std::string cp = JsonDocument::index(path, i);
          SceneFile::ComponentSpec c;
          if (!readComponent(s, comps[i], cp, c, true)) continue;
          impl.late.push_back(std::move(c));
        }
      }
    }
    if (s.scene.contains("after")) {
      const std::string path = JsonDocument::key(s.base, "after");
      const Json& after = s.scene["after"];
      if (!after.is_array()) {
        error(s, path, "expected an array of includes");
        return;
      }
      for (std::size_t i = 0; i < after.size(); ++i) {
        const std::string ep = JsonDocument::index(path, i);
        if (!after[i].is_object() || !after[i].contains("include")) {
          error(s, ep, "expected an include: {\"include\": \"file.json\"}");
          continue;
        }
        ++phase;
        readInclude(s, after[i], ep, impl.roots, params);
      }
    }
  }

  // A node entry or an include entry.
  void readEntry(SceneFile::Scope& s, const Json& n, const std::string& path, std::vector<SceneFile::NodeSpec>& into,
                 const Json& params) {
    if (!n.is_object()) {
      error(s, path, std::string("expected a node object, found ") + kindOf(n));
      return;
    }
    if (n.contains("include")) {
      readInclude(s, n, path, into, params);
      return;
    }
    SceneFile::NodeSpec spec;
    spec.phase = phase;
    bool ok = true;
    auto bad = [&](const char* key, std::string what) {
      error(s, JsonDocument::key(path, key), std::move(what));
      ok = false;
    };
    for (auto it = n.begin(); it != n.end(); ++it) {
      const std::string& k = it.key();
      const Json& v = it.value();
      float f[3];
      if (k == "name") {
        if (!v.is_string() || v.get<std::string>().empty())
          bad("name", "expected a non-empty string");
        else
          spec.name = v.get<std::string>();
      } else if (k == "tag") {
        if (!v.is_string())
          bad("tag", "expected a string");
        else
          spec.tag = v.get<std::string>();
      } else if (k == "layer") {
        if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() < LayerMask::kLayerCount) {
          spec.layer = v.get<int>();
        } else if (v.is_string() && LayerMask::nameToLayer(v.get<std::string>()) >= 0) {
          spec.layer = LayerMask::nameToLayer(v.get<std::string>());
        } else {
          bad("layer", "expected a layer number 0..31 or a defined layer name");
        }
      } else if (k == "active") {
        if (!v.is_boolean())
          bad("active", "expected true or false");
        else
          spec.active = v.get<bool>();
      } else if (k == "activeIf") {
        if (!v.is_string() || !SceneFile::hasCondition(v.get<std::string>()))
          bad("activeIf", "expected the name of a condition");
        else
          spec.activeIf = v.get<std::string>();
      } else if (k == "position" || k == "rotation" || k == "scale") {
        if (!numbers(v, 3, f)) {
          bad(k.c_str(), "expected an array of 3 numbers");
        } else {
          (k == "position" ? spec.position : k == "rotation" ? spec.euler : spec.scale) = Vec3(f[0], f[1], f[2]);
        }
      } else if (k == "components") {
        const std::string cp = JsonDocument::key(path, "components");
        if (!v.is_array()) {
          bad("components", "expected an array of components");
          continue;
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
          SceneFile::ComponentSpec c;
          if (readComponent(s, v[i], JsonDocument::index(cp, i), c, false)) spec.components.push_back(std::move(c));
        }
      } else if (k == "children") {
        const std::string cp = JsonDocument::key(path, "children");
        if (!v.is_array()) {
          bad("children", "expected an array of nodes");
          continue;
        }
        for (std::size_t i = 0; i < v.size(); ++i)
          readEntry(s, v[i], JsonDocument::index(cp, i), spec.children, params);
      } else {
        error(s, JsonDocument::key(path, k),
              "unknown field " + inQuotes(k) +
                  " (a node has name, tag, layer, active, activeIf, position, rotation, scale, components, children)");
      }
    }
    if (!n.contains("name")) {
      error(s, path, "a node needs a \"name\"");
      ok = false;
    }
    if (ok) into.push_back(std::move(spec));
  }

  void readInclude(SceneFile::Scope& s, const Json& n, const std::string& path, std::vector<SceneFile::NodeSpec>& into,
                   const Json& params) {
    for (auto it = n.begin(); it != n.end(); ++it)
      if (it.key() != "include" && it.key() != "with" && it.key() != "forEach" && it.key() != "if")
        error(s, JsonDocument::key(path, it.key()),
              "unknown field " + inQuotes(it.key()) + " (an include has include, with, forEach, if)");
    const std::string ip = JsonDocument::key(path, "include");
    if (!n["include"].is_string()) {
      error(s, ip, "expected the path of a scene file");
      return;
    }
    std::string why;
    auto file = folder.resolve(s.dir, n["include"].get<std::string>(), &why);
    if (!file) {
      error(s, ip, why);
      return;
    }
    Json base = params.is_object() ? params : Json::object();
    if (n.contains("with")) {
      if (!n["with"].is_object()) {
        error(s, JsonDocument::key(path, "with"), "expected an object of parameters");
        return;
      }
      for (auto it = n["with"].begin(); it != n["with"].end(); ++it) base[it.key()] = it.value();
    }
    if (n.contains("if")) {
      const Json& c = n["if"];
      if (!c.is_string() || !base.contains(c.get<std::string>()) || !base[c.get<std::string>()].is_boolean()) {
        error(s, JsonDocument::key(path, "if"), "expected the name of a true/false parameter");
        return;
      }
      if (!base[c.get<std::string>()].get<bool>()) return;
    }
    std::vector<Json> sets;
    if (n.contains("forEach")) {
      const Json& l = n["forEach"];
      const auto found = l.is_string() ? lists.find(l.get<std::string>()) : lists.end();
      if (found == lists.end()) {
        error(s, JsonDocument::key(path, "forEach"),
              "expected the name of a list (" + std::to_string(lists.size()) + " known)");
        return;
      }
      for (const Json& e : found->second) {
        Json p = base;
        if (e.is_object())
          for (auto it = e.begin(); it != e.end(); ++it) p[it.key()] = it.value();
        sets.push_back(std::move(p));
      }
    } else {
      sets.push_back(base);
    }
    if (std::find(includeStack.begin(), includeStack.end(), *file) != includeStack.end()) {
      std::string chain;
      for (const auto& f : includeStack) chain += f + " -> ";
      error(s, ip, "a cycle of includes: " + chain + *file);
      return;
    }
    includeStack.push_back(*file);
    for (const Json& p : sets) {
      SceneFile::Scope* inner = openScope(*file, "$", p, &s, ip);
      if (!inner) break;
      readScene(*inner, into, p);
    }
    includeStack.pop_back();
  }

  bool readComponent(SceneFile::Scope& s, const Json& c, const std::string& path, SceneFile::ComponentSpec& out,
                     bool late) {
    if (!c.is_object()) {
      error(s, path, std::string("expected a component object, found ") + kindOf(c));
      return false;
    }
    if (!c.contains("type") || !c["type"].is_string()) {
      error(s, c.contains("type") ? JsonDocument::key(path, "type") : path,
            "a component needs a \"type\" naming a component type");
      return false;
    }
    const std::string type = c["type"].get<std::string>();
    out.type = ComponentRegistry::find(type);
    if (!out.type) {
      error(s, JsonDocument::key(path, "type"), "unknown component type " + inQuotes(type));
      return false;
    }
    if (late) {
      if (!c.contains("node") || !c["node"].is_string()) {
        error(s, path, "a component placed after the tree needs \"node\": the path of its node");
        return false;
      }
      out.nodePath = c["node"].get<std::string>();
    } else if (c.contains("node")) {
      error(s, JsonDocument::key(path, "node"), "\"node\" belongs to the scene's \"components\" list");
      return false;
    }
    for (auto it = c.begin(); it != c.end(); ++it)
      if (it.key() != "type" && it.key() != "enabled" && it.key() != "settings" && !(late && it.key() == "node")) {
        error(s, JsonDocument::key(path, it.key()),
              "unknown field " + inQuotes(it.key()) + " (a component has type, enabled, settings" +
                  (late ? ", node)" : ")"));
        return false;
      }
    if (c.contains("enabled") && !c["enabled"].is_boolean()) {
      error(s, JsonDocument::key(path, "enabled"), "expected true or false");
      return false;
    }
    out.scope = &s;
    out.phase = phase;
    out.path = JsonDocument::key(path, "settings");
    if (c.contains("settings")) {
      if (!c["settings"].is_object()) {
        error(s, out.path, std::string("expected an object of settings, found ") + kindOf(c["settings"]));
        return false;
      }
      out.object = c["settings"];
    } else {
      out.object = Json::object();
    }
    out.enabled = c.contains("enabled") ? std::optional<bool>(c["enabled"].get<bool>()) : std::nullopt;
    return true;
  }
};

namespace {

// Creates the assets a scope declares, through the asset registry.
struct RegisteredGenerator {
  std::vector<SceneFile::GeneratorSetting> settings;
  SceneFile::MeshMaker make;
};

std::map<std::string, RegisteredGenerator, std::less<>>& meshGenerators() {
  static std::map<std::string, RegisteredGenerator, std::less<>> g;
  return g;
}

[[maybe_unused]] const bool kMeshGeneratorReset =
    registerProcessReset("SceneFile mesh generators", [] { meshGenerators().clear(); });

std::string generatorNames() {
  std::string out;
  for (const auto& n : SceneFile::meshGeneratorNames()) out += (out.empty() ? "" : ", ") + n;
  return out;
}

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

  // On failure: nullptr and `why`. `why` with ok result stays empty.
  std::shared_ptr<Texture> texture(const SceneFile::Scope& s, const std::string& path, std::string& why) {
    auto file = folder_.resolve(s.dir, path, &why);
    if (!file) return nullptr;
    const ContentFolder& folder = folder_;
    auto t = get<Texture>("texture:" + *file, [&]() -> std::shared_ptr<Texture> {
      if (!folder.exists(*file)) {
        why = "image " + inQuotes(*file) + " not found";
        return nullptr;
      }
      auto bytes = folder.read(*file, &why, SceneFile::kMaxFileBytes);
      if (!bytes) return nullptr;
      std::string e;
      auto tex = std::make_shared<Texture>(0, 0, *file);
      if (!tex->loadImage(*bytes, &e, SceneFile::imageLimits())) {
        why = "image " + inQuotes(*file) + ": " + e;
        return nullptr;
      }
      return tex;
    });
    hold(t);
    return t;
  }

  std::shared_ptr<Material> material(const SceneFile::Scope& s, const Json& spec, const std::string& name,
                                     std::string& why, std::string& wherePath, const std::string& path) {
    static const std::set<std::string> kKeys = {"shader",  "name",   "renderQueue", "floats",  "ints",
                                                "vectors", "colors", "textures",    "keywords"};
    for (auto it = spec.begin(); it != spec.end(); ++it)
      if (!kKeys.count(it.key())) {
        wherePath = JsonDocument::key(path, it.key());
        why = "unknown field " + inQuotes(it.key()) +
              " (a material has shader, name, renderQueue, floats, ints, vectors, colors, textures, keywords)";
        return nullptr;
      }
    if (!spec.contains("shader") || !spec["shader"].is_string()) {
      wherePath = spec.contains("shader") ? JsonDocument::key(path, "shader") : path;
      why = "a material needs \"shader\": a shader name";
      return nullptr;
    }
    auto shader = Shader::find(spec["shader"].get<std::string>());
    if (!shader) {
      wherePath = JsonDocument::key(path, "shader");
      why = "unknown shader " + inQuotes(spec["shader"].get<std::string>());
      return nullptr;
    }
    auto m = std::make_shared<Material>(shader);
    m->name = name;
    auto section = [&](const char* key, auto&& each) {
      if (!spec.contains(key)) return true;
      const Json& sec = spec[key];
      const std::string sp = JsonDocument::key(path, key);
      if (!sec.is_object()) {
        wherePath = sp;
        why = "expected an object of properties";
        return false;
      }
      for (auto it = sec.begin(); it != sec.end(); ++it) {
        wherePath = JsonDocument::key(sp, it.key());
        if (!each(it.key(), it.value())) return false;
      }
      return true;
    };
    if (spec.contains("name")) {
      if (!spec["name"].is_string()) {
        wherePath = JsonDocument::key(path, "name");
        why = "expected a string";
        return nullptr;
      }
      m->name = spec["name"].get<std::string>();
    }
    if (spec.contains("renderQueue")) {
      const Json& q = spec["renderQueue"];
      if (!q.is_number_integer() || q.get<long long>() < -1 || q.get<long long>() > Material::kMaxRenderQueue) {
        wherePath = JsonDocument::key(path, "renderQueue");
        why = "expected a whole number from -1 to 5000";
        return nullptr;
      }
      m->setRenderQueue(q.get<int>());
    }
    bool ok = section("floats", [&](const std::string& k, const Json& v) {
      float f;
      if (!jsonToFloat(v, f)) return why = "expected a number", false;
      m->setFloat(k, f);
      return true;
    });
    ok = ok && section("ints", [&](const std::string& k, const Json& v) {
           if (!v.is_number_integer()) return why = "expected a whole number", false;
           m->setInt(k, v.get<int>());
           return true;
         });
    ok = ok && section("vectors", [&](const std::string& k, const Json& v) {
           float f[4];
           if (!numbers(v, 4, f)) return why = "expected an array of 4 numbers", false;
           m->setVector(k, Vec4(f[0], f[1], f[2], f[3]));
           return true;
         });
    ok = ok && section("colors", [&](const std::string& k, const Json& v) {
           float f[4] = {0, 0, 0, 1};
           if (!numbers(v, 4, f) && !numbers(v, 3, f)) return why = "expected an array of 3 or 4 numbers", false;
           m->setColor(k, Color(f[0], f[1], f[2], f[3]));
           return true;
         });
    ok = ok && section("textures", [&](const std::string& k, const Json& v) {
           if (v.is_null()) return true;
           if (!v.is_string()) return why = "expected the path of an image", false;
           auto t = texture(s, v.get<std::string>(), why);
           if (!t) return false;
           m->setTexture(k, t);
           return true;
         });
    if (!ok) return nullptr;
    if (spec.contains("keywords")) {
      const Json& kw = spec["keywords"];
      wherePath = JsonDocument::key(path, "keywords");
      if (!kw.is_array()) return why = "expected an array of keywords", nullptr;
      for (const Json& k : kw) {
        if (!k.is_string()) return why = "expected an array of keywords", nullptr;
        m->enableKeyword(k.get<std::string>());
      }
    }
    wherePath.clear();
    return m;
  }

  std::shared_ptr<Mesh> mesh(const SceneFile::Scope& s, const Json& spec, std::string& why, std::string& wherePath,
                             const std::string& path) {
    if (spec.contains("gltf")) {
      for (auto it = spec.begin(); it != spec.end(); ++it)
        if (it.key() != "gltf" && it.key() != "mesh") {
          wherePath = JsonDocument::key(path, it.key());
          return why = "unknown field " + inQuotes(it.key()) + " (a glTF mesh has gltf, mesh)", nullptr;
        }
      wherePath = JsonDocument::key(path, "gltf");
      if (!spec["gltf"].is_string()) return why = "expected the path of a .gltf or .glb file", nullptr;
      int index = 0;
      if (spec.contains("mesh")) {
        if (!spec["mesh"].is_number_integer() || spec["mesh"].get<long long>() < 0) {
          wherePath = JsonDocument::key(path, "mesh");
          return why = "expected a mesh index (0 or more)", nullptr;
        }
        index = spec["mesh"].get<int>();
      }
      auto file = folder_.resolve(s.dir, spec["gltf"].get<std::string>(), &why);
      if (!file) return nullptr;
      if (!folder_.exists(*file)) return why = "mesh file " + inQuotes(*file) + " not found", nullptr;
      const ContentFolder& folder = folder_;
      auto m = get<Mesh>("mesh:" + *file + "#" + std::to_string(index), [&]() {
        std::string e;
        auto r = loadGltfMesh(folder, *file, index, &e);
        if (!r) why = inQuotes(*file) + ": " + e;
        return r;
      });
      if (m) wherePath.clear();
      hold(m);
      return m;
    }
    if (!spec.contains("generator") || !spec["generator"].is_string()) {
      wherePath = path;
      return why = "a mesh needs \"generator\" (" + generatorNames() + ") or \"gltf\" (a file)", nullptr;
    }
    const std::string gen = spec["generator"].get<std::string>();
    using Setting = SceneFile::GeneratorSetting;
    std::vector<Setting> settings;
    const auto registered = meshGenerators().find(gen);
    if (registered != meshGenerators().end())
      settings = registered->second.settings;
    else if (gen == "quad")
      settings = {{"width", 1, false}, {"height", 1, false}};
    else if (gen == "box")
      settings = {{"size", 1, false}};
    else if (gen == "plane")
      settings = {
          {"width", 1, false}, {"depth", 1, false}, {"cellsX", 1, true}, {"cellsZ", 1, true}, {"uvRepeat", 1, false}};
    else if (gen == "frame")
      settings = {
          {"innerWidth", 1, false}, {"innerHeight", 1, false}, {"border", 0.1f, false}, {"depth", 0.03f, false}};
    else {
      wherePath = JsonDocument::key(path, "generator");
      return why = "unknown generator " + inQuotes(gen) + " (" + generatorNames() + ")", nullptr;
    }
    float boxSize[3] = {1, 1, 1};
    for (auto it = spec.begin(); it != spec.end(); ++it) {
      if (it.key() == "generator") continue;
      if (gen == "box" && it.key() == "size") {
        wherePath = JsonDocument::key(path, "size");
        if (!numbers(it.value(), 3, boxSize) || !(boxSize[0] > 0 && boxSize[1] > 0 && boxSize[2] > 0) ||
            std::max({boxSize[0], boxSize[1], boxSize[2]}) > 1.0e4f)
          return why = "expected [x, y, z]: three numbers above 0 and at most 10000", nullptr;
        continue;
      }
      auto found =
          std::find_if(settings.begin(), settings.end(), [&](const Setting& st) { return it.key() == st.name; });
      wherePath = JsonDocument::key(path, it.key());
      if (found == settings.end()) {
        std::string names;
        for (const auto& st : settings) names += std::string(names.empty() ? "" : ", ") + st.name;
        return why = "unknown setting " + inQuotes(it.key()) + " of the " + gen + " generator (" + names + ")", nullptr;
      }
      float f;
      if (!jsonToFloat(it.value(), f) || (found->integer && !it.value().is_number_integer()))
        return why = found->integer ? "expected a whole number" : "expected a number", nullptr;
      if (!(f > 0.0f) || f > 1.0e4f) return why = "expected a number above 0 and at most 10000", nullptr;
      found->value = f;
    }
    wherePath.clear();
    auto v = [&](int i) { return settings[static_cast<std::size_t>(i)].value; };
    auto m = get<Mesh>("mesh:" + spec.dump(), [&]() -> std::shared_ptr<Mesh> {
      if (registered != meshGenerators().end()) {
        std::vector<float> values;
        for (const auto& st : settings) values.push_back(st.value);
        return registered->second.make(values);
      }
      if (gen == "quad") return primitives::quad(v(0), v(1));
      if (gen == "box") return primitives::box(Vec3(boxSize[0], boxSize[1], boxSize[2]));
      if (gen == "plane") return primitives::plane(v(0), v(1), static_cast<int>(v(2)), static_cast<int>(v(3)), v(4));
      return primitives::frame(v(0), v(1), v(2), v(3));
    });
    hold(m);
    return m;
  }

  std::shared_ptr<AudioClip> clip(const Json& spec, std::string& why, std::string& wherePath, const std::string& path) {
    for (auto it = spec.begin(); it != spec.end(); ++it)
      if (it.key() != "name" && it.key() != "length") {
        wherePath = JsonDocument::key(path, it.key());
        return why = "unknown field " + inQuotes(it.key()) + " (a clip has name, length)", nullptr;
      }
    float len = 0.0f;
    if (!spec.contains("name") || !spec["name"].is_string()) {
      wherePath = spec.contains("name") ? JsonDocument::key(path, "name") : path;
      return why = "a clip needs \"name\": a string", nullptr;
    }
    if (!spec.contains("length") || !jsonToFloat(spec["length"], len) || !(len > 0.0f) || len > 86400.0f) {
      wherePath = spec.contains("length") ? JsonDocument::key(path, "length") : path;
      return why = "a clip needs \"length\": seconds above 0", nullptr;
    }
    const std::string name = spec["name"].get<std::string>();
    auto c = get<AudioClip>("clip:" + spec.dump(), [&] { return AudioClip::create(name, len); });
    hold(c);
    return c;
  }

  std::shared_ptr<AudioMixer> mixer(const Json& spec, std::string& why, std::string& wherePath,
                                    const std::string& path) {
    for (auto it = spec.begin(); it != spec.end(); ++it)
      if (it.key() != "name" && it.key() != "exposed") {
        wherePath = JsonDocument::key(path, it.key());
        return why = "unknown field " + inQuotes(it.key()) + " (a mixer has name, exposed)", nullptr;
      }
    if (!spec.contains("name") || !spec["name"].is_string()) {
      wherePath = path;
      return why = "a mixer needs \"name\": a string", nullptr;
    }
    std::vector<std::pair<std::string, float>> exposed;
    if (spec.contains("exposed")) {
      const Json& e = spec["exposed"];
      wherePath = JsonDocument::key(path, "exposed");
      if (!e.is_object()) return why = "expected an object of levels in dB", nullptr;
      for (auto it = e.begin(); it != e.end(); ++it) {
        float db;
        wherePath = JsonDocument::key(JsonDocument::key(path, "exposed"), it.key());
        if (!jsonToFloat(it.value(), db)) return why = "expected a level in dB", nullptr;
        exposed.emplace_back(it.key(), db);
      }
    }
    wherePath.clear();
    const std::string name = spec["name"].get<std::string>();
    auto m = get<AudioMixer>("mixer:" + name, [&] {
      auto mx = AudioMixer::create(name);
      for (const auto& [p, db] : exposed) mx->exposeParameter(p, db);
      return mx;
    });
    hold(m);
    return m;
  }

  template <class T>
  void keep(const std::shared_ptr<T>& a) {
    hold(a);
  }

 private:
  const ContentFolder& folder_;
  AssetRegistry* registry_;
  std::vector<std::shared_ptr<void>>* held_;
  template <class T>
  void hold(const std::shared_ptr<T>& a) {
    if (held_ && a) held_->push_back(a);
  }
};

// Reads one component's settings from its JSON object. While checking it reads into a detached
// instance and only records references; while building it reads into the real component.
class Reader final : public SettingsVisitor {
 public:
  Reader(const SceneFile::ComponentSpec& spec, Assets& assets, ContentErrors& errors, std::vector<PendingRef>& refs,
         std::vector<std::function<void()>>* built)
      : spec_(spec), scope_(*spec.scope), assets_(assets), errors_(errors), refs_(refs), built_(built) {}

  void finish() {
    for (auto it = spec_.object.begin(); it != spec_.object.end(); ++it) {
      const std::string& k = it.key();
      if (seen_.count(k)) continue;
      std::string names;
      for (const auto& n : order_) names += (names.empty() ? "" : ", ") + n;
      error(key(k), "unknown setting " + inQuotes(k) + " of " + spec_.type->name +
                        (names.empty() ? " (it has no settings)" : " (its settings: " + names + ")"));
    }
  }

  void field(std::string_view n, bool& v) override {
    if (const Json* j = get(n)) {
      if (j->is_boolean())
        v = j->get<bool>();
      else
        error(key(n), "expected true or false");
    }
  }
  void field(std::string_view n, int& v) override {
    if (const Json* j = get(n)) {
      if (j->is_number_integer() && j->get<long long>() >= INT32_MIN && j->get<long long>() <= INT32_MAX)
        v = j->get<int>();
      else
        error(key(n), std::string("expected a whole number, found ") + kindOf(*j));
    }
  }
  void field(std::string_view n, float& v) override {
    if (const Json* j = get(n)) {
      if (!jsonToFloat(*j, v)) error(key(n), std::string("expected a number, found ") + kindOf(*j));
    }
  }
  void field(std::string_view n, std::string& v) override {
    if (const Json* j = get(n)) {
      if (j->is_string())
        v = j->get<std::string>();
      else
        error(key(n), std::string("expected a string, found ") + kindOf(*j));
    }
  }
  void field(std::string_view n, Vec2& v) override { vec(n, &v.x, 2); }
  void field(std::string_view n, Vec3& v) override { vec(n, &v.x, 3); }
  void field(std::string_view n, Vec4& v) override { vec(n, &v.x, 4); }
  void field(std::string_view n, Color& v) override {
    if (const Json* j = get(n)) {
      float f[4] = {0, 0, 0, 1};
      if (numbers(*j, 4, f) || numbers(*j, 3, f))
        v = Color(f[0], f[1], f[2], f[3]);
      else
        error(key(n), "expected an array of 3 or 4 numbers");
    }
  }
  void field(std::string_view n, std::vector<Vec3>& v) override {
    if (const Json* j = get(n)) {
      std::vector<Vec3> out;
      float f[3];
      bool ok = j->is_array();
      for (std::size_t i = 0; ok && i < j->size(); ++i) {
        ok = numbers((*j)[i], 3, f);
        out.emplace_back(f[0], f[1], f[2]);
      }
      if (ok)
        v = std::move(out);
      else
        error(key(n), "expected an array of points, each an array of 3 numbers");
    }
  }
  void field(std::string_view n, std::shared_ptr<Material>& v) override {
    asset(n, "materials", "a material", materialMaker(v));
  }
  void field(std::string_view n, std::vector<std::shared_ptr<Material>>& v) override {
    const Json* j = get(n);
    if (!j || j->is_null()) return;
    if (!j->is_array())
      return error(key(n), "expected an array of materials (objects, or ids of ones in \"materials\")");
    std::vector<std::shared_ptr<Material>> out(j->size());
    for (std::size_t i = 0; i < j->size(); ++i)
      assetValue((*j)[i], JsonDocument::index(key(n), i), "materials", "a material", materialMaker(out[i]));
    v = std::move(out);
  }
  void field(std::string_view n, std::shared_ptr<Mesh>& v) override {
    asset(n, "meshes", "a mesh",
          [&](const Json& spec, const std::string&, std::string& why, std::string& wp, const std::string& p) {
            auto m = assets_.mesh(scope_, spec, why, wp, p);
            if (m) v = m;
            return m != nullptr;
          });
  }
  void field(std::string_view n, std::shared_ptr<Texture>& v) override {
    if (const Json* j = get(n)) {
      if (j->is_null()) {
        v = nullptr;
        return;
      }
      if (!j->is_string()) return error(key(n), "expected the path of an image");
      std::string why;
      auto t = assets_.texture(scope_, j->get<std::string>(), why);
      if (t)
        v = t;
      else
        error(key(n), why);
    }
  }
  void field(std::string_view n, ContentFile& v) override {
    if (const Json* j = get(n)) {
      if (j->is_null()) {
        v = ContentFile{};
        return;
      }
      if (!j->is_string()) return error(key(n), "expected the path of a file");
      std::string why;
      if (auto f = assets_.file(scope_, j->get<std::string>(), why))
        v = ContentFile{assets_.folder().root().string(), *f};
      else
        error(key(n), why);
    }
  }
  void field(std::string_view n, std::shared_ptr<AudioClip>& v) override {
    asset(n, "clips", "a clip",
          [&](const Json& spec, const std::string&, std::string& why, std::string& wp, const std::string& p) {
            auto c = assets_.clip(spec, why, wp, p);
            if (c) v = c;
            return c != nullptr;
          });
  }
  void field(std::string_view n, std::shared_ptr<AudioMixerGroup>& v) override {
    asset(
        n, "mixers", "a mixer",
        [&](const Json& spec, const std::string&, std::string& why, std::string& wp, const std::string& p) {
          auto m = assets_.mixer(spec, why, wp, p);
          if (m) v = m->masterGroup();
          return m != nullptr;
        },
        /*byIdOnly=*/true);
  }
  void field(std::string_view n, Node*& v) override {
    if (const Json* j = get(n)) {
      PendingRef r;
      r.scope = &scope_;
      r.jsonPath = key(n);
      r.node = &v;
      if (j->is_null()) {
        v = nullptr;
        return;
      }
      if (j->is_string()) {
        r.nodePath = j->get<std::string>();
      } else if (j->is_object() && j->size() == 1 && j->contains("find") && (*j)["find"].is_string()) {
        r.find = (*j)["find"].get<std::string>();
      } else {
        return error(key(n), "expected a node path (\"root/child\") or {\"find\": \"name\"}");
      }
      refs_.push_back(std::move(r));
    }
  }
  void componentField(std::string_view n, std::string_view typeName, bool,
                      const std::function<bool(Component*)>& assign) override {
    if (const Json* j = get(n)) {
      if (j->is_null()) {
        assign(nullptr);
        return;
      }
      if (!j->is_string()) return error(key(n), "expected the path of a node with a " + std::string(typeName));
      PendingRef r;
      r.scope = &scope_;
      r.jsonPath = key(n);
      r.nodePath = j->get<std::string>();
      r.component = true;
      r.typeName = std::string(typeName);
      r.assignComponent = assign;
      refs_.push_back(std::move(r));
    }
  }
  void enumField(std::string_view n, int& v, const std::vector<std::string_view>& names) override {
    if (const Json* j = get(n)) {
      if (j->is_string()) {
        const auto it = std::find(names.begin(), names.end(), j->get<std::string>());
        if (it != names.end()) {
          v = static_cast<int>(it - names.begin());
          return;
        }
      }
      std::string all;
      for (auto nm : names) all += (all.empty() ? "" : ", ") + std::string(nm);
      error(key(n), "expected one of " + all);
    }
  }
  void whenBuilt(std::function<void()> fn) override {
    if (built_) built_->push_back(std::move(fn));
  }

 private:
  const SceneFile::ComponentSpec& spec_;
  const SceneFile::Scope& scope_;
  Assets& assets_;
  ContentErrors& errors_;
  std::vector<PendingRef>& refs_;
  std::vector<std::function<void()>>* built_;
  std::set<std::string, std::less<>> seen_;
  std::vector<std::string> order_;

  std::string key(std::string_view n) const { return JsonDocument::key(spec_.path, n); }
  void error(const std::string& path, std::string message) {
    errors_.add(scope_.file, scope_.doc->at(path), path, std::move(message));
  }
  const Json* get(std::string_view n) {
    order_.emplace_back(n);
    seen_.emplace(n);
    const auto it = spec_.object.find(std::string(n));
    return it == spec_.object.end() ? nullptr : &*it;
  }
  void vec(std::string_view n, float* out, std::size_t count) {
    if (const Json* j = get(n)) {
      float f[4];
      if (numbers(*j, count, f))
        std::copy(f, f + count, out);
      else
        error(key(n), "expected an array of " + std::to_string(count) + " numbers");
    }
  }
  // A declared material is one asset for every component that names it; one written in place is
  // made for its component alone.
  using Maker = std::function<bool(const Json&, const std::string&, std::string&, std::string&, const std::string&)>;
  Maker materialMaker(std::shared_ptr<Material>& v) {
    return
        [this, &v](const Json& spec, const std::string& name, std::string& why, std::string& wp, const std::string& p) {
          std::shared_ptr<Material> m;
          if (name.empty()) {
            m = assets_.material(scope_, spec, name, why, wp, p);
          } else {
            m = assets_.get<Material>("material:" + scope_.file + p + spec.dump(),
                                      [&] { return assets_.material(scope_, spec, name, why, wp, p); });
            assets_.keep(m);
          }
          if (m) v = m;
          return m != nullptr;
        };
  }

  // An asset by id (declared in the scope's section) or as an object written in place.
  template <class Make>
  void asset(std::string_view n, const char* section, const char* what, Make make, bool byIdOnly = false) {
    const Json* j = get(n);
    if (!j || j->is_null()) return;
    assetValue(*j, key(n), section, what, make, byIdOnly);
  }

  // One asset value at JSON path `at`: the id of a declared asset, or (unless byIdOnly) one in place.
  template <class Make>
  void assetValue(const Json& value, const std::string& at, const char* section, const char* what, Make make,
                  bool byIdOnly = false) {
    const Json* j = &value;
    std::string why, wherePath;
    if (j->is_string()) {
      const std::string id = j->get<std::string>();
      const Json& sec = scope_.scene.contains(section) ? scope_.scene[section] : Json();
      if (!sec.is_object() || !sec.contains(id)) {
        return error(at, "no " + std::string(what).substr(2) + " " + inQuotes(id) + " in \"" + section + "\"");
      }
      const std::string sp = JsonDocument::key(JsonDocument::key(scope_.base, section), id);
      if (!sec[id].is_object()) return error(sp, std::string("expected ") + what + " object");
      if (!make(sec[id], id, why, wherePath, sp)) error(wherePath.empty() ? sp : wherePath, why);
      return;
    }
    if (j->is_object() && !byIdOnly) {
      if (!make(*j, std::string(), why, wherePath, at)) error(wherePath.empty() ? at : wherePath, why);
      return;
    }
    error(at, std::string("expected ") + what +
                  (byIdOnly ? ": the id of one in \"" : ": an object, or the id of one in \"") + section + "\"");
  }
};

// The spec node at `path` ("a/b/c" from a root), or nullptr.
const SceneFile::NodeSpec* findSpec(const std::vector<SceneFile::NodeSpec>& roots, std::string_view path) {
  const std::vector<SceneFile::NodeSpec>* level = &roots;
  const SceneFile::NodeSpec* found = nullptr;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    found = nullptr;
    for (const auto& n : *level)
      if (n.name == part) {
        found = &n;
        break;
      }
    if (!found) return nullptr;
    if (slash == std::string_view::npos) return found;
    level = &found->children;
    start = slash + 1;
  }
  return nullptr;
}

Node* findBuilt(const std::vector<Node*>& roots, std::string_view path) {
  const auto slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  for (Node* r : roots)
    if (r->name() == first) {
      if (slash == std::string_view::npos) return r;
      if (Node* n = r->find(path.substr(slash + 1))) return n;
    }
  return nullptr;
}

bool specHasType(const SceneFile::NodeSpec& n, const std::vector<SceneFile::ComponentSpec>& late, std::string_view path,
                 std::string_view typeName) {
  if (typeName == "component") return !n.components.empty();
  for (const auto& c : n.components)
    if (c.type->name == typeName) return true;
  for (const auto& c : late)
    if (c.nodePath == path && c.type->name == typeName) return true;
  return false;
}

}  // namespace

SceneFile::SceneFile() = default;
SceneFile::~SceneFile() = default;

std::shared_ptr<const SceneFile> SceneFile::load(const ContentFolder& folder, const std::string& file,
                                                 ContentErrors& errors, const Json& params, const SceneLists& lists,
                                                 const std::string& at, std::shared_ptr<const JsonDocument> text) {
  std::shared_ptr<SceneFile> scene(new SceneFile());
  scene->impl_ = std::make_unique<Impl>(folder);
  Impl& impl = *scene->impl_;
  const std::size_t before = errors.size();
  Loader loader{folder, errors, lists, impl, {}, {file}};
  if (text) loader.docs[file] = std::move(text);
  Scope* top = loader.openScope(file, at, params, nullptr, "");
  if (!top) return nullptr;
  loader.readScene(*top, impl.roots, params);

  // Every setting and reference is checked now, on detached instances, so that build() has
  // nothing left to refuse.
  Assets assets(folder, nullptr, nullptr);
  std::vector<PendingRef> refs;
  auto check = [&](const ComponentSpec& c) {
    std::unique_ptr<Component> fresh = c.type->makeDetached();
    Reader r(c, assets, errors, refs, nullptr);
    c.type->visit(*fresh, r);
    r.finish();
  };
  std::function<void(const NodeSpec&)> walk = [&](const NodeSpec& n) {
    for (const auto& c : n.components) check(c);
    for (const auto& ch : n.children) walk(ch);
  };
  for (const auto& r : impl.roots) walk(r);
  for (const auto& c : impl.late) {
    if (!findSpec(impl.roots, c.nodePath)) {
      const std::string np = c.path.substr(0, c.path.size() - std::string(".settings").size()) + ".node";
      errors.add(c.scope->file, c.scope->doc->at(np), np, "no node at path '" + c.nodePath + "'");
      continue;
    }
    check(c);
  }
  for (const auto& r : refs) {
    if (!r.find.empty()) continue;
    const NodeSpec* n = findSpec(impl.roots, r.nodePath);
    if (!n) {
      errors.add(r.scope->file, r.scope->doc->at(r.jsonPath), r.jsonPath,
                 "no node at path '" + r.nodePath + "' in this scene");
    } else if (r.component && !specHasType(*n, impl.late, r.nodePath, r.typeName)) {
      errors.add(r.scope->file, r.scope->doc->at(r.jsonPath), r.jsonPath,
                 "the node '" + r.nodePath + "' has no " + r.typeName + " component");
    }
  }
  if (errors.size() != before) return nullptr;
  return scene;
}

void SceneFile::build(World& w) const {
  const Impl& impl = *impl_;
  std::vector<std::shared_ptr<void>> held;
  Assets assets(impl.folder, &w.service<AssetRegistry>(), &held);
  ContentErrors errors;
  std::vector<PendingRef> refs;
  std::vector<std::function<void()>> built;
  std::vector<Node*> roots;

  auto addComponent = [&](Node& n, const ComponentSpec& c) {
    Component* comp = c.type->addTo(n);
    Reader r(c, assets, errors, refs, &built);
    c.type->visit(*comp, r);
    if (c.enabled)
      if (auto* b = dynamic_cast<Behaviour*>(comp)) b->setEnabled(*c.enabled);
  };
  std::function<Node*(const NodeSpec&, Node*)> make = [&](const NodeSpec& s, Node* parent) {
    Node* n = w.createNode(s.name, parent);
    if (!parent) roots.push_back(n);
    n->setTag(s.tag);
    n->setLayer(s.layer);
    n->setLocalPosition(s.position);
    if (!(s.euler == Vec3::zero())) n->setLocalEulerAngles(s.euler);
    n->setLocalScale(s.scale);
    for (const auto& c : s.components) addComponent(*n, c);
    for (const auto& ch : s.children) make(ch, n);
    bool active = s.active;
    if (active && !s.activeIf.empty()) {
      const auto it = conditions().find(s.activeIf);
      active = it != conditions().end() && it->second(w);
    }
    if (!active) n->setActive(false);
    return n;
  };
  int phases = 0;
  for (const auto& r : impl.roots) phases = std::max(phases, r.phase + 1);
  for (int p = 0; p < phases; ++p) {
    for (const auto& r : impl.roots)
      if (r.phase == p) make(r, nullptr);
    for (const auto& c : impl.late)
      if (c.phase == p)
        if (Node* n = findBuilt(roots, c.nodePath)) addComponent(*n, c);
  }
  for (const auto& r : refs) {
    Node* n = r.find.empty() ? findBuilt(roots, r.nodePath) : w.find(r.find);
    if (!r.component) {
      *r.node = n;
      continue;
    }
    bool done = false;
    for (std::size_t i = 0; n && i < n->componentCount() && !done; ++i) done = r.assignComponent(n->componentAt(i));
    if (!done)
      errors.add(r.scope->file, r.scope->doc->at(r.jsonPath), r.jsonPath,
                 "no " + r.typeName + " on '" + r.nodePath + "'");
  }
  for (auto& fn : built) fn();
  // A file that changed since it was checked is reported, and what could be built stays.
  for (const auto& e : errors.list()) Log::error("scene file: " + e.text());
  for (Node* r : roots) r->addComponent<SceneAssets>()->held = held;
}

SceneBuilder SceneFile::builder(std::shared_ptr<const SceneFile> scene) {
  return [scene](World& w, Scene&) { scene->build(w); };
}

std::vector<std::string> SceneFile::nodePaths() const {
  std::vector<std::string> out;
  std::function<void(const NodeSpec&, const std::string&)> walk = [&](const NodeSpec& n, const std::string& parent) {
    const std::string p = parent.empty() ? n.name : parent + "/" + n.name;
    out.push_back(p);
    for (const auto& c : n.children) walk(c, p);
  };
  for (const auto& r : impl_->roots) walk(r, "");
  return out;
}

bool SceneFile::hasComponent(std::string_view path, std::string_view typeName) const {
  const NodeSpec* n = findSpec(impl_->roots, path);
  return n && specHasType(*n, impl_->late, path, typeName);
}

std::vector<std::string> SceneFile::rootNames() const {
  std::vector<std::string> n;
  for (const auto& r : impl_->roots) n.push_back(r.name);
  return n;
}

void SceneFile::addCondition(std::string name, std::function<bool(World&)> test) {
  conditions()[std::move(name)] = std::move(test);
}
bool SceneFile::hasCondition(std::string_view name) { return conditions().find(name) != conditions().end(); }
void SceneFile::resetConditions() { conditions().clear(); }

void SceneFile::addMeshGenerator(std::string name, std::vector<GeneratorSetting> settings, MeshMaker make) {
  meshGenerators()[std::move(name)] = RegisteredGenerator{std::move(settings), std::move(make)};
}

std::vector<std::string> SceneFile::meshGeneratorNames() {
  std::vector<std::string> out = {"quad", "box", "plane", "frame"};
  for (const auto& [name, g] : meshGenerators()) out.push_back(name);
  return out;
}

ImageLimits SceneFile::imageLimits() {
  ImageLimits l;
  l.maxWidth = 8192;
  l.maxHeight = 8192;
  l.maxPixels = std::uint64_t(4096) * 4096;
  return l;
}

}  // namespace engine
