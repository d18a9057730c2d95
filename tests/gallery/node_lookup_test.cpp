#include "gallery/node_lookup.h"

#include <gtest/gtest.h>

#include "platform/world.h"
#include "support/gallery_fixtures.h"

namespace {

class NodeLookupTest : public ::testing::Test {
 protected:
  gallery_test::RegistryGuard guard;
  engine::World world;

  engine::Node* registered(const char* name) {
    engine::Node* n = world.createNode(name);
    n->addComponent<NodeLookup>();
    return n;
  }
};

TEST_F(NodeLookupTest, RegistersWhileEnabled) {
  EXPECT_EQ(NodeLookup::Find("A"), nullptr);
  engine::Node* a = registered("A");
  EXPECT_EQ(NodeLookup::Find("A"), a);
  a->setActive(false);
  EXPECT_EQ(NodeLookup::Find("A"), nullptr);
  a->setActive(true);
  EXPECT_EQ(NodeLookup::Find("A"), a);
  a->getComponent<NodeLookup>()->setEnabled(false);
  EXPECT_EQ(NodeLookup::Find("A"), nullptr);
}

TEST_F(NodeLookupTest, TheFirstEnabledNodeOfANameKeepsTheEntry) {
  engine::Node* first = registered("Same");
  engine::Node* second = registered("Same");
  EXPECT_EQ(NodeLookup::Find("Same"), first);
  // Disabling the second leaves the first's entry in place.
  second->setActive(false);
  EXPECT_EQ(NodeLookup::Find("Same"), first);
  second->setActive(true);
  EXPECT_EQ(NodeLookup::Find("Same"), first);
  // Disabling the first removes it, and the second is not promoted until it is enabled again.
  first->setActive(false);
  EXPECT_EQ(NodeLookup::Find("Same"), nullptr);
  second->setActive(false);
  second->setActive(true);
  EXPECT_EQ(NodeLookup::Find("Same"), second);
}

TEST_F(NodeLookupTest, ADestroyedNodeLeavesTheRegistry) {
  engine::Node* a = registered("Gone");
  world.destroy(a);
  world.step(0.1f);
  EXPECT_EQ(NodeLookup::Find("Gone"), nullptr);
}

TEST_F(NodeLookupTest, AWorldTornDownLeavesNoEntryBehind) {
  {
    engine::World other;
    other.createNode("Elsewhere")->addComponent<NodeLookup>();
    ASSERT_NE(NodeLookup::Find("Elsewhere"), nullptr);
  }
  // The world's nodes are freed; finding one now would hand out freed memory.
  EXPECT_EQ(NodeLookup::Find("Elsewhere"), nullptr);
  EXPECT_EQ(NodeLookup::size(), 0u);
}

TEST_F(NodeLookupTest, ResetForgetsEverything) {
  registered("A");
  registered("B");
  EXPECT_EQ(NodeLookup::size(), 2u);
  NodeLookup::reset();
  EXPECT_EQ(NodeLookup::size(), 0u);
  EXPECT_EQ(NodeLookup::Find("A"), nullptr);
}

TEST_F(NodeLookupTest, NamesCompareExactly) {
  registered("Kelvane_Main");
  EXPECT_EQ(NodeLookup::Find("kelvane_main"), nullptr);
  EXPECT_EQ(NodeLookup::Find("Kelvane_Main "), nullptr);
  EXPECT_EQ(NodeLookup::Find(""), nullptr);
}

}  // namespace
