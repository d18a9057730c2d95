/*
 * Checks the mesh that LxBillboard generates and how its component notices edits. The shape tests
 * pass an ArgsData record straight to the registered process and read the first mesh of the
 * resulting MeshItem. The last test instead edits the component on the stack and goes through
 * CheckForChange and GetJob. Both routes rely on the component added in SetUp.
 */
#include "gencache/lx_billboard.h"

#include "stack_fixture.h"

namespace {

using gencache_test::Job;
using gencache_test::LxGCache;

using engine::Vec2;
using engine::Vec3;
using LxGen::LxBillboard;

struct BillboardTest : gencache_test::StackFixture {
  // Gives null when the process yields no mesh, so a test of degenerate settings must check the
  // item before dereferencing it.
  std::shared_ptr<const LxGen::MeshItem> make(const LxBillboard::ArgsData& a) {
    return LxBillboard::process->CreateJob(a).Request<LxGen::MeshItem>();
  }
  void SetUp() override {
    StackFixture::SetUp();
    stack->addComponent<LxBillboard>();  // registers the process
  }
};

// Compares position and UV at the same index, which pins the UV of each corner without fixing the
// order of the vertices.
bool hasVertex(const engine::Mesh& m, Vec3 p, Vec2 uv) {
  auto uvs = m.uv(0);
  for (std::size_t i = 0; i < m.vertices.size(); ++i)
    if (m.vertices[i] == p && uvs[i] == uv) return true;
  return false;
}

TEST_F(BillboardTest, DefaultIsAUnitQuadCentredOnTheOrigin) {
  auto item = make({});
  const auto& m = *(*item->EngineMeshes)[0];
  ASSERT_EQ(m.vertexCount(), 4u);
  EXPECT_EQ(m.triangleCount(), 2u);
  EXPECT_TRUE(hasVertex(m, Vec3(-0.5f, -0.5f, 0), Vec2(0, 0)));
  EXPECT_TRUE(hasVertex(m, Vec3(0.5f, -0.5f, 0), Vec2(1, 0)));
  EXPECT_TRUE(hasVertex(m, Vec3(-0.5f, 0.5f, 0), Vec2(0, 1)));
  EXPECT_TRUE(hasVertex(m, Vec3(0.5f, 0.5f, 0), Vec2(1, 1)));
  EXPECT_TRUE(m.colors.empty());
  // 4 vertices at 48 bytes each.
  EXPECT_EQ(LxGCache::GlobalCacheInstance().CurrentCacheSizeInBytes(), 192);
  EXPECT_EQ(gencache_test::processLines("LxBillboard"), 1u);
}

TEST_F(BillboardTest, RegionAspectHandleQualityAndColour) {
  LxBillboard::ArgsData a;
  a.UVRect = engine::Rect{0.5f, 0, 0.5f, 1};
  a.Handle = Vec2(0, 0);
  a.Quality = 3;
  a.UseColor = true;
  a.Color = engine::Color(0.2f, 0.4f, 0.6f, 1);
  auto item = make(a);
  const auto& m = *(*item->EngineMeshes)[0];
  ASSERT_EQ(m.vertexCount(), 9u);
  EXPECT_EQ(m.triangleCount(), 8u);
  EXPECT_TRUE(hasVertex(m, Vec3(0, 0, 0), Vec2(0.5f, 0)));
  // Middle of the 3 × 3 grid: half of width 1 and of height 2, with u = 0.5 + 0.5 / 2 = 0.75.
  EXPECT_TRUE(hasVertex(m, Vec3(0.5f, 1, 0), Vec2(0.75f, 0.5f)));
  EXPECT_TRUE(hasVertex(m, Vec3(1, 2, 0), Vec2(1, 1)));  // 1 wide, 2 high: the region's aspect
  ASSERT_EQ(m.colors.size(), 9u);
  EXPECT_TRUE(exactEquals(m.colors[4], a.Color));
}

TEST_F(BillboardTest, DegenerateSettings) {
  LxBillboard::ArgsData low;
  low.Quality = 1;
  EXPECT_EQ((*make(low)->EngineMeshes)[0]->vertexCount(), 4u);  // raised to 2
  LxBillboard::ArgsData narrow;
  narrow.UVRect = engine::Rect{0, 0, 0, 1};
  // The height comes from the region's height over its width (1 / 0.5 = 2 in the test above), a
  // ratio that a zero width leaves undefined.
  EXPECT_EQ(make(narrow), nullptr);
  EXPECT_TRUE(engine::Log::contains("LxBillboard: a UVRect without width has no shape"));
  // No height: a flat strip along x, every point at y = 0 with the region's one row of UVs.
  LxBillboard::ArgsData flat;
  flat.UVRect = engine::Rect{0, 0.25f, 1, 0};
  auto item = make(flat);
  ASSERT_NE(item, nullptr);
  const engine::Mesh& m = *(*item->EngineMeshes)[0];
  ASSERT_EQ(m.vertexCount(), 4u);
  EXPECT_EQ(m.triangleCount(), 2u);
  const std::vector<Vec2> uvs = m.uv();
  ASSERT_EQ(uvs.size(), 4u);
  for (std::size_t i = 0; i < m.vertexCount(); ++i) {
    EXPECT_EQ(m.vertices[i].y, 0.0f) << i;
    EXPECT_EQ(uvs[i].y, 0.25f) << i;
  }
  EXPECT_TRUE(hasVertex(m, Vec3(0.5f, 0, 0), Vec2(1, 0.25f)));
}

TEST_F(BillboardTest, ChangesAndJobs) {
  auto* b = stack->getComponent<LxBillboard>();
  EXPECT_FALSE(b->CheckForChange(stack));
  Job j1 = b->GetJob(stack);
  b->Width = 2;
  // An edit is reported once; the check itself records the new width.
  EXPECT_TRUE(b->CheckForChange(stack));
  EXPECT_FALSE(b->CheckForChange(stack));
  EXPECT_NE(b->GetJob(stack).Spec(), j1.Spec());
  b->Width = 1;
  // Specs are found by the value of their arguments, so going back to width 1 yields the spec j1
  // holds.
  EXPECT_EQ(b->GetJob(stack).Spec(), j1.Spec());
}

}  // namespace
