/*
 * Checks the dome mesh LxDome builds from its component fields: grid size, sphere shape, flattened
 * ground, texture shift and change reporting. Each test edits the fields of the one component that
 * SetUp adds, then takes a new job, because a job carries the settings as they were when GetJob
 * ran. Vertices are stored row by row from the bottom, so tests address them as row * columns +
 * column.
 */
#include "gencache/lx_dome.h"

#include <cmath>

#include "stack_fixture.h"

namespace {

using gencache_test::Job;
using gencache_test::LxGCache;

using engine::Vec3;
using LxGen::LxDome;

struct DomeTest : gencache_test::StackFixture {
  LxDome* dome = nullptr;
  void SetUp() override {
    StackFixture::SetUp();
    dome = stack->addComponent<LxDome>();
  }
  // Dereferences the item unchecked, so it suits only settings that yield a mesh.
  std::shared_ptr<engine::Mesh> build() { return (*dome->GetJob(stack).Request<LxGen::MeshItem>()->EngineMeshes)[0]; }
};

TEST_F(DomeTest, GridSizesFromQualityAndExtent) {
  struct Case {
    float quality, width, height;
    int w, h;
  };
  // Quality is the column count for a full 360 degrees, and both directions scale from it: 50 *
  // 324 / 360 = 45, 50 * 180 / 360 = 25. Fractions are dropped (12.5 gives 12, 4.17 gives 4), and
  // quality 1 is raised to 2 points each way.
  const Case cases[] = {{50, 360, 180, 50, 25}, {50, 324, 180, 45, 25}, {1, 360, 180, 2, 2}, {50, 90, 30, 12, 4}};
  for (const auto& c : cases) {
    dome->Quality = c.quality;
    dome->WidthInDegrees = c.width;
    dome->HeightInDegrees = c.height;
    Job j = dome->GetJob(stack);
    const auto& a = j.Spec()->Args().As<LxDome::ArgsData>();
    EXPECT_EQ(a.QualityW, c.w) << c.width;
    EXPECT_EQ(a.QualityH, c.h) << c.width;
    EXPECT_EQ(build()->vertexCount(), static_cast<std::size_t>(c.w * c.h)) << c.width;
  }
}

TEST_F(DomeTest, DefaultIsASphereOfRadius800) {
  auto m = build();
  ASSERT_EQ(m->vertexCount(), 1250u);
  for (const Vec3& p : m->vertices) EXPECT_NEAR(p.magnitude(), 800.0f, 0.01f);
  EXPECT_EQ(gencache_test::processLines("LxDome"), 1u);
  EXPECT_EQ(LxGCache::GlobalCacheInstance().CurrentCacheSizeInBytes(), 1250 * 48);
}

TEST_F(DomeTest, CentreLooksAlongZAndRowsAreEvenInAngle) {
  // 324 degrees gives 45 columns; with an odd count in both directions one vertex, row 12 and
  // column 22, lies exactly at the centre.
  dome->WidthInDegrees = 324;
  auto m = build();
  ASSERT_EQ(m->vertexCount(), 45u * 25u);
  const Vec3 c = m->vertices[12 * 45 + 22];
  EXPECT_NEAR(c.x, 0, 1e-3f);
  EXPECT_NEAR(c.y, 0, 1e-3f);
  EXPECT_NEAR(c.z, 800, 1e-3f);
  const Vec3 right = m->vertices[12 * 45 + 23];
  EXPECT_GT(right.x, 0.0f);  // larger x turns towards +x
  const Vec3 up = m->vertices[13 * 45 + 22];
  EXPECT_GT(up.y, 0.0f);
  // WarpY 0: elevation steps are equal, 180 / 24 degrees.
  for (int row = 1; row < 25; ++row) {
    // On the sphere y = 800 * sin(elevation), so asin recovers the angle. It magnifies rounding
    // near the poles, hence the wide tolerance below.
    float a0 = std::asin(m->vertices[(row - 1) * 45 + 22].y / 800.0f);
    float a1 = std::asin(m->vertices[row * 45 + 22].y / 800.0f);
    EXPECT_NEAR((a1 - a0) * 57.29578f, 7.5f, 0.05f) << row;
  }
  auto uv = m->uv(0);
  EXPECT_NEAR(uv[12 * 45 + 22].x, 0.5f, 1e-6f);
  EXPECT_NEAR(uv[12 * 45 + 22].y, 0.5f, 1e-6f);
}

TEST_F(DomeTest, GroundFlattensTheLowerPartAndUvShiftMovesTheTexture) {
  dome->Ground = true;
  dome->ShiftHorizonUV = 18;
  auto m = build();
  const Vec3 bottom = m->vertices[0 * 50 + 25];
  EXPECT_NEAR(bottom.y, 1.0f - 1.7f, 1e-3f);  // the ground lies GroundDistance below the height 1
  const Vec3 top = m->vertices[24 * 50 + 25];
  EXPECT_NEAR((top - Vec3(0, 1, 0)).magnitude(), 800.0f, 0.01f);  // above: the sphere around (0, 1, 0)
  // The bottom row starts at v = 0 and moves down by 18 / 180 = 0.1.
  EXPECT_NEAR(m->uv(0)[0].y, -0.1f, 1e-6f);
}

TEST_F(DomeTest, AnEditedDomeAsksForARebuild) {
  EXPECT_FALSE(dome->CheckForChange(stack));
  dome->Distance = 100;
  EXPECT_TRUE(dome->CheckForChange(stack));
  EXPECT_FALSE(dome->CheckForChange(stack));
  // With PlayMode on, the same kind of edit goes unreported.
  LxGen::LxMeshStack::PlayMode = true;
  dome->Distance = 50;
  EXPECT_FALSE(dome->CheckForChange(stack));
}

}  // namespace
