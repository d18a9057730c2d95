/*
 * Checks what a render backend is handed when a world steps: the cameras in order, their renderers
 * with matrices and materials, and the immediate-mode batches. Most tests build a small scene
 * through the fixture, step the world and read what RecordingBackend stored, while the
 * renderer-list tests also ask RenderSystem directly, between frames. The last two tests need no
 * world: they pin down when a mesh, texture or material changes its revision, and in which order a
 * material enumerates its properties.
 */
#include "platform/render_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/behaviour.h"
#include "platform/camera.h"
#include "platform/mesh_primitives.h"
#include "platform/quads.h"
#include "platform/renderer.h"
#include "platform/text_mesh.h"
#include "platform/world.h"
#include "support/recording_backend.h"

using namespace engine;
using test_support::RecordingBackend;

namespace {

// Draws one ortho quad with its material after its camera rendered.
class OverlayProbe : public Behaviour {
 public:
  std::shared_ptr<Material> material;

 protected:
  void onPostRender(Camera&) override {
    auto& gl = world().service<ImmediateDraw>();
    gl.pushMatrix();
    // Material and projection are chosen before begin, because the test expects both on the
    // finished batch: this same pointer and the ortho flag.
    gl.setPass(material);
    gl.loadOrtho();
    gl.begin(ImmediatePrimitive::Quads);
    gl.vertex(0, 0, -12);
    gl.vertex(0, 1, -12);
    gl.vertex(1, 1, -12);
    gl.vertex(1, 0, -12);
    gl.end();
    gl.popMatrix();
  }
};

class RenderBackendTest : public testing::Test {
 protected:
  void SetUp() override { world.service<RenderSystem>().setBackend(&backend); }
  // Passing nullptr puts the null backend back. It has to happen here because `backend` is
  // declared after `world` and so is destroyed first; the render system would otherwise hold a
  // pointer to a dead object while the world is torn down.
  void TearDown() override { world.service<RenderSystem>().setBackend(nullptr); }

  Camera* camera(const char* name, float depth, Vec3 pos = {0, 0, 0}) {
    Node* n = world.createNode(name);
    n->setLocalPosition(pos);
    auto* c = n->addComponent<Camera>();
    c->depth = depth;
    return c;
  }

  // Each box gets a Material of its own, so a test can set a property on one without touching the
  // others. `pos` is local, thus relative to `parent` when one is given.
  MeshRenderer* box(const char* name, Vec3 pos, Node* parent = nullptr) {
    Node* n = world.createNode(name, parent);
    n->setLocalPosition(pos);
    n->addComponent<MeshFilter>()->mesh = primitives::box({1, 1, 1});
    auto* r = n->addComponent<MeshRenderer>();
    r->setSharedMaterial(std::make_shared<Material>(Shader::find("Test/Lit")));
    return r;
  }

  // Asks for the list at this very moment, without a frame, so a test sees whether a change took
  // effect at once. The unchecked pointer relies on SetUp having used the service already.
  bool listed(const Renderer* r) const {
    auto list = world.findService<RenderSystem>()->activeRenderers();
    return std::find(list.begin(), list.end(), r) != list.end();
  }

  World world;
  RecordingBackend backend;
};

// Uses a World of its own, since the fixture would already have installed a backend. Comparing
// addresses before the first setBackend and after setBackend(nullptr) shows that clearing restores
// the default.
TEST(RenderBackendDefault, AWorldDrawsWithTheNullBackendUntilOneIsSet) {
  World w;
  w.createNode("cam")->addComponent<Camera>();
  auto& rs = w.service<RenderSystem>();
  EXPECT_EQ(&rs.backend(), &NullRenderBackend::instance());
  w.step(0.1f);
  EXPECT_EQ(rs.camerasRenderedLastFrame(), 1u);

  RecordingBackend rec;
  rs.setBackend(&rec);
  w.step(0.1f);
  EXPECT_EQ(rec.frames, 1);
  rs.setBackend(nullptr);
  EXPECT_EQ(&rs.backend(), &NullRenderBackend::instance());
  w.step(0.1f);
  EXPECT_EQ(rec.frames, 1);
}

TEST_F(RenderBackendTest, CamerasComeByDepthEachFollowedByItsImmediateDraws) {
  // Creation order differs from the depth order -1, 0, 2, so cameras passed on as created would
  // fail. The disabled one has the lowest depth, -5, and would come first if it were not skipped.
  camera("late", 2.0f);
  camera("first", -1.0f);
  Camera* off = camera("off", -5.0f);
  off->setEnabled(false);
  camera("middle", 0.0f)->setFieldOfView(40.0f);
  world.step(0.1f);

  const std::vector<std::string> expected = {"camera first",     "immediate first", "camera middle",
                                             "immediate middle", "camera late",     "immediate late"};
  EXPECT_EQ(backend.calls, expected);
  EXPECT_EQ(backend.beginCalls, 1);
  EXPECT_EQ(backend.endCalls, 1);
  ASSERT_NE(backend.camera("middle"), nullptr);
  EXPECT_FLOAT_EQ(backend.camera("middle")->fieldOfView, 40.0f);
  EXPECT_FLOAT_EQ(backend.camera("late")->depth, 2.0f);
}

TEST_F(RenderBackendTest, ImmediateQuadsReachTheCameraWhoseCallbacksDrewThem) {
  Camera* a = camera("a", 0.0f);
  camera("b", 1.0f);
  auto fade = std::make_shared<Material>(Shader::find("Test/Fade"));
  fade->setColor(Color(0, 0, 0, 0.5f));
  a->node().addComponent<OverlayProbe>()->material = fade;
  world.step(0.1f);

  ASSERT_EQ(backend.cameras.size(), 2u);
  const auto& ra = backend.cameras[0];
  ASSERT_TRUE(ra.immediateSeen);
  ASSERT_EQ(ra.batches.size(), 1u);
  EXPECT_EQ(ra.batches[0].material, fade);
  EXPECT_TRUE(ra.batches[0].ortho);
  ASSERT_EQ(ra.batches[0].vertices.size(), 4u);
  EXPECT_EQ(ra.batches[0].vertices[2].position, Vec3(1, 1, -12));
  // The second camera drew nothing, yet its immediate call still comes, with no batches: the quad
  // drawn for "a" must not carry over.
  EXPECT_TRUE(backend.cameras[1].immediateSeen);
  EXPECT_TRUE(backend.cameras[1].batches.empty());
}

TEST_F(RenderBackendTest, RenderersComeWithTheirWorldMatrixAndMaterials) {
  camera("cam", 0.0f);
  Node* parent = world.createNode("parent");
  parent->setLocalPosition({1, 2, 10});
  parent->setLocalEulerAngles({0, 30, 0});
  parent->setLocalScale({2, 2, 2});
  MeshRenderer* r = box("child", {0, 0.5f, 1}, parent);
  r->material()->setFloat("_Opacity", 0.25f);
  world.step(0.1f);

  ASSERT_EQ(backend.cameras.size(), 1u);
  const auto* rec = backend.cameras[0].find("child");
  ASSERT_NE(rec, nullptr);
  // The parent's matrix stands on the left, so the child's offset (0, 0.5, 1) is first scaled to
  // (0, 1, 2), then turned, then moved. The turn about y leaves the height alone, which ends at 2
  // + 1 = 3.
  const Mat4 expected =
      Mat4::trs({1, 2, 10}, Quat::euler(0, 30, 0), {2, 2, 2}) * Mat4::trs({0, 0.5f, 1}, Quat::identity(), {1, 1, 1});
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      EXPECT_NEAR(rec->world.at(row, col), expected.at(row, col), 1e-5f) << row << "," << col;
  ASSERT_EQ(rec->materials.size(), 1u);
  EXPECT_EQ(rec->materials[0], r->sharedMaterial());
  EXPECT_FLOAT_EQ(rec->materials[0]->getFloat("_Opacity"), 0.25f);
}

// The camera sits at the origin and looks along positive z. The text stands exactly where the
// culled box "behind" does, so its missing bounds alone must be what keeps it.
TEST_F(RenderBackendTest, CullingKeepsWhatTheCameraMaySeeAndEverythingWithoutGeometry) {
  camera("cam", 0.0f);
  box("ahead", {0, 0, 5});
  box("behind", {0, 0, -5});
  box("far left", {-50, 0, 5});
  box("edge", {5.4f, 0, 5});  // its box reaches into the view although its centre is outside
  Node* text = world.createNode("text");
  text->setLocalPosition({0, 0, -5});
  text->addComponent<MeshRenderer>();  // no mesh: its text has no bounds the seam knows
  text->addComponent<TextMesh>()->text = "behind";
  world.step(0.1f);

  const auto& c = backend.cameras.at(0);
  EXPECT_NE(c.find("ahead"), nullptr);
  EXPECT_EQ(c.find("behind"), nullptr);
  EXPECT_EQ(c.find("far left"), nullptr);
  EXPECT_NE(c.find("edge"), nullptr);
  EXPECT_NE(c.find("text"), nullptr);
}

// Each case changes the scene after one frame; the renderer "r" must then be listed or not.
struct ListCase {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture; all they may change comes in as
  // arguments.
  void (*change)(World&, Node* parent, MeshRenderer* r);
  bool listed;
};

const ListCase kListCases[] = {
    {"untouched", [](World&, Node*, MeshRenderer*) {}, true},
    {"renderer disabled", [](World&, Node*, MeshRenderer* r) { r->setEnabled(false); }, false},
    {"disabled and enabled again",
     [](World&, Node*, MeshRenderer* r) {
       r->setEnabled(false);
       r->setEnabled(true);
     },
     true},
    {"own node deactivated", [](World&, Node*, MeshRenderer* r) { r->node().setActive(false); }, false},
    {"parent deactivated", [](World&, Node* p, MeshRenderer*) { p->setActive(false); }, false},
    {"parent off and on",
     [](World&, Node* p, MeshRenderer*) {
       p->setActive(false);
       p->setActive(true);
     },
     true},
    {"disabled while inactive, then activated",
     [](World&, Node* p, MeshRenderer* r) {
       // The flag changes while the node is inactive, so activation has to consult it instead of
       // simply putting back what was listed before.
       p->setActive(false);
       r->setEnabled(false);
       p->setActive(true);
     },
     false},
    {"moved under an inactive node",
     [](World& w, Node*, MeshRenderer* r) {
       // The renderer stays enabled and its own node stays active; only the new ancestor takes it
       // off the list.
       Node* shelf = w.createNode("shelf");
       shelf->setActive(false);
       r->node().setParent(shelf);
     },
     false},
};

class RendererListTest : public RenderBackendTest, public testing::WithParamInterface<ListCase> {};

TEST_P(RendererListTest, TheListFollowsEnableAndActivation) {
  Node* parent = world.createNode("parent");
  MeshRenderer* r = box("r", {0, 0, 5}, parent);
  MeshRenderer* other = box("other", {1, 0, 5});
  camera("cam", 0.0f);
  world.step(0.1f);
  ASSERT_TRUE(listed(r));
  GetParam().change(world, parent, r);
  // Asked before the next step: the list has to follow the change itself, not the frame after it.
  EXPECT_EQ(listed(r), GetParam().listed);
  EXPECT_TRUE(listed(other));
  world.step(0.1f);
  // Relies on the recording describing the latest frame only; in the first frame "r" was still
  // listed, so a leftover entry would break the cases that expect it gone.
  EXPECT_EQ(backend.cameras.at(0).find("r") != nullptr, GetParam().listed);
  EXPECT_NE(backend.cameras.at(0).find("other"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, RendererListTest, testing::ValuesIn(kListCases),
                         [](const testing::TestParamInfo<ListCase>& i) {
                           std::string s = i.param.name;
                           // Test names may hold only letters, digits and underscores, so "parent
                           // off and on" becomes "parent_off_and_on". The cast matters because
                           // isalnum is undefined for negative char values.
                           std::replace_if(
                               s.begin(), s.end(),
                               [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return s;
                         });

TEST_F(RenderBackendTest, DestroyedRenderersAndCopiesKeepTheListExact) {
  Node* a = &box("a", {0, 0, 5})->node();
  MeshRenderer* b = box("b", {0, 0, 6});
  Node* copy = world.instantiate(*a);
  auto* copyRenderer = copy->getComponent<MeshRenderer>();
  EXPECT_TRUE(listed(copyRenderer));
  EXPECT_EQ(world.service<RenderSystem>().activeRenderers().size(), 3u);

  world.destroy(a);
  // Here only the component goes, whereas the call above destroys a whole node. Both must leave
  // the list, and the copy made from `a` must outlive its source.
  world.destroy(static_cast<Component*>(b));
  world.step(0.1f);
  const auto list = world.service<RenderSystem>().activeRenderers();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], copyRenderer);

  // A renderer added to a node that is being built joins once the node is active.
  Node* late = world.createNode("late");
  late->setActive(false);
  auto* lr = late->addComponent<MeshRenderer>();
  EXPECT_FALSE(listed(lr));
  late->setActive(true);
  EXPECT_TRUE(listed(lr));
}

// Revisions are compared only for being equal or different, so nothing here depends on how far a
// change advances them.
TEST(RenderRevisions, ChangesAdvanceTheRevisionAndRepeatedValuesDoNot) {
  Mesh mesh;
  auto r0 = mesh.revision();
  mesh.vertices.push_back({0, 0, 0});
  EXPECT_EQ(mesh.revision(), r0);  // a direct edit is announced, not seen
  mesh.recalculateBounds();
  auto r1 = mesh.revision();
  EXPECT_NE(r1, r0);
  mesh.markModified();
  EXPECT_NE(mesh.revision(), r1);
  // Equal content does not mean an equal revision: a copy needs its own number, or anything keyed
  // by revision would take the two meshes for one.
  Mesh copy = mesh;
  EXPECT_NE(copy.revision(), mesh.revision());

  Texture tex(2, 2);
  auto t0 = tex.revision();
  tex.setPixel(1, 1, Color::white());
  auto t1 = tex.revision();
  EXPECT_NE(t1, t0);
  tex.mutablePixels()[0] = Color::white();
  tex.apply();
  EXPECT_NE(tex.revision(), t1);

  Material m(Shader::find("Test/Lit"));
  auto m0 = m.revision();
  m.setFloat("_Opacity", 0.5f);
  auto m1 = m.revision();
  EXPECT_NE(m1, m0);
  m.setFloat("_Opacity", 0.5f);
  m.setColor(Color(1, 0, 0, 1));
  auto m2 = m.revision();
  EXPECT_NE(m2, m1);
  m.setColor(Color(1, 0, 0, 1));
  auto shared = std::make_shared<Texture>(1, 1);
  m.setMainTexture(shared);
  auto m3 = m.revision();
  EXPECT_NE(m3, m2);
  // Both calls repeat a value already in force, so the single comparison with m3 covers the two of
  // them.
  m.setMainTexture(shared);
  m.setMainTextureOffset({0, 0});  // already the neutral offset
  EXPECT_EQ(m.revision(), m3);
  m.setMainTextureOffset({0.5f, 0});
  EXPECT_NE(m.revision(), m3);
  EXPECT_NE(m.instantiate()->revision(), m.revision());
}

TEST(MaterialProperties, EnumerationListsEveryPropertyByKindInTheOrderFirstSet) {
  Material m(Shader::find("Test/Painting"));
  m.setFloat("_Dissolve", 0.2f);
  m.setVector("_PosAndSize", Vec4(0, 0, 1.2f, 0.9f));
  m.setFloat("_EmissiveMul", 0.6f);
  m.setColor(Color(1, 1, 1, 1));
  // Setting the property again replaces the value in its first slot: the list keeps two entries
  // and index 0 reads 0.4, not 0.2.
  m.setFloat("_Dissolve", 0.4f);
  auto tex = std::make_shared<Texture>(1, 1);
  m.setMainTexture(tex);
  m.setMainTextureScale({2, 1});
  m.setInt("_Mode", 3);

  ASSERT_EQ(m.floatProperties().size(), 2u);
  EXPECT_EQ(Shader::propertyName(m.floatProperties()[0].first), "_Dissolve");
  EXPECT_FLOAT_EQ(m.floatProperties()[0].second, 0.4f);
  EXPECT_EQ(Shader::propertyName(m.floatProperties()[1].first), "_EmissiveMul");
  ASSERT_EQ(m.vectorProperties().size(), 2u);
  EXPECT_EQ(Shader::propertyName(m.vectorProperties()[0].first), "_PosAndSize");
  // setColor has no list of its own; it lands among the vectors as "_Color", behind "_PosAndSize",
  // which was set earlier.
  EXPECT_EQ(Shader::propertyName(m.vectorProperties()[1].first), "_Color");
  ASSERT_EQ(m.textureProperties().size(), 1u);
  EXPECT_EQ(Shader::propertyName(m.textureProperties()[0].id), "_MainTex");
  EXPECT_EQ(m.textureProperties()[0].texture, tex);
  // The scale belongs to the texture's entry, so setting it adds no second property.
  EXPECT_EQ(m.textureProperties()[0].scale, Vec2(2, 1));
  ASSERT_EQ(m.intProperties().size(), 1u);
  EXPECT_EQ(m.intProperties()[0].second, 3);
}

}  // namespace
