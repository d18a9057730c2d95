/*
 * Writes small JSON scene descriptions into a content folder, loads them through SceneFile and
 * builds the result into a world, then checks either the objects that came out or the errors that
 * were listed. Probe is the component the tests use to see which settings, references and
 * callbacks arrived. Loading and building are separate steps: a load that fails gives null and
 * fills a ContentErrors, and only a loaded scene is registered under the name "test" and opened by
 * that name. The registries, conditions, layers and world limits are static state shared between
 * tests, so the fixture resets them and a test that changes the limits restores them.
 */
#include "platform/scene_file.h"

#include <gtest/gtest.h>

#include "platform/asset_registry.h"
#include "platform/log.h"
#include "platform/physics.h"
#include "platform_scenes/scene_fixture.h"
#include "support/huge_png.h"

using engine::ContentErrors;
using engine::ContentFolder;
using engine::Json;
using engine::Node;
using engine::SceneFile;
using scenes_test::ContentDir;
using scenes_test::Probe;

namespace {

class SceneFileTest : public ::testing::Test {
 protected:
  // Runs before each test, because the registries outlive the fixture object. Probe is registered
  // after the component registry has been reset, since the reset would otherwise drop it and every
  // scene here would fail with an unknown component type. The layer is defined after the layer
  // reset for the same reason; "Paintings" then stands for layer 8.
  void SetUp() override {
    engine::ComponentRegistry::reset();
    engine::SceneRegistry::reset();
    SceneFile::resetConditions();
    engine::LayerMask::reset();
    engine::LayerMask::define(8, "Paintings");
    Probe::registerType();
  }
  // Empties the two registries again so that neither the Probe type nor the scene "test" stays
  // registered for tests outside this fixture. Conditions and layers are left until the next
  // SetUp.
  void TearDown() override {
    engine::ComponentRegistry::reset();
    engine::SceneRegistry::reset();
  }

  // Loads without building anything. The error list is replaced on each call, so errors.text()
  // speaks of the latest load only. Null means the load failed and the reasons are in `errors`.
  std::shared_ptr<const SceneFile> load(const std::string& file, const Json& params = Json::object(),
                                        const engine::SceneLists& lists = {}) {
    errors = ContentErrors();
    return SceneFile::load(ContentFolder(dir.path()), file, errors, params, lists);
  }
  // Loads and builds `file` as scene "test" of the world.
  engine::Scene* open(const std::string& file, const Json& params = Json::object(),
                      const engine::SceneLists& lists = {}) {
    auto s = load(file, params, lists);
    // A failed load registers nothing, so the callers can print errors.text() when they get null.
    if (!s) return nullptr;
    // The name must be registered before loadScene can look it up. The builder is given the shared
    // pointer that load returned.
    engine::SceneRegistry::add("test", SceneFile::builder(s));
    return world.loadScene("test", engine::LoadSceneMode::Additive);
  }

  // googletest makes a new fixture object for each test, so these start fresh. Members are
  // destroyed in reverse order: the world goes first, while the folder and the errors still exist.
  ContentDir dir;
  ContentErrors errors;
  engine::World world;
};

// One scene covers node fields, each kind of setting Probe is given here, shared assets and
// references to nodes that come later in the text. The file is written so that most expected
// values differ from zero, which a setting that was silently skipped could not match.
TEST_F(SceneFileTest, BuildsNodesWithTheirPoseAndComponentsWithTheirSettings) {
  // Two rows are enough to tell top from bottom: the pixel checks below expect red 10 in the upper
  // row and 200 in the lower one.
  dir.writePng("img/tex.png", 4, 2);
  dir.write("scene.json", R"({
    "materials": {"shared": {"shader": "Test/Lit", "floats": {"_Opacity": 0.25}, "colors": {"_Color": [1, 0, 0]},
                             "vectors": {"_Rect": [1, 2, 3, 4]}, "textures": {"_MainTex": "img/tex.png"}}},
    "meshes": {"frame": {"generator": "frame", "innerWidth": 1.2, "innerHeight": 0.9, "border": 0.08}},
    "clips": {"click": {"name": "Click", "length": 0.08}},
    "mixers": {"main": {"name": "MainMixer", "exposed": {"Gallery": -6}}},
    "nodes": [
      {"name": "root", "tag": "MainCamera", "layer": "Paintings", "position": [1, 2, 3], "rotation": [0, 90, 0],
       "scale": [2, 2, 2],
       "components": [{"type": "Probe", "settings": {"flag": true, "count": 7, "speed": 0.5, "label": "first", "offset": [1, 2, 3], "tint": [0.5, 0.5, 0.5, 1], "mode": "Fast", "points": [[0, 0, 0], [0, 0, 5]], "material": "shared", "mesh": "frame", "texture": "img/tex.png", "clip": "click", "mixer": "main", "target": "root/Later/Deep", "partner": "root/Later"}}],
       "children": [
         {"name": "Hidden", "active": false, "layer": 3},
         {"name": "Later", "children": [{"name": "Deep"}],
          "components": [{"type": "Probe", "enabled": false, "settings": {"material": "shared"}}]},
         {"name": "Own", "components": [{"type": "Probe", "settings": {"material": {"shader": "Test/Lit", "name": "mine"}}}]}
       ]}
    ]})");
  engine::Scene* scene = open("scene.json");
  // ASSERT rather than EXPECT, because the lines after it dereference what the scene should
  // contain.
  ASSERT_NE(scene, nullptr) << errors.text();
  Node* root = world.find("root");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->tag(), "MainCamera");
  // The file says "Paintings", which SetUp defined as 8. The child "Hidden" gives the plain number
  // 3 instead, so both ways of writing a layer are covered.
  EXPECT_EQ(root->layer(), 8);
  EXPECT_TRUE(root->localPosition() == engine::Vec3(1, 2, 3));
  EXPECT_TRUE(root->localEulerAngles() == engine::Vec3(0, 90, 0));
  EXPECT_TRUE(root->localScale() == engine::Vec3(2, 2, 2));
  Node* hidden = root->find("Hidden");
  ASSERT_NE(hidden, nullptr);
  EXPECT_FALSE(hidden->activeSelf());
  EXPECT_EQ(hidden->layer(), 3);

  auto* p = root->getComponent<Probe>();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->flag);
  EXPECT_EQ(p->count, 7);
  EXPECT_FLOAT_EQ(p->speed, 0.5f);
  EXPECT_EQ(p->label, "first");
  EXPECT_TRUE(p->offset == engine::Vec3(1, 2, 3));
  EXPECT_FLOAT_EQ(p->tint.r, 0.5f);
  EXPECT_EQ(p->mode, Probe::Mode::Fast);
  ASSERT_EQ(p->points.size(), 2u);
  EXPECT_FLOAT_EQ(p->points[1].z, 5.0f);
  // References written before the nodes they name resolve once the scene exists.
  EXPECT_EQ(p->target, root->find("Later/Deep"));
  Node* later = root->find("Later");
  // The setting holds a node path, "root/Later", but the field points to a component, so the path
  // has to end at the Probe on that node.
  EXPECT_EQ(p->partner, later->getComponent<Probe>());
  // The callback ran exactly once, and the next check shows that `target` was already resolved at
  // that moment. A component may therefore use its references in the callback.
  EXPECT_EQ(p->builtCalls, 1);
  EXPECT_EQ(p->targetWhenBuilt, p->target);
  // "enabled" belongs to the component entry and not to its settings; the node itself stays
  // active.
  EXPECT_FALSE(later->getComponent<Probe>()->enabled());

  ASSERT_NE(p->material, nullptr);
  EXPECT_EQ(p->material->shader()->name(), "Test/Lit");
  EXPECT_EQ(p->material->name, "shared");
  EXPECT_FLOAT_EQ(p->material->getFloat("_Opacity"), 0.25f);
  // The file gives "_Color" only three numbers, [1, 0, 0], so the alpha of 1 is the default.
  EXPECT_FLOAT_EQ(p->material->getColor("_Color").a, 1.0f);
  EXPECT_FLOAT_EQ(p->material->getVector("_Rect").w, 4.0f);
  // Pointer equality: the material and the component name the same image path and get the same
  // texture object, not two loads of it.
  EXPECT_EQ(p->material->getTexture("_MainTex"), p->texture);
  // A declared material is one asset; one written in place belongs to its component alone.
  EXPECT_EQ(later->getComponent<Probe>()->material, p->material);
  auto own = root->find("Own")->getComponent<Probe>()->material;
  // The material in place uses the same shader as the shared one, so only identity and name can
  // tell them apart.
  EXPECT_NE(own, p->material);
  EXPECT_EQ(own->name, "mine");

  ASSERT_NE(p->texture, nullptr);
  EXPECT_EQ(p->texture->width(), 4);
  // The file's top row is the texture's top row (y = height - 1).
  EXPECT_NEAR(p->texture->getPixel(0, 1).r, 10 / 255.0f, 1e-6f);
  // Row y = 0 is the bottom of the texture, which is the second row of the two-row image.
  EXPECT_NEAR(p->texture->getPixel(0, 0).r, 200 / 255.0f, 1e-6f);
  ASSERT_NE(p->mesh, nullptr);
  EXPECT_GT(p->mesh->triangleCount(), 0u);
  // The outer width is the inner width plus the border on both sides: 1.2 + 2 * 0.08 = 1.36.
  EXPECT_NEAR(p->mesh->bounds.size().x, 1.2f + 2 * 0.08f, 1e-4f);
  ASSERT_NE(p->clip, nullptr);
  EXPECT_EQ(p->clip->name(), "Click");
  ASSERT_NE(p->mixer, nullptr);
  float db = 0.0f;
  // The return value tells whether the mixer has such a parameter, and the value comes back
  // through `db`. It starts at 0 so that an untouched variable cannot pass for -6.
  EXPECT_TRUE(p->mixer->audioMixer()->getFloat("Gallery", db));
  EXPECT_FLOAT_EQ(db, -6.0f);
}

// Creation runs in three stages, whatever the order of keys in the file: the components inside the
// node tree, then the top-level "components" list, then the "after" includes. The JSON puts
// "after" first and "nodes" last so that following the text order would give a different result.
TEST_F(SceneFileTest, ComponentsListedAfterTheTreeAreCreatedLastInTheirOrder) {
  dir.write(
      "more.json",
      R"({"nodes": [{"name": "c", "components": [{"type": "Probe", "settings": {"label": "after", "target": "a"}}]}]})");
  dir.write("scene.json", R"({
    "after": [{"include": "more.json"}],
    "components": [{"node": "b", "type": "Probe", "settings": {"label": "late1"}},
                   {"node": "a", "type": "Probe", "settings": {"label": "late2"}}],
    "nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"label": "a"}}]},
              {"name": "b", "components": [{"type": "Probe", "settings": {"label": "b"}}]}]})");
  ASSERT_NE(open("scene.json"), nullptr) << errors.text();
  std::vector<Probe*> all = world.findObjectsOfType<Probe>();
  ASSERT_EQ(all.size(), 5u);
  // Sorting by instance id gives creation order, so the test does not lean on the order in which
  // the world returns its objects.
  std::sort(all.begin(), all.end(), [](Probe* x, Probe* y) { return x->instanceId() < y->instanceId(); });
  std::vector<std::string> order;
  for (Probe* p : all) order.push_back(p->label);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "late1", "late2", "after"}));
  // Node a holds its own probe at index 0, and "late2" was appended behind it at index 1. In
  // creation order that probe is all[3], after a, b and late1.
  EXPECT_EQ(world.find("a")->componentAt(1), all[3]);
  // The included file names "a", a node of the including scene, so its paths are resolved against
  // the whole scene and not only its own nodes.
  EXPECT_EQ(all[4]->target, world.find("a"));
  EXPECT_EQ(world.activeScene()->roots.back()->name(), "c");
}

// A scene loaded in the background is built a part per frame while its load waits; what looks at the
// rest of the world (conditions, nodes found by name, callbacks) is settled when it activates.
TEST_F(SceneFileTest, AStagedBuildMakesTheSceneABuildAtOnceMakes) {
  dir.writePng("img/tex.png", 4, 2);
  dir.write("scene.json", R"({
    "components": [{"node": "b", "type": "Probe", "settings": {"label": "late"}}],
    "nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"label": "a", "texture": "img/tex.png",
                                                                        "target": {"find": "outside"}}}],
               "children": [{"name": "off", "active": false}, {"name": "maybe", "activeIf": "flagOn"}]},
              {"name": "b", "components": [{"type": "Probe", "settings": {"label": "b", "partner": "a"}}]}]})");
  bool flag = false;
  // The lambda captures `flag` by reference, so changing the variable later changes what the
  // condition answers at activation.
  SceneFile::addCondition("flagOn", [&](engine::World&) { return flag; });
  auto scene = load("scene.json");
  ASSERT_TRUE(scene) << errors.text();
  SceneFile::add("test", scene);
  // One part a frame.
  world.stagedBuildSeconds = 0.0;
  auto op = world.loadSceneAsync("test", engine::LoadSceneMode::Additive);
  // Holds the load at the point before activation, so the steps below can only build ahead.
  op->allowSceneActivation = false;
  for (int i = 0; i < 3; ++i) world.step(0.016f);
  // Nodes made ahead must not show up in searches by name or by type until the scene activates.
  EXPECT_EQ(world.find("a"), nullptr);
  EXPECT_TRUE(world.findObjectsOfType<Probe>(true).empty());
  // nodeById does see nodes that are still hidden, so scanning the low ids counts what was built
  // ahead. The expected 3 are node a and its two children; b has not been made at this point.
  std::size_t madeAhead = 0;
  for (std::uint64_t id = 1; id < 200; ++id) madeAhead += world.nodeById(id) != nullptr;
  EXPECT_EQ(madeAhead, 3u) << "a, a/off and a/maybe are made, unseen";
  // Created only now, after node a and its probe were made. The reference {"find": "outside"} can
  // succeed only if it is looked up at activation.
  world.createNode("outside");
  flag = true;
  op->allowSceneActivation = true;
  // A single step has to finish the part still missing, node b and the late component, and also
  // activate the scene, although the time budget per frame is still 0.
  world.step(0.016f);
  ASSERT_TRUE(op->isDone());

  Probe* a = world.find("a")->getComponent<Probe>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->target, world.find("outside"));
  // Building in parts must not call the callback once per part.
  EXPECT_EQ(a->builtCalls, 1);
  ASSERT_TRUE(a->texture);
  EXPECT_EQ(a->texture->width(), 4);
  ASSERT_NE(world.find("a")->find("off"), nullptr);
  EXPECT_FALSE(world.find("a")->find("off")->activeSelf());
  ASSERT_NE(world.find("a")->find("maybe"), nullptr);
  EXPECT_TRUE(world.find("a")->find("maybe")->activeSelf()) << "the condition as it holds at activation";
  EXPECT_EQ(world.find("b")->getComponent<Probe>()->partner, a);

  // The same scene built at once, in a world of its own: the same probes in the same order.
  engine::World once;
  // This world needs its own "outside" node, because the scene looks for one by name.
  once.createNode("outside");
  ASSERT_NE(once.loadScene("test", engine::LoadSceneMode::Additive), nullptr);
  // Lists "node:label" in creation order. Instance ids are used only for sorting and are not
  // compared, so the two worlds may number their objects differently.
  auto labels = [](engine::World& w) {
    std::vector<Probe*> all = w.findObjectsOfType<Probe>(true);
    std::sort(all.begin(), all.end(), [](Probe* x, Probe* y) { return x->instanceId() < y->instanceId(); });
    std::vector<std::string> out;
    for (Probe* p : all) out.push_back(p->node().name() + ":" + p->label);
    return out;
  };
  EXPECT_EQ(labels(world), labels(once));
  // Fixes the order itself as well, since two equally wrong worlds would still be equal. "b:late"
  // comes last because it stands in the top-level list.
  EXPECT_EQ(labels(world), (std::vector<std::string>{"a:a", "b:b", "b:late"}));
}

TEST_F(SceneFileTest, AStagedBuildThatNoLongerFitsTheWorldIsRefusedWhenItActivates) {
  dir.write("scene.json", R"({"nodes": [{"name": "a", "components": [{"type": "Probe"}]}, {"name": "b"}]})");
  auto scene = load("scene.json");
  ASSERT_TRUE(scene) << errors.text();
  SceneFile::add("test", scene);
  world.stagedBuildSeconds = 0.0;
  auto op = world.loadSceneAsync("test", engine::LoadSceneMode::Additive);
  op->allowSceneActivation = false;
  // One step with activation held back gives the build a chance to make nodes ahead, which the
  // refusal must then take away again.
  world.step(0.016f);
  // The budget shrinks (another scene took the room) before the scene activates.
  SceneFile::setWorldLimits({1, 100});
  // The scene has two nodes, a and b, and the limit is now 1, so activation has to turn it down.
  op->allowSceneActivation = true;
  // The loop is bounded so that an operation that never finishes fails the next assertion instead
  // of hanging the test.
  for (int i = 0; i < 10 && !op->isDone(); ++i) world.step(0.016f);
  ASSERT_TRUE(op->isDone());
  // The file itself loaded without errors, so the refusal is reported in the log, and only once
  // however many steps were taken.
  EXPECT_EQ(engine::Log::count("scene.json: the world would hold more than 1 nodes"), 1u);
  EXPECT_EQ(world.find("a"), nullptr);
  world.step(0.016f);
  // Looks up by id, because find would also miss nodes that still exist but are hidden.
  for (std::uint64_t id = 1; id < 200; ++id) EXPECT_EQ(world.nodeById(id), nullptr) << "the nodes made ahead are gone";
  // The limits are static and would otherwise refuse scenes of later tests that have more than one
  // node.
  SceneFile::setWorldLimits({});
}

TEST_F(SceneFileTest, IncludesTakeParametersListsAndConditions) {
  // A value that is only a placeholder takes the type of its parameter: "${z}" becomes a number in
  // the position and "${n}" a whole number for count. Inside longer text it is spliced in, so
  // "${name}_Info" becomes "B_Info".
  dir.write("parts/slot.json", R"({"nodes": [{"name": "${name}", "position": [0, 0, "${z}"],
      "components": [{"type": "Probe", "settings": {"label": "${name}_Info", "count": "${n}", "target": "row/${name}/Inner"}}],
      "children": [{"name": "Inner"}]}]})");
  dir.write("parts/extra.json", R"({"nodes": [{"name": "Extra"}]})");
  dir.write("scene.json", R"({"nodes": [{"name": "row", "children": [
      {"forEach": "slots", "include": "parts/slot.json", "with": {"z": 5}},
      {"include": "parts/extra.json", "if": "withExtra"},
      {"name": "Tracked", "activeIf": "tracked"}]}]})");
  // "if" and "activeIf" differ when they are false: the first leaves the include out altogether,
  // while the second still makes the node but inactive.
  bool tracked = false;
  SceneFile::addCondition("tracked", [&](engine::World&) { return tracked; });
  // Each entry of the list gives one copy of slot.json. Its fields are the parameters of that
  // copy, next to the z of 5 that "with" hands to all copies.
  engine::SceneLists lists{{"slots", {Json{{"name", "A"}, {"n", 1}}, Json{{"name", "B"}, {"n", 2}}}}};
  ASSERT_NE(open("scene.json", Json{{"withExtra", false}}, lists), nullptr) << errors.text();
  Node* row = world.find("row");
  // The children are A, B and Tracked. "Extra" is missing because withExtra is false.
  ASSERT_EQ(row->childCount(), 3u);
  EXPECT_EQ(row->child(0)->name(), "A");
  EXPECT_EQ(row->child(1)->name(), "B");
  EXPECT_FLOAT_EQ(row->child(1)->localPosition().z, 5.0f);
  auto* b = row->child(1)->getComponent<Probe>();
  EXPECT_EQ(b->label, "B_Info");
  EXPECT_EQ(b->count, 2);
  // For the second entry the path reads "row/B/Inner". Paths start at the scene's root even when
  // they are written in an included file.
  EXPECT_EQ(b->target, row->child(1)->child(0));
  EXPECT_EQ(row->find("Extra"), nullptr);
  EXPECT_FALSE(row->find("Tracked")->activeSelf());
}

// Writes `files` into a fresh folder and loads "scene.json"; every case must fail with its message.
TEST_F(SceneFileTest, BrokenContentGetsOneClearMessageEach) {
  // Expected lines have the form file:line:column, JSON path, message. Both numbers count from 1,
  // and the column is where the offending value starts, also when its key is what is wrong: in the
  // "sped" case column 80 is the 2. Invalid JSON has no path, and a missing field points at the
  // object that lacks it.
  struct Case {
    const char* what;
    const char* scene;
    const char* expected;  // the whole line, or its start when it ends in "..."
    // A second file for cases that need one, such as the cycle of includes; null means that
    // scene.json stands alone.
    const char* otherFile = nullptr;
    const char* otherText = nullptr;
  } cases[] = {
      {"invalid JSON", "{\n  \"nodes\": [\n    {\"name\": \"a\",}\n  ]\n}",
       "scene.json:3:18: invalid JSON: syntax error while parsing object key - unexpected '}'; expected string "
       "literal"},
      {"unknown component", R"({"nodes": [{"name": "a", "components": [{"type": "Spinner"}]}]})",
       "scene.json:1:50: $.nodes[0].components[0].type: unknown component type 'Spinner'"},
      {"unknown setting", R"({"nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"sped": 2}}]}]})",
       "scene.json:1:80: $.nodes[0].components[0].settings.sped: unknown setting 'sped' of Probe (its settings: flag, "
       "count, ..."},
      {"wrong field type",
       R"({"nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"count": "three"}}]}]})",
       "scene.json:1:81: $.nodes[0].components[0].settings.count: expected a whole number, found a string"},
      {"wrong node field", R"({"nodes": [{"name": "a", "position": [1, 2]}]})",
       "scene.json:1:38: $.nodes[0].position: expected an array of 3 numbers"},
      {"dangling reference",
       R"({"nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"target": "a/b"}}]}]})",
       "scene.json:1:82: $.nodes[0].components[0].settings.target: no node at path 'a/b' in this scene"},
      {"reference to the wrong component",
       R"({"nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"partner": "b"}}]}, {"name": "b"}]})",
       "scene.json:1:83: $.nodes[0].components[0].settings.partner: the node 'b' has no Probe component"},
      {"a cycle of includes", R"({"nodes": [{"include": "a.json"}]})",
       "a.json:1:24: $.nodes[0].include: a cycle of includes: scene.json -> a.json -> scene.json", "a.json",
       R"({"nodes": [{"include": "scene.json"}]})"},
      {"a path out of the folder",
       R"({"nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"texture": "../../etc/passwd"}}]}]})",
       "scene.json:1:83: $.nodes[0].components[0].settings.texture: '../../etc/passwd' leads outside the content "
       "folder"},
      {"an absolute path", R"({"nodes": [{"include": "/etc/passwd"}]})",
       "scene.json:1:24: $.nodes[0].include: an absolute path ('/etc/passwd'); paths are relative to the content "
       "folder"},
      {"missing image",
       R"({"nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"texture": "gone.png"}}]}]})",
       "scene.json:1:83: $.nodes[0].components[0].settings.texture: image 'gone.png' not found"},
      {"a 1 GB image declared",
       R"({"nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"texture": "huge.png"}}]}]})",
       "scene.json:1:83: $.nodes[0].components[0].settings.texture: image 'huge.png': ..."},
      {"unknown material id",
       R"({"nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"material": "gold"}}]}]})",
       "scene.json:1:84: $.nodes[0].components[0].settings.material: no material 'gold' in \"materials\""},
      {"bad material property",
       R"({"materials": {"m": {"shader": "S", "floats": {"_X": "high"}}}, "nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"material": "m"}}]}]})",
       "scene.json:1:54: $.materials.m.floats._X: expected a number"},
      {"a box of the wrong size",
       R"({"meshes": {"m": {"generator": "box", "size": [1, 0, 1]}}, "nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"mesh": "m"}}]}]})",
       "scene.json:1:47: $.meshes.m.size: expected [x, y, z]: three numbers above 0 and at most 10000"},
      {"unknown generator",
       R"({"meshes": {"m": {"generator": "torus"}}, "nodes": [{"name": "a", "components": [{"type": "Probe", "settings": {"mesh": "m"}}]}]})",
       "scene.json:1:32: $.meshes.m.generator: unknown generator 'torus' (quad, box, plane, frame)"},
      {"undefined layer", R"({"nodes": [{"name": "a", "layer": "Sky"}]})",
       "scene.json:1:35: $.nodes[0].layer: expected a layer number 0..31 or a defined layer name"},
      {"unknown parameter", R"({"nodes": [{"name": "${who}"}]})",
       "scene.json:1:21: $.nodes[0].name: unknown parameter 'who'"},
      {"late component on a missing node", R"({"components": [{"node": "x", "type": "Probe"}], "nodes": []})",
       "scene.json:1:26: $.components[0].node: no node at path 'x'"},
      {"a node without a name", R"({"nodes": [{"tag": "t"}]})", "scene.json:1:12: $.nodes[0]: a node needs a \"name\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, so a file written for one cannot change the outcome of another.
    ContentDir fresh;
    fresh.write("scene.json", c.scene);
    // Written for every case, though only the one that names it reads it.
    fresh.writeBytes("huge.png", test_support::hugePng());
    if (c.otherFile) fresh.write(c.otherFile, c.otherText);
    ContentErrors errs;
    EXPECT_EQ(SceneFile::load(ContentFolder(fresh.path()), "scene.json", errs), nullptr);
    // Exactly one error: a single mistake must not set off follow-up messages. An empty list also
    // has to stop here, because the next line reads its first entry.
    ASSERT_EQ(errs.size(), 1u) << errs.text();
    const std::string got = errs.list()[0].text();
    std::string want = c.expected;
    // The size check keeps the subtraction from wrapping around on short strings. With "...image
    // 'huge.png': ..." only the text before the dots is compared, which leaves the image decoder's
    // wording open.
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
      want.resize(want.size() - 3);
      EXPECT_EQ(got.substr(0, want.size()), want);
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

// The four errors are the fractional count, the text given as speed, the unknown node field
// "colour" and the unknown component type "Nope". Loading goes on after each of them instead of
// stopping at the first.
TEST_F(SceneFileTest, EveryErrorOfAFileIsListed) {
  dir.write("scene.json", R"({"nodes": [
    {"name": "a", "components": [{"type": "Probe", "settings": {"count": 1.5, "speed": "fast"}}]},
    {"name": "b", "colour": "red", "components": [{"type": "Nope"}]}]})");
  EXPECT_EQ(load("scene.json"), nullptr);
  ASSERT_EQ(errors.size(), 4u) << errors.text();
  EXPECT_EQ(errors.list()[0].where.line, 3);  // node fields come first, in key order
  EXPECT_EQ(errors.list()[0].path, "$.nodes[1].colour");
}

}  // namespace
