/*
 * Loads a JSON scene into checked specs and builds those specs into a world, at once or in parts.
 * Loading reads each component's settings into a detached instance and gathers the node
 * references, which are compared with the finished spec tree; a new error means no scene. A build
 * walks the same specs with a resumable cursor: step() makes parts until a deadline, finish()
 * makes the rest and then settles conditions, references and callbacks, in that order. The node
 * and component totals counted while loading are added to the built scene, where later budget
 * checks sum them.
 */
#include "platform/scene_file.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "platform/image_prefetch.h"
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

// The position is not part of the key: the same message at the same JSON path of a file counts as
// one problem, and the first position is kept.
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

// Created on first use, so conditions can be registered during static initialization. The
// transparent comparison lets a string_view be looked up without making a string.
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

// Needs exactly n elements. When a later element is not a number, the earlier ones are already
// written, so callers must not use `out` after a false result.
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
  // For "a/b/c" the parts start at 0, 2 and 4, and each match moves the search to that node's
  // children. Among siblings of one name the first is taken.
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
  // Roots may share a name: one that lacks the rest of the path does not end the search, and the
  // next root of that name is tried.
  for (Node* r : roots)
    if (r->name() == first) {
      if (slash == std::string_view::npos) return r;
      if (Node* n = r->find(path.substr(slash + 1))) return n;
    }
  return nullptr;
}

bool specHasType(const SceneFile::NodeSpec& n, const std::vector<SceneFile::ComponentSpec>& late, std::string_view path,
                 std::string_view typeName) {
  // The name "component" stands for a component of whatever type.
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
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<SceneFile> scene(new SceneFile());
  scene->impl_ = std::make_unique<Impl>(folder);
  Impl& impl = *scene->impl_;
  // The list may already hold problems of earlier loads; only growth from here on fails this one.
  const std::size_t before = errors.size();
  if (!readSceneFiles(folder, errors, lists, impl, file, at, params, std::move(text))) return nullptr;

  // Every setting and reference is checked now, on detached instances, so that build() has
  // nothing left to refuse.
  Assets assets(folder, nullptr, nullptr);
  std::vector<PendingRef> refs;
  auto check = [&](ComponentSpec& c) {
    std::unique_ptr<Component> fresh = c.type->makeDetached();
    // The images each component takes, so that a build in parts can wait for the ones being
    // decoded ahead.
    assets.recordImages(&c.images);
    readSettings(c, *fresh, assets, errors, refs, nullptr, &impl.files);
    assets.recordImages(nullptr);
  };
  impl.file = file;
  std::function<void(NodeSpec&)> walk = [&](NodeSpec& n) {
    ++impl.nodes;
    impl.components += n.components.size();
    for (auto& c : n.components) check(c);
    for (auto& ch : n.children) walk(ch);
  };
  for (auto& r : impl.roots) walk(r);
  impl.components += impl.late.size();
  for (auto& c : impl.late) {
    if (!findSpec(impl.roots, c.nodePath)) {
      // The error belongs to the "node" entry beside the settings: a path "x.settings" becomes
      // "x.node".
      const std::string np = c.path.substr(0, c.path.size() - std::string(".settings").size()) + ".node";
      errors.add(c.scope->file, c.scope->doc->at(np), np, "no node at path '" + c.nodePath + "'");
      continue;
    }
    check(c);
  }
  // References wait until the whole tree has been walked, so that one may name a node further down
  // the file. Those with `find` look in the loaded world and can't be decided here.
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
    // Testing `adds` first keeps the subtraction from wrapping, and no sum is formed that could
    // overflow. With a limit of 300000 and 299990 present, 10 more fit (299990 <= 299990) and 11
    // do not (299990 > 299989).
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
// The variable exists for its initializer, which registers the reset before main runs.
[[maybe_unused]] const bool kWorldLimitsReset = registerProcessReset("SceneFileWorldLimits", &resetWorldLimits);
}  // namespace

SceneFile::WorldLimits SceneFile::worldLimits() { return worldLimitsSetting(); }
void SceneFile::setWorldLimits(const WorldLimits& limits) { worldLimitsSetting() = limits; }

std::string SceneFile::worldBudgetProblem(const World& w, const Scene* replacing) const {
  std::size_t nodes = 0, components = 0;
  for (std::size_t i = 0; i < w.sceneCount(); ++i) {
    const Scene* s = w.sceneAt(i);
    // With `replacing` null no scene is left out. The counts are those finish() adds to a scene
    // once it is built.
    if (s == replacing) continue;
    nodes += s->contentNodes;
    components += s->contentComponents;
  }
  return worldBudgetProblem(nodes, components);
}

// One build of a scene file into a world, in parts: nodes and their components are made a part at a
// time (in file order, each root's tree before the components placed after it), and what looks at
// the rest of the world (conditions, references, callbacks) waits for finish().
class SceneFile::Build : public SceneStages {
 public:
  Build(std::shared_ptr<const SceneFile> file, World& w)
      : keep_(std::move(file)),
        impl_(*keep_->impl_),
        registry_(w.service<AssetRegistry>()),
        assets_(impl_.folder, &registry_, &held_) {
    // The highest phase plus one: roots in phases 0 and 2 give 3, and advance() passes over the
    // empty phase 1. Without roots it stays 0 and nothing is built.
    for (const auto& r : impl_.roots) phases_ = std::max(phases_, r.phase + 1);
  }

  // True asks to be called again on a later frame; false means nothing more can be done ahead. The
  // deadline is looked at after a piece of work, so a call makes some progress even when it is
  // already past, unless it has to wait for an image.
  bool step(World& w, Scene&, std::chrono::steady_clock::time_point deadline) override {
    if (!started_) {
      started_ = true;
      // Nothing is built ahead of a scene the budget refuses now; finish() decides and says why.
      if (!keep_->worldBudgetProblem(w).empty()) return false;
      ahead_ = true;
    }
    if (!ahead_) return false;
    // Work ahead that was still under way on the last frame is asked again.
    aheadPending_.erase(
        std::remove_if(aheadPending_.begin(), aheadPending_.end(), [&](std::size_t i) { return aheadWork_[i](); }),
        aheadPending_.end());
    for (;;) {
      // Work queued by the components built so far goes before the next part. Each entry is tried
      // once here; one that returns false is kept by index and asked again on later calls. Indexes
      // stay valid because the list only grows.
      if (nextAhead_ < aheadWork_.size()) {
        if (!aheadWork_[nextAhead_]()) aheadPending_.push_back(nextAhead_);
        ++nextAhead_;
      } else {
        Part p;
        // Everything is built: later frames only wait for the work ahead.
        if (!advance(p)) return !aheadPending_.empty();
        // The workers are still decoding an image this part takes: later frames build it.
        if (waitsForImages(p)) return true;
        build(w, p);
      }
      if (std::chrono::steady_clock::now() >= deadline) return true;
    }
  }

  // Works whether step() was never called, stopped halfway or built everything, because advance()
  // goes on from the shared cursor.
  void finish(World& w, Scene&) override {
    started_ = true;
    // Checked when the scene activates, as a build at once checks it: scenes loaded since the parts
    // ahead were built count too.
    if (const std::string why = keep_->worldBudgetProblem(w); !why.empty()) {
      Log::error("scene file: " + impl_.file + ": " + why + "; the scene is not built");
      // Switched off before the scene activates, so that nothing of them wakes before they go.
      for (Node* r : roots_) {
        r->setActive(false);
        w.destroy(r);
      }
      refused_ = true;
      return;
    }
    // Work that could have been done ahead and was not is left to the whenBuilt callbacks.
    ahead_ = false;
    // No waiting for images here: whatever is left is built now.
    for (Part p; advance(p);) build(w, p);
    for (const auto& [n, condition] : conditional_) {
      const auto it = conditions().find(*condition);
      // A condition that is not registered counts as false and switches the node off.
      if (it == conditions().end() || !it->second(w)) n->setActive(false);
    }
    for (const auto& r : refs_) {
      // A path is searched among this build's own roots, so another loaded scene with equal names
      // can't answer it; `find` asks the whole world. A plain node reference that finds nothing is
      // set to null.
      Node* n = r.find.empty() ? findBuilt(roots_, r.nodePath) : w.find(r.find);
      if (!r.component) {
        *r.node = n;
        continue;
      }
      bool done = false;
      // The first component that the reference accepts wins, in the node's component order.
      for (std::size_t i = 0; n && i < n->componentCount() && !done; ++i) done = r.assignComponent(n->componentAt(i));
      if (!done)
        errors_.add(r.scope->file, r.scope->doc->at(r.jsonPath), r.jsonPath,
                    "no " + r.typeName + " on '" + r.nodePath + "'");
    }
    // Runs after the references are set, so that callbacks can use them.
    for (auto& fn : built_) fn();
    // A file that changed since it was checked is reported, and what could be built stays.
    for (const auto& e : errors_.list()) Log::error("scene file: " + e.text());
    // Each root takes the list of held assets, so they outlive this build object.
    for (Node* r : roots_) r->addComponent<SceneAssets>()->held = held_;
    if (!roots_.empty() && roots_.front()->scene()) {
      // These totals are what later budget checks count for this scene. They come from the specs,
      // not from what the nodes hold now.
      roots_.front()->scene()->contentNodes += impl_.nodes;
      roots_.front()->scene()->contentComponents += impl_.components;
    }
  }

  bool refused() const { return refused_; }

 private:
  // One level of the path from a root down to the node whose children are being made. `spec`
  // points into the scene file, which `keep_` keeps alive.
  struct Open {
    const NodeSpec* spec;
    Node* node;
    std::size_t next = 0;  // the next child to make
  };
  // The next thing to build: a node (with its components) or a component placed after a tree.
  struct Part {
    const NodeSpec* node = nullptr;
    const ComponentSpec* late = nullptr;
  };

  // Finds the next part without building it; false once everything is built. Nodes whose children
  // are all built are complete on the way, and may be switched off.
  bool advance(Part& p) {
    // The cursor is moved by build(), not here, so asking twice without building gives the same
    // part; step() relies on this when it puts a part off for its images. For a root A with
    // children B and C the parts are A, B, C: B is closed on the way to C, then C and A once
    // nothing is left below them.
    while (!open_.empty() && open_.back().next == open_.back().spec->children.size()) {
      close(open_.back());
      open_.pop_back();
    }
    if (!open_.empty()) {
      p = Part{&open_.back().spec->children[open_.back().next], nullptr};
      return true;
    }
    // Within a phase all root trees come before the late components, and both positions start
    // again at 0 for the next phase. build() steps past what it has made, so the loops go on from
    // there.
    for (; phase_ < phases_; ++phase_, root_ = 0, late_ = 0) {
      for (; root_ < impl_.roots.size(); ++root_)
        if (impl_.roots[root_].phase == phase_) {
          p = Part{&impl_.roots[root_], nullptr};
          return true;
        }
      for (; late_ < impl_.late.size(); ++late_)
        if (impl_.late[late_].phase == phase_) {
          p = Part{nullptr, &impl_.late[late_]};
          return true;
        }
    }
    return false;
  }

  void build(World& w, const Part& p) {
    if (p.late) {
      ++late_;
      // Looked up among the nodes built so far, which is why a late component has to follow the
      // trees of its phase.
      if (Node* n = findBuilt(roots_, p.late->nodePath)) addComponent(*n, *p.late);
      return;
    }
    Node* parent = nullptr;
    if (!open_.empty()) {
      // The parent is read before the push below, which may move the stack's storage. A node
      // without children is pushed too, and the next advance() closes it.
      parent = open_.back().node;
      ++open_.back().next;
    } else {
      ++root_;
    }
    open_.push_back(Open{p.node, make(w, *p.node, parent)});
  }

  bool waitsForImages(const Part& p) {
    auto waits = [&](const ComponentSpec& c) {
      for (const auto& f : c.images)
        if (!registry_.find("texture:" + f) && ImagePrefetch::underway(impl_.folder.absolute(f))) return true;
      return false;
    };
    if (p.late) return waits(*p.late);
    for (const auto& c : p.node->components)
      if (waits(c)) return true;
    return false;
  }

  Node* make(World& w, const NodeSpec& s, Node* parent) {
    Node* n = w.createNode(s.name, parent);
    if (!parent) roots_.push_back(n);
    n->setTag(s.tag);
    n->setLayer(s.layer);
    n->setLocalPosition(s.position);
    // A zero rotation leaves the node as it was created.
    if (!(s.euler == Vec3::zero())) n->setLocalEulerAngles(s.euler);
    n->setLocalScale(s.scale);
    for (const auto& c : s.components) addComponent(*n, c);
    return n;
  }

  void close(const Open& o) {
    // Reached once all children exist, so a subtree is switched off as a whole. A node with
    // "active" false never has its condition asked; the other conditions wait for finish(), when
    // the rest of the scene is there for them to look at.
    if (!o.spec->active)
      o.node->setActive(false);
    else if (!o.spec->activeIf.empty())
      conditional_.emplace_back(o.node, &o.spec->activeIf);
  }

  void addComponent(Node& n, const ComponentSpec& c) {
    Component* comp = c.type->addTo(n);
    // The list for work ahead is handed over only while step() is building. In finish() it is
    // null, and that work falls to the callbacks in `built_`.
    readSettings(c, *comp, assets_, errors_, refs_, &built_, nullptr, ahead_ ? &aheadWork_ : nullptr);
    // Without "enabled" in the file the component keeps its own default; on a component that is
    // not a behaviour the setting has no effect.
    if (c.enabled)
      if (auto* b = dynamic_cast<Behaviour*>(comp)) b->setEnabled(*c.enabled);
  }

  // The order of these members matters, as they are initialized from top to bottom: `impl_` refers
  // into the file held by `keep_`, and `assets_` is given `registry_` and `held_`.
  std::shared_ptr<const SceneFile> keep_;
  const Impl& impl_;
  AssetRegistry& registry_;
  std::vector<std::shared_ptr<void>> held_;
  Assets assets_;
  ContentErrors errors_;
  std::vector<PendingRef> refs_;
  std::vector<std::function<void()>> built_;
  std::vector<std::function<bool()>> aheadWork_;
  std::size_t nextAhead_ = 0;
  std::vector<std::size_t> aheadPending_;
  std::vector<Node*> roots_;
  std::vector<Open> open_;
  std::vector<std::pair<Node*, const std::string*>> conditional_;
  int phases_ = 0, phase_ = 0;
  std::size_t root_ = 0, late_ = 0;
  bool started_ = false, ahead_ = false, refused_ = false;
};

bool SceneFile::build(World& w) const {
  // The build keeps its scene file alive; a caller holding this one by reference keeps it too.
  Build b(std::shared_ptr<const SceneFile>(std::shared_ptr<const SceneFile>{}, this), w);
  Scene unused;
  b.finish(w, unused);
  return !b.refused();
}

SceneBuilder SceneFile::builder(std::shared_ptr<const SceneFile> scene) {
  // The captured pointer keeps the scene file alive as long as the registry holds the builder.
  return [scene](World& w, Scene&) { scene->build(w); };
}

SceneStager SceneFile::stager(std::shared_ptr<const SceneFile> scene, SceneBuilder then) {
  return [scene, then](World& w) -> std::unique_ptr<SceneStages> {
    struct Then : Build {
      Then(std::shared_ptr<const SceneFile> f, World& w, SceneBuilder t) : Build(std::move(f), w), then(std::move(t)) {}
      void finish(World& w, Scene& s) override {
        Build::finish(w, s);
        // The base build comes first, so `then` finds the nodes made, the references set and the
        // callbacks run.
        if (then && !refused()) then(w, s);
      }
      SceneBuilder then;
    };
    return std::make_unique<Then>(scene, w, then);
  };
}

void SceneFile::add(const std::string& name, std::shared_ptr<const SceneFile> scene, SceneBuilder then) {
  SceneRegistry::add(
      name,
      [scene, then](World& w, Scene& s) {
        if (scene->build(w) && then) then(w, s);
      },
      stager(scene, then));
}

std::vector<std::string> SceneFile::nodePaths() const {
  std::vector<std::string> out;
  // A node is added before its children are visited, which puts parents first: root "a" with child
  // "b" gives "a", then "a/b".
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
  // A file included several times has several scopes; the set keeps its first place in the order
  // and drops the repeats.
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
  // Registering a name again replaces its test.
  conditions()[std::move(name)] = std::move(test);
}
bool SceneFile::hasCondition(std::string_view name) { return conditions().find(name) != conditions().end(); }
void SceneFile::resetConditions() { conditions().clear(); }

ImageLimits SceneFile::imageLimits() {
  ImageLimits l;
  l.maxWidth = 8192;
  l.maxHeight = 8192;
  // The pixel limit is tighter than the two sides together: 8192 x 2048 is exactly 16777216 pixels
  // and fits, while 8192 x 8192 would be four times that.
  l.maxPixels = std::uint64_t(4096) * 4096;
  return l;
}

}  // namespace engine
