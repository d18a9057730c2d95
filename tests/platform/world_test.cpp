/*
 * Drives a World through scene loads, frames, tree edits and teardown, and checks the order of
 * phase calls, the shape of the node tree and the cached poses. Probes append "node:phase" strings
 * to the shared g_calls, which a test clears after its set-up so that the next comparison covers
 * just what follows. The pose tests compare cached world matrices with ones rebuilt from local
 * values. TreeWalk changes the tree from inside a phase callback, lets two more frames pass, and
 * then checks links, flags and the enable/disable balance of the surviving nodes.
 */
#include "platform/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "platform/node_ref.h"
#include "support/process_state_guard.h"

using namespace engine;

namespace {

// Shared by the tests here and by behaviours in different worlds. It has to outlive those worlds,
// because a world that ends still makes onDisable and onDestroy calls that write to it.
std::vector<std::string> g_calls;

// Records every phase call it receives, prefixed by its node's name.
class Probe : public Behaviour {
 public:
  void awake() override { rec("awake"); }
  void onEnable() override { rec("enable"); }
  void start() override { rec("start"); }
  void update() override { rec("update"); }
  void lateUpdate() override { rec("late"); }
  void onDisable() override { rec("disable"); }
  void onDestroy() override { rec("destroy"); }
  void onApplicationPause(bool paused) override { rec(paused ? "pause" : "resume"); }

 private:
  void rec(const char* what) { g_calls.push_back(node().name() + ":" + what); }
};

// The guard is declared before the world, so it is constructed first and destroyed last: whatever
// the world does while it ends still happens under the guard. Those late calls also land in
// g_calls after the test body, which is why SetUp clears the list before the next test.
class WorldTest : public testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  test_support::ProcessStateGuard processState;
  World world;
};

// Awake and enable run node by node in creation order before loadScene returns, while start waits
// for the first step. "dis" is awoken because its node is active, but gets no enable; "off" gets
// neither, because its node is inactive.
TEST_F(WorldTest, SceneLoadRunsAwakeAndEnableForAllBeforeStartAndUpdate) {
  SceneRegistry::add("s", [](World& w, Scene&) {
    Node* a = w.createNode("a");
    a->addComponent<Probe>();
    Node* b = w.createNode("b", a);
    b->addComponent<Probe>();
    Node* off = w.createNode("off");
    off->setActive(false);
    off->addComponent<Probe>();
    Node* dis = w.createNode("dis");
    dis->addComponent<Probe>()->setEnabled(false);
    EXPECT_TRUE(g_calls.empty()) << "no phase runs while the scene is being built";
  });
  ASSERT_NE(world.loadScene("s"), nullptr);
  std::vector<std::string> expected{"a:awake", "a:enable", "b:awake", "b:enable", "dis:awake"};
  EXPECT_EQ(g_calls, expected);
  g_calls.clear();
  world.step(0.1f);
  expected = {"a:start", "b:start", "a:update", "b:update", "a:late", "b:late"};
  EXPECT_EQ(g_calls, expected);
  // Start runs once per behaviour, so the second frame holds updates and late updates only.
  g_calls.clear();
  world.step(0.1f);
  expected = {"a:update", "b:update", "a:late", "b:late"};
  EXPECT_EQ(g_calls, expected);
}

// d is switched off by its own flag before p changes, so p going off must not disable it a second
// time and p coming back must not enable it. c keeps activeSelf true throughout, and that is what
// brings it back together with p.
TEST_F(WorldTest, DeactivatingParentDisablesActiveDescendantsOnly) {
  Node* p = world.createNode("p");
  Node* c = world.createNode("c", p);
  Node* d = world.createNode("d", p);
  c->addComponent<Probe>();
  d->addComponent<Probe>();
  d->setActive(false);
  world.step(0.016f);
  g_calls.clear();
  p->setActive(false);
  EXPECT_EQ(g_calls, std::vector<std::string>{"c:disable"});
  EXPECT_FALSE(c->activeInHierarchy());
  EXPECT_TRUE(c->activeSelf());
  g_calls.clear();
  world.step(0.016f);
  EXPECT_TRUE(g_calls.empty());
  p->setActive(true);
  EXPECT_EQ(g_calls, std::vector<std::string>{"c:enable"});
  EXPECT_FALSE(d->activeInHierarchy());
}

TEST_F(WorldTest, PauseAndResumeReachActiveBehavioursInCreationOrderBetweenFrames) {
  world.createNode("a")->addComponent<Probe>();
  world.createNode("off")->addComponent<Probe>()->setEnabled(false);
  world.createNode("b")->addComponent<Probe>();
  world.step(0.016f);
  g_calls.clear();
  world.setApplicationPaused(true);
  // Asking for the state the world is already in must add no calls, so the list below has one
  // pause per enabled probe, not two.
  world.setApplicationPaused(true);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:pause", "b:pause"})) << "once per change, enabled ones only";
  EXPECT_TRUE(world.applicationPaused());
  g_calls.clear();

  // Asked for during a frame (by a behaviour), the resume waits for the frame's end.
  struct Resumer : Behaviour {
    void update() override { world().setApplicationPaused(false); }
  };
  Node* r = world.createNode("r");
  r->addComponent<Resumer>();
  // The resume is asked for in the middle of the update phase, yet both late updates come before
  // the first resume call, so a behaviour sees no change of pause state within a frame.
  world.step(0.016f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:update", "b:update", "a:late", "b:late", "a:resume", "b:resume"}));
  // Takes Resumer out of the next frame, so that Flicker alone asks for pause changes there.
  r->setActive(false);
  g_calls.clear();
  // A pause and resume within one frame cancel out.
  struct Flicker : Behaviour {
    // The frame begins and ends unpaused. Since requests wait for the frame's end, only the last
    // one counts, and it matches the state the world already has, so no probe is told anything.
    void update() override {
      world().setApplicationPaused(true);
      world().setApplicationPaused(false);
    }
  };
  world.createNode("f")->addComponent<Flicker>();
  world.step(0.016f);
  EXPECT_EQ(std::count_if(g_calls.begin(), g_calls.end(),
                          [](const std::string& c) {
                            return c.find("pause") != std::string::npos || c.find("resume") != std::string::npos;
                          }),
            0);
}

// A behaviour added during an update is awoken and enabled on the spot, but its start, update and
// late update wait for the next frame. The first list therefore has no "late:late", although the
// late phase runs after the node was made.
TEST_F(WorldTest, BehaviourCreatedDuringUpdateStartsNextFrame) {
  struct Spawner : Behaviour {
    void update() override {
      // Without this flag each further update would add another "late" node, and the second list
      // would hold its awake and enable too.
      if (!spawned) {
        spawned = true;
        world().createNode("late")->addComponent<Probe>();
      }
    }
    bool spawned = false;
  };
  world.createNode("s")->addComponent<Spawner>();
  world.step(0.016f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"late:awake", "late:enable"}));
  g_calls.clear();
  world.step(0.016f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"late:start", "late:update", "late:late"}));
}

// A destroyed node still takes part in the whole next frame, update and late update included, and
// is removed after them. Asking twice must give one disable and one destroy, not a second pair.
TEST_F(WorldTest, DestroyIsDeferredToEndOfFrameAndSkipsTwice) {
  Node* a = world.createNode("a");
  a->addComponent<Probe>();
  world.step(0.016f);
  g_calls.clear();
  world.destroy(a);
  world.destroy(a);
  EXPECT_NE(world.find("a"), nullptr) << "still there until the frame ends";
  world.step(0.016f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:update", "a:late", "a:disable", "a:destroy"}));
  EXPECT_EQ(world.find("a"), nullptr);
}

TEST_F(WorldTest, DestroyingEveryOtherSiblingKeepsTheOrderOfTheRest) {
  Node* parent = world.createNode("p");
  std::vector<Node*> kids;
  for (int i = 0; i < 8; ++i) {
    kids.push_back(world.createNode("k" + std::to_string(i), parent));
    kids.back()->addComponent<Probe>();
  }
  world.step(0.1f);
  for (int i = 0; i < 8; i += 2) world.destroy(kids[static_cast<std::size_t>(i)]);
  world.step(0.1f);
  ASSERT_EQ(parent->childCount(), 4u);
  // k0, k2, k4 and k6 are gone, so child i is kids[2i + 1]: child 0 is k1 and child 3 is k7. The
  // pointers to the removed nodes remain in kids and must not be followed.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(parent->child(i), kids[2 * i + 1]);
  // Made after the removals, so its place at the end of the updates shows that the gaps left by
  // the destroyed behaviours are not filled out of order.
  world.createNode("late")->addComponent<Probe>();
  g_calls.clear();
  world.step(0.1f);
  std::vector<std::string> updates;
  for (const auto& c : g_calls)
    if (c.ends_with(":update")) updates.push_back(c);
  EXPECT_EQ(updates, (std::vector<std::string>{"k1:update", "k3:update", "k5:update", "k7:update", "late:update"}));
}

TEST_F(WorldTest, NodeRefIsNullOnceItsNodeIsRemoved) {
  Node* a = world.createNode("a");
  Node* child = world.createNode("child", a);
  NodeRef ra(a), rc(child), none;
  EXPECT_EQ(ra.get(), a);
  EXPECT_EQ(world.nodeById(child->instanceId()), child);
  EXPECT_FALSE(none);
  // Only the parent is named; the child's handle has to turn null through the removal of its
  // subtree.
  world.destroy(a);
  EXPECT_EQ(rc.get(), child) << "removal takes effect at the end of the frame";
  world.step(0.016f);
  EXPECT_EQ(ra.get(), nullptr);
  EXPECT_EQ(rc.get(), nullptr) << "children go with their parent";
  // Id 0 belongs to no node, so looking it up gives null rather than the first node made.
  EXPECT_EQ(world.nodeById(0), nullptr);
}

TEST(NodeRefAcrossWorlds, AHandleIntoAnEndedWorldIsNullEvenWhenAnotherWorldTakesItsPlace) {
  std::optional<World> w;
  w.emplace();
  NodeRef ref = w->createNode("first");
  const NodeRef copy = ref;
  EXPECT_EQ(ref, copy);
  EXPECT_FALSE(ref.expired());
  w.reset();
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_TRUE(ref.expired());
  w.emplace();  // same storage, so the same address, and ids counted from the start again
  Node* second = w->createNode("second");
  // Secures the premise. With the same address and the same id, a handle that compared only those
  // two would find "second"; if the ids differed, the null result below would prove nothing about
  // telling worlds apart.
  ASSERT_EQ(second->instanceId(), ref.id());
  EXPECT_EQ(ref.get(), nullptr) << "the handle must not find a node of the later world";
  EXPECT_NE(ref, NodeRef(second));
  EXPECT_TRUE(NodeRef(second) == second);
}

// A bare name is searched for at any depth, while a name with slashes is followed as a path, from
// the roots for World::find and from the node itself for Node::find. Inactive nodes are passed
// over by name and by tag.
TEST_F(WorldTest, FindByNamePathAndTagInHierarchyOrder) {
  Node* r = world.createNode("root");
  Node* x = world.createNode("x", r);
  Node* y = world.createNode("y", x);
  y->setTag("Sync");
  Node* z = world.createNode("z", r);
  z->setTag("Sync");
  Node* hidden = world.createNode("hidden", r);
  hidden->setTag("Sync");
  hidden->setActive(false);
  EXPECT_EQ(world.find("y"), y);
  EXPECT_EQ(world.find("root/x/y"), y);
  EXPECT_EQ(r->find("x/y"), y);
  EXPECT_EQ(world.find("root/nope"), nullptr);
  EXPECT_EQ(world.find("hidden"), nullptr);
  // Hierarchy order is depth first: y, below the first child x, comes before z, although z is
  // nearer the root. A level-by-level search would give z, y.
  EXPECT_EQ(world.findNodesWithTag("Sync"), (std::vector<Node*>{y, z}));
}

TEST_F(WorldTest, WorldPoseFollowsParents) {
  Node* p = world.createNode("p");
  p->setLocalPosition({1, 0, 0});
  p->setLocalEulerAngles({0, 90, 0});
  p->setLocalScale({2, 2, 2});
  Node* c = world.createNode("c", p);
  c->setLocalPosition({0, 0, 1});
  // The child's offset (0, 0, 1) is scaled by 2 to (0, 0, 2), turned 90 degrees about y to (2, 0,
  // 0) and moved by the parent's (1, 0, 0), which gives (3, 0, 0).
  Vec3 pos = c->position();
  EXPECT_NEAR(pos.x, 3.0f, 1e-5f);
  EXPECT_NEAR(pos.z, 0.0f, 1e-5f);
  EXPECT_TRUE(c->forward() == Vec3(1, 0, 0));
  // This is the parent's own position, so the local position has to come out as zero.
  c->setPosition({1, 0, 0});
  EXPECT_TRUE(c->localPosition() == Vec3::zero());
  // Leaving the parent keeps the world pose by default, so the parent's scale of 2 moves into the
  // child's local scale, which was 1 before.
  c->setParent(nullptr);
  EXPECT_TRUE(c->position() == Vec3(1, 0, 0));
  EXPECT_TRUE(c->localScale() == Vec3(2, 2, 2));
}

// The source is inactive, so the copy is too and its behaviours sleep until it is activated. The
// value 7 has to be there before that, since awake may read the settings of a copied behaviour.
TEST_F(WorldTest, InstantiateCopiesTreeAndSettings) {
  struct Settings : Behaviour {
    int value = 0;
  };
  Node* src = world.createNode("prefab");
  src->setActive(false);
  src->addComponent<Settings>()->value = 7;
  world.createNode("child", src)->setLocalPosition({0, 2, 0});
  Node* copy = world.instantiate(*src);
  ASSERT_NE(copy, src);
  EXPECT_EQ(copy->getComponent<Settings>()->value, 7);
  ASSERT_NE(copy->find("child"), nullptr);
  EXPECT_TRUE(copy->find("child")->localPosition() == Vec3(0, 2, 0));
  EXPECT_FALSE(copy->activeSelf());
  copy->setActive(true);
  EXPECT_TRUE(copy->getComponent<Settings>()->hasAwoken());
}

// Each of the two load calls logs once, hence the count of 2. The step at the end checks that a
// refused asynchronous load leaves nothing behind that upsets the next frame.
TEST_F(WorldTest, UnregisteredSceneFailsCleanly) {
  EXPECT_EQ(world.loadScene("missing"), nullptr);
  EXPECT_EQ(world.loadSceneAsync("missing"), nullptr);
  EXPECT_EQ(Log::count("'missing' cannot be loaded"), 2u);
  EXPECT_FALSE(World::canLoadScene("missing"));
  world.step(0.016f);
}

TEST_F(WorldTest, AsyncLoadHoldsActivationUntilAllowed) {
  SceneRegistry::add("big", [](World& w, Scene&) { w.createNode("bignode")->addComponent<Probe>(); });
  auto op = world.loadSceneAsync("big", LoadSceneMode::Additive);
  ASSERT_NE(op, nullptr);
  op->allowSceneActivation = false;
  // Below the lowest progress a load can report, so the first comparison passes even when progress
  // is still 0.
  float last = -1.0f;
  for (int i = 0; i < 20; ++i) {
    world.step(0.016f);
    EXPECT_GE(op->progress(), last);
    last = op->progress();
  }
  EXPECT_FALSE(op->isDone());
  // While activation is held back, progress stops at 0.9 and isDone stays false, so code that
  // waits for isDone before allowing the activation would wait for ever.
  EXPECT_FLOAT_EQ(op->progress(), 0.9f);
  EXPECT_EQ(world.find("bignode"), nullptr);
  op->allowSceneActivation = true;
  world.step(0.016f);
  EXPECT_TRUE(op->isDone());
  EXPECT_NE(world.find("bignode"), nullptr);
  // Built, awoken and started in the activation frame, before the first update.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"bignode:awake", "bignode:enable", "bignode:start", "bignode:update",
                                               "bignode:late"}));
}

// A scene built one node per step ahead of its activation: n0, n1, ... with a probe each, the rest
// of them on finish. `failAt`: the step that throws.
struct Counted : SceneStages {
  Counted(int nodes, int* steps, int failAt = -1) : nodes(nodes), steps(steps), failAt(failAt) {}
  // Makes one node per call and ignores the time limit it is given, so the number of steps equals
  // the number of nodes built ahead. It returns true while nodes are left to make.
  bool step(World& w, Scene&, std::chrono::steady_clock::time_point) override {
    // Checked before anything is counted or made: with failAt 2, n0 and n1 exist and the third
    // call throws without making n2. The default of -1 cannot match, since the count starts at 0
    // and only grows.
    if (*steps == failAt) throw std::runtime_error("step failed");
    ++*steps;
    make(w);
    return made < nodes;
  }
  void finish(World& w, Scene&) override {
    while (made < nodes) make(w);
  }
  // step and finish share the counter made, so finish carries on with the next number. After 10
  // steps of 20 it makes n10 to n19 and repeats none.
  void make(World& w) { w.createNode("n" + std::to_string(made++))->addComponent<Probe>(); }
  int nodes;
  // The counter belongs to the test that registered the scene and has to live as long as steps can
  // still run.
  int* steps;
  int failAt;
  int made = 0;
};

// Registers one scene in two forms: a builder that makes all the nodes at once and a factory for
// the staged build. Both give the same names and probes, so a test sees the same scene whichever
// way it is built. The factory copies the pointer, not the count, so the test can watch the count
// grow.
void addCounted(const std::string& name, int nodes, int* steps, int failAt = -1) {
  SceneRegistry::add(
      name,
      [nodes](World& w, Scene&) {
        for (int i = 0; i < nodes; ++i) w.createNode("n" + std::to_string(i))->addComponent<Probe>();
      },
      [=](World&) { return std::make_unique<Counted>(nodes, steps, failAt); });
}

TEST_F(WorldTest, AStagedSceneIsBuiltAheadUnseenAndActivatesAsIfBuiltThatFrame) {
  int steps = 0;
  addCounted("staged", 20, &steps);
  world.backgroundLoadingPriority = ThreadPriority::Low;
  // Twenty nodes at one per frame cannot be finished within the ten waiting frames, so the
  // activation finds the scene half built and has to complete it.
  auto op = world.loadSceneAsync("staged", LoadSceneMode::Additive);
  ASSERT_NE(op, nullptr);
  op->allowSceneActivation = false;
  for (int i = 0; i < 5; ++i) world.step(0.016f);
  // Made while the load waits: a behaviour of the running scene.
  world.createNode("early")->addComponent<Probe>();
  for (int i = 0; i < 5; ++i) world.step(0.016f);
  EXPECT_EQ(steps, 10) << "one part on every frame the load waits";
  // Ten nodes with probes exist by now, yet lookups by name, by type and by scene must not show
  // them before the activation.
  EXPECT_EQ(world.find("n0"), nullptr);
  EXPECT_EQ(world.findObjectsOfType<Probe>(true).size(), 1u) << "only 'early' is in a scene";
  EXPECT_EQ(world.sceneByName("staged"), nullptr);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"early:awake", "early:enable", "early:start", "early:update",
                                               "early:late", "early:update", "early:late", "early:update", "early:late",
                                               "early:update", "early:late", "early:update", "early:late"}));
  g_calls.clear();
  op->allowSceneActivation = true;
  world.step(0.016f);
  ASSERT_TRUE(op->isDone());
  ASSERT_NE(op->scene(), nullptr);
  // Ten nodes were built ahead and ten more in the activation frame; both halves have to end up as
  // roots of the loaded scene.
  EXPECT_EQ(op->scene()->roots.size(), 20u);
  EXPECT_EQ(world.find("n19")->scene(), op->scene());
  // Awoken and started in the activation frame, and after 'early' in the order of updates, as a
  // scene built in that frame would be.
  ASSERT_GE(g_calls.size(), 4u * 20u + 2u);
  EXPECT_EQ(g_calls[0], "n0:awake");
  EXPECT_EQ(g_calls[1], "n0:enable");
  // n0 to n4 were built before "early" was created, yet "early" must still update first. The order
  // counts from the activation, not from the moment a node was made out of sight.
  const auto firstUpdate = std::find(g_calls.begin(), g_calls.end(), "early:update");
  ASSERT_NE(firstUpdate, g_calls.end());
  EXPECT_EQ(*(firstUpdate + 1), "n0:update");
  EXPECT_EQ(std::count_if(g_calls.begin(), g_calls.end(), [](const std::string& c) { return c.ends_with(":start"); }),
            20);
}

// Nodes built ahead are dropped in two ways, by a new registration of the scene's name and by the
// end of the world. Since they have not been awoken, neither way may produce a single call from an
// "n" node.
TEST_F(WorldTest, AStagedSceneGivesWayWhenItsEntryIsReplacedOrItsWorldEnds) {
  int steps = 0;
  addCounted("s", 6, &steps);
  auto op = world.loadSceneAsync("s", LoadSceneMode::Additive);
  op->allowSceneActivation = false;
  for (int i = 0; i < 4; ++i) world.step(0.016f);
  EXPECT_GT(steps, 0);
  // Replaced (as a live reload does): what was built ahead is stale and nothing of it wakes.
  SceneRegistry::add("s", [](World& w, Scene&) { w.createNode("fresh")->addComponent<Probe>(); });
  op->allowSceneActivation = true;
  world.step(0.016f);
  ASSERT_TRUE(op->isDone());
  EXPECT_NE(world.find("fresh"), nullptr);
  EXPECT_EQ(world.find("n0"), nullptr);
  for (const auto& c : g_calls) EXPECT_FALSE(c.starts_with("n")) << c;

  // A world that ends while a scene is built ahead lets it go with everything else.
  {
    // Declared before the world, so it is still there while the world ends and lets go of the
    // staged build that points to it.
    int more = 0;
    addCounted("t", 6, &more);
    World other;
    auto pending = other.loadSceneAsync("t", LoadSceneMode::Additive);
    pending->allowSceneActivation = false;
    for (int i = 0; i < 3; ++i) other.step(0.016f);
    EXPECT_EQ(more, 3);
  }
  // Checked again after the inner world has ended, because its teardown is where a wrongly awoken
  // node would report disable and destroy.
  for (const auto& c : g_calls) EXPECT_FALSE(c.starts_with("n")) << c;
}

// The third step throws while the scene is still waiting. The error is held back and logged once,
// at activation, however many frames pass in between.
TEST_F(WorldTest, AStagedPartThatThrowsIsReportedWhenTheSceneActivates) {
  int steps = 0;
  addCounted("s", 6, &steps, /*failAt=*/2);
  auto op = world.loadSceneAsync("s", LoadSceneMode::Additive);
  op->allowSceneActivation = false;
  for (int i = 0; i < 6; ++i) world.step(0.016f);
  EXPECT_EQ(Log::count("failed to build"), 0u) << "not before the scene would have been built";
  op->allowSceneActivation = true;
  world.step(0.016f);
  EXPECT_EQ(Log::count("Scene 's' failed to build: step failed"), 1u);
  // What was built before the fault stays, as with a builder that throws.
  EXPECT_NE(world.find("n1"), nullptr);
  // finish would have carried on with n2, so its absence shows that the build is not completed
  // after a failed step.
  EXPECT_EQ(world.find("n2"), nullptr);
}

TEST_F(WorldTest, BackgroundPriorityChangesLoadLength) {
  SceneRegistry::add("s", [](World&, Scene&) {});
  // Each priority gets a world of its own, so one measurement cannot affect the other. The limit
  // of 100 frames ends the loop if a load does not finish, and if neither finishes, 100 against
  // 100 fails the comparison.
  auto framesFor = [&](ThreadPriority p) {
    World w;
    w.backgroundLoadingPriority = p;
    auto op = w.loadSceneAsync("s");
    int frames = 0;
    while (!op->isDone() && frames < 100) {
      w.step(0.016f);
      ++frames;
    }
    return frames;
  };
  EXPECT_GT(framesFor(ThreadPriority::Low), framesFor(ThreadPriority::High));
}

// A synchronous single load tears the old scene down before it returns: disable and destroy are
// recorded without another step, unlike World::destroy, which waits for the frame's end. Scene
// "two" has no probe, so the list holds the teardown alone.
TEST_F(WorldTest, SingleLoadReplacesOtherScenesButNotPersistentNodes) {
  SceneRegistry::add("one", [](World& w, Scene&) { w.createNode("a")->addComponent<Probe>(); });
  SceneRegistry::add("two", [](World& w, Scene&) { w.createNode("b"); });
  world.loadScene("one");
  Node* keep = world.createNode("keep");
  world.dontDestroyOnLoad(keep);
  world.step(0.016f);
  g_calls.clear();
  world.loadScene("two");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:disable", "a:destroy"}));
  EXPECT_EQ(world.find("a"), nullptr);
  EXPECT_NE(world.find("b"), nullptr);
  EXPECT_NE(world.find("keep"), nullptr);
  EXPECT_EQ(world.activeScene()->name, "two");
}

TEST_F(WorldTest, ExceptionInBehaviourIsLoggedAndFrameGoesOn) {
  struct Thrower : Behaviour {
    void update() override { throw std::runtime_error("boom"); }
  };
  // The thrower is created before the probe, so its exception falls ahead of the probe's turn in
  // the same update phase. In the other order the test would pass even if the phase were cut
  // short.
  world.createNode("t")->addComponent<Thrower>();
  world.createNode("p")->addComponent<Probe>();
  world.step(0.016f);
  EXPECT_TRUE(Log::contains("boom"));
  EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "p:update"), g_calls.end());
}

// A refused frame time is logged and adds nothing to the clock, but the frame still counts, hence
// frameCount 2 with time 0. In the two-argument form the first value drives time and the second
// realtimeSinceStartup, so they may differ.
TEST_F(WorldTest, BadFrameTimesAreRefused) {
  world.step(-1.0f);
  world.step(NAN);
  EXPECT_EQ(world.time().time, 0.0);
  EXPECT_EQ(world.time().frameCount, 2);
  EXPECT_EQ(Log::count("frame time must be"), 2u);
  world.step(0.5f, 0.25f);
  EXPECT_DOUBLE_EQ(world.time().time, 0.5);
  EXPECT_DOUBLE_EQ(world.time().realtimeSinceStartup, 0.25);
}

}  // namespace

namespace {
TEST(WorldTeardown, EndingTheWorldDisablesAndDestroysBehaviours) {
  // There is no fixture here to do this, and the list may still hold calls from earlier tests. The
  // inner block then ends the world before the comparison, so that its teardown is recorded.
  g_calls.clear();
  {
    World w;
    w.createNode("a")->addComponent<Probe>();
    Node* off = w.createNode("off");
    off->setActive(false);
    off->addComponent<Probe>();  // never awoken: no onDestroy
    w.step(0.016f);
    g_calls.clear();
  }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:disable", "a:destroy"}));
}
}  // namespace

namespace {
// The world matrix built from scratch up the parent chain, to check the cached one against.
Mat4 freshWorldMatrix(const Node& n) {
  Mat4 m = Mat4::trs(n.localPosition(), n.localRotation(), n.localScale());
  // Each parent is multiplied on the left, so a point goes through the node's own transform first
  // and the root's last. Reading only local values keeps the result independent of the matrices
  // that the nodes cache.
  for (const Node* p = n.parent(); p; p = p->parent())
    m = Mat4::trs(p->localPosition(), p->localRotation(), p->localScale()) * m;
  return m;
}

// Takes the largest difference over the 16 elements rather than a sum or mean, so one stale
// element is enough to exceed the tolerance.
float maxDifference(const Mat4& a, const Mat4& b) {
  float d = 0.0f;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) d = std::max(d, std::fabs(a.m[c][r] - b.m[c][r]));
  return d;
}

struct PoseChange {
  const char* what;
  std::function<void(Node& grand, Node& parent, Node& child, Node& elsewhere)> apply;
};

// The entries cover the ways a cached matrix goes stale: an ancestor changes, the node itself
// changes through a local or world setter, or the node gets another parent. Each one runs in a
// fresh world, so an entry may leave the tree in whatever shape it likes.
const PoseChange kPoseChanges[] = {
    {"grandparent moves",
     [](Node& g, Node&, Node&, Node&) {
       g.setLocalPosition({4, -1, 2});
     }},
    {"grandparent turns",
     [](Node& g, Node&, Node&, Node&) {
       g.setLocalEulerAngles({0, 90, 15});
     }},
    {"parent scales",
     [](Node&, Node& p, Node&, Node&) {
       p.setLocalScale({2, 0.5f, 1});
     }},
    {"parent rotates by",
     [](Node&, Node& p, Node&, Node&) {
       p.rotate({30, 0, 0});
     }},
    {"parent translates by",
     [](Node&, Node& p, Node&, Node&) {
       p.translate({0, 3, 0});
     }},
    {"child's world position is set",
     [](Node&, Node&, Node& c, Node&) {
       c.setPosition({1, 1, 1});
     }},
    {"child's world rotation is set",
     [](Node&, Node&, Node& c, Node&) {
       c.setEulerAngles({0, 45, 0});
     }},
    {"child looks at a point",
     [](Node&, Node&, Node& c, Node&) {
       c.lookAt({5, 0, 5});
     }},
    {"parent goes elsewhere keeping its pose", [](Node&, Node& p, Node&, Node& e) { p.setParent(&e, true); }},
    {"parent goes elsewhere keeping local pose", [](Node&, Node& p, Node&, Node& e) { p.setParent(&e, false); }},
    {"elsewhere moves with the parent under it",
     [](Node&, Node& p, Node&, Node& e) {
       // Reading only p after the move makes its matrix current while c's has not been read since.
       // The turn of e then has to reach p through its new parent, and c below it.
       p.setParent(&e, false);
       (void)p.localToWorldMatrix();
       e.setLocalRotation(Quat::euler(0, 0, 60));
     }},
    {"parent becomes a root", [](Node&, Node& p, Node&, Node&) { p.setParent(nullptr, false); }},
};

TEST(NodePose, CachedWorldMatricesFollowEveryPoseChangeAndReparenting) {
  for (const PoseChange& change : kPoseChanges) {
    World w;
    Node* g = w.createNode("grand");
    Node* p = w.createNode("parent", g);
    Node* c = w.createNode("child", p);
    Node* e = w.createNode("elsewhere");
    g->setLocalPosition({1, 2, 3});
    p->setLocalEulerAngles({10, 20, 30});
    c->setLocalPosition({0, 0, 2});
    e->setLocalPosition({-3, 0, 0});
    // The uneven scale makes the two kinds of reparenting differ: keeping the world pose needs new
    // local values under this node, while keeping the local pose changes the world matrix.
    e->setLocalScale({1, 2, 1});
    Node* all[] = {g, p, c, e};
    for (Node* n : all) (void)n->localToWorldMatrix();  // every cache warm before the change

    change.apply(*g, *p, *c, *e);
    // Nodes that the change did not touch are checked as well, so an update that goes too far
    // shows up as much as one that is missed. position() is compared with the matrix too, since
    // both ways of asking must give the same place.
    for (Node* n : all) {
      EXPECT_LT(maxDifference(n->localToWorldMatrix(), freshWorldMatrix(*n)), 1e-4f)
          << change.what << ": " << n->name();
      EXPECT_LT(Vec3::distance(n->localToWorldMatrix().getPosition(), n->position()), 1e-4f)
          << change.what << ": " << n->name();
    }
  }
}

TEST(NodePose, ACopyTakesItsOwnWorldMatrix) {
  World w;
  Node* a = w.createNode("a");
  Node* b = w.createNode("b", a);
  b->setLocalPosition({0, 1, 0});
  (void)b->localToWorldMatrix();
  Node* other = w.createNode("other");
  other->setLocalPosition({10, 0, 0});
  // b's matrix was computed before the copy, with x at 0. If the copy took that matrix along, it
  // would stay at 0, but under "other" its x has to be 10.
  Node* copy = w.instantiate(*a, other);
  EXPECT_LT(maxDifference(copy->child(0)->localToWorldMatrix(), freshWorldMatrix(*copy->child(0))), 1e-5f);
  EXPECT_NEAR(copy->child(0)->localToWorldMatrix().getPosition().x, 10.0f, 1e-5f);
}

TEST(NodePose, PositionAndTransformPointAgreeWithTheWorldMatrix) {
  World w;
  Node* a = w.createNode("a");
  a->setLocalPosition({1, 2, 3});
  a->setLocalEulerAngles({10, 20, 30});
  a->setLocalScale({2, 0.5f, 3});  // non-uniform: the child's world pose is skewed
  Node* b = w.createNode("b", a);
  b->setLocalPosition({-1, 4, 0.5f});
  b->setLocalEulerAngles({-40, 5, 60});
  b->setLocalScale({1, 2, 1});
  Node* c = w.createNode("c", b);
  c->setLocalPosition({0.25f, -3, 2});
  // An uneven scale above a rotated node skews what lies below, and a skew cannot be held by one
  // position, rotation and scale. The point is therefore taken through the parent's full matrix as
  // the reference for position().
  const Vec3 viaMatrix = b->localToWorldMatrix().multiplyPoint3x4(c->localPosition());
  EXPECT_NEAR(Vec3::distance(c->position(), viaMatrix), 0.0f, 1e-4f);
  const Vec3 p{0.5f, 0.5f, -2};
  EXPECT_NEAR(Vec3::distance(c->transformPoint(p), c->localToWorldMatrix().multiplyPoint3x4(p)), 0.0f, 1e-4f);
  // The point passes through the transform and back, so the errors of both directions add up; the
  // tolerance is ten times wider for that reason.
  EXPECT_NEAR(Vec3::distance(c->inverseTransformPoint(c->transformPoint(p)), p), 0.0f, 1e-3f);
}

// Owes one node a fixed local position and counts how often it is asked for it.
class OneOwer : public PositionOwner {
 public:
  explicit OneOwer(Vec3 v) : value(v) {}
  void settlePosition(Node& n, std::uint32_t token) override {
    ++settled;
    lastToken = token;
    // This write happens while the debt is being settled and must not ask the owner again, or
    // settled would pass 1 and the calls could go on without end.
    n.setLocalPosition(value);
  }
  // Keeps the tokens of debts that ended without being settled, such as when the node was
  // destroyed first.
  void forgetPosition(std::uint32_t token) override { forgotten.push_back(token); }
  Vec3 value;
  int settled = 0;
  std::uint32_t lastToken = 0;
  std::vector<std::uint32_t> forgotten;
};

struct PoseRead {
  const char* what;
  // Reads or changes the pose through the owed node o (child c below it); the world positions
  // afterwards must be those of o's settled value.
  std::function<void(World&, Node& o, Node& c)> apply;
};

// The changes in this table use neutral values (no rotation, a scale of one, a move by zero) or
// keep the world pose, so after each entry the child must be in the same place. What differs is
// only the route by which the debt is noticed.
const PoseRead kPoseReads[] = {
    {"its local position", [](World&, Node& o, Node&) { (void)o.localPosition(); }},
    {"its world position", [](World&, Node& o, Node&) { (void)o.position(); }},
    {"its world matrix", [](World&, Node& o, Node&) { (void)o.localToWorldMatrix(); }},
    {"a child's world position", [](World&, Node&, Node& c) { (void)c.position(); }},
    {"a child's world matrix", [](World&, Node&, Node& c) { (void)c.localToWorldMatrix(); }},
    {"a child's transformPoint", [](World&, Node&, Node& c) { (void)c.transformPoint(Vec3::zero()); }},
    {"its rotation set", [](World&, Node& o, Node&) { o.setLocalRotation(Quat::euler(0, 0, 0)); }},
    {"its scale set", [](World&, Node& o, Node&) { o.setLocalScale(Vec3::one()); }},
    {"a move by translate", [](World&, Node& o, Node&) { o.translate(Vec3::zero()); }},
    {"reparenting, world pose kept", [](World&, Node& o, Node&) { o.setParent(nullptr, true); }},
    {"a copy", [](World& w, Node& o, Node&) { (void)w.instantiate(o, nullptr); }},
};

TEST(NodePose, AnOwedPositionIsSetOnceByItsOwnerWhenItsPoseOrOneBelowIsFirstUsed) {
  for (const PoseRead& read : kPoseReads) {
    World w;
    Node* p = w.createNode("parent");
    p->setLocalPosition({1, 0, 0});
    Node* o = w.createNode("owed", p);
    Node* c = w.createNode("child", o);
    c->setLocalPosition({0, 0, 1});
    (void)c->position();  // cached before the position is owed
    // The owner is declared after the world and so ends before it. The debt has to be settled by
    // then, or the node would be left with a pointer to an owner that is gone.
    OneOwer owner({0, 2, 0});
    o->owePosition(&owner, 7);
    EXPECT_EQ(owner.settled, 0) << read.what;
    // Reading the rotation or the scale needs no position.
    (void)o->rotation();
    (void)c->lossyScale();
    EXPECT_EQ(owner.settled, 0) << read.what;
    read.apply(w, *o, *c);
    EXPECT_EQ(owner.settled, 1) << read.what;
    EXPECT_EQ(owner.lastToken, 7u) << read.what;
    EXPECT_EQ(o->positionOwner(), nullptr) << read.what;
    // The parent's (1, 0, 0), the owed (0, 2, 0) and the child's (0, 0, 1) add up to (1, 2, 1).
    // The child's position was cached before the debt was made, so a value that was not refreshed
    // would lack the 2.
    EXPECT_LT(Vec3::distance(c->position(), Vec3(1, 2, 1)), 1e-6f) << read.what;
    (void)c->position();
    (void)o->localPosition();
    EXPECT_EQ(owner.settled, 1) << read.what;
  }
}

TEST(NodePose, AnOwedPositionOverwrittenOrDestroyedTellsItsOwner) {
  World w;
  Node* o = w.createNode("owed");
  OneOwer owner({0, 2, 0});
  o->owePosition(&owner, 3);
  // A write settles first (the owner learns the node is no longer owed), then wins.
  o->setLocalPosition({5, 0, 0});
  EXPECT_EQ(owner.settled, 1);
  EXPECT_TRUE(o->localPosition() == Vec3(5, 0, 0));
  // The second debt ends with its node: the owner hears of token 4 through forgetPosition, and
  // settled stays at 1 because nobody needs the position of a destroyed node.
  o->owePosition(&owner, 4);
  w.destroy(o);
  w.step(0.016f);
  EXPECT_EQ(owner.settled, 1);
  EXPECT_EQ(owner.forgotten, std::vector<std::uint32_t>{4u});
}

TEST(NodePose, OnlyWatchedNodesCountPoseChanges) {
  World w;
  Node* watched = w.createNode("watched");
  Node* other = w.createNode("other");
  Node* child = w.createNode("child", watched);
  watched->watchPose();
  // The counter is shared by all worlds in the process, so the test compares against this starting
  // value and not against zero.
  const std::uint64_t start = Node::watchedPoseChanges();
  other->setLocalPosition({1, 0, 0});
  child->setLocalPosition({1, 0, 0});  // below a watched node, not watched itself
  (void)watched->position();
  EXPECT_EQ(Node::watchedPoseChanges(), start);
  const std::function<void(Node&)> changes[] = {
      [](Node& n) {
        n.setLocalPosition({0, 1, 0});
      },
      [](Node& n) { n.setLocalRotation(Quat::euler(0, 10, 0)); },
      [](Node& n) {
        n.setLocalScale({2, 2, 2});
      },
      [](Node& n) {
        n.setPosition({0, 0, 1});
      },
      [](Node& n) { n.setRotation(Quat::identity()); },
      [](Node& n) {
        n.translate({1, 0, 0});
      },
      [](Node& n) {
        n.rotate({0, 5, 0});
      },
      [&](Node& n) { n.setParent(other); },
  };
  std::uint64_t expected = start;
  for (const auto& change : changes) {
    change(*watched);
    // One change may raise the counter by more than one, so only growth is required, and the new
    // value becomes the base for the next change.
    EXPECT_GT(Node::watchedPoseChanges(), expected);
    expected = Node::watchedPoseChanges();
  }
  // Destroying a watched node counts as a pose change too, so whoever compares the counter also
  // notices that the node has gone.
  w.destroy(watched);
  w.step(0.016f);
  EXPECT_GT(Node::watchedPoseChanges(), expected);
}

//
// root holds a, b and c; b's actor changes the tree once, from one of its phases; "other" is an
// active root elsewhere, and so is "mover", whose onDisable moves c under "other" (a walk inside the
// walk b's phase runs in, when b deactivates it). Whatever the change, afterwards the tree is whole, every node's
// derived flag agrees with its parent, and every behaviour has had onEnable exactly when it is active and enabled.

enum class Phase { Awake, OnEnable, OnDisable, Update };
// Earlier and later are seen from b, the middle child: a has already been visited when b's phase
// runs, and c is still to come. The other entries change the walked node itself, grow the tree
// below it, switch off the tree above it or start a second walk inside the first.
enum class Change {
  ReparentEarlier,
  ReparentLater,
  ReparentSelf,
  DestroySibling,
  AddChild,
  DeactivateParent,
  DeactivateMover
};
// What the test does from outside to make the chosen phase run on b.
enum class Trigger { Activate, Deactivate, DestroyRoot, Step };

// These names become part of the test names, where gtest accepts only letters, digits and
// underscores. A new enumerator therefore needs a case of its own; the "?" at the end would be
// refused.
const char* name(Phase p) {
  switch (p) {
    case Phase::Awake: return "Awake";
    case Phase::OnEnable: return "OnEnable";
    case Phase::OnDisable: return "OnDisable";
    case Phase::Update: return "Update";
  }
  return "?";
}
const char* name(Change c) {
  switch (c) {
    case Change::ReparentEarlier: return "ReparentEarlierSibling";
    case Change::ReparentLater: return "ReparentLaterSibling";
    case Change::ReparentSelf: return "ReparentWalkedNode";
    case Change::DestroySibling: return "DestroySibling";
    case Change::AddChild: return "AddChild";
    case Change::DeactivateParent: return "DeactivateParent";
    case Change::DeactivateMover: return "DeactivateNodeThatReparentsOnDisable";
  }
  return "?";
}
const char* name(Trigger t) {
  switch (t) {
    case Trigger::Activate: return "Activate";
    case Trigger::Deactivate: return "Deactivate";
    case Trigger::DestroyRoot: return "DestroyRoot";
    case Trigger::Step: return "Step";
  }
  return "?";
}

// Counts onEnable against onDisable and fails the moment they get out of step.
class Balance : public Behaviour {
 public:
  // Only 0 and 1 are valid between calls; at the end of a walk it is 1 exactly when the behaviour
  // is active and enabled.
  int enabled = 0;

 protected:
  void onEnable() override {
    ++enabled;
    EXPECT_EQ(enabled, 1) << node().name() << ": onEnable twice without onDisable";
  }
  void onDisable() override {
    --enabled;
    EXPECT_EQ(enabled, 0) << node().name() << ": onDisable without onEnable";
  }
};

// The nodes a change can reach, and what it did. The raw pointers are not cleared when their nodes
// are destroyed, so after the frames have run the test follows a, b and c through NodeRefs
// instead.
struct WalkTree {
  World& world;
  Node* root;
  Node* a;
  Node* b;
  Node* c;
  Node* other;
  Node* mover;
  Node* added = nullptr;
  bool changed = false;
};

// Moves c under "other" from its onDisable, once armed (never at the world's end, when the tree it
// was given is gone).
class MoveOnDisable : public Balance {
 public:
  WalkTree* tree = nullptr;
  bool armed = false;

 protected:
  void onDisable() override {
    Balance::onDisable();
    if (!armed) return;
    // Cleared before the move, so a later disable, the one at the world's end included, returns
    // early and leaves tree alone.
    armed = false;
    tree->c->setParent(tree->other);
  }
};

class Actor : public Balance {
 public:
  Phase phase = Phase::Update;
  Change change = Change::ReparentLater;
  WalkTree* tree = nullptr;
  bool done = false;

 protected:
  void awake() override { act(Phase::Awake); }
  // The count is brought up to date before the change is made, since the change may disable this
  // same behaviour while the call is still running. In the other order onDisable would find a
  // count of 0 and report a false failure.
  void onEnable() override {
    Balance::onEnable();
    act(Phase::OnEnable);
  }
  void onDisable() override {
    Balance::onDisable();
    act(Phase::OnDisable);
  }
  void update() override { act(Phase::Update); }

 private:
  void act(Phase p) {
    // done is set before the change, because the change can lead back into the same phase. It also
    // matters at the world's end: the fixture's world outlives the test's local WalkTree, and a
    // second onDisable must return before it follows tree.
    if (p != phase || done) return;
    done = true;
    WalkTree& t = *tree;
    t.changed = true;
    switch (change) {
      case Change::ReparentEarlier: t.a->setParent(t.other); break;
      case Change::ReparentLater: t.c->setParent(t.other); break;
      case Change::ReparentSelf: t.b->setParent(t.other); break;
      case Change::DestroySibling: t.world.destroy(t.c); break;
      case Change::AddChild:
        t.added = t.world.createNode("added", t.b);
        t.added->addComponent<Balance>();
        break;
      case Change::DeactivateParent: t.root->setActive(false); break;
      case Change::DeactivateMover:
        // Armed only now, so that no earlier disable of the mover can move c. Switching it off
        // then runs a walk over "mover" inside the one that reached b, and the move of c is asked
        // for from that inner walk.
        t.mover->getComponent<MoveOnDisable>()->armed = true;
        t.mover->setActive(false);
        break;
    }
  }
};

struct WalkCase {
  Phase phase;
  Change change;
  Trigger trigger;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << name(c.change) << " during " << name(c.phase) << " on " << name(c.trigger);
}

std::vector<WalkCase> walkCases() {
  std::vector<WalkCase> out;
  const Change changes[] = {Change::ReparentEarlier, Change::ReparentLater, Change::ReparentSelf,
                            Change::DestroySibling,  Change::AddChild,      Change::DeactivateParent,
                            Change::DeactivateMover};
  // Pairs each phase with a trigger that makes it run; OnDisable appears twice, because
  // deactivating and destroying reach it by different routes. Five pairs with seven changes each
  // give 35 cases.
  const std::pair<Phase, Trigger> phases[] = {{Phase::Awake, Trigger::Activate},
                                              {Phase::OnEnable, Trigger::Activate},
                                              {Phase::OnDisable, Trigger::Deactivate},
                                              {Phase::OnDisable, Trigger::DestroyRoot},
                                              {Phase::Update, Trigger::Step}};
  for (auto [phase, trigger] : phases)
    for (Change c : changes) out.push_back({phase, c, trigger});
  return out;
}

// Every node reachable from the scene roots once, with parent links and derived flags that agree.
void expectWholeTree(const World& world, std::vector<const Node*>& seen) {
  struct Walk {
    std::vector<const Node*>& seen;
    // The derived flag is checked one level at a time: a root needs only its own flag, a child its
    // own flag and its parent's derived one. If each level agrees with the one above, the whole
    // branch does.
    void run(const Node& n, const Node* parent) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), &n), 0) << n.name() << " is in the tree twice";
      seen.push_back(&n);
      EXPECT_EQ(n.parent(), parent) << n.name();
      const bool expected = n.activeSelf() && (parent ? parent->activeInHierarchy() : true);
      EXPECT_EQ(n.activeInHierarchy(), expected) << n.name() << ": active in hierarchy disagrees with its parent";
      for (std::size_t i = 0; i < n.childCount(); ++i) run(*n.child(i), &n);
    }
  };
  // Goes through each scene and not just the active one, so a node that ended up among the roots
  // of another scene is still found.
  for (std::size_t s = 0; s < world.sceneCount(); ++s)
    for (std::size_t r = 0; r < world.sceneAt(s)->roots.size(); ++r)
      Walk{seen}.run(*world.sceneAt(s)->roots[r], nullptr);
}

class TreeWalk : public testing::TestWithParam<WalkCase> {
 protected:
  test_support::ProcessStateGuard processState;
  World world;
};

TEST_P(TreeWalk, ChangesDuringAPhaseLeaveAWholeConsistentTree) {
  const WalkCase wc = GetParam();
  Node* root = world.createNode("root");
  // Done before b gets its actor, so that awake and onEnable are held back until the trigger
  // activates root.
  if (wc.trigger == Trigger::Activate) root->setActive(false);
  // A braced list is evaluated from left to right, so a, b and c are created in that order. The
  // meaning of earlier and later sibling rests on it.
  WalkTree t{world,
             root,
             world.createNode("a", root),
             world.createNode("b", root),
             world.createNode("c", root),
             world.createNode("other"),
             world.createNode("mover")};
  t.mover->addComponent<MoveOnDisable>()->tree = &t;
  t.a->addComponent<Balance>();
  auto* actor = t.b->addComponent<Actor>();
  actor->phase = wc.phase;
  actor->change = wc.change;
  actor->tree = &t;
  t.c->addComponent<Balance>();
  const NodeRef refs[] = {t.a, t.b, t.c};
  // Gives the behaviours that are active their first full frame. For the update cases this already
  // makes the change, so their trigger below does nothing.
  world.step(0.1f);

  switch (wc.trigger) {
    case Trigger::Activate: root->setActive(true); break;
    case Trigger::Deactivate: root->setActive(false); break;
    case Trigger::DestroyRoot: world.destroy(root); break;
    case Trigger::Step: break;
  }
  // Destruction waits for the end of a frame, so at least one step is needed before the tree can
  // be judged. The second shows that a further frame runs on what the change left behind.
  world.step(0.1f);
  world.step(0.1f);
  // Without this check a case whose phase was not reached would pass on an untouched tree.
  ASSERT_TRUE(t.changed) << "the change never ran";

  std::vector<const Node*> seen;
  expectWholeTree(world, seen);
  // A node that is still alive must be found in the tree exactly once: none means it was lost
  // during a move, two means it was listed under its old and its new parent.
  for (const NodeRef& r : refs)
    if (Node* n = r.get()) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), n), 1) << n->name() << " is alive but not in the tree";
      std::vector<Balance*> bs;
      n->getComponents(bs);
      for (Balance* b : bs) EXPECT_EQ(b->enabled, b->isActiveAndEnabled() ? 1 : 0) << n->name();
    }

  const bool rootGone = wc.trigger == Trigger::DestroyRoot;
  // A fatal assertion in here leaves only the lambda, so the checks after the switch still run.
  // When root was destroyed, the moved node has to be gone with it, even though its new parent
  // lives on.
  auto movedTo = [&](const NodeRef& r) {
    if (rootGone) {
      EXPECT_FALSE(r) << "a move asked for during the teardown of its tree is dropped";
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->parent(), t.other) << r->name() << " was not moved";
      EXPECT_TRUE(r->activeInHierarchy());
    }
  };
  switch (wc.change) {
    case Change::ReparentEarlier: movedTo(refs[0]); break;
    case Change::ReparentLater:
    // The mover's onDisable moves c, so the outcome is the same as for a direct move of the later
    // sibling.
    case Change::DeactivateMover: movedTo(refs[2]); break;
    case Change::ReparentSelf: movedTo(refs[1]); break;
    case Change::DestroySibling: EXPECT_FALSE(refs[2]); break;
    case Change::AddChild:
      ASSERT_NE(t.added, nullptr);
      // After root's destruction the added child is gone as well, so its pointer must not be
      // followed.
      if (!rootGone) {
        EXPECT_EQ(world.nodeById(t.added->instanceId()), t.added);
        EXPECT_EQ(t.added->getComponent<Balance>()->enabled, t.added->activeInHierarchy() ? 1 : 0);
      }
      break;
    case Change::DeactivateParent:
      if (!rootGone) {
        EXPECT_FALSE(root->activeSelf());
      }
      break;
  }
  // The siblings the change left alone are active exactly when their parent is.
  if (!rootGone && wc.change != Change::DeactivateParent && wc.trigger != Trigger::Deactivate)
    for (const NodeRef& r : refs)
      if (r) {
        EXPECT_TRUE(r->activeInHierarchy()) << r->name() << " was left inactive";
      }
}

// Builds names such as "AddChildDuringOnEnableOnActivate". The trigger has to be part of the name,
// because OnDisable occurs with two triggers and gtest requires each name to be unique.
INSTANTIATE_TEST_SUITE_P(Probe, TreeWalk, testing::ValuesIn(walkCases()),
                         [](const testing::TestParamInfo<WalkCase>& i) {
                           return std::string(name(i.param.change)) + "During" + name(i.param.phase) + "On" +
                                  name(i.param.trigger);
                         });

TEST_F(WorldTest, MovesAskedForDuringAWalkApplyInTheOrderAskedWhenItEnds) {
  Node* root = world.createNode("root");
  root->setActive(false);
  Node* x = world.createNode("x", root);
  Node* y = world.createNode("y", root);
  Node* dest = world.createNode("dest");
  struct Mover : Behaviour {
    Node* x = nullptr;
    Node* y = nullptr;
    Node* dest = nullptr;
    Node* parentSeen = nullptr;
    void onEnable() override {
      // Asked for in the reverse of the sibling order. The result y, x under dest therefore proves
      // that moves apply in the order of asking; applied in tree order they would give x, y.
      y->setParent(dest);
      x->setParent(dest);
      parentSeen = x->parent();  // still the old one: the walk is running
    }
  };
  auto* m = world.createNode("mover", root)->addComponent<Mover>();
  m->x = x;
  m->y = y;
  m->dest = dest;
  EXPECT_FALSE(world.walking());
  root->setActive(true);
  // By the time setActive returns, the walk has ended and the waiting moves have been made, so the
  // caller sees the new parents without another step.
  EXPECT_FALSE(world.walking());
  EXPECT_EQ(m->parentSeen, root);
  ASSERT_EQ(dest->childCount(), 2u);
  EXPECT_EQ(dest->child(0), y);
  EXPECT_EQ(dest->child(1), x);
}

TEST_F(WorldTest, ANodeCreatedUnderANodeBeingDestroyedGoesWithIt) {
  Node* doomed = world.createNode("doomed");
  struct Spawner : Behaviour {
    NodeRef* spawned = nullptr;
    void onDestroy() override {
      Node* n = world().createNode("late", &node());
      n->addComponent<Probe>();
      *spawned = n;
    }
  };
  NodeRef spawned;
  // The behaviour writes to this local handle from onDestroy. That call comes during the step
  // below, while the local is still alive.
  doomed->addComponent<Spawner>()->spawned = &spawned;
  world.destroy(doomed);
  world.step(0.1f);
  EXPECT_FALSE(spawned) << "the late child must not outlive its parent";
  EXPECT_TRUE(Log::contains("is being destroyed"));
  // A further frame, in case the late child left an entry in a phase list or in the pending
  // destructions.
  world.step(0.1f);
}
}  // namespace

namespace {
// Records its update, and on the third frame enables and disables behaviours around it.
class Toggler : public Behaviour {
 public:
  // Later and earlier are relative to this behaviour in creation order, so one frame tries a
  // change ahead of the current turn and one behind it.
  Behaviour* enableLater = nullptr;
  Behaviour* disableLater = nullptr;
  Behaviour* enableEarlier = nullptr;
  int frame = 0;
  void update() override {
    g_calls.push_back("t:update");
    // The test needs two frames to set the stage, so the switching falls into the third, the one
    // it records.
    if (++frame != 3) return;
    enableLater->setEnabled(true);
    disableLater->setEnabled(false);
    enableEarlier->setEnabled(true);
  }
};
}  // namespace

// Phases visit the active behaviours only, yet a change made during a phase has the effect it has
// when every behaviour is asked in turn: one disabled before its turn is skipped, one enabled after
// the current one gets its turn, one enabled before it waits for the next phase.
TEST_F(WorldTest, EnablingAndDisablingDuringUpdateKeepsCreationOrder) {
  Probe* e = world.createNode("e")->addComponent<Probe>();
  auto* t = world.createNode("t")->addComponent<Toggler>();
  world.createNode("x")->addComponent<Probe>();
  Probe* y = world.createNode("y")->addComponent<Probe>();
  Probe* z = world.createNode("z")->addComponent<Probe>();
  t->enableLater = y;
  t->disableLater = z;
  t->enableEarlier = e;
  world.step(0.016f);
  // Disabled for a whole frame, so their entries are gone and enabling them again inserts them
  // between others while the update phase runs.
  y->setEnabled(false);
  e->setEnabled(false);
  world.step(0.016f);
  g_calls.clear();
  world.step(0.016f);
  // The creation order is e, t, x, y, z. When t enables them, y's turn is still ahead and comes in
  // this frame, while e's has passed, so e misses the update but joins the late phase, which
  // begins afterwards. z is disabled before its turn and drops out of both.
  const std::vector<std::string> expected{"t:update", "y:enable", "z:disable", "e:enable", "x:update",
                                          "y:update", "e:late",   "x:late",    "y:late"};
  EXPECT_EQ(g_calls, expected);
  g_calls.clear();
  world.step(0.016f);
  const std::vector<std::string> next{"e:update", "t:update", "x:update", "y:update", "e:late", "x:late", "y:late"};
  EXPECT_EQ(g_calls, next);
}

TEST_F(WorldTest, InactiveSubtreesCostNoPhaseCallsAndComeBackInOrder) {
  Node* room = world.createNode("room");
  Node* worldA = world.createNode("a");
  for (int i = 0; i < 3; ++i) world.createNode("a" + std::to_string(i), worldA)->addComponent<Probe>();
  // "room" is the first node made, but its probe is added after those of a0 to a2. The expected
  // lists put it last, so the order of turns follows the behaviours and not their nodes.
  room->addComponent<Probe>();
  worldA->setActive(false);
  world.step(0.016f);
  g_calls.clear();
  world.step(0.016f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"room:update", "room:late"}));
  g_calls.clear();
  // The probes were awoken when they were added, so no awake appears here. They were switched off
  // before their first frame, so start is still due and comes ahead of the first update.
  worldA->setActive(true);
  world.step(0.016f);
  const std::vector<std::string> expected{"a0:enable", "a1:enable", "a2:enable", "a0:start",  "a1:start",
                                          "a2:start",  "a0:update", "a1:update", "a2:update", "room:update",
                                          "a0:late",   "a1:late",   "a2:late",   "room:late"};
  EXPECT_EQ(g_calls, expected);
}

namespace {
// This class and the next two override one phase or none, so the lists can show that a behaviour
// without a phase neither appears in it nor shifts the turns of the others.
class OnlyUpdate : public Behaviour {
 public:
  void update() override { g_calls.push_back(node().name() + ":update"); }
};
class OnlyLate : public Behaviour {
 public:
  void lateUpdate() override { g_calls.push_back(node().name() + ":late"); }
};
class Quiet : public Behaviour {};
// Runs `once` in its next update.
class Switch : public Behaviour {
 public:
  std::function<void()> once;
  void update() override {
    g_calls.push_back("s:update");
    // The function is taken out before it is called, so it runs once, and it may set a new one for
    // the next update without having it wiped.
    if (auto f = std::exchange(once, nullptr)) f();
  }
};
}  // namespace

// Each phase visits only the behaviours that have it, yet in creation order, and a behaviour
// switched off and on again before its turn, or listed again at the end, still gets its turn.
TEST_F(WorldTest, PhasesSkipBehavioursWithoutThemAndKeepTurnsOfReenabledOnes) {
  world.createNode("a")->addComponent<OnlyLate>();
  world.createNode("b")->addComponent<Quiet>();
  auto* s = world.createNode("s")->addComponent<Switch>();
  auto* c = world.createNode("c")->addComponent<OnlyUpdate>();
  world.createNode("q")->addComponent<Quiet>();
  world.createNode("d")->addComponent<OnlyLate>();
  auto* last = world.createNode("last")->addComponent<OnlyUpdate>();
  // Updates come in creation order and then the late updates, also in creation order. a and d have
  // no update, and b and q appear nowhere.
  const std::vector<std::string> all{"s:update", "c:update", "last:update", "a:late", "d:late"};
  world.step(0.016f);
  g_calls.clear();
  world.step(0.016f);
  EXPECT_EQ(g_calls, all);

  // Left off for a whole frame, so that enabling it again has to put it back in the list and not
  // just revive an entry that is still there.
  last->setEnabled(false);
  g_calls.clear();
  world.step(0.016f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"s:update", "c:update", "a:late", "d:late"}));

  // Runs during s's update, before the turns of c and last. c goes off and on within that moment
  // and must be updated exactly once, neither skipped nor visited twice; last, missing from the
  // frame before, must get its turn in this one.
  s->once = [&] {
    c->setEnabled(false);
    c->setEnabled(true);
    last->setEnabled(true);
  };
  g_calls.clear();
  world.step(0.016f);
  EXPECT_EQ(g_calls, all);
  g_calls.clear();
  // Run once more without a change, to catch a double entry left by the switching that would only
  // show in a later frame.
  world.step(0.016f);
  EXPECT_EQ(g_calls, all);

  // Turned off during the update phase before its turn: skipped.
  s->once = [&] { c->setEnabled(false); };
  g_calls.clear();
  world.step(0.016f);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"s:update", "last:update", "a:late", "d:late"}));
}
