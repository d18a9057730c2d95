/*
 * Checks ray casts, sphere overlaps, closest points and bounds of box, sphere and mesh colliders
 * against results worked out by hand. Each test places colliders in a world and queries it
 * straight away, with no frame stepped; only the test of a destroyed collider steps one. Layer
 * names and the settings for triggers and back faces belong to the process and not to the world,
 * so the fixture guards them and some tests also set them back midway. Many rays are the shared
 * one from z -10 along +z, so a surface at depth z is met at distance z + 10.
 */
#include "platform/physics.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/log.h"
#include "platform/renderer.h"
#include "platform/world.h"
#include "support/expect_near.h"
#include "support/process_state_guard.h"

using namespace engine;

namespace {

using test_support::expectNear;

// A unit quad in the z = 0 plane, wound clockwise as seen from -z, so its front faces -z.
std::shared_ptr<Mesh> quadFacingBack() {
  auto m = std::make_shared<Mesh>();
  m->vertices = {{-0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}};
  // For the first triangle the edges from vertex 0 are (0, 1, 0) and (1, 1, 0), whose cross
  // product is (0, 0, -1), the front side. The two triangles share the diagonal from vertex 0 to
  // vertex 2, which runs through the quad's centre.
  m->triangles = {0, 1, 2, 0, 2, 3};
  // Set by hand and flat along z, so mesh queries have to cope with bounds of no thickness.
  m->bounds = Bounds({0, 0, 0}, {1, 1, 0});
  return m;
}

const Ray kForward({0, 0, -10}, {0, 0, 1});

class PhysicsTest : public testing::Test {
 protected:
  // Declared before the world so that it is destroyed after it.
  test_support::ProcessStateGuard processState;

  // Puts a new component on a new root node and returns the component; the node is reached through
  // its node(). Angles are in degrees.
  template <class C>
  C* add(const char* name, Vec3 pos, Vec3 euler = {}, Vec3 scale = Vec3::one()) {
    Node* n = world.createNode(name);
    n->setLocalPosition(pos);
    n->setLocalEulerAngles(euler);
    n->setLocalScale(scale);
    return n->addComponent<C>();
  }

  World world;
};

TEST_F(PhysicsTest, LayerTable) {
  EXPECT_EQ(LayerMask::nameToLayer("Default"), 0);
  EXPECT_EQ(LayerMask::nameToLayer("Ignore Raycast"), 2);
  EXPECT_EQ(LayerMask::nameToLayer("UI"), 5);
  EXPECT_EQ(LayerMask::nameToLayer("Paintings"), -1);
  // Layers without a name read back as an empty string, so looking up an empty name must not find
  // one of them.
  EXPECT_EQ(LayerMask::nameToLayer(""), -1);
  EXPECT_EQ(LayerMask::layerToName(4), "Water");
  // 3 and 31 are valid layers with no name yet, -1 and 32 are out of range, and all four give an
  // empty string.
  for (int l : {3, 31, -1, 32}) EXPECT_EQ(LayerMask::layerToName(l), "") << l;

  EXPECT_TRUE(LayerMask::define(8, "Paintings"));
  EXPECT_TRUE(LayerMask::define(9, "GazePoint"));
  EXPECT_TRUE(LayerMask::define(31, "MoveBound"));
  EXPECT_EQ(LayerMask::nameToLayer("Paintings"), 8);
  // Layer 31 is the sign bit of an int, so the expected mask is built unsigned and then converted.
  EXPECT_EQ(LayerMask::getMask("Paintings", "MoveBound"), static_cast<int>((1u << 8) | (1u << 31)));
  // An unknown name adds nothing to the mask. Its lookup result of -1 must not be used as a shift
  // count.
  EXPECT_EQ(LayerMask::getMask("Paintings", "NoSuchLayer"), 1 << 8);
  EXPECT_EQ(LayerMask::getMask(std::string("UI")), 1 << 5);

  struct Bad {
    int layer;
    const char* name;
    const char* logged;
  } bad[] = {{32, "X", "outside 0..31"},
             {-1, "X", "outside 0..31"},
             {2, "X", "builtin"},
             {10, "Paintings", "already belongs"}};
  for (const auto& b : bad) {
    // Cleared for each case so that a message from an earlier one cannot satisfy the check.
    Log::clear();
    EXPECT_FALSE(LayerMask::define(b.layer, b.name)) << b.layer;
    EXPECT_TRUE(Log::contains(b.logged)) << b.layer;
  }
  // A refused definition leaves the table as it was: the name stays on 8 and does not move to 10,
  // and layer 2 keeps its own.
  EXPECT_EQ(LayerMask::nameToLayer("Paintings"), 8);
  EXPECT_EQ(LayerMask::layerToName(2), "Ignore Raycast");

  // An empty name is accepted for a layer that is not built in, and frees it.
  EXPECT_TRUE(LayerMask::define(8, ""));
  EXPECT_EQ(LayerMask::nameToLayer("Paintings"), -1);
  // Drops the names defined here, while built-in ones such as Water remain.
  LayerMask::reset();
  EXPECT_EQ(LayerMask::nameToLayer("GazePoint"), -1);
  EXPECT_EQ(LayerMask::nameToLayer("Water"), 4);
}

// The distance is 10 plus the depth of the near face. An offset of 2 puts that face at 1.5, so
// 11.5; a size of -2 counts as 2, so 10 - 1 = 9; a z scale of 4 gives a half depth of 2, so 8. A
// box scaled to zero height is never hit, even by a ray running through its plane.
TEST_F(PhysicsTest, RayAgainstTransformedBoxes) {
  struct Case {
    const char* what;
    Vec3 pos, euler, scale;
    Vec3 center, size;
    float distance;  // < 0: miss
    Vec3 normal;
  } cases[] = {
      {"unit box", {0, 0, 0}, {}, {1, 1, 1}, {}, {1, 1, 1}, 9.5f, {0, 0, -1}},
      {"box center offset", {0, 0, 0}, {}, {1, 1, 1}, {0, 0, 2}, {1, 1, 1}, 11.5f, {0, 0, -1}},
      {"negative size", {0, 0, 0}, {}, {1, 1, 1}, {}, {-1, -1, -2}, 9.0f, {0, 0, -1}},
      {"scaled along z", {0, 0, 0}, {}, {1, 1, 4}, {}, {1, 1, 1}, 8.0f, {0, 0, -1}},
      // Yaw 45: the ray meets the vertical edge at sqrt(0.5); the normal is one of the two faces.
      {"rotated about y", {0, 0, 0}, {0, 45, 0}, {1, 1, 1}, {}, {1, 1, 1}, 10.0f - std::sqrt(0.5f), {NAN, 0, NAN}},
      // Pitch 90 with scale (1, 6, 1): the long local y axis now lies along world z.
      {"rotated and scaled", {0, 0, 0}, {90, 0, 0}, {1, 6, 1}, {}, {1, 1, 1}, 7.0f, {0, 0, -1}},
      {"beside the ray", {2, 0, 0}, {}, {1, 1, 1}, {}, {1, 1, 1}, -1, {}},
      {"behind the origin", {0, 0, -20}, {}, {1, 1, 1}, {}, {1, 1, 1}, -1, {}},
      {"flattened to nothing", {0, 0, 0}, {}, {1, 0, 1}, {}, {1, 1, 1}, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A world for each case, so that the boxes of earlier cases are not in the ray's way.
    World w;
    Node* n = w.createNode("box");
    n->setLocalPosition(c.pos);
    n->setLocalEulerAngles(c.euler);
    n->setLocalScale(c.scale);
    auto* box = n->addComponent<BoxCollider>();
    box->center = c.center;
    box->size = c.size;
    auto hit = Physics::raycast(w, kForward);
    if (c.distance < 0) {
      EXPECT_FALSE(hit.has_value());
      continue;
    }
    ASSERT_TRUE(hit.has_value());
    EXPECT_NEAR(hit->distance, c.distance, 1e-4f);
    expectNear(hit->point, kForward.getPoint(c.distance));
    EXPECT_EQ(hit->collider, box);
    EXPECT_EQ(hit->node, n);
    EXPECT_NEAR(hit->normal.magnitude(), 1.0f, 1e-4f);
    // The normal points against the ray, whichever face was hit.
    EXPECT_LT(Vec3::dot(hit->normal, kForward.direction), 0.0f);
    // A NaN in the expected normal means that the direction is not compared. On the edge of the
    // turned box either face may be reported, so only the length and the facing are checked there.
    if (!std::isnan(c.normal.x)) expectNear(hit->normal, c.normal);
  }
}

// The parent's scale stretches the child's box and its offset alike. The child itself has scale 1,
// so reading only its own scale would give the wrong depth. The near face at z 5 is 15 from the
// ray's start.
TEST_F(PhysicsTest, BoxUnderAScaledParent) {
  Node* parent = world.createNode("parent");
  parent->setLocalScale({1, 1, 10});
  parent->setLocalPosition({0, 0, 5});
  Node* child = world.createNode("child", parent);
  child->setLocalPosition({0, 0, 0.5f});  // world z 10
  child->addComponent<BoxCollider>();     // world depth 10: faces at z 5 and 15
  auto hit = Physics::raycast(world, kForward);
  ASSERT_TRUE(hit.has_value());
  EXPECT_NEAR(hit->distance, 15.0f, 1e-4f);
  // The normal keeps unit length and direction although the box is stretched tenfold along it.
  expectNear(hit->normal, {0, 0, -1});
}

TEST_F(PhysicsTest, SphereRadiusGrowsWithTheLargestScaleAxis) {
  auto* s = add<SphereCollider>("ball", {0, 0, 0}, {}, {1, 3, 1});
  s->center = {0, 0, 1};  // local, so world (0, 0, 1)
  s->radius = 0.5f;
  // The sphere stays a sphere under uneven scale: 0.5 times the largest axis, 3, gives 1.5 in
  // every direction, also along x and z where the scale is 1.
  EXPECT_NEAR(s->worldRadius(), 1.5f, 1e-6f);
  auto hit = Physics::raycast(world, kForward);
  ASSERT_TRUE(hit.has_value());
  EXPECT_NEAR(hit->distance, 11.0f - 1.5f, 1e-4f);
  expectNear(hit->normal, {0, 0, -1});
  // Grazing off-axis: the ray at x = 1.4 still meets radius 1.5, at x = 1.6 it does not.
  EXPECT_TRUE(Physics::raycast(world, Ray({1.4f, 0, -10}, {0, 0, 1})).has_value());
  EXPECT_FALSE(Physics::raycast(world, Ray({1.6f, 0, -10}, {0, 0, 1})).has_value());
}

TEST_F(PhysicsTest, RayStartingInsideAConvexColliderDoesNotHitIt) {
  // Scaled by 2, the box spans z -1 to 1 and the first ray starts at its centre. The ray must pass
  // out through the far face unreported and go on to the ball.
  add<BoxCollider>("box", {0, 0, 0}, {}, {2, 2, 2});
  add<SphereCollider>("ball", {0, 0, 20})->radius = 2.0f;
  auto* far = add<BoxCollider>("far", {0, 0, 40});

  auto fromBox = Physics::raycast(world, Ray({0, 0, 0}, {0, 0, 1}));
  ASSERT_TRUE(fromBox.has_value());
  EXPECT_EQ(fromBox->node->name(), "ball");
  // The ball spans z 18 to 22, so this start is inside it but off its centre.
  auto fromBall = Physics::raycast(world, Ray({0, 0, 20.5f}, {0, 0, 1}));
  ASSERT_TRUE(fromBall.has_value());
  EXPECT_EQ(fromBall->collider, far);
  // Starting on a face and moving in counts as a hit at distance 0.
  auto onFace = Physics::raycast(world, Ray({0, 0, -1}, {0, 0, 1}));
  ASSERT_TRUE(onFace.has_value());
  EXPECT_EQ(onFace->node->name(), "box");
  EXPECT_NEAR(onFace->distance, 0.0f, 1e-5f);
}

TEST_F(PhysicsTest, MeshCollidersAreHitOnTheirFrontFaces) {
  auto* mc = add<MeshCollider>("screen", {0, 0, 0});
  mc->sharedMesh = quadFacingBack();

  auto front = Physics::raycast(world, kForward);
  ASSERT_TRUE(front.has_value());
  EXPECT_NEAR(front->distance, 10.0f, 1e-4f);
  expectNear(front->normal, {0, 0, -1});
  // The ray goes through the diagonal that both triangles share, so either index is right; only
  // its being set is checked.
  EXPECT_GE(front->triangleIndex, 0);

  // Kept off the diagonal, so that it crosses the inside of a single triangle.
  const Ray fromBehind({0.2f, 0.1f, 10}, {0, 0, -1});
  EXPECT_FALSE(Physics::raycast(world, fromBehind).has_value());
  Physics::setQueriesHitBackfaces(true);
  auto back = Physics::raycast(world, fromBehind);
  ASSERT_TRUE(back.has_value());
  expectNear(back->normal, {0, 0, 1});  // faces the ray
  // The setting is shared by all queries. Left on, it would let the hits expected to fail below
  // succeed.
  Physics::setQueriesHitBackfaces(false);

  // Turned round by yaw 180 the quad faces +z; mirrored through its plane it faces +z too, as the
  // mirrored normals say.
  mc->node().setLocalEulerAngles({0, 180, 0});
  EXPECT_FALSE(Physics::raycast(world, kForward).has_value());
  EXPECT_TRUE(Physics::raycast(world, fromBehind).has_value());
  mc->node().setLocalEulerAngles({0, 0, 0});
  // A negative scale on one axis reverses the winding of the triangles in world space, so the
  // front side has to be worked out with the mirroring taken into account.
  mc->node().setLocalScale({1, 1, -1});
  EXPECT_FALSE(Physics::raycast(world, kForward).has_value());
  EXPECT_TRUE(Physics::raycast(world, fromBehind).has_value());

  // Scaled by (4, 2) the turned quad spans x -2..2 and y -1..1.
  mc->node().setLocalScale({4, 2, 1});
  mc->node().setLocalEulerAngles({0, 180, 0});
  // Outside the unscaled quad, which ends at x -0.5, but inside the scaled one, so the hit depends
  // on the scale being applied. The ray at x -2.5 passes beyond the edge at -2.
  auto scaled = Physics::raycast(world, Ray({-1.5f, -0.5f, 10}, {0, 0, -1}));
  ASSERT_TRUE(scaled.has_value());
  EXPECT_NEAR(scaled->distance, 10.0f, 1e-4f);
  EXPECT_FALSE(Physics::raycast(world, Ray({-2.5f, 0, 10}, {0, 0, -1})).has_value());
}

TEST_F(PhysicsTest, MeshColliderUsesTheMeshFilterAndSurvivesBadIndices) {
  Node* n = world.createNode("screen");
  auto mesh = quadFacingBack();
  // The quad has vertices 0 to 3, so 7 and -1 are both out of range and must not be read.
  mesh->triangles = {0, 1, 7, -1, 2, 3, 0, 2, 3};  // two broken triangles, one good one
  n->addComponent<MeshFilter>()->mesh = mesh;
  // No mesh is set on the collider itself; it takes the one from the filter on the same node.
  n->addComponent<MeshCollider>();
  auto hit = Physics::raycast(world, Ray({0.3f, -0.3f, -1}, {0, 0, 1}));
  ASSERT_TRUE(hit.has_value());
  // The index counts in the mesh's own list, with the skipped triangles still holding their
  // places.
  EXPECT_EQ(hit->triangleIndex, 2);
  // This point lies in the upper left half, which only the first, broken triangle would have
  // covered.
  EXPECT_FALSE(Physics::raycast(world, Ray({-0.3f, 0.3f, -1}, {0, 0, 1})).has_value());
}

TEST_F(PhysicsTest, NearestHitWinsAndRaycastAllSortsByDistance) {
  // Made out of distance order, so neither the nearest hit nor the sorted list can come out right
  // by creation order.
  auto* c3 = add<BoxCollider>("c3", {0, 0, 30});
  auto* c1 = add<SphereCollider>("c1", {0, 0, 10});
  auto* c2 = add<BoxCollider>("c2", {0, 0, 20});
  auto hit = Physics::raycast(world, kForward);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->collider, c1);

  std::vector<RaycastHit> all;
  all.reserve(8);
  EXPECT_EQ(Physics::raycastAll(world, kForward, all), 3u);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].collider, c1);
  EXPECT_EQ(all[1].collider, c2);
  EXPECT_EQ(all[2].collider, c3);
  // The near surfaces are at distances 19.5, 29.5 and 39.5, so a limit of 30 leaves two.
  EXPECT_EQ(Physics::raycastAll(world, kForward, all, 30.0f), 2u);  // clears what was there

  EXPECT_FALSE(Physics::raycast(world, kForward, 19.0f).has_value());
  // The limit is inclusive: the ball's surface is exactly 19.5 away.
  EXPECT_TRUE(Physics::raycast(world, kForward, 19.5f).has_value());
}

TEST_F(PhysicsTest, LayerMasksSelectColliders) {
  ASSERT_TRUE(LayerMask::define(8, "Paintings"));
  auto* near = add<BoxCollider>("near", {0, 0, 0});
  auto* painting = add<BoxCollider>("painting", {0, 0, 5});
  painting->node().setLayer(8);
  auto* ignored = add<BoxCollider>("ignored", {0, 0, -5});
  ignored->node().setLayer(LayerMask::nameToLayer("Ignore Raycast"));

  // The near box stands in front of the painting, so a hit on the painting shows that the mask is
  // applied before the nearest collider is chosen.
  auto hit = Physics::raycast(world, kForward, Physics::kInfinity, LayerMask::getMask("Paintings"));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->collider, painting);
  // The default mask leaves out "Ignore Raycast"; asking for all layers includes it.
  EXPECT_EQ(Physics::raycast(world, kForward)->collider, near);
  // The ignored box at z -5 is the closest to the ray's start, so it wins as soon as its layer is
  // asked for.
  EXPECT_EQ(Physics::raycast(world, kForward, Physics::kInfinity, LayerMask::kAllLayers)->collider, ignored);
  EXPECT_FALSE(Physics::raycast(world, kForward, Physics::kInfinity, 0).has_value());
  // A node layer outside 0..31 is in no mask.
  near->node().setLayer(40);
  painting->node().setLayer(-3);
  ignored->node().setLayer(99);
  // Even the mask with every layer finds none of the three. Shifting a bit by 40, -3 or 99 would
  // be undefined, so the range has to be checked first.
  EXPECT_FALSE(Physics::raycast(world, kForward, Physics::kInfinity, LayerMask::kAllLayers).has_value());
}

// The trigger stands in front of the wall, so the collider that is hit tells whether triggers took
// part. Ignore and Collide override the global setting; UseGlobal follows it.
TEST_F(PhysicsTest, TriggerCollidersFollowTheQueryAndTheGlobalSetting) {
  auto* trigger = add<SphereCollider>("MoveBound", {0, 0, 0});
  trigger->isTrigger = true;
  auto* solid = add<BoxCollider>("wall", {0, 0, 5});
  struct Case {
    QueryTriggerInteraction q;
    bool global;
    Collider* expected;
  } cases[] = {
      {QueryTriggerInteraction::UseGlobal, true, trigger},
      {QueryTriggerInteraction::UseGlobal, false, solid},
      {QueryTriggerInteraction::Ignore, true, solid},
      {QueryTriggerInteraction::Collide, false, trigger},
  };
  for (const auto& c : cases) {
    Physics::setQueriesHitTriggers(c.global);
    auto hit = Physics::raycast(world, kForward, Physics::kInfinity, LayerMask::kAllLayers, c.q);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->collider, c.expected) << static_cast<int>(c.q) << " global " << c.global;
  }
  Physics::reset();
  // The last case left the setting off, so reading true here shows that reset() restored it.
  EXPECT_TRUE(Physics::queriesHitTriggers());
}

TEST_F(PhysicsTest, DisabledCollidersAndInactiveNodesAreIgnored) {
  auto* a = add<BoxCollider>("a", {0, 0, 0});
  Node* parent = world.createNode("parent");
  Node* child = world.createNode("b", parent);
  child->setLocalPosition({0, 0, 5});
  child->addComponent<BoxCollider>();
  a->setEnabled(false);
  // The child's own state is untouched; an inactive parent is enough to take its collider out of
  // queries.
  parent->setActive(false);
  EXPECT_FALSE(Physics::raycast(world, kForward).has_value());
  parent->setActive(true);
  // The box at 0 is still disabled, so the ray reaches the child at z 5. Once enabled again, the
  // nearer box wins.
  EXPECT_EQ(Physics::raycast(world, kForward)->node, child);
  a->setEnabled(true);
  EXPECT_EQ(Physics::raycast(world, kForward)->collider, a);
}

TEST_F(PhysicsTest, DestroyedColliderTakesPartUntilTheFrameEnds) {
  auto* a = add<BoxCollider>("a", {0, 0, 0});
  // Destroying is deferred. The collider can still be hit, and its pointer used, until the next
  // step finishes the frame.
  world.destroy(a);
  EXPECT_EQ(Physics::raycast(world, kForward)->collider, a);
  world.step(0.1f);
  EXPECT_FALSE(Physics::raycast(world, kForward).has_value());
}

TEST_F(PhysicsTest, ColliderBoundsInWorldSpace) {
  auto* box = add<BoxCollider>("box", {1, 0, 0}, {0, 90, 0}, {1, 1, 3});
  box->size = {2, 1, 1};
  Bounds b = box->bounds();
  expectNear(b.center, {1, 0, 0});
  expectNear(b.size(), {3, 1, 2});  // local z (scaled 3) along world x, local x along world z
  // The offset is scaled with the node, so the centre is at y 4 + 1 * 2 = 6. The radius uses the
  // largest axis, 0.5 * 2 = 1, which gives a size of 2 on all three axes.
  auto* ball = add<SphereCollider>("ball", {0, 4, 0}, {}, {1, 2, 1});
  ball->center = {0, 1, 0};
  Bounds s = ball->bounds();
  expectNear(s.center, {0, 6, 0});
  expectNear(s.size(), {2, 2, 2});
  auto* mc = add<MeshCollider>("screen", {0, 0, 3}, {}, {2, 2, 2});
  mc->sharedMesh = quadFacingBack();
  expectNear(mc->bounds().size(), {2, 2, 0});
}

TEST_F(PhysicsTest, InvalidRaysFindNothing) {
  // The box spans -50 to 50 on each axis and surrounds the origin, so a bad ray that was let
  // through would have a large target.
  add<BoxCollider>("box", {0, 0, 0}, {}, {100, 100, 100});
  std::vector<RaycastHit> all;
  // The fields are set one by one, so the raw values reach the query whatever the Ray constructor
  // does with its arguments.
  Ray zero;
  zero.origin = {0, 0, -100};
  zero.direction = Vec3::zero();
  Ray nanOrigin;
  nanOrigin.origin = {NAN, 0, 0};
  nanOrigin.direction = {0, 0, 1};
  Ray infDir;
  infDir.origin = {0, 0, -100};
  infDir.direction = {0, 0, INFINITY};
  for (const Ray& r : {zero, nanOrigin, infDir}) {
    EXPECT_FALSE(Physics::raycast(world, r).has_value());
    EXPECT_EQ(Physics::raycastAll(world, r, all), 0u);
  }
  const Ray far({0, 0, -100}, {0, 0, 1});
  // The ray itself is good and would hit the box; only the distance limit is invalid. A negative
  // limit is not read as unlimited.
  for (float bad : {NAN, -1.0f}) EXPECT_FALSE(Physics::raycast(world, far, bad).has_value()) << bad;
  // An unnormalised direction is measured in world units all the same.
  Ray longDir;
  longDir.origin = {0, 0, -100};
  longDir.direction = {0, 0, 5};
  auto hit = Physics::raycast(world, longDir);
  ASSERT_TRUE(hit.has_value());
  // The face is 50 away. Measured in multiples of the direction's length of 5, the result would
  // have been 10.
  EXPECT_NEAR(hit->distance, 50.0f, 1e-3f);
}

TEST_F(PhysicsTest, OverlapSphereFindsTouchingColliders) {
  auto* box = add<BoxCollider>("box", {3, 0, 0}, {0, 45, 0});  // nearest point at x = 3 - sqrt(0.5)
  auto* ball = add<SphereCollider>("ball", {0, 0, -3});        // surface at z = -2.5
  auto* screen = add<MeshCollider>("screen", {0, 2, 0});
  screen->sharedMesh = quadFacingBack();  // lowest edge at y = 1.5
  auto* trigger = add<SphereCollider>("trigger", {0, 0, 0});
  trigger->isTrigger = true;
  add<BoxCollider>("far", {50, 0, 0});

  std::vector<Collider*> found;
  // The nearest points lie at about 2.29 for the box, 2.5 for the ball and 1.5 for the screen, so
  // a radius of 1 reaches only the trigger around the centre. Triggers count here by default.
  EXPECT_EQ(Physics::overlapSphere(world, {0, 0, 0}, 1.0f, found), 1u);
  EXPECT_EQ(found[0], trigger);

  EXPECT_EQ(
      Physics::overlapSphere(world, {0, 0, 0}, 2.6f, found, LayerMask::kAllLayers, QueryTriggerInteraction::Ignore),
      3u);
  // The results are not sorted by distance: the screen is the nearest and still comes last.
  EXPECT_EQ(found, (std::vector<Collider*>{box, ball, screen}));  // scene order

  EXPECT_EQ(
      Physics::overlapSphere(world, {0, 0, 0}, 2.2f, found, LayerMask::kAllLayers, QueryTriggerInteraction::Ignore),
      1u);
  EXPECT_EQ(found[0], screen);

  // The fixed-buffer form stops at its capacity.
  std::array<Collider*, 2> buffer{};
  // More than two colliders lie within 10 m. The return value is the number written, not the
  // number found.
  EXPECT_EQ(Physics::overlapSphereNonAlloc(world, {0, 0, 0}, 10.0f, buffer), 2u);
  EXPECT_EQ(buffer[0], box);
  EXPECT_EQ(buffer[1], ball);

  // An infinite radius is refused as well; it does not mean everything in the world.
  for (float bad : {-1.0f, NAN, INFINITY}) EXPECT_EQ(Physics::overlapSphere(world, {0, 0, 0}, bad, found), 0u) << bad;
  EXPECT_EQ(Physics::overlapSphere(world, {NAN, 0, 0}, 5.0f, found), 0u);
}

TEST_F(PhysicsTest, ClosestPoints) {
  auto* box = add<BoxCollider>("box", {0, 0, 0}, {0, 45, 0}, {2, 1, 1});
  // Along world x the rotated box (local x half-extent 1) reaches 1 * cos 45 + 0.5 * sin 45.
  Vec3 q = box->closestPoint({10, 0, 0});
  // Taken back into the box's own space, where the scale is undone, the point must lie within the
  // half size of 0.5 on each axis.
  Vec3 local = box->node().inverseTransformPoint(q);
  EXPECT_LE(std::fabs(local.x), 0.5f + 1e-4f);
  EXPECT_LE(std::fabs(local.z), 0.5f + 1e-4f);
  // With the x scale of 2 the half extents are 1 and 0.5, and cos 45 and sin 45 are both
  // sqrt(0.5), so the corner nearest the point is at 1.5 * sqrt(0.5), about 1.06.
  EXPECT_NEAR(q.x, 1.5f * std::sqrt(0.5f), 1e-4f);
  expectNear(box->closestPoint({0.1f, 0.2f, 0}), {0.1f, 0.2f, 0});  // inside

  auto* ball = add<SphereCollider>("ball", {0, 5, 0});
  expectNear(ball->closestPoint({0, 10, 0}), {0, 5.5f, 0});
  // A point inside the ball is its own closest point and is not pushed out to the surface.
  expectNear(ball->closestPoint({0, 5.1f, 0}), {0, 5.1f, 0});

  auto* empty = add<MeshCollider>("empty", {7, 0, 0});
  expectNear(empty->closestPoint({0, 0, 0}), {7, 0, 0});  // no geometry: the node's position
  std::vector<Collider*> found;
  // The fallback position coincides with the sphere's centre, yet a collider without geometry must
  // not count as touching it.
  EXPECT_EQ(Physics::overlapSphere(world, {7, 0, 0}, 1.0f, found), 0u);
}

}  // namespace
