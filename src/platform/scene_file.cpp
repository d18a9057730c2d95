#include "platform/scene_file.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "platform/log.h"
#include "platform/process_state.h"
#include "platform/scene_file_internal.h"

namespace engine {

using namespace scene_file_detail;

std::string ContentError::text() const {
  // Files that are not text (images, glTF) have no places.
  if (where.line == 0) return file + ": " + (path.empty() ? "" : path + ": ") + message;
  std::string s = file + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": ";
  if (!path.empty()) s += path + ": ";
  return s + message;
}

void ContentErrors::add(std::string file, TextPosition where, std::string path, std::string message) {
  // A file included several times reports its problems once.
  if (!seen_.insert(file + '\n' + path + '\n' + message).second) return;
  list_.push_back(ContentError{std::move(file), where, std::move(path), std::move(message)});
}

std::string ContentErrors::text() const {
  std::string s;
  for (const auto& e : list_) s += e.text() + "\n";
  return s;
}

namespace scene_file_detail {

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

}  // namespace scene_file_detail

namespace {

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
  if (!readSceneFiles(folder, errors, lists, impl, file, at, params, std::move(text))) return nullptr;

  // Every setting and reference is checked now, on detached instances, so that build() has
  // nothing left to refuse.
  Assets assets(folder, nullptr, nullptr);
  std::vector<PendingRef> refs;
  auto check = [&](const ComponentSpec& c) {
    std::unique_ptr<Component> fresh = c.type->makeDetached();
    readSettings(c, *fresh, assets, errors, refs, nullptr, &impl.files);
  };
  impl.file = file;
  std::function<void(const NodeSpec&)> walk = [&](const NodeSpec& n) {
    ++impl.nodes;
    impl.components += n.components.size();
    for (const auto& c : n.components) check(c);
    for (const auto& ch : n.children) walk(ch);
  };
  for (const auto& r : impl.roots) walk(r);
  impl.components += impl.late.size();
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

std::size_t SceneFile::nodeCount() const { return impl_->nodes; }
std::size_t SceneFile::componentCount() const { return impl_->components; }

std::string SceneFile::worldBudgetProblem(std::size_t nodes, std::size_t components) const {
  auto over = [&](std::size_t before, std::size_t adds, std::size_t limit, const char* what) -> std::string {
    if (adds <= limit && before <= limit - adds) return "";
    return "the world would hold more than " + std::to_string(limit) + " " + what + " built from scene files (" +
           std::to_string(before) + " already, this scene " + std::to_string(adds) + "; at most " +
           std::to_string(limit) + " per world)";
  };
  const WorldLimits limits = worldLimits();
  std::string why = over(nodes, impl_->nodes, limits.nodes, "nodes");
  return why.empty() ? over(components, impl_->components, limits.components, "components") : why;
}

namespace {
SceneFile::WorldLimits& worldLimitsSetting() {
  static SceneFile::WorldLimits limits;
  return limits;
}
void resetWorldLimits() { worldLimitsSetting() = {}; }
[[maybe_unused]] const bool kWorldLimitsReset = registerProcessReset("SceneFileWorldLimits", &resetWorldLimits);
}  // namespace

SceneFile::WorldLimits SceneFile::worldLimits() { return worldLimitsSetting(); }
void SceneFile::setWorldLimits(const WorldLimits& limits) { worldLimitsSetting() = limits; }

std::string SceneFile::worldBudgetProblem(const World& w, const Scene* replacing) const {
  std::size_t nodes = 0, components = 0;
  for (std::size_t i = 0; i < w.sceneCount(); ++i) {
    const Scene* s = w.sceneAt(i);
    if (s == replacing) continue;
    nodes += s->contentNodes;
    components += s->contentComponents;
  }
  return worldBudgetProblem(nodes, components);
}

bool SceneFile::build(World& w) const {
  const Impl& impl = *impl_;
  if (const std::string why = worldBudgetProblem(w); !why.empty()) {
    Log::error("scene file: " + impl.file + ": " + why + "; the scene is not built");
    return false;
  }
  std::vector<std::shared_ptr<void>> held;
  Assets assets(impl.folder, &w.service<AssetRegistry>(), &held);
  ContentErrors errors;
  std::vector<PendingRef> refs;
  std::vector<std::function<void()>> built;
  std::vector<Node*> roots;

  auto addComponent = [&](Node& n, const ComponentSpec& c) {
    Component* comp = c.type->addTo(n);
    readSettings(c, *comp, assets, errors, refs, &built);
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
  if (!roots.empty() && roots.front()->scene()) {
    roots.front()->scene()->contentNodes += impl.nodes;
    roots.front()->scene()->contentComponents += impl.components;
  }
  return true;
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

std::vector<std::string> SceneFile::namedFiles() const { return impl_->files; }

std::vector<std::string> SceneFile::sourceFiles() const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& s : impl_->scopes)
    if (seen.insert(s->file).second) out.push_back(s->file);
  return out;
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

ImageLimits SceneFile::imageLimits() {
  ImageLimits l;
  l.maxWidth = 8192;
  l.maxHeight = 8192;
  l.maxPixels = std::uint64_t(4096) * 4096;
  return l;
}

}  // namespace engine
