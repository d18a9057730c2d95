#include "gallery/kelvane_scene_root.h"

#include <gtest/gtest.h>

#include "platform/world.h"
#include "support/gallery_fixtures.h"

using engine::Node;

namespace {

class SceneRootTest : public ::testing::Test {
 protected:
  gallery_test::RegistryGuard guard;
  engine::World world;
};

TEST_F(SceneRootTest, ListsAreEmptyUntilTheSceneIsSavedButAlreadyShared) {
  KelvaneSceneRoot r;
  EXPECT_TRUE(r.Behind.empty());
  EXPECT_TRUE(r.TransitionAdjustments.empty());
  // A slot that takes the lists before anything is in them sees what is added later.
  const SharedList<engine::NodeRef> behind = r.Behind;
  const SharedList<TransitionAdjustment> adjustments = r.TransitionAdjustments;
  EXPECT_TRUE(behind.sharesWith(r.Behind));
  EXPECT_TRUE(adjustments.sharesWith(r.TransitionAdjustments));
  r.Behind.push_back(world.createNode("Behind"));
  r.TransitionAdjustments.push_back(TransitionAdjustment{});
  EXPECT_EQ(behind.size(), 1u);
  EXPECT_EQ(adjustments.size(), 1u);
}

TEST_F(SceneRootTest, SaveSearchesTheWholeSceneFromItsRoot) {
  Node* root = world.createNode("P_Main");
  Node* main = world.createNode("Main", root);
  Node* besideMain = world.createNode("Behind", root);  // not below "Main": only the root's search finds it
  Node* inMain = world.createNode("Behind", main);
  Node* g = world.createNode("TransitionAdjustmentForGallery", main);
  Node* c = world.createNode("TransitionAdjustmentForCamera", root);
  Node* n1 = world.createNode("TransitionAdjustmentNode", main);
  Node* n2 = world.createNode("TransitionAdjustmentNode", inMain);
  Node* m2 = world.createNode("TransitionAdjustmentNode2", root);
  auto* r = root->addComponent<KelvaneSceneRoot>();
  r->OnBeforeSceneSave("ignored");

  ASSERT_EQ(r->Behind.size(), 2u);
  EXPECT_EQ(r->Behind[0], inMain);  // children of the root in order, depth first
  EXPECT_EQ(r->Behind[1], besideMain);
  ASSERT_EQ(r->TransitionAdjustments.size(), 2u);
  const TransitionAdjustment& first = r->TransitionAdjustments[0];
  EXPECT_EQ(first.forGallery, g);
  EXPECT_EQ(first.forCamera, c);
  ASSERT_EQ(first.nodes.size(), 2u);
  EXPECT_EQ(first.nodes[0], n2);
  EXPECT_EQ(first.nodes[1], n1);
  const TransitionAdjustment& second = r->TransitionAdjustments[1];
  EXPECT_EQ(second.forGallery, nullptr);
  EXPECT_EQ(second.forCamera, nullptr);
  ASSERT_EQ(second.nodes.size(), 1u);
  EXPECT_EQ(second.nodes[0], m2);
}

TEST_F(SceneRootTest, SavingAgainMakesNewListsAndLeavesHandedOutOnesAlone) {
  Node* root = world.createNode("P_Main");
  world.createNode("Behind", root);
  world.createNode("TransitionAdjustmentNode", root);
  auto* r = root->addComponent<KelvaneSceneRoot>();
  r->OnBeforeSceneSave("");
  const SharedList<engine::NodeRef> handedOut = r->Behind;
  world.createNode("Behind", root);
  r->OnBeforeSceneSave("");
  EXPECT_EQ(r->Behind.size(), 2u);
  EXPECT_EQ(handedOut.size(), 1u);
  EXPECT_FALSE(handedOut.sharesWith(r->Behind));
  EXPECT_EQ(r->TransitionAdjustments.size(), 1u);
}

}  // namespace
