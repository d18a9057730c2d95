/*
 * Keeps a tree of nodes, their behaviours and their coroutines alive inside scenes, and drives
 * them one frame at a time from step(). A frame advances the clock, moves pending loads on, runs
 * start, update, waiting routines, late update, rendering and end-of-frame routines, and then
 * frees what was destroyed. Destruction has two halves: teardown() runs the callbacks and marks
 * objects, while the memory waits in graveyards until flushDestroyed(). Callbacks may change the
 * structures being walked, so loops go by index, lists keep holes until compacted, and reparenting
 * is deferred until the outermost walk ends. Scenes come from a process-wide registry, built at
 * once or partly ahead in a staged scene.
 */
#include "platform/world.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "platform/log.h"
#include "platform/process_state.h"

namespace engine {

namespace {
// The builder makes a whole scene in one call. The stager is optional and may be empty, in which
// case an asynchronous load falls back to the builder.
struct RegistryEntry {
  std::string name;
  SceneBuilder builder;
  SceneStager stager;
  std::uint64_t revision = 0;
};
// Built on first use, so a registration made during static initialisation finds the vector
// constructed.
std::vector<RegistryEntry>& registry() {
  static std::vector<RegistryEntry> r;
  return r;
}
// Not set back by reset(), so a name registered again after a reset gets a new revision and a load
// staged under the old one notices.
std::uint64_t g_registryRevision = 0;

// Stops a callback's exception here, so one failing behaviour doesn't cut short the phase or walk
// it runs in. Callers set their state flags before calling, so a callback that threw counts as
// having run and is not repeated.
template <class Fn>
void guarded(Behaviour& b, const char* phase, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Log::error(std::string("Exception in ") + phase + " of a behaviour on '" + b.node().name() + "': " + e.what());
  } catch (...) {
    Log::error(std::string("Exception in ") + phase + " of a behaviour on '" + b.node().name() + "'");
  }
}
}  // namespace

// A scene an asynchronous load builds ahead: not among the world's scenes until it activates.
struct SceneStaging {
  // Null once progressLoads() has moved the scene into the world; dropStaging() then has only this
  // record to remove.
  std::unique_ptr<Scene> scene;
  std::unique_ptr<SceneStages> stages;
  // The entry's revision when the load began; a different one at activation means the staged
  // content is discarded.
  std::uint64_t registryRevision = 0;
  bool stepping = true;  // parts are left before finish()
  std::string failure;   // what a part threw, reported when the scene activates
};

void SceneRegistry::add(std::string name, SceneBuilder builder) { add(std::move(name), std::move(builder), {}); }

void SceneRegistry::add(std::string name, SceneBuilder builder, SceneStager stager) {
  // Taken for a replacement as well as for a new entry: if "menu" is added at revision 4 and added
  // again at 5, a load staged under 4 no longer matches.
  const std::uint64_t revision = ++g_registryRevision;
  for (auto& e : registry())
    if (e.name == name) {
      e.builder = std::move(builder);
      e.stager = std::move(stager);
      e.revision = revision;
      return;
    }
  registry().push_back(RegistryEntry{std::move(name), std::move(builder), std::move(stager), revision});
}

bool SceneRegistry::has(std::string_view name) { return find(name) != nullptr; }

// The pointer leads into the registry's vector, so a later add() or reset() may invalidate it.
// Copy the builder before running code that could register scenes.
const SceneBuilder* SceneRegistry::find(std::string_view name) {
  for (auto& e : registry())
    if (e.name == name) return &e.builder;
  return nullptr;
}

const SceneStager* SceneRegistry::findStager(std::string_view name) {
  for (auto& e : registry())
    if (e.name == name) return e.stager ? &e.stager : nullptr;
  return nullptr;
}

std::uint64_t SceneRegistry::revision(std::string_view name) {
  for (auto& e : registry())
    if (e.name == name) return e.revision;
  // Revisions are incremented before use and so start at 1; 0 stands for an unknown name and
  // differs from the revision of any staged load.
  return 0;
}

std::vector<std::string> SceneRegistry::names() {
  std::vector<std::string> out;
  for (auto& e : registry()) out.push_back(e.name);
  return out;
}

void SceneRegistry::reset() { registry().clear(); }

namespace {
struct LiveWorld {
  const World* world;
  std::uint64_t serial;
};
std::vector<LiveWorld>& liveWorlds() {
  static std::vector<LiveWorld> w;
  return w;
}
std::uint64_t g_lastWorldSerial = 0;
}  // namespace

// An address can be reused after a world dies, so the serial decides. If a world with serial 1 is
// gone and a new one with serial 2 sits at the same address, asking with serial 1 gives false.
bool World::isLive(const World* w, std::uint64_t serial) {
  for (const LiveWorld& l : liveWorlds())
    if (l.world == w) return l.serial == serial;
  return false;
}

World::World() : serial_(++g_lastWorldSerial) {
  liveWorlds().push_back(LiveWorld{this, serial_});
  behaviours_.reserve(256);
  active_.reserve(256);
  tasks_.reserve(64);
  destroyQueue_.reserve(64);
}

World::~World() {
  // Behaviours see the world end like any destruction: onDisable, then onDestroy. Index loops: a
  // callback may still create nodes, which are torn down in turn.
  {
    // Keeps the walk depth above zero, so a callback that reparents a node cannot move it between
    // the lists these loops index.
    WalkScope walk(*this);
    for (std::size_t s = 0; s < scenes_.size(); ++s)
      for (std::size_t r = 0; r < scenes_[s]->roots.size(); ++r)
        if (!scenes_[s]->roots[r]->destroyed_) teardown(*scenes_[s]->roots[r]);
    for (auto& st : staging_)
      if (st->scene) {
        // Cleared before the teardown, so retireBehaviour() doesn't search and erase in
        // stagedBehaviours once per behaviour.
        st->scene->staged = false;
        st->scene->stagedBehaviours.clear();
        for (std::size_t r = 0; r < st->scene->roots.size(); ++r)
          if (!st->scene->roots[r]->destroyed_) teardown(*st->scene->roots[r]);
      }
  }
  // Coroutine frames go while nodes and behaviours still exist, because destroying a frame runs
  // the destructors of its locals, which may refer to them.
  for (auto& t : tasks_)
    if (t->root) t->root.destroy();
  tasks_.clear();
  // Components may reach services while they go away; remove them first.
  scenes_.clear();
  staging_.clear();
  graveyard_.clear();
  sceneGraveyard_.clear();
  componentGraveyard_.clear();
  services_.clear();
  // Removed last, so isLive() still answers true to callbacks and destructors that run during the
  // teardown above.
  auto& live = liveWorlds();
  live.erase(std::remove_if(live.begin(), live.end(), [this](const LiveWorld& l) { return l.world == this; }),
             live.end());
}

void World::registerComponent(Component* c) {
  if (c->node().destroyed_) {
    // Added from a callback of the node's own teardown: it belongs to a node that is going away.
    c->destroyed_ = true;
    Log::warning("addComponent: '" + c->node().name() + "' is being destroyed; the new component stays inert");
    return;
  }
  // Nodes and components draw ids from the same nextId(), which lets destroyQueue_ hold both kinds
  // as plain numbers.
  c->id_ = nextId();
  componentsById_[c->id_] = c;
  c->behaviour_ = dynamic_cast<Behaviour*>(c);
  if (Behaviour* b = c->behaviour_) {
    if (Scene* s = c->node().scene_; s && s->staged) {
      // Joins the creation order when its scene activates.
      b->slot_ = ~std::size_t{0};
      s->stagedBehaviours.push_back(b);
      return;
    }
    b->slot_ = behaviours_.size();
    // Serials only grow, and active_ is kept sorted by them; that is what makes the phases run in
    // creation order and allows binary search.
    b->seq_ = ++lastBehaviourSeq_;
    behaviours_.push_back(b);
    // Room is made when a behaviour is added, so that enabling one later need not allocate.
    if (active_.capacity() < behaviours_.capacity()) active_.reserve(behaviours_.capacity());
    // During a build nothing is activated yet; the activation walk that follows the build calls
    // onBecameActive() once the tree is complete.
    if (buildingDepth_ == 0 && c->node().activeInHierarchy()) onBecameActive(*b);
  } else if (buildingDepth_ == 0 && c->node().activeInHierarchy()) {
    c->onNodeActiveChanged(true);
  }
}

void World::onBecameActive(Behaviour& b) {
  if (b.destroyed_) return;
  // awake runs once in a behaviour's life, and also for one that is not enabled, as enabled_ is
  // looked at only afterwards.
  if (!b.awoken_) {
    b.awoken_ = true;
    guarded(b, "awake", [&] { b.awake(); });
  }
  // Tested after awake(), which may have disabled or destroyed the behaviour or deactivated its
  // node. enabledCalled_ keeps onEnable and onDisable strictly paired.
  if (b.enabled_ && !b.enabledCalled_ && b.node().activeInHierarchy() && !b.destroyed_) {
    b.enabledCalled_ = true;
    // Listed before onEnable runs, so a behaviour that disables itself there has an entry for
    // unlistActive() to clear.
    listActive(b);
    guarded(b, "onEnable", [&] { b.onEnable(); });
  }
}

void World::onBecameInactive(Behaviour& b) {
  if (b.enabledCalled_) {
    b.enabledCalled_ = false;
    unlistActive(b);
    guarded(b, "onDisable", [&] { b.onDisable(); });
  }
}

// Enters the behaviour at its place by serial. With 3, 5, 9 listed, 12 is appended, 5 coming back
// refills its own entry, and 7 is inserted before 9. Only the last case shifts indices and so has
// to change the epoch.
void World::listActive(Behaviour& b) {
  if (!b.started_) startPending_ = true;
  const ActiveEntry entry{b.seq_, &b, b.noUpdate_, b.noLateUpdate_};
  if (active_.empty() || active_.back().seq < b.seq_) {
    active_.push_back(entry);
    return;
  }
  auto it = std::lower_bound(active_.begin(), active_.end(), b.seq_,
                             [](const ActiveEntry& e, std::uint64_t seq) { return e.seq < seq; });
  if (it != active_.end() && it->seq == b.seq_) {
    // The entry was a hole left by unlistActive(). It is reused in place, so indices held by a
    // running phase stay valid.
    if (!it->b) --activeHoles_;
    *it = entry;
    return;
  }
  // Compaction moves entries, so the position found above is void and is searched again below.
  if (active_.size() == active_.capacity()) compactActive();  // holes make the room
  it = std::lower_bound(active_.begin(), active_.end(), b.seq_,
                        [](const ActiveEntry& e, std::uint64_t seq) { return e.seq < seq; });
  active_.insert(it, entry);
  // Tells running phases and the cached phase lists that their indices no longer fit.
  ++activeEpoch_;
}

// Leaves a hole instead of erasing, because a phase may be walking active_ by index at this
// moment. Calling it for a behaviour that is not listed does nothing.
void World::unlistActive(Behaviour& b) {
  auto it = std::lower_bound(active_.begin(), active_.end(), b.seq_,
                             [](const ActiveEntry& e, std::uint64_t seq) { return e.seq < seq; });
  if (it == active_.end() || it->seq != b.seq_ || !it->b) return;
  it->b = nullptr;
  ++activeHoles_;
}

void World::compactActive() {
  if (activeHoles_ == 0) return;
  active_.erase(std::remove_if(active_.begin(), active_.end(), [](const ActiveEntry& e) { return !e.b; }),
                active_.end());
  activeHoles_ = 0;
  ++activeEpoch_;
}

// Runs one phase over the listed behaviours in creation order. A callback may enable or disable
// behaviours: one disabled before its turn is skipped, one enabled after the current one gets its
// turn, as when every behaviour is asked in turn.
void World::runPhase(Phase phase) {
  if (phase == Phase::Start) {
    runPhaseFrom(phase, 0, 0);
    return;
  }
  // Each of these two lists caches the indices into active_ of entries that have something to do
  // in its phase, so behaviours without an update cost nothing on later frames.
  PhaseList& list = phase == Phase::Update ? updateList_ : lateUpdateList_;
  // Three things outdate the cache: an entry learnt it has nothing to do (stale), indices shifted
  // (epoch), or entries were appended, which changes only the size.
  if (list.stale || list.epoch != activeEpoch_ || list.builtSize != active_.size()) {
    // Grows only with active_, whose capacity grows only when behaviours are added.
    if (list.at.capacity() < active_.capacity()) list.at.reserve(active_.capacity());
    list.at.clear();
    for (std::size_t i = 0; i < active_.size(); ++i)
      if (!(phase == Phase::Update ? active_[i].noUpdate : active_[i].noLateUpdate))
        list.at.push_back(static_cast<std::uint32_t>(i));
    list.builtSize = active_.size();
    list.epoch = activeEpoch_;
    list.stale = false;
  }
  const std::uint64_t epoch = activeEpoch_;
  std::uint64_t lastSeq = 0;
  for (std::size_t k = 0; k < list.at.size(); ++k) {
    // Once entries have moved, the remaining indices point at the wrong behaviours; lastSeq
    // remembers how far the phase got.
    if (epoch != activeEpoch_) break;
    const std::size_t i = list.at[k];
    lastSeq = active_[i].seq;
    if (visitEntry(phase, i, epoch)) list.stale = true;
  }
  if (epoch == activeEpoch_) {
    // Entries appended during the loop are not in the cached list. If it was built over 10 entries
    // and a callback appended one, the walk goes on at index 10 to reach it.
    runPhaseFrom(phase, list.builtSize, lastSeq);
    return;
  }
  // Entries moved: find the place again by serial, as the walk over the whole list does.
  const std::size_t i =
      static_cast<std::size_t>(std::upper_bound(active_.begin(), active_.end(), lastSeq,
                                                [](std::uint64_t seq, const ActiveEntry& e) { return seq < e.seq; }) -
                               active_.begin());
  runPhaseFrom(phase, i, lastSeq);
}

void World::runPhaseFrom(Phase phase, std::size_t i, std::uint64_t lastSeq) {
  std::uint64_t epoch = activeEpoch_;
  for (; i < active_.size(); ++i) {
    if (epoch != activeEpoch_) {
      epoch = activeEpoch_;
      i = static_cast<std::size_t>(
          std::upper_bound(active_.begin(), active_.end(), lastSeq,
                           [](std::uint64_t seq, const ActiveEntry& e) { return seq < e.seq; }) -
          active_.begin());
      if (i >= active_.size()) break;
    }
    lastSeq = active_[i].seq;
    // visitEntry() returns true only for the two update phases, so anything other than Update is
    // late update here. The stale mark makes the next frame rebuild the list without the entry.
    if (visitEntry(phase, i, epoch)) (phase == Phase::Update ? updateList_ : lateUpdateList_).stale = true;
  }
}

// Runs one listed behaviour's turn in a phase; true when its entry learnt that the behaviour has
// nothing for the phase.
bool World::visitEntry(Phase phase, std::size_t i, std::uint64_t epoch) {
  // This reference is used only before the callback runs; afterwards the entry is read again
  // through its index, as the vector may have changed.
  ActiveEntry& e = active_[i];
  Behaviour* b = e.b;
  if (!b) return false;
  switch (phase) {
    case Phase::Start:
      if (!b->started_ && !b->destroyed_ && b->isActiveAndEnabled()) {
        // Set before the call, so a start() that throws is not tried again and the behaviour still
        // gets its updates.
        b->started_ = true;
        guarded(*b, "start", [&] { b->start(); });
      }
      return false;
    case Phase::Update:
      if (e.noUpdate || !b->started_ || b->destroyed_ || !b->isActiveAndEnabled()) return false;
      guarded(*b, "update", [&] { b->update(); });
      // The entry moved if the list was reshaped meanwhile; it is told next frame then.
      if (epoch == activeEpoch_ && active_[i].b == b && b->noUpdate_) {
        active_[i].noUpdate = true;
        return true;
      }
      return false;
    case Phase::LateUpdate:
      if (e.noLateUpdate || !b->started_ || b->destroyed_ || !b->isActiveAndEnabled()) return false;
      guarded(*b, "lateUpdate", [&] { b->lateUpdate(); });
      if (epoch == activeEpoch_ && active_[i].b == b && b->noLateUpdate_) {
        active_[i].noLateUpdate = true;
        return true;
      }
      return false;
  }
  return false;
}

void World::endWalk() {
  // Only the outermost walk applies the moves. Walks opened by the moves themselves end here too;
  // applyingMoves_ keeps them from starting a second pass over the same queue.
  if (--walkDepth_ == 0 && !deferredMoves_.empty() && !applyingMoves_) applyDeferredMoves();
}

void World::applyDeferredMoves() {
  applyingMoves_ = true;
  // Index loop: a move's own activation walk may defer further moves, which run after it.
  for (std::size_t i = 0; i < deferredMoves_.size(); ++i) {
    // Copied, because a move may push further moves and reallocate the vector. Nodes are held by
    // id, so one destroyed since the request is simply not found and its move is dropped.
    const DeferredMove m = deferredMoves_[i];
    Node* n = nodeById(m.node);
    if (!n) continue;
    if (m.persistent) {
      dontDestroyOnLoad(n);
      continue;
    }
    Node* parent = m.parent ? nodeById(m.parent) : nullptr;
    if (m.parent && !parent) {
      Log::warning("Node::setParent: '" + n->name() + "' stays where it is: its new parent was destroyed first");
      continue;
    }
    n->setParent(parent, m.worldPositionStays);
  }
  deferredMoves_.clear();
  applyingMoves_ = false;
}

// Entry point for a change outside a walk: the scope holds back reparenting until the whole
// subtree has been visited.
void World::applyActive(Node& n, bool parentActive) {
  WalkScope walk(*this);
  applyActiveWalk(n, parentActive);
}

void World::applyActiveWalk(Node& n, bool parentActive) {
  bool now = parentActive && n.active_ && !n.destroyed_;
  // An unchanged node ends the walk for its whole subtree, since the state of its descendants
  // depends on it and on their own flags. Switching on a child under an inactive parent therefore
  // triggers no callbacks.
  if (now == n.activeInHierarchy_) return;
  // Set before the callbacks, so they already see the new state and a nested change can be
  // detected below.
  n.activeInHierarchy_ = now;
  // Index loops: callbacks may add components or children.
  for (std::size_t i = 0; i < n.components_.size(); ++i) {
    Behaviour* b = n.components_[i]->behaviour_;
    if (!b) {
      n.components_[i]->onNodeActiveChanged(now);
      continue;
    }
    if (now) {
      onBecameActive(*b);
    } else {
      onBecameInactive(*b);
      // Deactivating the node ends its behaviours' routines; onBecameInactive() by itself leaves
      // them running.
      stopRoutinesOf(*b);
    }
    // A callback may have flipped this node again; the nested call has done the work.
    if (n.activeInHierarchy_ != now) return;
  }
  // Children appended by a callback are visited too; reparenting waits for the walk's end.
  for (std::size_t i = 0; i < n.children_.size(); ++i) applyActiveWalk(*n.children_[i], n.activeInHierarchy_);
}

Scene* World::addLoadedScene(std::string_view name) {
  auto s = std::make_unique<Scene>();
  s->name = std::string(name);
  s->handle = ++lastSceneHandle_;
  s->isLoaded = true;
  scenes_.push_back(std::move(s));
  return scenes_.back().get();
}

Node* World::createNode(std::string_view name, Node* parent) {
  // A parent decides the scene. A root goes to the scene being built, or else to the active one;
  // with neither, an "Untitled" scene is made so that each node has an owner.
  Scene* scene = parent ? parent->scene_ : (buildingScene_ ? buildingScene_ : activeScene_);
  if (!scene) {
    scene = addLoadedScene("Untitled");
    activeScene_ = scene;
  }
  std::unique_ptr<Node> node(new Node(this, scene, name));
  Node* raw = node.get();
  raw->id_ = nextId();
  raw->parent_ = parent;
  // Nodes made during a build start inactive in the hierarchy, so the later activation walk sees a
  // change and runs their callbacks.
  raw->activeInHierarchy_ = buildingDepth_ == 0 && (parent ? parent->activeInHierarchy_ : true);
  nodesById_[raw->id_] = raw;
  if (parent)
    parent->children_.push_back(std::move(node));
  else
    scene->roots.push_back(std::move(node));
  if (parent && parent->destroyed_) {
    // Created from a callback of the parent's teardown: it goes with its parent.
    Log::warning("createNode: the parent of '" + raw->name_ + "' is being destroyed; the new node goes with it");
    // The node is already in its parent's children, so its memory goes with the parent. The caller
    // still gets a pointer, but to a node marked destroyed.
    teardown(*raw);
  }
  return raw;
}

// Copies the whole tree with building switched on, so no awake() runs until each node and
// component is in place and callbacks see the finished copy.
Node* World::instantiate(const Node& original, Node* parent) {
  ++buildingDepth_;
  Scene* savedBuilding = buildingScene_;
  // A copy without a parent goes to the active scene, or to the original's scene when there is no
  // active one.
  if (!parent) buildingScene_ = activeScene_ ? activeScene_ : original.scene_;
  struct Cloner {
    World& w;
    Node* run(const Node& src, Node* dstParent) {
      Node* n = w.createNode(src.name_, dstParent);
      n->tag_ = src.tag_;
      n->layer_ = src.layer_;
      // Written straight to the field: no activation walk is wanted while the copy is incomplete.
      n->active_ = src.active_;
      src.settlePosition();
      n->localPosition_ = src.localPosition_;
      n->localRotation_ = src.localRotation_;
      n->localScale_ = src.localScale_;
      for (const auto& c : src.components_) {
        if (c->destroyed_) continue;
        if (c->cloner_) {
          Component* copy = c->cloner_(*c, *n);
          // The enabled flag is carried over here, ahead of activation, so a copy of a disabled
          // behaviour gets awake() but not onEnable().
          if (auto* b = dynamic_cast<Behaviour*>(copy)) b->enabled_ = static_cast<const Behaviour&>(*c).enabled_;
        } else {
          Log::warning("instantiate: a component on '" + src.name_ + "' cannot be copied and was left out");
        }
      }
      for (const auto& ch : src.children_)
        if (!ch->destroyed_) run(*ch, n);
      return n;
    }
  };
  Node* copy = Cloner{*this}.run(original, parent);
  buildingScene_ = savedBuilding;
  --buildingDepth_;
  if (buildingDepth_ == 0) {
    copy->activeInHierarchy_ = false;
    // Descendants were created inactive in the hierarchy; activation walks them all.
    applyActive(*copy, parent ? parent->activeInHierarchy_ : true);
  }
  return copy;
}

// Only queues the id; the node stays usable until the next flush. Queuing it twice, or together
// with its parent, does no harm, because its id is gone from the maps after the first teardown.
void World::destroy(Node* node) {
  if (!node || node->destroyed_) return;
  destroyQueue_.push_back(node->id_);
}

void World::destroy(Component* component) {
  if (!component || component->destroyed_) return;
  destroyQueue_.push_back(component->id_);
}

// Ends a behaviour's life in order: onDisable if it was enabled, then its routines, then
// onDestroy. One that never woke gets no onDestroy, matching the awake() it never had.
void World::retireBehaviour(Behaviour& b) {
  onBecameInactive(b);
  stopRoutinesOf(b);
  if (b.awoken_) guarded(b, "onDestroy", [&] { b.onDestroy(); });
  // The slot is emptied, not erased, so index loops over behaviours_ keep their place;
  // flushDestroyed() closes the gaps and renumbers the slots.
  if (b.slot_ < behaviours_.size() && behaviours_[b.slot_] == &b) behaviours_[b.slot_] = nullptr;
  // Must leave the staged list as well, or buildStaged() would later enter a destroyed behaviour
  // into the world.
  if (Scene* s = b.node().scene_; s && s->staged)
    s->stagedBehaviours.erase(std::remove(s->stagedBehaviours.begin(), s->stagedBehaviours.end(), &b),
                              s->stagedBehaviours.end());
  behavioursDirty_ = true;
}

void World::teardown(Node& n) {
  // Marked first: a node or component a callback adds to this node from here on goes with it.
  n.destroyed_ = true;
  // Index loops: callbacks may append children, which are torn down too.
  for (std::size_t i = 0; i < n.children_.size(); ++i) teardown(*n.children_[i]);
  for (std::size_t i = 0; i < n.components_.size(); ++i) {
    Component* c = n.components_[i].get();
    if (c->destroyed_) continue;
    // Set before the callbacks, so nothing they trigger retires the component a second time.
    c->destroyed_ = true;
    if (Behaviour* b = c->behaviour_)
      retireBehaviour(*b);
    else
      c->onNodeActiveChanged(false);
    // Leaves the map only after its callbacks, so a lookup by id still finds it while they run.
    // Removal is also what makes flushDestroyed() skip ids queued for something already torn down.
    componentsById_.erase(c->id_);
  }
  n.activeInHierarchy_ = false;
  nodesById_.erase(n.id_);
}

// Callbacks run now, but the node stays in its owner's list, marked destroyed, until
// removeDestroyedFromLists().
void World::destroyNow(Node* n) {
  teardown(*n);
  // Taken out of its list later, in one pass per list, so destroying many siblings stays linear.
  auto* list = n->parent_ ? &n->parent_->children_ : (n->scene_ ? &n->scene_->roots : nullptr);
  // Comparing with the last entry alone filters out runs of siblings cheaply; other repeats are
  // dropped after sorting.
  if (list && (destroyedLists_.empty() || destroyedLists_.back() != list)) destroyedLists_.push_back(list);
}

void World::removeDestroyedFromLists() {
  std::sort(destroyedLists_.begin(), destroyedLists_.end());
  destroyedLists_.erase(std::unique(destroyedLists_.begin(), destroyedLists_.end()), destroyedLists_.end());
  // Some of these lists may belong to nodes that were destroyed themselves. They are still
  // readable, because the graveyard keeps those nodes' memory until the end of the flush.
  for (auto* list : destroyedLists_) {
    // Survivors slide forward and keep their order. Until the first removal keep equals it, and
    // moving a unique_ptr onto itself leaves it unchanged.
    auto keep = list->begin();
    for (auto it = list->begin(); it != list->end(); ++it) {
      if ((*it)->destroyed_)
        graveyard_.push_back(std::move(*it));
      else
        *keep++ = std::move(*it);
    }
    list->erase(keep, list->end());
  }
  destroyedLists_.clear();
}

void World::destroyComponentNow(Component* c) {
  Node& n = c->node();
  if (Behaviour* b = c->behaviour_)
    retireBehaviour(*b);
  else
    c->onNodeActiveChanged(false);
  c->destroyed_ = true;
  componentsById_.erase(c->id_);
  for (auto it = n.components_.begin(); it != n.components_.end(); ++it)
    if (it->get() == c) {
      componentGraveyard_.push_back(std::move(*it));
      n.components_.erase(it);
      ++n.componentsRevision_;
      break;
    }
}

// Carries out the queued destructions and then frees memory in dependency order: routines,
// components, nodes, scenes. It must not run while a callback, a routine or a walk is still using
// such objects.
void World::flushDestroyed() {
  {
    WalkScope walk(*this);
    // Ids, not pointers: whatever was already removed is skipped.
    for (std::size_t i = 0; i < destroyQueue_.size(); ++i) {
      std::uint64_t id = destroyQueue_[i];
      if (auto it = nodesById_.find(id); it != nodesById_.end()) {
        destroyNow(it->second);
      } else if (auto ct = componentsById_.find(id); ct != componentsById_.end()) {
        destroyComponentNow(ct->second);
      }
    }
    destroyQueue_.clear();
    removeDestroyedFromLists();
  }
  if (behavioursDirty_) {
    behaviours_.erase(std::remove(behaviours_.begin(), behaviours_.end(), nullptr), behaviours_.end());
    for (std::size_t i = 0; i < behaviours_.size(); ++i) behaviours_[i]->slot_ = i;
    behavioursDirty_ = false;
  }
  compactActive();
  // Tasks of destroyed behaviours were stopped; release them before their owners' memory.
  if (tasksDirty_) {
    for (auto& t : tasks_)
      if ((t->finished || t->stopped) && t->root) {
        // Reaches the owner through the task, so it has to happen before the graveyards below
        // release that behaviour.
        forgetTask(*t);
        t->root.destroy();
        t->root = {};
      }
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return !t->root; }), tasks_.end());
    tasksDirty_ = false;
  }
  componentGraveyard_.clear();
  graveyard_.clear();
  sceneGraveyard_.clear();
}

namespace {
// Depth first, the node before its children. An inactive node ends its branch, as nothing below it
// can be active in the hierarchy.
Node* findActiveByName(Node& n, std::string_view name) {
  if (!n.activeInHierarchy()) return nullptr;
  if (n.name() == name) return &n;
  for (std::size_t i = 0; i < n.childCount(); ++i)
    if (Node* hit = findActiveByName(*n.child(i), name)) return hit;
  return nullptr;
}

Node* firstTagged(Node& n, std::string_view tag) {
  if (!n.activeInHierarchy()) return nullptr;
  if (n.tag() == tag) return &n;
  for (std::size_t i = 0; i < n.childCount(); ++i)
    if (Node* hit = firstTagged(*n.child(i), tag)) return hit;
  return nullptr;
}

void collectTagged(Node& n, std::string_view tag, std::vector<Node*>& out) {
  if (!n.activeInHierarchy()) return;
  if (n.tag() == tag) out.push_back(&n);
  for (std::size_t i = 0; i < n.childCount(); ++i) collectTagged(*n.child(i), tag, out);
}
}  // namespace

Node* World::find(std::string_view path) const {
  std::size_t slash = path.find('/');
  for (const auto& s : scenes_) {
    for (const auto& r : s->roots) {
      if (r->destroyed_) continue;
      // With "A/B/C" the part before the first slash must name a root, and "B/C" is resolved below
      // it. A path without a slash matches an active node at any depth.
      if (slash != std::string_view::npos) {
        if (r->name_ != path.substr(0, slash)) continue;
        Node* n = r->find(path.substr(slash + 1));
        // An inactive match doesn't end the search; another root of the same name may still hold
        // an active one.
        if (n && n->activeInHierarchy_) return n;
        continue;
      }
      if (Node* hit = findActiveByName(*r, path)) return hit;
    }
  }
  return nullptr;
}

Node* World::findWithTag(std::string_view tag) const {
  for (const auto& s : scenes_)
    for (const auto& r : s->roots)
      if (Node* hit = firstTagged(*r, tag)) return hit;
  return nullptr;
}

std::vector<Node*> World::findNodesWithTag(std::string_view tag) const {
  std::vector<Node*> out;
  findNodesWithTag(tag, out);
  return out;
}

void World::findNodesWithTag(std::string_view tag, std::vector<Node*>& out) const {
  // Emptied, not replaced, so a caller that passes the same vector again reuses its storage.
  out.clear();
  for (const auto& s : scenes_)
    for (const auto& r : s->roots) collectTagged(*r, tag, out);
}

void World::dontDestroyOnLoad(Node* root) {
  if (!root || root->parent_) return;
  // Moving a root now would shift a roots list that some walk is indexing, so the request waits
  // for endWalk().
  if (walking()) {
    deferMove(DeferredMove{root->id_, 0, true, true});
    return;
  }
  if (!persistentScene_) persistentScene_ = addLoadedScene("DontDestroyOnLoad");
  if (root->scene_ == persistentScene_) return;
  auto& roots = root->scene_->roots;
  for (auto it = roots.begin(); it != roots.end(); ++it)
    if (it->get() == root) {
      // Ownership moves first, while scene_ still names the old scene; the subtree's scene
      // pointers follow below.
      persistentScene_->roots.push_back(std::move(*it));
      roots.erase(it);
      break;
    }
  root->setSceneRecursive(persistentScene_);
}

void World::buildScene(Scene& s, const SceneBuilder& builder) {
  ++buildingDepth_;
  Scene* saved = buildingScene_;
  // Roots the builder creates land in this scene. The previous value is kept because a builder may
  // itself load a scene.
  buildingScene_ = &s;
  try {
    builder(*this, s);
  } catch (const std::exception& e) {
    Log::error("Scene '" + s.name + "' failed to build: " + e.what());
  }
  // Reached after a logged failure too: what was built before the exception stays in the scene and
  // goes on to finishBuilding().
  buildingScene_ = saved;
  --buildingDepth_;
  finishBuilding(s);
}

void World::finishBuilding(Scene& s) {
  s.isLoaded = true;
  // The persistent scene gives way to a newly built one, so new roots don't gather there by
  // accident.
  if (!activeScene_ || activeScene_ == persistentScene_) activeScene_ = &s;
  if (buildingDepth_ == 0) {
    WalkScope walk(*this);
    // Roots created by the callbacks are reached as well; they are active already, so the walk
    // returns from them at once.
    for (std::size_t i = 0; i < s.roots.size(); ++i) applyActiveWalk(*s.roots[i], true);
  }
}

void World::buildStaged(Scene& s, SceneStaging& staging) {
  ++buildingDepth_;
  Scene* saved = buildingScene_;
  buildingScene_ = &s;
  // What was made ahead joins the creation order now, as if it had been made on this frame.
  s.staged = false;
  // Serials are given in the order the behaviours were staged. If the world's last one is 40,
  // three staged behaviours get 41, 42 and 43 and run after everything made while the scene was
  // waiting.
  for (Behaviour* b : s.stagedBehaviours) {
    b->slot_ = behaviours_.size();
    b->seq_ = ++lastBehaviourSeq_;
    behaviours_.push_back(b);
  }
  if (active_.capacity() < behaviours_.capacity()) active_.reserve(behaviours_.capacity());
  // Swapping with an empty vector gives the storage back, which clear() would keep.
  std::vector<Behaviour*>().swap(s.stagedBehaviours);
  // finish() is skipped after a failure; if the stager itself threw, there is no stages object to
  // call.
  if (!staging.failure.empty()) {
    Log::error("Scene '" + s.name + "' failed to build: " + staging.failure);
  } else {
    try {
      // The load's frames can run out before step() has reported the end, so finish() may be
      // called with parts still to build.
      staging.stages->finish(*this, s);
    } catch (const std::exception& e) {
      Log::error("Scene '" + s.name + "' failed to build: " + e.what());
    }
  }
  buildingScene_ = saved;
  --buildingDepth_;
  finishBuilding(s);
}

Scene* World::addScene(std::string_view name, LoadSceneMode mode, std::unique_ptr<Scene> s) {
  if (mode == LoadSceneMode::Single) {
    for (std::size_t i = 0; i < scenes_.size();) {
      if (scenes_[i].get() != persistentScene_) {
        // Unloading erases the entry at i, so the next scene moves into that index and i stays
        // where it is.
        unloadScene(scenes_[i].get());
      } else {
        ++i;
      }
    }
    // unloadScene() may have picked another scene as active; clearing it lets finishBuilding()
    // choose the new one.
    activeScene_ = nullptr;
  }
  if (!s) s = std::make_unique<Scene>();
  s->name = std::string(name);
  s->handle = ++lastSceneHandle_;
  Scene* raw = s.get();
  scenes_.push_back(std::move(s));
  return raw;
}

Scene* World::loadScene(std::string_view name, LoadSceneMode mode) {
  const SceneBuilder* builder = SceneRegistry::find(name);
  if (!builder) {
    Log::error("Scene '" + std::string(name) + "' cannot be loaded: it is not in the scene registry");
    return nullptr;
  }
  SceneBuilder copy = *builder;  // the registry may change while the builder runs
  Scene* raw = addScene(name, mode, nullptr);
  buildScene(*raw, copy);
  return raw;
}

// Queues the load and returns at once, or returns null for an unregistered name. With a stager,
// the scene is prepared on the waiting frames, outside scenes_, so find() and the tag searches
// don't see it.
std::shared_ptr<SceneLoadOperation> World::loadSceneAsync(std::string_view name, LoadSceneMode mode) {
  if (!SceneRegistry::has(name)) {
    Log::error("Scene '" + std::string(name) + "' cannot be loaded: it is not in the scene registry");
    return nullptr;
  }
  auto op = std::make_shared<SceneLoadOperation>();
  op->name_ = std::string(name);
  op->mode_ = mode;
  op->framesLeft_ = asyncLoadFrames(backgroundLoadingPriority);
  if (const SceneStager* stager = SceneRegistry::findStager(name)) {
    auto staging = std::make_unique<SceneStaging>();
    staging->scene = std::make_unique<Scene>();
    staging->scene->name = std::string(name);
    staging->scene->staged = true;
    staging->registryRevision = SceneRegistry::revision(name);
    try {
      staging->stages = (*stager)(*this);
    } catch (const std::exception& e) {
      // Kept, not logged, so the failure shows up at the activation, as it would for a load that
      // builds then.
      staging->failure = e.what();
    }
    // A stager that gave neither stages nor an exception leaves the load an ordinary one, built by
    // its builder.
    if (staging->stages || !staging->failure.empty()) {
      staging->stepping = staging->failure.empty();
      // The operation only borrows the record; staging_ owns it until dropStaging().
      op->staging_ = staging.get();
      staging_.push_back(std::move(staging));
    }
  }
  loads_.push_back(op);
  return op;
}

// Lets the stages build one more portion into their own scene. A false result or an exception ends
// the stepping, and further calls then do nothing.
void World::stepStaging(SceneLoadOperation& op, std::chrono::steady_clock::time_point deadline) {
  SceneStaging* staging = op.staging_;
  if (!staging || !staging->stepping) return;
  ++buildingDepth_;
  Scene* saved = buildingScene_;
  buildingScene_ = staging->scene.get();
  try {
    staging->stepping = staging->stages->step(*this, *staging->scene, deadline);
  } catch (const std::exception& e) {
    staging->failure = e.what();
    staging->stepping = false;
  }
  buildingScene_ = saved;
  --buildingDepth_;
}

void World::dropStaging(SceneStaging* staging) {
  // With the scene still here, its nodes are torn down and sent to the graveyards. Its behaviours
  // were never woken, so no onDestroy runs.
  if (Scene* s = staging->scene.get()) {
    s->staged = false;
    s->stagedBehaviours.clear();
    {
      WalkScope walk(*this);
      for (std::size_t r = 0; r < s->roots.size(); ++r) teardown(*s->roots[r]);
    }
    for (auto& r : s->roots) graveyard_.push_back(std::move(r));
    s->roots.clear();
    sceneGraveyard_.push_back(std::move(staging->scene));
  }
  // Frees the record itself, so the caller's pointer is dead after this call.
  staging_.erase(std::remove_if(staging_.begin(), staging_.end(), [&](const auto& p) { return p.get() == staging; }),
                 staging_.end());
}

int World::asyncLoadFrames(ThreadPriority p) const {
  switch (p) {
    case ThreadPriority::Low: return 8;
    case ThreadPriority::BelowNormal: return 5;
    case ThreadPriority::Normal: return 3;
    case ThreadPriority::High: return 2;
  }
  return 3;
}

void World::progressLoads() {
  if (loads_.empty()) return;
  // Staged scenes build ahead on the frames their loads wait, within one budget for the frame.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, stagedBuildSeconds)));
  bool blocked = false;  // a load held before activation keeps later ones from activating
  for (std::size_t i = 0; i < loads_.size(); ++i) {
    // A shared copy, because callbacks during an activation may start loads and make loads_
    // reallocate.
    auto op = loads_[i];
    int total = asyncLoadFrames(backgroundLoadingPriority);
    // At an unchanged Normal priority, the three waiting frames report 0.3, 0.6 and 0.9, and
    // activation comes on the fourth at the earliest.
    if (op->framesLeft_ > 0) {
      --op->framesLeft_;
      op->setProgress(0.9f * (1.0f - static_cast<float>(op->framesLeft_) / static_cast<float>(std::max(total, 1))));
      stepStaging(*op, deadline);
      continue;
    }
    op->setProgress(0.9f);
    // Activation follows the order of the requests: if the first load is held, a later one that is
    // ready waits behind it but goes on building ahead.
    if (blocked || !op->allowSceneActivation) {
      blocked = true;
      stepStaging(*op, deadline);
      continue;
    }
    if (SceneStaging* staging = op->staging_) {
      // Detached first, since the record is freed in both branches below.
      op->staging_ = nullptr;
      if (staging->registryRevision != SceneRegistry::revision(op->name_)) {
        // The entry was replaced (or removed) since the load began: what was built ahead is stale.
        dropStaging(staging);
        op->scene_ = loadScene(op->name_, op->mode_);
      } else {
        op->scene_ = addScene(op->name_, op->mode_, std::move(staging->scene));
        buildStaged(*op->scene_, *staging);
        dropStaging(staging);
      }
    } else {
      op->scene_ = loadScene(op->name_, op->mode_);
    }
    // Set after scene_, so whoever sees the load done can read its result, which is null if the
    // name left the registry meanwhile.
    op->markDone();
  }
  // Finished loads are removed after the loop, which keeps its indices steady.
  loads_.erase(std::remove_if(loads_.begin(), loads_.end(), [](const auto& o) { return o->isDone(); }), loads_.end());
}

// Tears the scene down at once, with callbacks, but only moves its memory to the graveyards, so
// pointers held further up the stack stay valid until the flush.
void World::unloadScene(Scene* scene) {
  if (!scene) return;
  for (std::size_t i = 0; i < scenes_.size(); ++i) {
    if (scenes_[i].get() != scene) continue;
    {
      WalkScope walk(*this);
      for (std::size_t r = 0; r < scene->roots.size(); ++r) teardown(*scene->roots[r]);
    }
    for (auto& r : scene->roots) graveyard_.push_back(std::move(r));
    scene->roots.clear();
    scene->isLoaded = false;
    sceneGraveyard_.push_back(std::move(scenes_[i]));
    scenes_.erase(scenes_.begin() + static_cast<std::ptrdiff_t>(i));
    // If the active scene goes, the first remaining one other than the persistent scene takes
    // over; with none left it stays null.
    if (activeScene_ == scene) activeScene_ = nullptr;
    for (auto& s : scenes_)
      if (!activeScene_ && s.get() != persistentScene_) activeScene_ = s.get();
    // Freed right away only outside a frame, a routine and a walk; otherwise the calling code
    // could be running inside an object about to be deleted.
    if (!inFrame_ && resumingDepth_ == 0 && !walking()) flushDestroyed();
    return;
  }
}

Scene* World::sceneByName(std::string_view name) const {
  for (const auto& s : scenes_)
    if (s->name == name) return s.get();
  return nullptr;
}

// Runs the routine up to its first suspension before returning. An invalid routine gives an empty
// id.
RoutineId World::startRoutine(Behaviour& owner, Routine r) {
  if (!r.valid()) return {};
  auto task = std::make_unique<RoutineTask>();
  task->id = nextId();
  task->owner = &owner;
  task->root = r.release();
  // Linked before the first resume, so the coroutine can record its waits on the task.
  task->root.promise().task = task.get();
  task->current = task->root;
  RoutineTask* raw = task.get();
  tasks_.push_back(std::move(task));
  // Both lists know the task before it runs, so the routine can already be stopped from within its
  // first stretch.
  owner.routines_.push_back(raw);
  resumeTask(*raw);
  // The task is released only by a flush, so it can be read here even if the routine has finished.
  return RoutineId{raw->id};
}

void World::resumeTask(RoutineTask& t) {
  // The old wait is cleared first, because the coroutine stores its next one in the same fields
  // while it runs.
  t.wait = WaitKind::None;
  t.op.reset();
  std::coroutine_handle<> h = t.current;
  // Counts nested resumes, so that unloading a scene from inside a routine doesn't free the
  // coroutine that is running.
  ++resumingDepth_;
  h.resume();
  --resumingDepth_;
  if (t.finished || t.stopped) tasksDirty_ = true;
}

// A stopped task leaves its owner's list at once; any other when it is released.
void World::forgetTask(RoutineTask& t) {
  auto& list = t.owner->routines_;
  list.erase(std::remove(list.begin(), list.end(), &t), list.end());
}

void World::stopRoutine(Behaviour& owner, RoutineId id) {
  for (RoutineTask* t : owner.routines_)
    if (t->id == id.value && !t->stopped) {
      // Only marked: the routine may be stopping itself, and a running coroutine's frame must not
      // be destroyed under it.
      t->stopped = true;
      tasksDirty_ = true;
      // Changes the list being looped over, so the function has to return right after it.
      forgetTask(*t);
      return;
    }
}

void World::stopRoutinesOf(Behaviour& b) {
  for (RoutineTask* t : b.routines_)
    if (!t->stopped) {
      t->stopped = true;
      tasksDirty_ = true;
    }
  b.routines_.clear();
}

std::size_t World::routineCount(const Behaviour& owner) const {
  std::size_t n = 0;
  // Finished routines stay in the owner's list until the next flush and are left out here.
  for (const RoutineTask* t : owner.routines_)
    if (!t->stopped && !t->finished) ++n;
  return n;
}

// Frame times arrive as floats and add up in double; a microsecond of slack keeps a wait of 0.3 s
// from missing the frame at which three 0.1 s frames have passed.
constexpr double kTimeSlack = 1e-6;

void World::resumeWaiting(bool endOfFrame) {
  const std::int64_t frame = time_.frameCount;
  const double now = time_.time;
  // Index loop: resumed routines may start new ones (appended; they wait for a later frame).
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    // The reference survives growth of tasks_, since the vector holds pointers and the task itself
    // doesn't move.
    RoutineTask& t = *tasks_[i];
    if (t.finished || t.stopped) continue;
    bool ready = false;
    switch (t.wait) {
      case WaitKind::NextFrame: ready = !endOfFrame && frame >= t.resumeFrame; break;
      // Measured against scaled time: at a time scale of 0 the clock stands still and the wait
      // does not end.
      case WaitKind::Seconds: ready = !endOfFrame && frame >= t.resumeFrame && now + kTimeSlack >= t.resumeAt; break;
      // A wait whose operation is missing counts as done, so the routine isn't stuck.
      case WaitKind::Operation: ready = !endOfFrame && frame >= t.resumeFrame && (!t.op || t.op->isDone()); break;
      case WaitKind::EndOfFrame: ready = endOfFrame && frame >= t.resumeFrame; break;
      case WaitKind::None: break;
    }
    if (ready) resumeTask(t);
  }
}

void World::dispatchPostRender(Node& cameraNode, Camera& camera) {
  for (std::size_t i = 0; i < cameraNode.components_.size(); ++i) {
    Behaviour* b = cameraNode.components_[i]->behaviour_;
    if (b && !b->destroyed_ && b->isActiveAndEnabled()) guarded(*b, "onPostRender", [&] { b->onPostRender(camera); });
  }
}

void World::setApplicationPaused(bool paused) {
  paused_ = paused;
  // A change made during a frame is delivered at the end of step(), so the callback doesn't cut
  // into a phase. Pausing and resuming within one frame cancel out and nobody is told.
  if (!inFrame_) deliverPause();
}

void World::deliverPause() {
  if (paused_ == pauseDelivered_) return;
  // Recorded before the callbacks, so a nested call with the same state returns at once.
  pauseDelivered_ = paused_;
  // A local copy gives each behaviour in this pass the same value, even if a callback changes
  // paused_.
  const bool paused = paused_;
  for (std::size_t i = 0; i < behaviours_.size(); ++i) {
    Behaviour* b = behaviours_[i];
    if (b && !b->destroyed_ && b->isActiveAndEnabled())
      guarded(*b, "onApplicationPause", [&] { b->onApplicationPause(paused); });
  }
}

void World::step(float dt, float realDt) {
  // A negative or non-finite value would spoil the accumulated clocks for good, so the frame goes
  // on with no time passing.
  if (!std::isfinite(dt) || dt < 0.0f) {
    Log::error("World::step: frame time must be a finite, non-negative number; using 0");
    dt = 0.0f;
  }
  if (!std::isfinite(realDt) || realDt < 0.0f) realDt = dt;
  inFrame_ = true;

  time_.frameCount += 1;
  time_.unscaledDeltaTime = dt;
  // With dt 0.02 and a time scale of 0.5, deltaTime is 0.01 while the unscaled values advance by
  // 0.02.
  time_.deltaTime = dt * time_.timeScale;
  time_.time += time_.deltaTime;
  time_.unscaledTime += dt;
  time_.realtimeSinceStartup += realDt;
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i].second->beginFrame(*this);

  progressLoads();

  // Phases visit only the active list; inactive painting worlds cost nothing here. The start phase
  // runs while a listed behaviour may not have started.
  if (startPending_) {
    // Cleared before the phase, because a start() that enables another unstarted behaviour sets it
    // again; at worst the next frame makes one extra pass.
    startPending_ = false;
    runPhase(Phase::Start);
  }
  // Behaviours created from here on are not started, so neither phase below visits them this frame.
  runPhase(Phase::Update);
  resumeWaiting(false);
  runPhase(Phase::LateUpdate);

  for (std::size_t i = 0; i < services_.size(); ++i) services_[i].second->render(*this);

  inEndOfFrame_ = true;
  resumeWaiting(true);
  inEndOfFrame_ = false;

  // Comes after the last routines of the frame, so an object destroyed earlier in the frame stays
  // usable until here.
  flushDestroyed();
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i].second->endFrame(*this);
  // Cleared before the delivery, so a pause change made in one of those callbacks is passed on at
  // once.
  inFrame_ = false;
  deliverPause();
}

}  // namespace engine

namespace {
// Exists for its initialiser, which registers the reset during static initialisation; the value
// itself is not read.
[[maybe_unused]] const bool kSceneRegistryReset =
    engine::registerProcessReset("SceneRegistry", &engine::SceneRegistry::reset);
}  // namespace
