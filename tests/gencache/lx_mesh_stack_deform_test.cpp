/*
 * Checks a deformer whose effect is the pose of its node relative to the parent node, called the
 * handle. The handle places the region of influence, and a vertex follows the node by a weight
 * that falls with distance from it. Most tests pose the two nodes, run the step on a small mesh
 * and compare the output with the untouched input. Others cover change polling, refused input and
 * the overlay's vertex buffer.
 */
#include "gencache/lx_mesh_stack_deform.h"

#include "stack_fixture.h"

namespace {

using gencache_test::Job;
using gencache_test::LxGCache;

using engine::Vec2;
using engine::Vec3;
using gencache_test::gridMesh;
using gencache_test::processLines;
using Deform = LxGen::LxMeshStack_Deform;

// Builds the chain stack, handle, deform node. Both nodes start without an offset, so a test sees
// movement only after it has posed the inner node.
struct DeformTest : gencache_test::StackFixture {
  engine::Node* handle = nullptr;
  engine::Node* node = nullptr;
  Deform* deform = nullptr;
  void SetUp() override {
    StackFixture::SetUp();
    handle = world.createNode("Handle", stack);
    node = world.createNode("Deform", handle);
    deform = node->addComponent<Deform>();
  }
};

TEST_F(DeformTest, AtTheHandlesPoseNothingMoves) {
  // Only the handle is posed. The node keeps its identity pose relative to it, so the region moves
  // and turns but there is no deformation to apply.
  handle->setLocalPosition(Vec3(0.3f, 0.2f, 0));
  handle->setLocalEulerAngles(Vec3(10, 20, 30));
  auto in = gridMesh(3, 3);
  auto out = runStep(*deform, in);
  ASSERT_EQ(out->EngineMeshes->size(), 1u);
  const auto& m = *(*out->EngineMeshes)[0];
  for (std::size_t i = 0; i < m.vertices.size(); ++i) EXPECT_TRUE(m.vertices[i] == in->vertices[i]) << i;
  EXPECT_EQ(processLines("LxMeshStack_Deform"), 1u);
}

// The three vertices stand at full weight, outside the region and in between. With an offset of 1
// along z, the resulting z is the weight itself, and inverting turns w into 1 - w.
TEST_F(DeformTest, WeightDecidesWhoMovesAndInvertSwapsIt) {
  node->setLocalPosition(Vec3(0, 0, 1));  // the handle at the origin: a translation by +z
  auto in = std::make_shared<engine::Mesh>();
  in->vertices = {Vec3(0, 0, 0), Vec3(5, 0, 0), Vec3(0.5f, 0, 0)};
  struct Case {
    bool invert;
    float zCentre, zFar;
  };
  for (const Case& c : {Case{false, 1, 0}, Case{true, 0, 1}}) {
    deform->Invert = c.invert;
    auto out = runStep(*deform, in);
    const auto& v = (*out->EngineMeshes)[0]->vertices;
    EXPECT_NEAR(v[0].z, c.zCentre, 1e-5f) << c.invert;
    EXPECT_EQ(v[1].z, c.zFar) << c.invert;  // weight 0 (or 1 - 1): exactly in place, or exactly moved
    EXPECT_GT(v[2].z, 0.0f);
    EXPECT_LT(v[2].z, 1.0f);  // partial weight in between
    EXPECT_EQ(v[0].x, 0.0f);
  }
  EXPECT_EQ(in->vertices[0].z, 0.0f);  // the input is never modified
}

TEST_F(DeformTest, UvTargetsReadTheirChannelOrTheFirstAndWriteTheirOwn) {
  node->setLocalPosition(Vec3(0.25f, 0, 0));
  deform->Size = 10;  // every UV near full weight
  auto in = gridMesh(2, 2);
  // Channel is the zero-based index that the target should write, so UV3 is checked at 2 and UV4
  // at 3.
  auto check = [&](Deform::TargetArray target, int channel) {
    deform->Target = target;
    auto out = runStep(*deform, in);
    const auto& m = *(*out->EngineMeshes)[0];
    // The step must return a new mesh, since the same input serves all three targets.
    EXPECT_NE(&m, in.get());
    std::vector<Vec2> written = m.uv(channel);
    ASSERT_EQ(written.size(), 4u) << channel;
    // UV targets move by the inverse of the handle's offset.
    EXPECT_NEAR(written[0].x, -0.25f, 1e-3f) << channel;
    EXPECT_NEAR(written[0].y, 0.0f, 1e-5f) << channel;
    if (channel != 0) {
      EXPECT_EQ(m.uv(0)[0].x, 0.0f) << channel;  // the first channel untouched
    }
    // A UV target leaves the positions alone, although the node has moved.
    for (const auto& v : m.vertices) EXPECT_EQ(v.z, 0.0f);
  };
  check(Deform::TargetArray::UV, 0);
  check(Deform::TargetArray::UV3, 2);  // no third channel: read from the first
  check(Deform::TargetArray::UV4, 3);
}

// A check stops at the first difference it finds and records only that one. Two edits therefore
// take two calls to report, and the third call returns false.
TEST_F(DeformTest, ChangesAreReportedOneDetectorAtATime) {
  // The first call has nothing to compare with, so it stores the current values and returns false.
  // Without it the later edits would merely become the baseline.
  EXPECT_FALSE(deform->CheckForChange(stack));  // records
  deform->Size = 2;
  deform->Falloff = 3;
  EXPECT_TRUE(deform->CheckForChange(stack));  // Size
  EXPECT_TRUE(deform->CheckForChange(stack));  // Falloff, not consulted the first time
  EXPECT_FALSE(deform->CheckForChange(stack));
  handle->setLocalPosition(Vec3(1, 0, 0));
  EXPECT_TRUE(deform->CheckForChange(stack));  // the handle's position
  node->setLocalPosition(Vec3(0, 1, 0));
  EXPECT_TRUE(deform->CheckForChange(stack));  // relative to the handle
  EXPECT_FALSE(deform->CheckForChange(stack));
  // In play mode the check returns false without recording, so the new Size is still reported once
  // the flag is cleared.
  LxGen::LxMeshStack::PlayMode = true;
  deform->Size = 9;
  EXPECT_FALSE(deform->CheckForChange(stack));
  LxGen::LxMeshStack::PlayMode = false;
  EXPECT_TRUE(deform->CheckForChange(stack));
}

TEST_F(DeformTest, WithoutAHandleOnlyTheSettingsCount) {
  // Created without a parent node, so there is no handle. Polling still works on the settings
  // alone, but building a job or drawing the overlay throws.
  engine::Node* lone = world.createNode("Lone");
  auto* d = lone->addComponent<Deform>();
  EXPECT_FALSE(d->CheckForChange(stack));
  d->Invert = true;
  EXPECT_TRUE(d->CheckForChange(stack));
  Job in = LxGCache::GlobalCacheInstance().CreateStaticResult(std::make_shared<const LxGen::MeshItem>(gridMesh(2, 2)));
  EXPECT_THROW(d->GetJob(stack, in), LxGen::MeshStackError);
  // The stack node is required too, even for a deformer with a proper handle.
  EXPECT_THROW(deform->GetJob(nullptr, in), LxGen::MeshStackError);
  EXPECT_THROW(d->DrawOverlay(world.service<engine::ImmediateDraw>(), false), LxGen::MeshStackError);
  // An input item without a mesh array is refused.
  Job empty = LxGCache::GlobalCacheInstance().CreateStaticResult(std::make_shared<const LxGen::MeshItem>());
  EXPECT_THROW(deform->GetJob(stack, empty).Request(), LxGen::MeshStackError);
}

TEST_F(DeformTest, OverlayShowsTheNodeTheLineToItsHandleAndTheRegionWhenSelected) {
  handle->setLocalPosition(Vec3(1, 0, 0));
  node->setLocalPosition(Vec3(0, 2, 0));
  deform->Size = 3;
  auto& draw = world.service<engine::ImmediateDraw>();
  struct Case {
    bool selected;
    Deform::TargetArray target;
    std::size_t vertices;
    float nodeRadius;
  };
  constexpr std::size_t kSphere = 3 * 24 * 2;  // three circles of 24 segments
  for (const Case& c : {Case{false, Deform::TargetArray::Position, kSphere + 2, 0.6f},
                        Case{true, Deform::TargetArray::UV, 2 * kSphere + 2, 0.3f}}) {
    // Drawn vertices pile up in the buffer, so it is emptied before each case to make the count
    // exact.
    draw.clear();
    deform->Target = c.target;
    deform->DrawOverlay(draw, c.selected);
    ASSERT_EQ(draw.vertices().size(), c.vertices) << c.selected;
    const auto& v = draw.vertices();
    // The node's world position is the handle's (1, 0, 0) plus its own (0, 2, 0).
    EXPECT_NEAR((v[0].position - Vec3(1, 2, 0)).magnitude(), c.nodeRadius, 1e-4f);  // around the node
    EXPECT_TRUE(v[kSphere].position == Vec3(1, 2, 0));                              // the line: node ...
    EXPECT_TRUE(v[kSphere + 1].position == Vec3(1, 0, 0));                          // ... to the handle
    EXPECT_NEAR(v[0].color.a, 0.9f, 1e-6f);
    if (c.selected) {
      // The region is centred on the handle, not on the node, and its radius equals Size.
      EXPECT_NEAR((v[kSphere + 2].position - Vec3(1, 0, 0)).magnitude(), 3.0f, 1e-4f);  // the region
      EXPECT_NEAR(v[kSphere + 2].color.a, 0.1f, 1e-6f);
    }
  }
}

TEST_F(DeformTest, SizeZeroSelectsNothing) {
  node->setLocalPosition(Vec3(0, 0, 1));
  deform->Size = 0;
  auto in = gridMesh(2, 2);
  auto out = runStep(*deform, in);
  // The node is offset by 1, so any weight above 0 would show in z. A NaN from a division by the
  // zero size would fail as well, since NaN equals nothing.
  for (const auto& v : (*out->EngineMeshes)[0]->vertices) EXPECT_EQ(v.z, 0.0f);
}

}  // namespace
