/*
 * Reads a scene file and the files it includes into node and component specs, checking structure
 * but creating no scene objects. readSceneFiles sets up a Loader; openScope parses a file and
 * fills in its parameters; readScene walks the result, and readInclude comes back to both for each
 * included copy. Faults go to one shared error list, and reading mostly carries on past them so
 * one run reports many. Component specs point into the JSON owned by the scopes in impl, so those
 * scopes must live as long as the specs. Shared counters cap the total work and stop the reading
 * once exceeded.
 */
#include <algorithm>
#include <set>
#include <string>

#include "platform/physics.h"
#include "platform/scene_file_internal.h"

namespace engine {
namespace scene_file_detail {
namespace {

// Reads the files of one scene into specs, checking their structure.
struct Loader {
  const ContentFolder& folder;
  ContentErrors& errors;
  const SceneLists& lists;
  SceneFile::Impl& impl;
  // Parsed documents by file path, so a file included many times is read and parsed once. Only
  // successful parses are stored.
  std::map<std::string, std::shared_ptr<const JsonDocument>> docs;
  // The files now being read, outermost first, starting with the top file. It serves both the
  // cycle check and the depth limit.
  std::vector<std::string> includeStack;
  // Stamped on each node and component spec as it is read. It only grows, by one for each "after"
  // entry, and everything read later carries the new number.
  int phase = 0;
  // Totals for the whole scene across all its files, each compared with its limit in budget().
  std::size_t includes = 0, nodes = 0, components = 0;
  // Set once a budget is exceeded: reading stops, so the refused work is never done.
  bool overBudget = false;

  bool budget(const SceneFile::Scope& s, const std::string& path, std::size_t& count, std::size_t limit,
              const char* what) {
    // Once over budget, further calls fail without a message, so the scene gets a single budget
    // error and not one for each refused item.
    if (overBudget) return false;
    // The limit itself is still allowed: with a limit of 3, the third call passes and the fourth
    // reports the error.
    if (++count <= limit) return true;
    error(s, path,
          "the scene has more than " + std::to_string(limit) + " " + what + " (at most " + std::to_string(limit) +
              " per scene)");
    overBudget = true;
    return false;
  }

  void error(const SceneFile::Scope& s, const std::string& path, std::string message) {
    // A scope without a document has no text to look the path up in, so the error gets a default
    // position.
    errors.add(s.file, s.doc ? s.doc->at(path) : TextPosition{}, path, std::move(message));
  }

  // Gives the parsed file from the cache, or reads and parses it. A file that cannot be read is
  // reported at the include that asked for it, or against the file itself when it is the top one;
  // invalid JSON is reported in the bad file, at the place the parser stopped.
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
    // Walks the value in place. Only values are replaced; object keys containing "${" stay as they
    // are.
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it)
        substitute(s, it.value(), params, JsonDocument::key(path, it.key()));
    } else if (v.is_array()) {
      for (std::size_t i = 0; i < v.size(); ++i) substitute(s, v[i], params, JsonDocument::index(path, i));
    } else if (v.is_string()) {
      // A copy, because v may be overwritten below while the text is still needed.
      const std::string text = v.get<std::string>();
      if (text.find("${") == std::string::npos) return;
      std::string out;
      std::size_t i = 0;
      // Copies literal text and parameter values in turn. For "a${x}b" with x = 7, open is 1 and
      // close is 4, so the name is "x", out becomes "a7", and the next round starts at 5 and
      // appends "b".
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
        // A string that is nothing but one parameter takes over the parameter's JSON type:
        // "${count}" with count = 3 becomes the number 3, and an object or array can be passed the
        // same way.
        if (open == 0 && close == text.size() - 1) {
          v = p;
          return;
        }
        out += text.substr(i, open - i);
        // Inside longer text a string goes in without quotes, and other values as their JSON text,
        // such as true or 3.
        out += p.is_string() ? p.get<std::string>() : p.dump();
        // Scanning resumes after the closing brace in the original text, so a "${" that arrives
        // inside a parameter value is not expanded again.
        i = close + 1;
      }
      v = out;
    }
  }

  // Opens one use of a file: each included copy gets its own scope, even when the parsed document
  // is shared. Returns null after reporting a fault; otherwise the scope belongs to impl.scopes
  // and the caller only borrows it.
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
      // Drops the leading "$.", so "$.menu" selects the key "menu" of the root object. Deeper
      // paths are not split.
      const std::string k = at.substr(2);
      obj = doc->root().is_object() && doc->root().contains(k) ? &doc->root()[k] : nullptr;
    }
    if (!obj || !obj->is_object()) {
      error(*scope, at,
            obj ? std::string("expected a scene object, found ") + kindOf(*obj) : "expected a scene object");
      return nullptr;
    }
    // Points into the parsed document, which the scope keeps alive through its own doc pointer.
    scope->inDoc = obj;
    // The document is shared by all copies of the file, so parameters are filled in on a private
    // copy. A file whose text has no "${" needs no copy and reads straight from the document.
    if (doc->text().find("${") != std::string_view::npos) {
      scope->own = *obj;
      scope->substituted = true;
      // substitute() returns nothing, so a grown error count is how a failed parameter is noticed;
      // the scope is then dropped before any spec can point into it.
      const std::size_t before = errors.size();
      substitute(*scope, scope->own, params, at);
      if (errors.size() != before) return nullptr;
    }
    // Scopes are held by unique_ptr, so the returned pointer stays valid when later includes make
    // the vector grow.
    impl.scopes.push_back(std::move(scope));
    return impl.scopes.back().get();
  }

  // Nodes go to into, which for an include can be the children of a node. The scene's "components"
  // always go to impl.late and "after" includes always to impl.roots, however deep the file was
  // included.
  void readScene(SceneFile::Scope& s, std::vector<SceneFile::NodeSpec>& into, const Json& params) {
    static const std::set<std::string> kKeys = {"nodes",  "components", "after", "materials",
                                                "meshes", "clips",      "mixers"};
    // An unknown field is reported but does not stop the rest of the scene from being read.
    for (auto it = s.scene().begin(); it != s.scene().end(); ++it)
      if (!kKeys.count(it.key()))
        error(s, JsonDocument::key(s.base, it.key()),
              "unknown field " + inQuotes(it.key()) +
                  " (a scene has nodes, components, after, materials, meshes, clips, mixers)");
    // Only the outer shape of the asset sections is checked here, not the assets inside them.
    for (const char* section : {"materials", "meshes", "clips", "mixers"}) {
      if (s.scene().contains(section) && !s.scene()[section].is_object())
        error(s, JsonDocument::key(s.base, section), std::string("expected an object of ") + section + " by id");
    }
    if (s.scene().contains("nodes")) {
      const std::string path = JsonDocument::key(s.base, "nodes");
      const Json& nodes = s.scene()["nodes"];
      if (!nodes.is_array()) {
        error(s, path, std::string("expected an array of nodes, found ") + kindOf(nodes));
      } else {
        for (std::size_t i = 0; i < nodes.size(); ++i)
          readEntry(s, nodes[i], JsonDocument::index(path, i), into, params);
      }
    }
    if (s.scene().contains("components")) {
      const std::string path = JsonDocument::key(s.base, "components");
      const Json& comps = s.scene()["components"];
      if (!comps.is_array()) {
        error(s, path, std::string("expected an array of components, found ") + kindOf(comps));
      } else {
        for (std::size_t i = 0; i < comps.size(); ++i) {
          const std::string cp = JsonDocument::index(path, i);
          SceneFile::ComponentSpec c;
          // A faulty component is left out, and the others in the list are still read.
          if (!readComponent(s, comps[i], cp, c, true)) continue;
          impl.late.push_back(std::move(c));
        }
      }
    }
    // Comes last because each entry raises phase: the nodes and components of this scene object
    // must already be stamped with the earlier number.
    if (s.scene().contains("after")) {
      const std::string path = JsonDocument::key(s.base, "after");
      const Json& after = s.scene()["after"];
      if (!after.is_array()) {
        error(s, path, "expected an array of includes");
        return;
      }
      for (std::size_t i = 0; i < after.size(); ++i) {
        const std::string ep = JsonDocument::index(path, i);
        // readInclude looks up "include" without testing that it exists, so its callers have to
        // make sure of it.
        if (!after[i].is_object() || !after[i].contains("include")) {
          error(s, ep, "expected an include: {\"include\": \"file.json\"}");
          continue;
        }
        // Raised before reading, so in a scene with two "after" entries and no others, their
        // contents get phases 1 and 2, and the main tree has 0.
        ++phase;
        readInclude(s, after[i], ep, impl.roots, params);
      }
    }
  }

  // A node entry or an include entry.
  void readEntry(SceneFile::Scope& s, const Json& n, const std::string& path, std::vector<SceneFile::NodeSpec>& into,
                 const Json& params) {
    if (overBudget) return;
    if (!n.is_object()) {
      error(s, path, std::string("expected a node object, found ") + kindOf(n));
      return;
    }
    // An include is not counted as a node; the nodes it brings in are counted when they are read.
    if (n.contains("include")) {
      readInclude(s, n, path, into, params);
      return;
    }
    if (!budget(s, path, nodes, SceneFile::kMaxNodes, "nodes")) return;
    SceneFile::NodeSpec spec;
    spec.phase = phase;
    bool ok = true;
    // Marks the node as faulty but lets the loop go on, so all its bad fields are reported in one
    // run.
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
        // Tested as long long before narrowing to int, so a huge number is refused and does not
        // wrap into the valid range. A string is looked up as a layer name, where a negative
        // result means unknown.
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
        // Conditions must be registered before the file is read, as an unknown name is an error
        // already at this point. Only the name is stored in the spec.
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
        // Children are read into the spec itself, so an include among them adds the included
        // file's nodes below this node.
        for (std::size_t i = 0; i < v.size(); ++i)
          readEntry(s, v[i], JsonDocument::index(cp, i), spec.children, params);
      } else {
        // Unlike bad(), this leaves ok untouched: the field is reported and the node is still
        // added.
        error(s, JsonDocument::key(path, k),
              "unknown field " + inQuotes(k) +
                  " (a node has name, tag, layer, active, activeIf, position, rotation, scale, components, children)");
      }
    }
    if (!n.contains("name")) {
      error(s, path, "a node needs a \"name\"");
      ok = false;
    }
    // A faulty node is dropped together with its children, although they were read and their own
    // faults reported.
    if (ok) into.push_back(std::move(spec));
  }

  // Works in a fixed order: build the parameters, test "if", expand "forEach", check nesting, then
  // read the file once per parameter set. Nothing is opened until those steps have passed.
  void readInclude(SceneFile::Scope& s, const Json& n, const std::string& path, std::vector<SceneFile::NodeSpec>& into,
                   const Json& params) {
    if (overBudget) return;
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
    // An included file inherits the parameters of the file around it, and "with" overrides them by
    // name: {a: 1, b: 2} with {b: 3} gives {a: 1, b: 3}.
    Json base = params.is_object() ? params : Json::object();
    if (n.contains("with")) {
      if (!n["with"].is_object()) {
        error(s, JsonDocument::key(path, "with"), "expected an object of parameters");
        return;
      }
      for (auto it = n["with"].begin(); it != n["with"].end(); ++it) base[it.key()] = it.value();
    }
    // Looks in the merged parameters, so "with" can supply the flag, but a value from a "forEach"
    // item cannot, as those are added later. When it is false the include is skipped without an
    // error.
    if (n.contains("if")) {
      const Json& c = n["if"];
      if (!c.is_string() || !base.contains(c.get<std::string>()) || !base[c.get<std::string>()].is_boolean()) {
        error(s, JsonDocument::key(path, "if"), "expected the name of a true/false parameter");
        return;
      }
      if (!base[c.get<std::string>()].get<bool>()) return;
    }
    // One parameter set for each copy to read. Without "forEach" there is exactly one; an empty
    // list gives none, so the file is not opened.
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
        // Each item starts from the base again, so values of one item do not leak into the next.
        // An item that is not an object still makes a copy, with the base parameters alone.
        Json p = base;
        if (e.is_object())
          for (auto it = e.begin(); it != e.end(); ++it) p[it.key()] = it.value();
        sets.push_back(std::move(p));
      }
    } else {
      sets.push_back(base);
    }
    // Only files still being read count, so the same file may be included twice side by side. If
    // a.json includes b.json and that includes a.json, the message shows "a.json -> b.json ->
    // a.json".
    if (std::find(includeStack.begin(), includeStack.end(), *file) != includeStack.end()) {
      std::string chain;
      for (const auto& f : includeStack) chain += f + " -> ";
      error(s, ip, "a cycle of includes: " + chain + *file);
      return;
    }
    // The stack includes the top file, so the limit is the number of files open at once, not the
    // number of includes below the top.
    if (includeStack.size() >= SceneFile::kMaxIncludeDepth) {
      std::string chain;
      for (const auto& f : includeStack) chain += f + " -> ";
      error(s, ip,
            "includes nest deeper than " + std::to_string(SceneFile::kMaxIncludeDepth) + " files: " + chain + *file);
      // Ends the reading of the whole scene and not just of this branch.
      overBudget = true;
      return;
    }
    includeStack.push_back(*file);
    for (const Json& p : sets) {
      // Each copy counts, so a long "forEach" list uses up the budget as separate includes would.
      // Leaving by break, not return, makes sure the stack is popped below.
      if (!budget(s, ip, includes, SceneFile::kMaxIncludes, "included copies")) break;
      SceneFile::Scope* inner = openScope(*file, "$", p, &s, ip);
      // Stops at the first copy that fails to open, so a broken file is not reported again for
      // each item of the list.
      if (!inner) break;
      readScene(*inner, into, p);
    }
    includeStack.pop_back();
  }

  // Fills out from one component entry and returns false at the first fault, when out may be half
  // filled and the callers discard it. late marks an entry of the scene's "components" list, which
  // must name its node; one inside a node must not.
  bool readComponent(SceneFile::Scope& s, const Json& c, const std::string& path, SceneFile::ComponentSpec& out,
                     bool late) {
    if (!budget(s, path, components, SceneFile::kMaxComponents, "components")) return false;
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
    // Component types have to be registered before the scene is read, because the spec stores a
    // pointer to the registered type.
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
    // Stricter than for nodes: one unknown field drops the whole component.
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
      // Points into the scope's JSON, which is not changed after openScope has filled in the
      // parameters.
      out.object = &c["settings"];
    } else {
      // A static empty object, so object is never null after success and still valid once this
      // call has ended.
      static const Json kNone = Json::object();
      out.object = &kNone;
    }
    // Left empty when the entry does not say, so a later step can tell that apart from an explicit
    // true or false.
    out.enabled = c.contains("enabled") ? std::optional<bool>(c["enabled"].get<bool>()) : std::nullopt;
    return true;
  }
};

}  // namespace

bool readSceneFiles(const ContentFolder& folder, ContentErrors& errors, const SceneLists& lists, SceneFile::Impl& impl,
                    const std::string& file, const std::string& at, const Json& params,
                    std::shared_ptr<const JsonDocument> text) {
  // The include stack starts with the top file, so an include that leads back to it is caught as a
  // cycle.
  Loader loader{folder, errors, lists, impl, {}, {file}};
  // With text already parsed by the caller, the cache is filled first and the top file is not read
  // from the folder.
  if (text) loader.docs[file] = std::move(text);
  SceneFile::Scope* top = loader.openScope(file, at, params, nullptr, "");
  // Also null when at does not name an object or a parameter cannot be filled in, so those make
  // the function return false too.
  if (!top) return false;
  loader.readScene(*top, impl.roots, params);
  // True only means that the top scene object was opened; faults found while reading it are in
  // errors, which the caller has to check.
  return true;
}

}  // namespace scene_file_detail
}  // namespace engine
