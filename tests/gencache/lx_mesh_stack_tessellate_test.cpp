/*
 * Checks a step that adds vertices to meshes inside a ball given by its node's position and scale.
 * One test compares split meshes with those passed through, and the others look at how the node's
 * placement affects the cache key and the change check. Object identity matters here: an unchanged
 * pointer proves that nothing was copied or computed again.
 */
#include "gencache/lx_mesh_stack_tessellate.h"

#include "stack_fixture.h"

namespace {

using gencache_test::Job;
using gencache_test::LxGCache;

using engine::Vec3;
using gencache_test::gridMesh;
using gencache_test::processLines;
using Tessellate = LxGen::LxMeshStack_Tessellate;

// The node starts at the stack's origin with a region large enough for the small grids, so a test
// has to disable the step or move the node to see no splitting.
struct TessellateTest : gencache_test::StackFixture {
  engine::Node* node = nullptr;
  Tessellate* tess = nullptr;
  void SetUp() override {
    StackFixture::SetUp();
    node = world.createNode("Tessellate", stack);
    node->setLocalScale(Vec3(10, 10, 10));  // the region: a ball of radius 10 around the origin
    tess = node->addComponent<Tessellate>();
    tess->StopSize = 0.5f;
    tess->UseCurvature = false;
  }
};

TEST_F(TessellateTest, SplitsInsideTheRegionAndPassesEverythingElseThrough) {
  auto a = gridMesh(2, 2), b = gridMesh(3, 2);
  auto out = runStep(*tess, {a, b});
  ASSERT_EQ(out->EngineMeshes->size(), 2u);
  EXPECT_GT((*out->EngineMeshes)[0]->vertexCount(), 4u);
  EXPECT_NE((*out->EngineMeshes)[0].get(), a.get());
  EXPECT_EQ(a->vertexCount(), 4u);  // input untouched
  EXPECT_EQ(processLines("LxMeshStack_Tessellate"), 1u);

  struct Case {
    const char* what;
    bool enable;
    Vec3 at;
  };
  // The second case puts the centre 100 units away with a radius of 10, so the region misses both
  // grids.
  for (const Case& c : {Case{"disabled", false, Vec3(0, 0, 0)}, Case{"region far away", true, Vec3(100, 0, 0)}}) {
    tess->Enable = c.enable;
    node->setLocalPosition(c.at);
    auto pass = runStep(*tess, {a, b});
    EXPECT_EQ((*pass->EngineMeshes)[0].get(), a.get()) << c.what;  // the very same objects
    EXPECT_EQ((*pass->EngineMeshes)[1].get(), b.get()) << c.what;
  }
}

TEST_F(TessellateTest, PlacementIsPartOfTheKeyAndMovingBackFindsTheOldJob) {
  Job in = LxGCache::GlobalCacheInstance().CreateStaticResult(std::make_shared<const LxGen::MeshItem>(gridMesh(2, 2)));
  Job first = tess->GetJob(stack, in);
  auto r1 = first.Request<LxGen::MeshItem>();
  // The total equals 48 bytes per vertex of the tessellated mesh alone, so the static input adds
  // nothing to the cache size.
  EXPECT_EQ(LxGen::LxGCache::GlobalCacheInstance().CurrentCacheSizeInBytes(),
            48 * static_cast<long long>((*r1->EngineMeshes)[0]->vertexCount()));
  EXPECT_FALSE(tess->CheckForChange(stack));
  node->setLocalPosition(Vec3(3, 0, 0));
  EXPECT_TRUE(tess->CheckForChange(stack));
  Job moved = tess->GetJob(stack, in);
  // Jobs with equal keys share one spec object, so comparing the pointers compares the keys.
  EXPECT_NE(moved.Spec(), first.Spec());
  node->setLocalPosition(Vec3(0, 0, 0));
  Job back = tess->GetJob(stack, in);
  EXPECT_EQ(back.Spec(), first.Spec());
  engine::Log::clear();
  // The old result is still cached, so the same item comes back and no process line is logged.
  EXPECT_EQ(back.Request<LxGen::MeshItem>().get(), r1.get());
  EXPECT_EQ(processLines("LxMeshStack_Tessellate"), 0u);
}

TEST_F(TessellateTest, SettingsReportInOrder) {
  EXPECT_FALSE(tess->CheckForChange(stack));
  tess->Recursions = 3;
  EXPECT_TRUE(tess->CheckForChange(stack));
  EXPECT_FALSE(tess->CheckForChange(stack));
  // A turned ball covers the same space, but the check compares the transform and not the region,
  // so it still reports a change.
  node->setLocalEulerAngles(Vec3(0, 45, 0));
  EXPECT_TRUE(tess->CheckForChange(stack));
}

}  // namespace
