// Polling a stack every frame allocates nothing once it has been built.

#include <gtest/gtest.h>

#include "gencache/lx_dome.h"
#include "gencache/lx_mesh_stack_deform.h"
#include "gencache/lx_mesh_stack_vertex_color.h"
#include "gencache/mesh_stack_driver.h"
#include "platform/log.h"
#include "platform/world.h"
#include "support/alloc_counter.h"

namespace {

TEST(MeshStackDriverAllocation, PollingAfterWarmUpAllocatesNothing) {
  // This test has no fixture, so it sets the shared flags itself. In play mode the processors
  // would not be polled and the measurement would prove nothing.
  LxGen::LxMeshStack::PlayMode = false;
  // Logging builds text, which could allocate and hide what is being measured.
  LxGen::LxMeshStack::DoLog = false;
  engine::World world;
  engine::Node* stack = world.createNode("Stack");
  auto* dome = stack->addComponent<LxGen::LxDome>();
  dome->Quality = 12;
  engine::Node* handle = world.createNode("Handle", stack);
  world.createNode("Deform", handle)->addComponent<LxGen::LxMeshStack_Deform>();
  world.createNode("Colour", stack)->addComponent<LxGen::LxMeshStack_VertexColor>();
  auto* driver = stack->addComponent<LxGen::MeshStackDriver>();
  // The first step builds the mesh, and the other two let remaining buffers reach their final size
  // before counting starts.
  for (int i = 0; i < 3; ++i) world.step(0.016f);
  ASSERT_EQ(driver->RebuildCount(), 1);
  alloc_counter::Scope scope;
  for (int i = 0; i < 60; ++i) world.step(0.016f);
  EXPECT_EQ(scope.finish(), 0u);
  // Confirms that the 60 counted frames only polled.
  EXPECT_EQ(driver->RebuildCount(), 1);
}

}  // namespace
