/*
 * Checks the basic pieces that a mesh stack is built from: the running order of processors, the
 * size accounting of mesh items, and the plain stack component. These tests need no shared
 * fixture, as they work on bare objects or a small world of their own.
 */
#include "gencache/lx_mesh_stack.h"

#include <gtest/gtest.h>

#include "gencache/mesh_stack_core.h"
#include "stack_fixture.h"

namespace {

using LxGen::LxMeshStack;
using LxGen::MeshItem;
using LxGen::ProcessMetrics;

// The smallest processor that can be created. It never reports a change and hands its input on,
// leaving just the ordering fields to test.
struct Probe : LxMeshStack::MeshProcessor {
  bool CheckForChange(const engine::Node*) override { return false; }
  LxGen::Job GetJob(const engine::Node*, const LxGen::Job& input) override { return input; }
};

TEST(MeshProcessorOrder, PriorityThenCreatedId) {
  struct Case {
    int pa, ia, pb, ib, expected;
  };
  // Priority decides first: 0 against 1 gives -1 even though the id 5 is above 0. The id counts
  // only on a tie, so 3 against 2 at equal priority gives 1.
  const Case cases[] = {
      {0, 5, 1, 0, -1}, {2, 0, 1, 9, 1}, {1, 1, 1, 2, -1}, {1, 3, 1, 2, 1}, {4, 4, 4, 4, 0},
  };
  for (const auto& c : cases) {
    Probe a, b;
    a.Priority = c.pa;
    a.CreatedId = c.ia;
    b.Priority = c.pb;
    b.CreatedId = c.ib;
    EXPECT_EQ(a.CompareTo(b), c.expected) << c.pa << "/" << c.ia << " vs " << c.pb << "/" << c.ib;
    // Swapping the operands must flip the sign, otherwise sorting would be unreliable.
    EXPECT_EQ(b.CompareTo(a), -c.expected);
  }
}

TEST(MeshItemMetrics, FortyEightBytesPerVertex) {
  auto m4 = std::make_shared<engine::Mesh>();
  m4->vertices.resize(4);
  auto m6 = std::make_shared<engine::Mesh>();
  m6->vertices.resize(6);
  ProcessMetrics pm;
  auto item = LxMeshStack::CreateMeshItemAndCalcMetrics({m4, m6}, pm);
  // (4 + 6) vertices * 48 bytes = 480.
  EXPECT_EQ(pm.ByteSize, 480);
  ASSERT_TRUE(item->EngineMeshes);
  EXPECT_EQ((*item->EngineMeshes)[1].get(), m6.get());  // the meshes themselves, not copies
  auto empty = LxMeshStack::CreateMeshItemAndCalcMetrics({}, pm);
  // The same metrics object is reused, so 0 shows that the size is overwritten and not added up.
  EXPECT_EQ(pm.ByteSize, 0);
  ASSERT_TRUE(empty->EngineMeshes);
  EXPECT_TRUE(empty->EngineMeshes->empty());
  // One null entry is enough to refuse the whole list, even after a valid mesh.
  EXPECT_THROW(LxMeshStack::CreateMeshItemAndCalcMetrics({m4, nullptr}, pm), LxGen::MeshStackError);
  EXPECT_THROW(LxMeshStack::InputMeshes(MeshItem(), "test"), LxGen::MeshStackError);
}

TEST(MeshStackPlaceholders, CarryNoBehaviour) {
  engine::World world;
  engine::Node* n = world.createNode("stack");
  auto* stack = n->addComponent<LxMeshStack>();
  auto* combine = n->addComponent<LxGen::LxDeepCombineMeshes>();
  auto mesh = std::make_shared<engine::Mesh>();
  stack->MeshInput = mesh;
  stack->SetMainInputSupplier(combine);
  stack->SetMainInput(std::make_shared<const MeshItem>(std::make_shared<engine::Mesh>()));
  // Setting a supplier and a main input leaves the authored mesh field as it was.
  EXPECT_EQ(stack->MeshInput.get(), mesh.get());
  EXPECT_EQ(stack->MainSupplier, combine);
  // The request gives a usable item, but one without a mesh array.
  EXPECT_FALSE(combine->Request()->EngineMeshes);
  EXPECT_EQ(LxGen::MeshStackCore::ProcessStack(n, mesh).get(), mesh.get());
}

}  // namespace
