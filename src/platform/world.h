#pragma once
// The world: scenes of nodes, the behaviours' phases, routines, time and the engine services.
//
// One frame, World::step(dt):
//   1. time advances (frameCount, deltaTime, time, realtimeSinceStartup); services' beginFrame
//      (devices derive this frame's down/up edges from what the host fed, audio advances, HTTP
//      completions are delivered)
//   2. asynchronous scene loads progress; a load that may activate builds its scene now
//      (awake and onEnable for its behaviours)
//   3. start for every active and enabled behaviour that has not started
//   4. update, in creation order
//   5. routines waiting for the next frame, seconds or a completed operation resume
//   6. lateUpdate, in creation order
//   7. render: cameras by depth; each camera's post-render callbacks (behaviours on its node, then
//      Camera hooks); services' render hook
//   8. routines waiting for the end of the frame resume
//   9. destroyed nodes and components are removed (onDisable, onDestroy)
//
// The world is stepped with an explicit frame time, so tests and the headless app are deterministic.
// Structure changes during a frame are safe: new behaviours join the next frame's start phase,
// destruction is deferred to step 9.
//
// Tree walks. Activation (setActive, setParent, a scene or a copy becoming active), teardown
// (destruction, unloading a scene, the world's end), the destroy flush and Node::visit walk the tree
// and run behaviours' callbacks on the way. While such a walk runs (walking()), the tree's shape is
// kept still: Node::setParent and dontDestroyOnLoad are deferred until the outermost walk ends, then
// applied in the order they were requested (a request whose node, or whose new parent, is gone by
// then is dropped). What stays immediate: creating nodes and components (a walk visits a child
// appended to the list it walks), setActive (a nested walk), destroy (deferred to step 9 anyway).
// find and the tag queries run no callbacks, so nothing can change the tree under them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/behaviour.h"
#include "platform/node.h"
#include "platform/random.h"
#include "platform/routine.h"

namespace engine {

class Camera;

struct Time {
  float deltaTime = 0.0f;
  float unscaledDeltaTime = 0.0f;
  float timeScale = 1.0f;
  float fixedDeltaTime = 0.02f;
  double time = 0.0;  // scaled seconds since the world started
  double unscaledTime = 0.0;
  double realtimeSinceStartup = 0.0;  // real seconds, fed by the host (defaults to the frame time)
  std::int64_t frameCount = 0;
};

// Base of everything a routine can wait on until it is done.
class AsyncOperation {
 public:
  virtual ~AsyncOperation() = default;
  bool isDone() const { return done_; }
  float progress() const { return progress_; }

 protected:
  void setProgress(float p) { progress_ = p; }
  void markDone() {
    progress_ = 1.0f;
    done_ = true;
  }

 private:
  bool done_ = false;
  float progress_ = 0.0f;
};

template <class Op>
requires std::is_base_of_v<AsyncOperation, Op> OperationAwaiter operator co_await(std::shared_ptr<Op> op) {
  return OperationAwaiter{std::move(op)};
}

enum class ThreadPriority { Low, BelowNormal, Normal, High };
enum class LoadSceneMode { Single, Additive };

struct Scene {
  std::string name;
  int handle = 0;
  bool isLoaded = false;
  std::vector<std::unique_ptr<Node>> roots;
  // What the scene files built into this scene cost, counted against the world's budget while the
  // scene is loaded.
  std::size_t contentNodes = 0;
  std::size_t contentComponents = 0;
  // While an asynchronous load builds the scene ahead of its activation: the behaviours made so far,
  // which join the world's creation order only when the scene activates.
  bool staged = false;
  std::vector<Behaviour*> stagedBehaviours;
};

class World;
struct SceneStaging;
using SceneBuilder = std::function<void(World&, Scene&)>;

// A scene built in parts over the frames an asynchronous load waits. step() builds a bounded part
// into a scene that no query sees yet (its nodes are inactive, its behaviours not yet in the
// world's order), returning false once nothing is left but finish(); finish() builds whatever is
// left on the frame the scene activates, which gives the same scene a builder gives at once.
// Whatever depends on the rest of the world (references found in other scenes, conditions,
// callbacks) belongs in finish().
class SceneStages {
 public:
  virtual ~SceneStages() = default;
  // `deadline`: when the frame's building time is up; a step makes some progress even past it.
  virtual bool step(World& w, Scene& s, std::chrono::steady_clock::time_point deadline) = 0;
  virtual void finish(World& w, Scene& s) = 0;
};
using SceneStager = std::function<std::unique_ptr<SceneStages>(World&)>;

// Process-wide table of loadable scenes (the build's scene list).
class SceneRegistry {
 public:
  static void add(std::string name, SceneBuilder builder);
  // A scene that asynchronous loads build in parts (`stager`); loading at once uses `builder`.
  static void add(std::string name, SceneBuilder builder, SceneStager stager);
  static bool has(std::string_view name);
  static const SceneBuilder* find(std::string_view name);
  static const SceneStager* findStager(std::string_view name);
  // Changes with every add of the name, so that a build started from an entry knows when it was
  // replaced; 0 for a name not registered.
  static std::uint64_t revision(std::string_view name);
  static std::vector<std::string> names();
  static void reset();
};

class SceneLoadOperation : public AsyncOperation {
 public:
  bool allowSceneActivation = true;
  const std::string& sceneName() const { return name_; }
  Scene* scene() const { return scene_; }

 private:
  friend class World;
  std::string name_;
  LoadSceneMode mode_ = LoadSceneMode::Additive;
  int framesLeft_ = 0;
  Scene* scene_ = nullptr;
  // The scene built ahead, held by the world.
  SceneStaging* staging_ = nullptr;
};

// An engine service: one instance per world per type, created on first use, with frame hooks.
class Service {
 public:
  virtual ~Service() = default;
  virtual void beginFrame(World&) {}
  virtual void render(World&) {}
  virtual void endFrame(World&) {}
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Steps one frame of `dt` seconds (realDt: the real time that passed, defaults to dt).
  void step(float dt, float realDt = -1.0f);
  const Time& time() const { return time_; }
  Time& mutableTime() { return time_; }

  // The host's pause (a phone app sent to the background, a browser page hidden) and resume: each
  // change calls onApplicationPause on the active, enabled behaviours, in creation order; asked for
  // during a frame, the call waits until the frame has ended. Repeating the current state does
  // nothing.
  void setApplicationPaused(bool paused);
  bool applicationPaused() const { return paused_; }
  bool inFrame() const { return inFrame_; }

  // Creates a node under `parent` (nullptr: a root of the scene being built, else the active scene).
  Node* createNode(std::string_view name, Node* parent = nullptr);
  // Deep copy of `original` (components that are copyable are copied with their settings).
  Node* instantiate(const Node& original, Node* parent = nullptr);
  void destroy(Node* node);
  void destroy(Component* component);
  // First active node with this name (a path "a/b" walks from a root), over all loaded scenes.
  Node* find(std::string_view nameOrPath) const;
  Node* findWithTag(std::string_view tag) const;
  // Active nodes with the tag, in creation order.
  std::vector<Node*> findNodesWithTag(std::string_view tag) const;
  // Same, into a caller's buffer (cleared first), allocation-free once it has grown.
  void findNodesWithTag(std::string_view tag, std::vector<Node*>& out) const;
  template <class T>
  std::vector<T*> findObjectsOfType(bool includeInactive = false) const;
  template <class T>
  T* findObjectOfType(bool includeInactive = false) const;
  void dontDestroyOnLoad(Node* root);
  // True while a tree walk runs behaviours' callbacks (see the top of this file).
  bool walking() const { return walkDepth_ > 0; }
  // The node with this instance id, or nullptr once it has been removed (or never existed).
  Node* nodeById(std::uint64_t id) const {
    auto it = nodesById_.find(id);
    return it == nodesById_.end() ? nullptr : it->second;
  }

  // Loads at once; nullptr (with a log line) when the name is not registered.
  Scene* loadScene(std::string_view name, LoadSceneMode mode = LoadSceneMode::Single);
  // Starts an asynchronous load; nullptr (with a log line) when the name is not registered.
  std::shared_ptr<SceneLoadOperation> loadSceneAsync(std::string_view name, LoadSceneMode mode = LoadSceneMode::Single);
  void unloadScene(Scene* scene);
  Scene* sceneByName(std::string_view name) const;
  Scene* activeScene() const { return activeScene_; }
  void setActiveScene(Scene* s) { activeScene_ = s; }
  std::size_t sceneCount() const { return scenes_.size(); }
  Scene* sceneAt(std::size_t i) const { return scenes_[i].get(); }
  static bool canLoadScene(std::string_view name) { return SceneRegistry::has(name); }
  ThreadPriority backgroundLoadingPriority = ThreadPriority::Normal;
  // Frames an asynchronous load takes before it may activate, by priority.
  int asyncLoadFrames(ThreadPriority p) const;
  // Main-thread time per frame that asynchronous loads of staged scenes (see SceneStages) spend
  // building ahead, summed over the loads.
  double stagedBuildSeconds = 0.004;

  template <class T>
  T& service();
  template <class T>
  T* findService() const;

  // Calls onPostRender on the active, enabled behaviours of the camera's node.
  void dispatchPostRender(Node& cameraNode, Camera& camera);

  std::uint64_t nextId() { return ++lastId_; }

  // Worlds are made and ended on the main thread; each has a serial number never reused, so a
  // handle can tell its world from a later one made at the same address.
  std::uint64_t serial() const { return serial_; }
  // True while the world `w` with this serial exists.
  static bool isLive(const World* w, std::uint64_t serial);

  // This world's own generator, independent of the process-wide Random. Behaviours that need a
  // sequence of their own seed an Rng from it (or from a setting) when they wake.
  Rng& rng() { return rng_; }

 private:
  friend class Node;
  friend class Behaviour;
  friend struct NextFrameAwaiter;
  friend struct SecondsAwaiter;
  friend struct EndOfFrameAwaiter;
  friend struct OperationAwaiter;

  void registerComponent(Component* c);
  void awakeTree(Node& n);
  void onBecameActive(Behaviour& b);
  void onBecameInactive(Behaviour& b);
  // Activation walk of `n` and its subtree.
  void applyActive(Node& n, bool parentActive);
  void applyActiveWalk(Node& n, bool parentActive);
  void beginWalk() { ++walkDepth_; }
  void endWalk();
  struct WalkScope {
    explicit WalkScope(World& w) : world(w) { w.beginWalk(); }
    ~WalkScope() { world.endWalk(); }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;
    World& world;
  };
  // A reparenting (or a move to the persistent scene) requested during a walk.
  struct DeferredMove {
    std::uint64_t node = 0;
    std::uint64_t parent = 0;  // 0: becomes a root
    bool worldPositionStays = true;
    bool persistent = false;  // dontDestroyOnLoad rather than setParent
  };
  void deferMove(const DeferredMove& m) { deferredMoves_.push_back(m); }
  void applyDeferredMoves();
  void buildScene(Scene& s, const SceneBuilder& builder);
  void buildStaged(Scene& s, SceneStaging& staging);
  void finishBuilding(Scene& s);
  Scene* addScene(std::string_view name, LoadSceneMode mode, std::unique_ptr<Scene> s);
  void progressLoads();
  void stepStaging(SceneLoadOperation& op, std::chrono::steady_clock::time_point deadline);
  void dropStaging(SceneStaging* staging);
  void resumeWaiting(bool endOfFrame);
  void resumeTask(RoutineTask& t);
  void stopRoutinesOf(Behaviour& b);
  void forgetTask(RoutineTask& t);
  void flushDestroyed();
  void deliverPause();
  void destroyNow(Node* n);
  void removeDestroyedFromLists();
  void destroyComponentNow(Component* c);
  void teardown(Node& n);
  void retireBehaviour(Behaviour& b);
  Scene* addLoadedScene(std::string_view name);
  RoutineId startRoutine(Behaviour& owner, Routine r);
  void stopRoutine(Behaviour& owner, RoutineId id);
  std::size_t routineCount(const Behaviour& owner) const;
  void listActive(Behaviour& b);
  void unlistActive(Behaviour& b);
  void compactActive();

  std::uint64_t serial_ = 0;
  Time time_;
  Rng rng_;
  bool inFrame_ = false;
  bool paused_ = false, pauseDelivered_ = false;
  bool inEndOfFrame_ = false;
  int buildingDepth_ = 0;
  Scene* buildingScene_ = nullptr;
  Scene* activeScene_ = nullptr;
  Scene* persistentScene_ = nullptr;
  std::uint64_t lastId_ = 0;
  int lastSceneHandle_ = 0;
  std::vector<std::unique_ptr<Scene>> scenes_;
  std::vector<Behaviour*> behaviours_;  // creation order; nulls are compacted in step 9
  // The behaviours whose onEnable has been delivered and not yet matched by onDisable, in creation
  // order, so that a frame's phases visit what is active and nothing else. Disabling leaves a hole
  // (the entry keeps its serial, so enabling again refills it); holes go at the end of a frame.
  // It never holds more entries than behaviours_, whose capacity it mirrors: enabling allocates nothing.
  // The entry also remembers what the behaviour does not override, so that a phase skips it
  // without touching the behaviour.
  struct ActiveEntry {
    std::uint64_t seq;
    Behaviour* b;
    bool noUpdate;
    bool noLateUpdate;
  };
  enum class Phase { Start, Update, LateUpdate };
  void runPhase(Phase phase);
  void runPhaseFrom(Phase phase, std::size_t i, std::uint64_t lastSeq);
  bool visitEntry(Phase phase, std::size_t i, std::uint64_t epoch);
  // The positions in active_ of the entries an update (late update) phase visits, so that listed
  // behaviours without one cost nothing. Valid while active_ keeps its shape (same epoch); entries
  // appended since are visited after the list. Rebuilt when stale or when an entry turned out to
  // need no visit.
  struct PhaseList {
    std::vector<std::uint32_t> at;
    std::size_t builtSize = 0;
    std::uint64_t epoch = ~std::uint64_t{0};
    bool stale = true;
  };
  PhaseList updateList_, lateUpdateList_;
  std::vector<ActiveEntry> active_;
  std::uint64_t activeEpoch_ = 0;  // bumped when entries move, so a running phase finds its place again
  std::size_t activeHoles_ = 0;
  bool startPending_ = false;  // a behaviour was listed that has not started
  std::uint64_t lastBehaviourSeq_ = 0;
  std::vector<std::unique_ptr<RoutineTask>> tasks_;
  std::vector<std::shared_ptr<SceneLoadOperation>> loads_;
  // Scenes asynchronous loads are building ahead, not yet among scenes_.
  std::vector<std::unique_ptr<SceneStaging>> staging_;
  std::vector<std::uint64_t> destroyQueue_;
  std::unordered_map<std::uint64_t, Node*> nodesById_;
  std::unordered_map<std::uint64_t, Component*> componentsById_;
  std::vector<std::pair<std::type_index, std::unique_ptr<Service>>> services_;
  bool behavioursDirty_ = false;
  bool tasksDirty_ = false;
  std::vector<std::unique_ptr<Node>> graveyard_;
  std::vector<std::unique_ptr<Scene>> sceneGraveyard_;
  std::vector<std::unique_ptr<Component>> componentGraveyard_;
  int resumingDepth_ = 0;
  int walkDepth_ = 0;
  bool applyingMoves_ = false;
  std::vector<DeferredMove> deferredMoves_;
  std::vector<std::vector<std::unique_ptr<Node>>*> destroyedLists_;
};

template <class T>
std::vector<T*> World::findObjectsOfType(bool includeInactive) const {
  std::vector<T*> out;
  for (const auto& s : scenes_)
    for (const auto& r : s->roots) {
      auto v = r->getComponentsInChildren<T>(includeInactive);
      out.insert(out.end(), v.begin(), v.end());
    }
  return out;
}

template <class T>
T* World::findObjectOfType(bool includeInactive) const {
  for (const auto& s : scenes_)
    for (const auto& r : s->roots)
      if (T* t = r->getComponentInChildren<T>(includeInactive)) return t;
  return nullptr;
}

template <class T>
T& World::service() {
  if (T* t = findService<T>()) return *t;
  services_.emplace_back(std::type_index(typeid(T)), std::make_unique<T>(*this));
  return static_cast<T&>(*services_.back().second);
}

template <class T>
T* World::findService() const {
  for (const auto& [type, s] : services_)
    if (type == std::type_index(typeid(T))) return static_cast<T*>(s.get());
  return nullptr;
}

}  // namespace engine
