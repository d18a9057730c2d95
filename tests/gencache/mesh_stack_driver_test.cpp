/*
 * Runs whole mesh stacks through the driver, one world step per frame, and checks what it
 * recomputes. On a frame the driver looks for changes in the steps, chains their jobs in order
 * onto the base mesh, and puts the result into the stack's MeshFilter. RebuildCount tells how
 * often a chain was built, while the Process lines in the log tell how many computations that
 * really took, so a rebuild served from the cache raises only the first.
 */
#include "gencache/mesh_stack_driver.h"

#include "gencache/lx_billboard.h"
#include "gencache/lx_mesh_stack_deform.h"
#include "gencache/lx_mesh_stack_tessellate.h"
#include "gencache/lx_mesh_stack_vertex_color.h"
#include "platform/renderer.h"
#include "stack_fixture.h"

namespace {

using gencache_test::Job;
using gencache_test::LxGCache;

using engine::Vec3;
using gencache_test::processLines;
using LxGen::LxBillboard;
using LxGen::LxMeshStack_Deform;
using LxGen::LxMeshStack_Tessellate;
using LxGen::LxMeshStack_VertexColor;
using LxGen::MeshStackDriver;

// A billboard stack: tessellate (priority 0), deform under its handle (priority 1), vertex colour
// (priority 1, created after the deform).
struct DriverTest : gencache_test::StackFixture {
  LxBillboard* billboard = nullptr;
  LxMeshStack_Tessellate* tess = nullptr;
  LxMeshStack_Deform* deform = nullptr;
  LxMeshStack_VertexColor* colour = nullptr;
  MeshStackDriver* driver = nullptr;
  engine::Node* handle = nullptr;

  void SetUp() override {
    StackFixture::SetUp();
    billboard = stack->addComponent<LxBillboard>();
    billboard->Quality = 4;
    handle = world.createNode("Handle", stack);
    engine::Node* d = world.createNode("Deform", handle);
    d->setLocalPosition(Vec3(0, 0, 0.2f));
    deform = d->addComponent<LxMeshStack_Deform>();
    deform->Priority = 1;
    colour = world.createNode("Colour", stack)->addComponent<LxMeshStack_VertexColor>();
    colour->Priority = 1;
    // Created last but expected first in the chain, which shows that priority outranks creation
    // order.
    tess = world.createNode("Tessellate", stack)->addComponent<LxMeshStack_Tessellate>();
    tess->StopSize = 0.3f;
    tess->UseCurvature = false;
    driver = stack->addComponent<MeshStackDriver>();
  }
  // Sums the base and all three step classes, so a test that expects one class to run also notices
  // when another one does.
  std::size_t processRuns() {
    return processLines("LxBillboard") + processLines("LxMeshStack_Tessellate") + processLines("LxMeshStack_Deform") +
           processLines("LxMeshStack_VertexColor");
  }
};

TEST_F(DriverTest, FirstFrameBuildsTheOrderedChainIntoTheMeshFilter) {
  world.step(0.016f);
  ASSERT_EQ(driver->RebuildCount(), 1);
  ASSERT_EQ(driver->Processors().size(), 3u);
  EXPECT_EQ(driver->Processors()[0], tess);
  EXPECT_EQ(driver->Processors()[1], deform);
  EXPECT_EQ(driver->Processors()[2], colour);
  EXPECT_LT(deform->CreatedId, colour->CreatedId);  // ids given in the order the stack lists them
  auto* filter = stack->getComponent<engine::MeshFilter>();
  ASSERT_NE(filter, nullptr);
  ASSERT_NE(filter->mesh, nullptr);
  // The filter shares the mesh object held by the result instead of a copy, so changing it in
  // place would also change that result.
  EXPECT_EQ(filter->mesh.get(), (*driver->Result()->EngineMeshes)[0].get());
  EXPECT_EQ(filter->mesh->colors.size(), filter->mesh->vertexCount());  // the last step ran
  EXPECT_GT(filter->mesh->vertexCount(), 16u);                          // and the tessellation
  EXPECT_EQ(processRuns(), 4u);
  // Nothing changed: no rebuild, no computation.
  engine::Log::clear();
  world.step(0.016f);
  world.step(0.016f);
  EXPECT_EQ(driver->RebuildCount(), 1);
  EXPECT_EQ(processRuns(), 0u);
}

TEST_F(DriverTest, EditingTheLastStepRecomputesOnlyThatStep) {
  world.step(0.016f);
  const auto* before = stack->getComponent<engine::MeshFilter>()->mesh.get();
  engine::Log::clear();
  colour->Color = engine::Color(0, 1, 0, 1);
  world.step(0.016f);
  EXPECT_EQ(driver->RebuildCount(), 2);
  EXPECT_EQ(processLines("LxMeshStack_VertexColor"), 1u);
  EXPECT_EQ(processRuns(), 1u);
  EXPECT_NE(stack->getComponent<engine::MeshFilter>()->mesh.get(), before);
  // Moving the deform's handle recomputes the deform and everything after it.
  engine::Log::clear();
  handle->setLocalPosition(Vec3(0.1f, 0, 0));
  world.step(0.016f);
  EXPECT_EQ(processLines("LxMeshStack_Deform"), 1u);
  EXPECT_EQ(processLines("LxMeshStack_VertexColor"), 1u);
  EXPECT_EQ(processRuns(), 2u);
  // Undoing the colour edit finds the chain that is still cached.
  engine::Log::clear();
  handle->setLocalPosition(Vec3(0, 0, 0));
  // White has to equal the colour the step had in the first frame, as the handle's zero position
  // does, because only identical settings lead back to the cached results.
  colour->Color = engine::Color::white();
  world.step(0.016f);
  // Four rebuilds: the first frame, the colour edit, the handle move, and this frame, where two
  // edits together cost one rebuild.
  EXPECT_EQ(driver->RebuildCount(), 4);
  EXPECT_EQ(processRuns(), 0u);
}

TEST_F(DriverTest, PlayModePollsNothingUntilARebuildIsRequested) {
  world.step(0.016f);
  LxGen::LxMeshStack::PlayMode = true;
  engine::Log::clear();
  colour->Color = engine::Color(0, 0, 1, 1);
  world.step(0.016f);
  EXPECT_EQ(driver->RebuildCount(), 1);
  driver->RequestRebuild();
  LxGen::LxMeshStack::PlayMode = false;  // detectors answer again
  LxGen::LxMeshStack::PlayMode = true;
  // Play mode is on again before this step runs, so the rebuild comes from the request and not
  // from polling. It reads the fields as they are now, which is why the blue set earlier is
  // computed here.
  world.step(0.016f);
  EXPECT_EQ(driver->RebuildCount(), 2);
  EXPECT_EQ(processLines("LxMeshStack_VertexColor"), 1u);
}

TEST_F(DriverTest, AFailingStepKeepsThePreviousMesh) {
  world.step(0.016f);
  auto* filter = stack->getComponent<engine::MeshFilter>();
  const auto* before = filter->mesh.get();
  // A deform directly on the stack node has no handle: its job cannot be built.
  stack->addComponent<LxMeshStack_Deform>();
  world.step(0.016f);
  // The failure ends up in the log with the stack node's name and the step's class, and does not
  // escape from the world step.
  EXPECT_TRUE(engine::Log::contains("MeshStackDriver: Stack: LxMeshStack_Deform: the deform node needs a parent"));
  EXPECT_EQ(filter->mesh.get(), before);
  // The failed attempt is not counted, so RebuildCount covers completed rebuilds only.
  EXPECT_EQ(driver->RebuildCount(), 1);
}

struct MeshInputDriverTest : gencache_test::StackFixture {};

TEST_F(MeshInputDriverTest, AnAuthoredMeshIsWrappedOnceAndReplacedWhenItChanges) {
  auto* s = stack->addComponent<LxGen::LxMeshStack>();
  s->MeshInput = gencache_test::gridMesh(3, 3);
  auto* colour = world.createNode("Colour", stack)->addComponent<LxMeshStack_VertexColor>();
  auto* driver = stack->addComponent<MeshStackDriver>();
  world.step(0.016f);
  EXPECT_EQ(processLines("LxMeshStack_VertexColor"), 1u);
  colour->Size = 2;
  world.step(0.016f);
  EXPECT_EQ(processLines("LxMeshStack_VertexColor"), 2u);
  // The last job belongs to the colour step, and its first input is the job that wraps the
  // authored mesh. Comparing the spec's address across frames shows whether that wrapping was
  // reused or made anew.
  const LxGen::JobSpec* base = driver->LastJob().Spec()->Inputs()[0].Source.Spec();
  colour->Size = 3;
  world.step(0.016f);
  EXPECT_EQ(driver->LastJob().Spec()->Inputs()[0].Source.Spec(), base);  // the same static wrapping
  s->MeshInput = gencache_test::gridMesh(2, 2);
  world.step(0.016f);
  // First frame, Size 2, Size 3 and the new mesh make four; the vertex count then drops from 9 to
  // 2 * 2 = 4.
  EXPECT_EQ(driver->RebuildCount(), 4);
  EXPECT_EQ(stack->getComponent<engine::MeshFilter>()->mesh->vertexCount(), 4u);
}

}  // namespace
