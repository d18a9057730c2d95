// The render seam's draw lists and resources: the order a camera's items come in, and the create,
// update and destroy calls a backend gets as engine objects come, change and go.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/mesh_primitives.h"
#include "platform/renderer.h"
#include "platform/text_mesh.h"
#include "platform/world.h"
#include "support/process_state_guard.h"
#include "support/recording_backend.h"

using namespace engine;
using test_support::RecordingBackend;

namespace {

// Gives each test a world with one camera, left at its default pose, and a recording backend in
// place of a real one. Tests add renderers, step the world, then read back what the backend was
// handed.
class DrawListTest : public testing::Test {
 protected:
  void SetUp() override {
    // Names the shaders the backend treats as blending. It is set before the backend is attached,
    // and so before any quad asks for one of them.
    backend.blendedShaders = {"Test/Blend"};
    world.service<RenderSystem>().setBackend(&backend);
    world.createNode("cam")->addComponent<Camera>();
  }
  // Members are destroyed in reverse order, so the backend goes before the world. Detaching it
  // here lets the world release its resources while the backend can still record the calls.
  void TearDown() override { world.service<RenderSystem>().setBackend(nullptr); }

  // A renderer of a 1 m quad whose node is at `at`; the quad's own vertices sit `offset` from it.
  MeshRenderer* quad(const std::string& name, Vec3 at, const std::string& shader = "Test/Blend", int queue = -1,
                     Vec3 offset = Vec3::zero()) {
    // Each call makes a mesh and a material of its own, so quads share nothing but the shader
    // unless a test makes them share.
    Node* n = world.createNode(name);
    n->setLocalPosition(at);
    auto mesh = primitives::quad(1, 1);
    for (Vec3& v : mesh->vertices) v += offset;
    // The vertices were just moved, so the bounds have to be computed again; otherwise a quad with
    // an offset would still report the extent it had around its node.
    mesh->recalculateBounds();
    n->addComponent<MeshFilter>()->mesh = mesh;
    auto* r = n->addComponent<MeshRenderer>();
    auto m = std::make_shared<Material>(Shader::find(shader));
    // A negative queue leaves the material's queue alone, so the item gets the one that follows
    // from its shader.
    if (queue >= 0) m->setRenderQueue(queue);
    r->setSharedMaterial(m);
    return r;
  }

  // Renders one frame and returns the node names in the order the first camera's items arrived. A
  // frame that recorded no camera makes at() throw instead of giving an empty order.
  std::vector<std::string> drawOrder() {
    world.step(0.1f);
    return backend.cameras.at(0).order();
  }

  // Declared first so that it is destroyed last, after the world and the backend have finished
  // with any process-wide state.
  test_support::ProcessStateGuard guard;
  World world;
  RecordingBackend backend;
};

using Names = std::vector<std::string>;

// The names are made out of order, so creation order cannot pass for the expected one. Within the
// transparent queue the distances run 8, 7, 5, 4, 2. The sideways 0.5 m hardly counts: sqrt(64.25)
// is about 8.02, so the order is the same by depth or by straight line.
TEST_F(DrawListTest, QueuesComeFirstThenOpaqueFrontToBackAndBlendedBackToFront) {
  quad("opaque far", {0, 0, 9}, "Test/Lit");
  quad("opaque near", {0, 0, 3}, "Test/Lit");
  quad("opaque mid", {0, 0, 6}, "Test/Lit");
  quad("blend near", {0, 0, 2});
  quad("blend far", {0.5f, 0, 8});
  quad("blend mid", {-0.5f, 0, 5});
  // An opaque shader in a transparent queue sorts as blended; a blending shader in the geometry
  // queue is moved to the transparent one.
  quad("opaque shader, queue 3000", {0, 0, 7}, "Test/Lit", 3000);
  quad("blend shader, queue 2000", {0, 0, 4}, "Test/Blend", 2000);
  // The farthest item of all is drawn last and the nearest, the background, first: the queue is
  // compared before the distance.
  quad("overlay", {0, 0, 20}, "Test/Blend", 4000);
  quad("background", {0, 0, 1}, "Test/Lit", 1000);
  EXPECT_EQ(drawOrder(),
            (Names{"background", "opaque near", "opaque mid", "opaque far", "blend far", "opaque shader, queue 3000",
                   "blend mid", "blend shader, queue 2000", "blend near", "overlay"}));
  const auto* moved = backend.cameras[0].find("blend shader, queue 2000");
  // The recorded item carries the queue it was moved to, not the 2000 its material asked for. At
  // distance 4 it therefore falls between the blended items at 5 and 2.
  EXPECT_EQ(moved->queue, 3000);
  EXPECT_TRUE(moved->blended);
  EXPECT_FALSE(backend.cameras[0].find("opaque far")->blended);
}

TEST_F(DrawListTest, BlendedOrderFollowsTheCameraAsItTurnsAndMoves) {
  quad("a", {0, 0, 4});
  quad("b", {0, 0, 8});
  EXPECT_EQ(drawOrder(), (Names{"b", "a"}));
  Node& cam = backend.cameras[0].camera->node();
  // From beyond both, looking back: b is now the nearer one.
  cam.setLocalPosition({0, 0, 12});
  // Seen from z 12, b is 12 - 8 = 4 m ahead and a is 12 - 4 = 8 m, so a is drawn first. Without
  // the half turn both quads would lie behind the camera.
  cam.setLocalEulerAngles({0, 180, 0});
  EXPECT_EQ(drawOrder(), (Names{"a", "b"}));
}

// A NaN compares false with everything, which breaks the strict ordering std::sort relies on and
// makes its behaviour undefined. The distance has to be made comparable before sorting.
TEST_F(DrawListTest, ANonFinitePoseSortsAsFarthestAndBreaksNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The distances repeat from 2 to 8, so the sort has many ties to settle as well as the one bad
  // value.
  for (int i = 0; i < 40; ++i) quad("q" + std::to_string(i), {0, 0, 2.0f + static_cast<float>(i % 7)});
  // Both the node position and the bounds are NaN, so neither can supply a usable distance.
  quad("lost", {nan, 0, 5})->setBounds(Bounds({nan, nan, nan}, {1, 1, 1}));
  const Names order = drawOrder();
  // All 41 items must arrive: the lost quad is kept in the list, and none of the others is dropped
  // or doubled.
  ASSERT_EQ(order.size(), 41u);
  EXPECT_EQ(order.front(), "lost");
}

TEST_F(DrawListTest, ASwarmWithBoundsOfItsOwnSortsByThem) {
  quad("near layer", {0, 0, 5});
  // By node position the swarm, at 2, would be drawn after the layer at 5. Its bounds are centred
  // at 20, so it has to come first.
  MeshRenderer* swarm = quad("swarm", {0, 0, 2});
  // The shader places the pieces far behind the layer; the node stays near.
  swarm->setBounds(Bounds({0, 0, 20}, {2, 2, 2}));
  EXPECT_EQ(drawOrder(), (Names{"swarm", "near layer"}));
}

// Blended items at one distance: the order must not depend on the order the renderers are listed in.
struct TieCase {
  const char* name;
  // Makes the renderers and appends them to the vector in creation order. It takes the base
  // fixture because DrawListTie is defined further down, its own base needing this type.
  void (*build)(DrawListTest&, std::vector<MeshRenderer*>&);
  Names expected;
};

// Makes quad() public. The build functions in the table are not members of the fixture, so they
// could not call it while it is protected.
class DrawListTie : public DrawListTest, public testing::WithParamInterface<TieCase> {
 public:
  using DrawListTest::quad;
};

const TieCase kTieCases[] = {
    {"sorting order, lower first",
     [](DrawListTest& t, std::vector<MeshRenderer*>& out) {
       // The cast holds because the test below passes itself, and a TEST_P body runs in a class
       // derived from DrawListTie.
       auto& self = static_cast<DrawListTie&>(t);
       out.push_back(self.quad("top", {0, 0, 5}));
       out.push_back(self.quad("bottom", {0, 0, 5}));
       // The renderer made first gets the higher value, so falling back to creation order would
       // give the wrong result here.
       out[0]->sortingOrder = 2;
       out[1]->sortingOrder = -1;
     },
     {"bottom", "top"}},
    // Billboards layered on one node position: the one whose geometry reaches farther goes first.
    {"layered billboards on one node position",
     [](DrawListTest& t, std::vector<MeshRenderer*>& out) {
       auto& self = static_cast<DrawListTie&>(t);
       // All three nodes are 5 m away, but the offsets put the geometry at 5 - 2 = 3, 5 + 6 = 11
       // and 5 + 1 = 6. Drawn from far to near that is back, middle, front, which differs from the
       // order they are made in.
       out.push_back(self.quad("front layer", {0, 0, 5}, "Test/Blend", -1, {0, 0, -2}));
       out.push_back(self.quad("back layer", {0, 0, 5}, "Test/Blend", -1, {0, 0, 6}));
       out.push_back(self.quad("middle layer", {0, 0, 5}, "Test/Blend", -1, {0, 0, 1}));
     },
     {"back layer", "middle layer", "front layer"}},
    {"all equal: the renderer made first",
     [](DrawListTest& t, std::vector<MeshRenderer*>& out) {
       auto& self = static_cast<DrawListTie&>(t);
       out.push_back(self.quad("first", {0, 0, 5}));
       out.push_back(self.quad("second", {0, 0, 5}));
       out.push_back(self.quad("third", {0, 0, 5}));
     },
     {"first", "second", "third"}},
};

// Draws the same scene twice, with the renderers switched off and on in between, and expects the
// same order both times.
TEST_P(DrawListTie, EqualDistancesHaveOneOrderWhateverTheListOrder) {
  std::vector<MeshRenderer*> made;
  GetParam().build(*this, made);
  EXPECT_EQ(drawOrder(), GetParam().expected);
  // Switching renderers off and on again reorders the active list; the draw order stays.
  for (MeshRenderer* r : made) {
    r->setEnabled(false);
    r->setEnabled(true);
  }
  // If switching on appends to the active list, the loop above ends with the renderers in their
  // first sequence again. This extra turn of the first one alone leaves, say, second, third,
  // first.
  made.front()->setEnabled(false);
  made.front()->setEnabled(true);
  EXPECT_EQ(drawOrder(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawListTie, testing::ValuesIn(kTieCases),
                         [](const testing::TestParamInfo<TieCase>& i) {
                           std::string s = i.param.name;
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "sorting order, lower first" becomes
                           // "sorting_order__lower_first". The cast to unsigned char matters
                           // because std::isalnum is undefined for negative values.
                           std::replace_if(
                               s.begin(), s.end(),
                               [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return s;
                         });

// All four are equally far away and the shaders alternate as they are made, so creation order
// alone would interleave them. The shader has to be compared before creation order.
TEST_F(DrawListTest, OpaqueTiesGroupByShaderThenCreation) {
  quad("lit 1", {0, 0, 5}, "Test/Lit");
  quad("other 1", {0, 0, 5}, "Test/Other");
  quad("lit 2", {0, 0, 5}, "Test/Lit");
  quad("other 2", {0, 0, 5}, "Test/Other");
  const Names order = drawOrder();
  // The shader made first (Test/Lit) has the lower handle in the recording backend.
  EXPECT_EQ(order, (Names{"lit 1", "lit 2", "other 1", "other 2"}));
}

TEST_F(DrawListTest, ATextDrawsOverItsPanelAsABlendedItem) {
  MeshRenderer* panel = quad("panel", {0, 0, 3}, "Test/Lit");
  auto* text = panel->node().addComponent<TextMesh>();
  text->text = "hello";
  text->color = Color(1, 0, 0, 1);
  quad("behind", {0, 0, 6});
  // Steps the world directly instead of using drawOrder(), because the panel and its text share a
  // node name and can only be told apart by kind.
  world.step(0.1f);
  const auto& items = backend.cameras.at(0).renderers;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, DrawKind::Mesh);
  EXPECT_EQ(items[0].node, "panel");
  EXPECT_EQ(items[1].node, "behind");
  EXPECT_EQ(items[2].kind, DrawKind::Text);
  EXPECT_EQ(items[2].node, "panel");
  // One above the 3000 of ordinary blended items, so the text follows them whatever their
  // distance.
  EXPECT_EQ(items[2].queue, 3001);
  EXPECT_TRUE(items[2].text);
  // Panel and text share a node at z 3, so a distance taken from the node position alone would be
  // equal for both.
  EXPECT_LT(items[2].distance, items[0].distance);
}

TEST_F(DrawListTest, EachObjectIsCreatedOnceAndASteadyFrameMakesNoResourceCalls) {
  MeshRenderer* a = quad("a", {0, 0, 5}, "Test/Lit");
  MeshRenderer* b = quad("b", {1, 0, 5}, "Test/Lit");
  // b shares a's mesh and has a texture.
  b->getComponent<MeshFilter>()->mesh = a->getComponent<MeshFilter>()->mesh;
  auto tex = std::make_shared<Texture>(2, 2);
  b->sharedMaterial()->setMainTexture(tex);
  world.step(0.1f);
  // b's own mesh was replaced before the first frame and never reached the backend. The two
  // materials use one shader, so that is created once too.
  EXPECT_EQ(backend.meshes.creates, 1);
  EXPECT_EQ(backend.textures.creates, 1);
  EXPECT_EQ(backend.shaders.creates, 1);
  const auto* rb = backend.cameras[0].find("b");
  ASSERT_EQ(rb->textures.size(), 1u);
  EXPECT_EQ(rb->textures[0].property, Shader::propertyToId("_MainTex"));
  // Both items must carry the same handle, which shows that the mesh is shared on the backend's
  // side as well.
  EXPECT_EQ(rb->mesh, backend.cameras[0].find("a")->mesh);

  const int before = backend.resourceCalls();
  for (int i = 0; i < 5; ++i) world.step(0.1f);
  EXPECT_EQ(backend.resourceCalls(), before);

  // Changes are one update each; material values are none.
  tex->setPixel(0, 0, Color::white());
  a->getComponent<MeshFilter>()->mesh->markModified();
  // Material values are changed along with the texture and the mesh so that a resource call caused
  // by them would show in the total below.
  a->sharedMaterial()->setFloat("_Opacity", 0.5f);
  world.step(0.1f);
  EXPECT_EQ(backend.textures.updates, 1);
  EXPECT_EQ(backend.meshes.updates, 1);
  world.step(0.1f);
  // One texture update and one mesh update make the 2. The second step adds none, so a change is
  // sent once and not again each frame.
  EXPECT_EQ(backend.resourceCalls(), before + 2);
  EXPECT_EQ(backend.resourceFaults(), 0);
}

TEST_F(DrawListTest, AResourceIsDestroyedWhenItsObjectGoes) {
  MeshRenderer* r = quad("r", {0, 0, 5}, "Test/Lit");
  auto* text = r->node().addComponent<TextMesh>();
  text->text = "one";
  world.step(0.1f);
  ASSERT_EQ(backend.meshes.live.size(), 1u);
  ASSERT_EQ(backend.texts.live.size(), 1u);

  // A new text is an update; the old mesh goes the moment nothing holds it.
  text->text = "two";
  // The filter held the last reference to the old mesh, so this assignment destroys it, and the
  // backend is told before any further frame is stepped.
  r->getComponent<MeshFilter>()->mesh = primitives::quad(2, 2);
  EXPECT_EQ(backend.meshes.destroys, 1);
  world.step(0.1f);
  EXPECT_EQ(backend.texts.updates, 1);
  // The new mesh gets its resource only when it is drawn, so the second create appears after the
  // step.
  EXPECT_EQ(backend.meshes.creates, 2);
  EXPECT_EQ(backend.meshes.live.size(), 1u);

  // A mesh held elsewhere outlives its renderer, and its resource stays until it goes.
  std::shared_ptr<Mesh> kept = r->getComponent<MeshFilter>()->mesh;
  // The step that follows carries out the removal. The text belongs to the node and goes with it,
  // while the mesh still has an owner in this test.
  world.destroy(&r->node());
  world.step(0.1f);
  EXPECT_EQ(backend.texts.live.size(), 0u);
  EXPECT_EQ(backend.meshes.live.size(), 1u);
  // Dropping the last reference releases the resource at once, even though its renderer is long
  // gone and no frame is stepped.
  kept.reset();
  EXPECT_EQ(backend.meshes.live.size(), 0u);
  EXPECT_EQ(backend.resourceFaults(), 0);
}

TEST_F(DrawListTest, SwitchingBackendsMovesTheResources) {
  quad("r", {0, 0, 5});
  world.step(0.1f);
  ASSERT_EQ(backend.meshes.live.size(), 1u);
  RecordingBackend next;
  // The old backend must be emptied during this call, since it gets no more frames; the new one
  // receives its resources when the next frame draws them.
  world.service<RenderSystem>().setBackend(&next);
  EXPECT_TRUE(backend.meshes.live.empty());
  EXPECT_TRUE(backend.shaders.live.empty());
  world.step(0.1f);
  EXPECT_EQ(next.meshes.live.size(), 1u);
  EXPECT_EQ(next.shaders.live.size(), 1u);
  // The local backend is destroyed at the end of this test, before TearDown runs, so the world is
  // given its first backend back here.
  world.service<RenderSystem>().setBackend(&backend);
  EXPECT_TRUE(next.meshes.live.empty());
  EXPECT_EQ(backend.resourceFaults() + next.resourceFaults(), 0);
}

// Counts how often its bounds are computed.
class CountingRenderer : public Renderer {
 public:
  // Mutable because localBounds() is const and still has to count its calls.
  mutable int computed = 0;

 protected:
  bool localBounds(Bounds& b) const override {
    ++computed;
    b = Bounds(Vec3::zero(), Vec3(1, 1, 1));
    return true;
  }
};

TEST_F(DrawListTest, BoundsAreComputedAgainOnlyAfterAPoseChange) {
  Node* parent = world.createNode("parent");
  Node* n = world.createNode("counted", parent);
  n->setLocalPosition({0, 0, 5});
  auto* r = n->addComponent<CountingRenderer>();
  world.step(0.1f);
  const int first = r->computed;
  // The first frame may compute the bounds more than once. The later checks are relative to this
  // count, so they do not depend on how often.
  EXPECT_GE(first, 1);
  for (int i = 0; i < 5; ++i) world.step(0.1f);
  EXPECT_EQ(r->computed, first);
  // Moves the parent and not the node itself, so the stored bounds must also be dropped when a
  // pose changes higher up.
  parent->setLocalPosition({1, 0, 0});
  world.step(0.1f);
  EXPECT_EQ(r->computed, first + 1);
  // Reads the result after the count is checked. The parent's x of 1 and the node's z of 5 add up
  // to the centre.
  EXPECT_EQ(r->bounds().center, Vec3(1, 0, 5));
}

TEST_F(DrawListTest, MeshBoundsFollowTheMeshItsRevisionAndTheNodesComponents) {
  Node* parent = world.createNode("parent");
  Node* n = world.createNode("m", parent);
  n->setLocalPosition({0, 0, 5});
  auto* r = n->addComponent<MeshRenderer>();
  // With no mesh filter on the node there is nothing to measure, and the bounds have no extent.
  EXPECT_EQ(r->bounds().extents, Vec3::zero());
  auto* filter = n->addComponent<MeshFilter>();
  filter->mesh = primitives::box({2, 2, 2});
  EXPECT_EQ(r->bounds().extents, Vec3(1, 1, 1));
  // Edits the mesh in place, so the filter's pointer stays the same and only the mesh's own change
  // can tell the renderer that its bounds are old. The half size goes from 1 to 3.
  for (Vec3& v : filter->mesh->vertices) v = v * 3.0f;
  filter->mesh->recalculateBounds();
  EXPECT_EQ(r->bounds().extents, Vec3(3, 3, 3));
  filter->mesh = primitives::box({1, 1, 1});
  EXPECT_EQ(r->bounds().extents, Vec3(0.5f, 0.5f, 0.5f));
  // The parent's scale doubles the half size from 0.5 to 1 and also the child's offset, from z 5
  // to 10.
  parent->setLocalScale({2, 2, 2});
  EXPECT_EQ(r->bounds().extents, Vec3(1, 1, 1));
  EXPECT_EQ(r->bounds().center, Vec3(0, 0, 10));
  world.destroy(static_cast<Component*>(filter));
  world.step(0.1f);
  EXPECT_EQ(r->bounds().extents, Vec3::zero());
}

TEST_F(DrawListTest, AMorphedMeshIsCulledByWhereItsShapesCanTakeIt) {
  // A quad 4 m ahead whose one shape moves it 3 m up: the box reaches the moved quad.
  Node* n = world.createNode("blink");
  n->setLocalPosition({0, 0, 4});
  auto mesh = primitives::quad(1, 1);
  BlendShape up;
  up.deltaVertices.assign(mesh->vertices.size(), Vec3(0, 3, 0));
  mesh->blendShapes.push_back(up);
  auto* r = n->addComponent<SkinnedMeshRenderer>();
  r->sharedMesh = mesh;
  EXPECT_NEAR(r->bounds().max().y, 3.5f, 1e-5f);
  // The quad spans y -0.5 to 0.5 and the shape moves it by 3. The box grows by that much on both
  // sides, so it also reaches down to -3.5, where this shape never goes.
  EXPECT_NEAR(r->bounds().min().y, -3.5f, 1e-5f);
  ASSERT_TRUE(r->setBlendShapeWeight(0, 100.0f));
  world.step(0.1f);
  ASSERT_NE(backend.cameras.at(0).find("blink"), nullptr);
  const auto* item = backend.cameras[0].find("blink");
  EXPECT_EQ(item->kind, DrawKind::Mesh);
  // The weight arrives as it was set, not scaled to 0..1.
  EXPECT_EQ(item->blendWeights, std::vector<float>{100.0f});
}

// A world with one drawn quad whose mesh the test also holds.
struct Drawn {
  World world;
  std::shared_ptr<Mesh> mesh = primitives::quad(1, 1);
  // Accepts a null backend too. It steps one frame, so resources exist by the time the constructor
  // returns if the backend takes them.
  explicit Drawn(RenderBackend* backend) {
    world.service<RenderSystem>().setBackend(backend);
    world.createNode("cam")->addComponent<Camera>();
    Node* n = world.createNode("quad");
    n->setLocalPosition({0, 0, 4});
    n->addComponent<MeshFilter>()->mesh = mesh;
    n->addComponent<MeshRenderer>()->setSharedMaterial(std::make_shared<Material>(Shader::find("Test/Lit")));
    world.step(0.1f);
  }
};

TEST(DrawListLifetime, AWorldThatGoesDestroysItsResourcesAndForgetsTheObjects) {
  test_support::ProcessStateGuard guard;
  RecordingBackend backend;
  std::shared_ptr<Mesh> mesh;
  {
    Drawn d(&backend);
    // Keeps the mesh alive beyond the world, so the resources have to be released by the world's
    // end and not by the mesh's.
    mesh = d.mesh;
    ASSERT_EQ(backend.meshes.live.size(), 1u);
  }
  EXPECT_TRUE(backend.meshes.live.empty());
  EXPECT_TRUE(backend.shaders.live.empty());
  const int calls = backend.resourceCalls();
  mesh.reset();  // tells no one: the world is gone
  EXPECT_EQ(backend.resourceCalls(), calls);
  EXPECT_EQ(backend.resourceFaults(), 0);
}

// The reverse of the test above: the backend is destroyed while the world still uses it, and the
// render system must not keep a pointer to it.
TEST(DrawListLifetime, ABackendThatGoesFirstLeavesTheWorldOnTheNullBackend) {
  test_support::ProcessStateGuard guard;
  auto backend = std::make_unique<RecordingBackend>();
  Drawn d(backend.get());
  backend.reset();
  auto& rs = d.world.service<RenderSystem>();
  EXPECT_EQ(&rs.backend(), &NullRenderBackend::instance());
  EXPECT_EQ(rs.liveResources(), 0u);
  // A modified mesh, a further frame and a dropped reference are the moments at which the old
  // backend might still be called. The filter keeps the mesh alive until the world goes.
  d.mesh->markModified();
  d.world.step(0.1f);
  d.mesh.reset();
  EXPECT_EQ(rs.camerasRenderedLastFrame(), 1u);
}

TEST(DrawListLifetime, TheNullBackendGetsNoListsAndNoResources) {
  test_support::ProcessStateGuard guard;
  Drawn d(nullptr);
  EXPECT_EQ(d.world.service<RenderSystem>().liveResources(), 0u);
  // The camera is still counted as rendered although no resource was made for it.
  EXPECT_EQ(d.world.service<RenderSystem>().camerasRenderedLastFrame(), 1u);
}

}  // namespace
