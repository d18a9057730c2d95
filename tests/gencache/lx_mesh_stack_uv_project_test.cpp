/*
 * Checks the UV projection at two levels: the bare Project formula on a table of points, then the
 * component as a step that builds jobs and runs over a mesh. Points are given in the projector's
 * own space, with z ahead, and map to u and v around the centre 0.5. The mesh tests hang the
 * projector below the stack node, because its place relative to that node decides the result.
 */
#include "gencache/lx_mesh_stack_uv_project.h"

#include <cmath>

#include "stack_fixture.h"

namespace {

using gencache_test::Job;
using gencache_test::LxGCache;

using engine::Vec2;
using engine::Vec3;
using UVProject = LxGen::LxMeshStack_UVProject;

TEST(UVProjectFormula, SphericalAndPerspectiveCases) {
  struct Case {
    const char* what;
    float fovW, fovH, shift;
    bool spherical, clampU;
    Vec3 p;
    Vec2 uv;
  };
  // Spherical cases add angle / field of view to 0.5: a point to the right is at 90 degrees, so u
  // = 0.5 + 90/360 = 0.75. Perspective cases fit u = 0.5 + x / (2 z tan FovW): at 45 degrees x = z
  // lands on the edge 1.0, and x = 4, z = 2 would reach 1.5 without the clamp.
  const Case cases[] = {
      {"spherical ahead", 360, 180, 0, true, false, Vec3(0, 0, 1), Vec2(0.5f, 0.5f)},
      {"spherical right at the horizon", 360, 180, 0, true, false, Vec3(1, 0, 0), Vec2(0.75f, 0.5f)},
      {"spherical left", 360, 180, 0, true, false, Vec3(-1, 0, 0), Vec2(0.25f, 0.5f)},
      {"spherical 45 degrees up", 360, 180, 0, true, false, Vec3(0, 1, 1), Vec2(0.5f, 0.75f)},
      {"spherical straight up, shifted horizon", 360, 180, 18, true, false, Vec3(0, 1, 0), Vec2(0.5f, 0.4f)},
      {"perspective at 90 degrees", 90, 90, 0, false, false, Vec3(0.7f, -0.3f, 1), Vec2(0.5f, 0.5f)},
      {"perspective at 45 degrees, x = z", 45, 45, 0, false, false, Vec3(2, 0, 2), Vec2(1.0f, 0.5f)},
      {"perspective clamped", 45, 45, 0, false, true, Vec3(4, 0, 2), Vec2(1.0f, 0.5f)},
      {"perspective in the projector's plane", 45, 45, 0, false, false, Vec3(1, 1, 0), Vec2(0.5f, 0.5f)},
  };
  for (const auto& c : cases) {
    UVProject::ArgsData d;
    d.FovW = c.fovW;
    d.FovH = c.fovH;
    d.ShiftHorizon = c.shift;
    d.Spherical = c.spherical;
    d.ClampU = c.clampU;
    Vec2 uv = UVProject::Project(d, c.p);
    EXPECT_NEAR(uv.x, c.uv.x, 1e-4f) << c.what;
    EXPECT_NEAR(uv.y, c.uv.y, 1e-4f) << c.what;
  }
}

struct UVProjectTest : gencache_test::StackFixture {};

TEST_F(UVProjectTest, ProjectsFromTheNodeIntoTheFirstChannel) {
  engine::Node* node = world.createNode("Projector", stack);
  node->setLocalPosition(Vec3(0, 0, -1));
  stack->setLocalPosition(Vec3(5, 0, 0));  // stack space, not world space, is what counts
  auto* proj = node->addComponent<UVProject>();
  proj->Fov = 45;
  auto in = std::make_shared<engine::Mesh>();
  in->vertices = {Vec3(0, 0, 0), Vec3(1, 0, 0)};
  // The 9s are far from the expected 0.5 and 1.0, so a channel the step failed to write would show
  // up, and so would a write into the input mesh.
  in->setUv(0, std::vector<Vec2>{Vec2(9, 9), Vec2(9, 9)});
  auto out = runStep(*proj, in);
  auto uv = (*out->EngineMeshes)[0]->uv(0);
  ASSERT_EQ(uv.size(), 2u);
  EXPECT_NEAR(uv[0].x, 0.5f, 1e-5f);
  EXPECT_NEAR(uv[1].x, 1.0f, 1e-5f);  // x = z in the projector's space
  EXPECT_EQ(in->uv(0)[0].x, 9.0f);
  EXPECT_EQ(gencache_test::processLines("LxMeshStack_UVProject"), 1u);
  // Without a first UV channel there is nothing to project.
  auto bare = std::make_shared<engine::Mesh>();
  bare->vertices = {Vec3(0, 0, 0)};
  auto outBare = runStep(*proj, bare);
  EXPECT_TRUE((*outBare->EngineMeshes)[0]->uv(0).empty());
  EXPECT_NE((*outBare->EngineMeshes)[0].get(), bare.get());
}

TEST_F(UVProjectTest, FieldOfViewFactorsEnterTheKey) {
  engine::Node* node = world.createNode("Projector", stack);
  auto* proj = node->addComponent<UVProject>();
  Job in = LxGCache::GlobalCacheInstance().CreateStaticResult(
      std::make_shared<const LxGen::MeshItem>(gencache_test::gridMesh(2, 2)));
  EXPECT_FALSE(proj->CheckForChange(stack));
  proj->FovHeight = 0.5f;
  EXPECT_TRUE(proj->CheckForChange(stack));
  Job j = proj->GetJob(stack, in);
  const auto& a = j.Spec()->Args().As<UVProject::ArgsData>();
  // Fov is untouched, so the width keeps 90 while the height factor gives 90 * 0.5 = 45.
  EXPECT_EQ(a.FovW, 90.0f);
  EXPECT_EQ(a.FovH, 45.0f);
}

}  // namespace
