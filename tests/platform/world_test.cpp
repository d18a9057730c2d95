#include "platform/world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/node_ref.h"
#include "support/process_state_guard.h"

using namespace engine;

namespace {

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

 private:
  void rec(const char* what) { g_calls.push_back(node().name() + ":" + what); }
};

class WorldTest : public testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
  }
  test_support::ProcessStateGuard processState;
  World world;
};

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
  g_calls.clear();
  world.step(0.1f);
  expected = {"a:update", "b:update", "a:late", "b:late"};
  EXPECT_EQ(g_calls, expected);
}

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

TEST_F(WorldTest, BehaviourCreatedDuringUpdateStartsNextFrame) {
  struct Spawner : Behaviour {
    void update() override {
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

TEST_F(WorldTest, NodeRefIsNullOnceItsNodeIsRemoved) {
  Node* a = world.createNode("a");
  Node* child = world.createNode("child", a);
  NodeRef ra(a), rc(child), none;
  EXPECT_EQ(ra.get(), a);
  EXPECT_EQ(world.nodeById(child->instanceId()), child);
  EXPECT_FALSE(none);
  world.destroy(a);
  EXPECT_EQ(rc.get(), child) << "removal takes effect at the end of the frame";
  world.step(0.016f);
  EXPECT_EQ(ra.get(), nullptr);
  EXPECT_EQ(rc.get(), nullptr) << "children go with their parent";
  EXPECT_EQ(world.nodeById(0), nullptr);
}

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
  EXPECT_EQ(world.findNodesWithTag("Sync"), (std::vector<Node*>{y, z}));
}

TEST_F(WorldTest, WorldPoseFollowsParents) {
  Node* p = world.createNode("p");
  p->setLocalPosition({1, 0, 0});
  p->setLocalEulerAngles({0, 90, 0});
  p->setLocalScale({2, 2, 2});
  Node* c = world.createNode("c", p);
  c->setLocalPosition({0, 0, 1});
  Vec3 pos = c->position();
  EXPECT_NEAR(pos.x, 3.0f, 1e-5f);
  EXPECT_NEAR(pos.z, 0.0f, 1e-5f);
  EXPECT_TRUE(c->forward() == Vec3(1, 0, 0));
  c->setPosition({1, 0, 0});
  EXPECT_TRUE(c->localPosition() == Vec3::zero());
  c->setParent(nullptr);
  EXPECT_TRUE(c->position() == Vec3(1, 0, 0));
  EXPECT_TRUE(c->localScale() == Vec3(2, 2, 2));
}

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
  float last = -1.0f;
  for (int i = 0; i < 20; ++i) {
    world.step(0.016f);
    EXPECT_GE(op->progress(), last);
    last = op->progress();
  }
  EXPECT_FALSE(op->isDone());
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

TEST_F(WorldTest, BackgroundPriorityChangesLoadLength) {
  SceneRegistry::add("s", [](World&, Scene&) {});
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
  world.createNode("t")->addComponent<Thrower>();
  world.createNode("p")->addComponent<Probe>();
  world.step(0.016f);
  EXPECT_TRUE(Log::contains("boom"));
  EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "p:update"), g_calls.end());
}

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
  const Vec3 viaMatrix = b->localToWorldMatrix().multiplyPoint3x4(c->localPosition());
  EXPECT_NEAR(Vec3::distance(c->position(), viaMatrix), 0.0f, 1e-4f);
  const Vec3 p{0.5f, 0.5f, -2};
  EXPECT_NEAR(Vec3::distance(c->transformPoint(p), c->localToWorldMatrix().multiplyPoint3x4(p)), 0.0f, 1e-4f);
  EXPECT_NEAR(Vec3::distance(c->inverseTransformPoint(c->transformPoint(p)), p), 0.0f, 1e-3f);
}
}  // namespace
