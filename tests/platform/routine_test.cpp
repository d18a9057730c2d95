/*
 * Drives coroutine routines through World::step and checks in which frame and phase they resume
 * and what ends them. Host's routines and its update and lateUpdate append to g_trace, so one list
 * shows their relative order: within a frame come update, routines waiting for the next frame,
 * lateUpdate, then routines waiting for the end of the frame. startRoutine runs a routine up to
 * its first wait at once; after that, step moves it on. Routines belong to the behaviour that
 * started them and stop when its node is deactivated or destroyed.
 */
#include "platform/routine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

using namespace engine;

namespace {

std::vector<std::string> g_trace;

// Writes the phase and a marker into the trace so tests can see where in the frame a routine resumed.
class Host : public Behaviour {
 public:
  void update() override { g_trace.push_back("update" + std::to_string(world().time().frameCount)); }
  void lateUpdate() override { g_trace.push_back("late" + std::to_string(world().time().frameCount)); }

  Routine waits() {
    g_trace.push_back("begin");
    co_await nextFrame();
    g_trace.push_back("next" + std::to_string(world().time().frameCount));
    // Awaited between update and lateUpdate, so it resumes later in this same frame.
    co_await endOfFrame();
    g_trace.push_back("eof" + std::to_string(world().time().frameCount));
    co_await nextFrame();
    g_trace.push_back("next" + std::to_string(world().time().frameCount));
  }

  Routine sleeper(float s) {
    co_await seconds(s);
    wokeAt = world().time().time;
    wokeFrame = world().time().frameCount;
  }

  Routine inner(int n) {
    g_trace.push_back("inner-begin" + std::to_string(n));
    co_await nextFrame();
    g_trace.push_back("inner-end" + std::to_string(n));
  }
  Routine outer() {
    co_await inner(1);
    g_trace.push_back("between");
    co_await inner(2);
    g_trace.push_back("outer-end");
  }

  // Does not end by itself. ticks counts the first run inside startRoutine plus one for each
  // resume, which lets tests see whether the routine is still alive.
  Routine forever() {
    for (;;) {
      ++ticks;
      co_await nextFrame();
    }
  }

  Routine throws() {
    // The wait makes the exception surface inside a step instead of inside startRoutine.
    co_await nextFrame();
    throw std::runtime_error("routine failed");
  }

  // op is taken by value, so the coroutine frame holds its own share of the operation while
  // suspended.
  Routine awaitOp(std::shared_ptr<SceneLoadOperation> op) {
    co_await op;
    opDoneFrame = world().time().frameCount;
  }

  // -1 means not reached yet; the sleep test loops until wokeFrame changes.
  double wokeAt = -1;
  std::int64_t wokeFrame = -1;
  int ticks = 0;
  std::int64_t opDoneFrame = -1;
};

// Marks its post-render call so end-of-frame ordering can be checked against it.
class RoutineTest : public testing::Test {
 protected:
  void SetUp() override {
    g_trace.clear();
    node = world.createNode("host");
    host = node->addComponent<Host>();
  }
  // Declared before world and so destroyed after it: the world ends while the guard still exists.
  test_support::ProcessStateGuard processState;
  World world;
  Node* node = nullptr;
  Host* host = nullptr;
};

TEST_F(RoutineTest, ResumePointsWithinTheFrame) {
  world.step(0.016f);  // frame 1
  g_trace.clear();
  host->startRoutine(host->waits());
  EXPECT_EQ(g_trace, std::vector<std::string>{"begin"}) << "runs synchronously up to its first wait";
  world.step(0.016f);  // frame 2
  world.step(0.016f);  // frame 3
  std::vector<std::string> expected{"begin", "update2", "next2", "late2", "eof2", "update3", "next3", "late3"};
  EXPECT_EQ(g_trace, expected);
  EXPECT_EQ(host->runningRoutineCount(), 0u);
}

TEST_F(RoutineTest, EndOfFrameFromEndOfFrameWaitsForTheNextFrame) {
  struct Eof : Behaviour {
    Routine twice() {
      co_await endOfFrame();
      frames.push_back(world().time().frameCount);
      // Asked for at the end of a frame, this must wait a whole frame; resuming at once would
      // record frame 1 twice.
      co_await endOfFrame();
      frames.push_back(world().time().frameCount);
    }
    std::vector<std::int64_t> frames;
  };
  auto* e = world.createNode("e")->addComponent<Eof>();
  e->startRoutine(e->twice());  // outside a frame: the next frame's end
  world.step(0.016f);
  world.step(0.016f);
  EXPECT_EQ(e->frames, (std::vector<std::int64_t>{1, 2}));
}

TEST_F(RoutineTest, SecondsWaitWithLargeAndSmallFrameTimes) {
  struct Case {
    float wait;
    float dt;
    std::int64_t frame;  // frame in which it resumes
  } cases[] = {
      {1.0f, 0.25f, 4},  // exactly reaches 1.0 at frame 4
      {1.0f, 5.0f, 1},   // one huge frame covers it
      {0.0f, 0.1f, 1},   // zero still waits for the next frame
      {0.3f, 0.1f, 3},
  };
  for (const auto& c : cases) {
    // A world for each case, so frame numbers start again at 1.
    World w;
    auto* h = w.createNode("h")->addComponent<Host>();
    h->startRoutine(h->sleeper(c.wait));
    // The limit of 20 makes a routine that never wakes fail instead of hanging the test.
    for (int i = 0; i < 20 && h->wokeFrame < 0; ++i) w.step(c.dt);
    EXPECT_EQ(h->wokeFrame, c.frame) << "wait " << c.wait << " dt " << c.dt;
    // Three steps of 0.1f add up to about 0.3000000045 in double, just below 0.3f at about
    // 0.3000000119, hence the small allowance.
    EXPECT_GE(h->wokeAt + 1e-6, c.wait);
  }
}

TEST_F(RoutineTest, NestedRoutinesRunInOrder) {
  host->startRoutine(host->outer());
  for (int i = 0; i < 4; ++i) world.step(0.016f);
  std::vector<std::string> body;
  // Drops Host's per-frame entries and keeps what the routines wrote.
  for (auto& s : g_trace)
    if (s.rfind("update", 0) != 0 && s.rfind("late", 0) != 0) body.push_back(s);
  EXPECT_EQ(body, (std::vector<std::string>{"inner-begin1", "inner-end1", "between", "inner-begin2", "inner-end2",
                                            "outer-end"}));
}

TEST_F(RoutineTest, DeactivationStopsRoutinesButDisablingDoesNot) {
  host->startRoutine(host->forever());
  world.step(0.016f);
  int t = host->ticks;
  host->setEnabled(false);
  world.step(0.016f);
  EXPECT_EQ(host->ticks, t + 1) << "a disabled behaviour's routines keep running";
  Node* parent = world.createNode("parent");
  node->setParent(parent);
  // Deactivated through the parent: the node's own flag stays set, yet its routines must stop.
  parent->setActive(false);
  world.step(0.016f);
  world.step(0.016f);
  EXPECT_EQ(host->ticks, t + 1);
  EXPECT_EQ(host->runningRoutineCount(), 0u);
  parent->setActive(true);
  world.step(0.016f);
  EXPECT_EQ(host->ticks, t + 1) << "reactivation does not restart stopped routines";
  // An empty routine is refused with a false id.
  EXPECT_FALSE(host->startRoutine(Routine{}));
}

TEST_F(RoutineTest, StopByIdAndStartOnInactiveNode) {
  RoutineId id = host->startRoutine(host->forever());
  ASSERT_TRUE(id);
  world.step(0.016f);
  host->stopRoutine(id);
  int t = host->ticks;
  world.step(0.016f);
  EXPECT_EQ(host->ticks, t);
  node->setActive(false);
  // Refused because the node is inactive: the id is false and a log line says so.
  EXPECT_FALSE(host->startRoutine(host->forever()));
  EXPECT_TRUE(Log::contains("Routine not started"));
}

TEST_F(RoutineTest, DestroyingOwnerEndsItsRoutines) {
  host->startRoutine(host->forever());
  world.step(0.016f);
  world.destroy(node);
  world.step(0.016f);  // resumes once more this frame, then the node goes
  world.step(0.016f);
  SUCCEED();  // ASan reports any frame or owner used after it was freed
  EXPECT_EQ(world.find("host"), nullptr);
}

TEST_F(RoutineTest, EachOwnerCountsAndStopsOnlyItsOwnRoutines) {
  Host* other = world.createNode("other")->addComponent<Host>();
  const RoutineId first = host->startRoutine(host->forever());
  host->startRoutine(host->forever());
  host->startRoutine(host->inner(1));  // ends after one frame
  other->startRoutine(other->forever());
  EXPECT_EQ(host->runningRoutineCount(), 3u);
  EXPECT_EQ(other->runningRoutineCount(), 1u);

  world.step(0.016f);
  EXPECT_EQ(host->runningRoutineCount(), 2u) << "a finished routine no longer counts";
  world.step(0.016f);  // released at the end of the frame
  EXPECT_EQ(host->runningRoutineCount(), 2u);

  host->stopRoutine(first);
  host->stopRoutine(first);  // a second stop of the same id does nothing
  EXPECT_EQ(host->runningRoutineCount(), 1u);
  EXPECT_EQ(other->runningRoutineCount(), 1u);

  const int otherTicks = other->ticks;
  node->setActive(false);
  world.step(0.016f);
  EXPECT_EQ(host->runningRoutineCount(), 0u);
  EXPECT_EQ(other->runningRoutineCount(), 1u);
  EXPECT_EQ(other->ticks, otherTicks + 1) << "another owner's routine keeps running";
}

TEST_F(RoutineTest, ExceptionEndsTheRoutineWithALogLine) {
  host->startRoutine(host->throws());
  world.step(0.016f);
  // The throw came in the first step; this one shows the world still runs afterwards.
  world.step(0.016f);
  EXPECT_TRUE(Log::contains("routine failed"));
  EXPECT_EQ(host->runningRoutineCount(), 0u);
}

TEST_F(RoutineTest, AwaitingALoadResumesAfterUpdatesOfTheActivationFrame) {
  SceneRegistry::add("x", [](World& w, Scene&) { w.createNode("xnode"); });
  auto op = world.loadSceneAsync("x", LoadSceneMode::Additive);
  host->startRoutine(host->awaitOp(op));
  std::int64_t doneFrame = -1;
  for (int i = 0; i < 10; ++i) {
    world.step(0.016f);
    // Notes the first frame after which the operation is done. The routine must have resumed in
    // that very frame, not one later.
    if (op->isDone() && doneFrame < 0) doneFrame = world.time().frameCount;
  }
  EXPECT_EQ(host->opDoneFrame, doneFrame);
}

TEST_F(RoutineTest, RoutineLoadingSingleSceneThatRemovesItselfIsSafe) {
  struct Loader : Behaviour {
    Routine run() {
      co_await nextFrame();
      // Removes the loader's node, and this behaviour with it, while its own coroutine is still
      // running.
      world().loadScene("next", LoadSceneMode::Single);
      // This behaviour is gone now; the routine must not be resumed again.
      co_await nextFrame();
      ++*after;
    }
    // Points at a local of the test, which can still be read once the loader is gone.
    int* after = nullptr;
  };
  int after = 0;
  SceneRegistry::add("first", [&after](World& w, Scene&) {
    auto* l = w.createNode("loader")->addComponent<Loader>();
    l->after = &after;
  });
  SceneRegistry::add("next", [](World& w, Scene&) { w.createNode("n"); });
  World w;
  w.loadScene("first");
  auto* l = w.find("loader")->getComponent<Loader>();
  l->startRoutine(l->run());
  for (int i = 0; i < 4; ++i) w.step(0.016f);
  EXPECT_EQ(after, 0);
  EXPECT_NE(w.find("n"), nullptr);
  EXPECT_EQ(w.find("loader"), nullptr);
}

}  // namespace
