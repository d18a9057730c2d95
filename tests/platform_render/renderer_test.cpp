/*
 * Checks what a renderer keeps for itself: a shared material or a private instance of it, blend
 * shape weights, and bounds in world space. material() and materials() copy what is assigned on
 * first use and put the copy into the slot, so sharedMaterial() returns the copy from then on,
 * until a shared material is assigned again. The fixture tests build nodes in a fresh world and
 * never step it, because these values are ready as soon as they are asked for. A last test covers
 * the pivots of text anchors.
 */
#include "platform/renderer.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/log.h"
#include "platform/text_mesh.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

using namespace engine;

namespace {

class RendererTest : public testing::Test {
 protected:
  void SetUp() override {
    asset = std::make_shared<Material>(Shader::find("Luxmere/unlit"));
    asset->name = "Welcome";
    asset->setFloat("_Opacity", 1.0f);
  }

  test_support::ProcessStateGuard processState;
  World world;
  std::shared_ptr<Material> asset;
};

TEST_F(RendererTest, OwnInstanceIsMadeOnFirstUseAndTheAssetIsUntouched) {
  auto* a = world.createNode("a")->addComponent<MeshRenderer>();
  auto* b = world.createNode("b")->addComponent<MeshRenderer>();
  a->setSharedMaterial(asset);
  b->setSharedMaterial(asset);
  // Assigning a shared material makes no copy; only the call to material() below does.
  EXPECT_FALSE(a->hasInstance());

  auto inst = a->material();
  ASSERT_NE(inst, nullptr);
  EXPECT_NE(inst, asset);
  EXPECT_EQ(inst->name, "Welcome (Instance)");
  EXPECT_EQ(inst->getFloat("_Opacity"), 1.0f);
  EXPECT_TRUE(a->hasInstance());
  // The same instance from then on, and it is what the renderer now uses.
  EXPECT_EQ(a->material(), inst);
  EXPECT_EQ(a->sharedMaterial(), inst);

  inst->setFloat("_Opacity", 0.25f);
  EXPECT_EQ(asset->getFloat("_Opacity"), 1.0f);
  // b never asked for an instance, so it still points at the asset itself.
  EXPECT_EQ(b->sharedMaterial(), asset);
  // Writing the asset reaches every renderer still sharing it, but not the instance.
  asset->setFloat("_Opacity", 0.5f);
  EXPECT_EQ(b->sharedMaterial()->getFloat("_Opacity"), 0.5f);
  EXPECT_EQ(a->material()->getFloat("_Opacity"), 0.25f);
}

TEST_F(RendererTest, AssigningASharedMaterialDropsTheInstance) {
  auto* r = world.createNode("r")->addComponent<MeshRenderer>();
  // With no material assigned the result is null, and no empty instance is made.
  EXPECT_EQ(r->material(), nullptr);  // nothing to copy
  r->setSharedMaterial(asset);
  // Keeping this pointer holds the old instance alive, so the new one cannot get the same address
  // and the comparison below is meaningful.
  auto first = r->material();
  auto other = std::make_shared<Material>();
  other->name = "Other";
  r->setSharedMaterial(other);
  EXPECT_FALSE(r->hasInstance());
  EXPECT_EQ(r->sharedMaterial(), other);
  auto second = r->material();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->name, "Other (Instance)");
}

TEST_F(RendererTest, MaterialsInstancesEverySlot) {
  auto* r = world.createNode("r")->addComponent<MeshRenderer>();
  auto second = std::make_shared<Material>();
  second->name = "Frame";
  // The empty slot in the middle must stay null and keep its place, so that "Frame" remains at
  // index 2.
  r->setSharedMaterials({asset, nullptr, second});
  const auto& mats = r->materials();
  ASSERT_EQ(mats.size(), 3u);
  EXPECT_EQ(mats[0]->name, "Welcome (Instance)");
  EXPECT_EQ(mats[1], nullptr);
  EXPECT_EQ(mats[2]->name, "Frame (Instance)");
  EXPECT_EQ(r->material(), mats[0]);  // material() reuses the slot-0 instance
  EXPECT_EQ(r->sharedMaterials()[2], mats[2]);
}

TEST_F(RendererTest, BlendShapeWeightsByIndex) {
  auto* r = world.createNode("face")->addComponent<SkinnedMeshRenderer>();
  EXPECT_FALSE(r->setBlendShapeWeight(0, 50));  // no mesh yet
  EXPECT_TRUE(Log::contains("setBlendShapeWeight"));

  r->sharedMesh = std::make_shared<Mesh>();
  // Two shapes make 0 and 1 the valid indices. Weights not yet written read as 0, and index 1 can
  // be written before index 0.
  r->sharedMesh->blendShapes.resize(2);
  EXPECT_EQ(r->getBlendShapeWeight(1), 0.0f);
  EXPECT_TRUE(r->setBlendShapeWeight(1, 75));
  EXPECT_TRUE(r->setBlendShapeWeight(0, 10));
  EXPECT_EQ(r->getBlendShapeWeight(1), 75.0f);
  EXPECT_EQ(r->getBlendShapeWeight(0), 10.0f);

  // One below the range, the first index past its end, and one far beyond it.
  for (int bad : {-1, 2, 1000}) {
    Log::clear();
    EXPECT_FALSE(r->setBlendShapeWeight(bad, 1)) << bad;
    EXPECT_TRUE(Log::contains("out of range")) << bad;
    // Reading a bad index gives 0.
    EXPECT_EQ(r->getBlendShapeWeight(bad), 0.0f) << bad;
  }
  EXPECT_EQ(r->getBlendShapeWeight(1), 75.0f);  // refused writes lose nothing
}

TEST_F(RendererTest, BoundsAreTheMeshBoundsInWorldSpace) {
  Node* n = world.createNode("box");
  n->setLocalPosition({10, 0, 0});
  n->setLocalEulerAngles({0, 90, 0});
  n->setLocalScale({2, 1, 1});
  auto mesh = std::make_shared<Mesh>();
  // Centre first, then full size.
  mesh->bounds = Bounds({0, 0, 1}, {1, 2, 4});  // local x 1, y 2, z 4
  n->addComponent<MeshFilter>()->mesh = mesh;
  auto* r = n->addComponent<MeshRenderer>();

  Bounds b = r->bounds();
  // Yaw 90 turns local z onto world x and local x (scaled by 2) onto world -z.
  EXPECT_NEAR(b.center.x, 11.0f, 1e-4f);
  EXPECT_NEAR(b.center.y, 0.0f, 1e-4f);
  EXPECT_NEAR(b.center.z, 0.0f, 1e-4f);
  // World x takes the local z size, 4 * 1 = 4, and world z the scaled local x size, 1 * 2 = 2. The
  // centre (0, 0, 1) turns to (1, 0, 0), and adding the position gives x = 11.
  EXPECT_NEAR(b.size().x, 4.0f, 1e-4f);
  EXPECT_NEAR(b.size().y, 2.0f, 1e-4f);
  EXPECT_NEAR(b.size().z, 2.0f, 1e-4f);

  auto* bare = world.createNode("bare")->addComponent<MeshRenderer>();
  bare->node().setLocalPosition({1, 2, 3});
  // Without a mesh the bounds shrink to a point at the node's position.
  EXPECT_TRUE(bare->bounds().center == Vec3(1, 2, 3));
  EXPECT_TRUE(bare->bounds().size() == Vec3::zero());
}

TEST_F(RendererTest, LineRendererBoundsFollowItsSpace) {
  Node* n = world.createNode("laser");
  n->setLocalPosition({0, 0, 5});
  auto* line = n->addComponent<LineRenderer>();
  line->positions = {{0, 0, 0}, {0, 0, 2}};
  line->startWidth = line->endWidth = 0.0f;
  // In world space the node's position is ignored, so the centre is the midpoint of z 0 and 2. In
  // local space the node's z of 5 is added, which gives 6.
  EXPECT_TRUE(line->bounds().center == Vec3(0, 0, 1));
  line->useWorldSpace = false;
  EXPECT_TRUE(line->bounds().center == Vec3(0, 0, 6));
}

TEST(TextMesh, AnchorPivots) {
  // x runs from 0 at the left to 1 at the right, y from 0 at the bottom to 1 at the top.
  EXPECT_TRUE(exactEquals(anchorPivot(TextAnchor::UpperLeft), Vec2(0, 1)));
  EXPECT_TRUE(exactEquals(anchorPivot(TextAnchor::MiddleCenter), Vec2(0.5f, 0.5f)));
  EXPECT_TRUE(exactEquals(anchorPivot(TextAnchor::LowerRight), Vec2(1, 0)));
}

}  // namespace
