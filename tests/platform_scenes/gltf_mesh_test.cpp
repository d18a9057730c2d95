/*
 * Exercises the glTF readers on a file of one triangle, with its buffer beside it or packed into a
 * .glb, and on variants with scenes, materials or morph targets. triangleBuffer and the JSON from
 * gltf must agree, since the JSON states the offsets and lengths of what the buffer holds.
 * loadGltfMesh is expected to keep the file's own winding, while loadGltfNodes returns a scene's
 * nodes with z mirrored and the winding reversed. A refusal has to return nothing and leave a
 * reason in `why`.
 */
#include "platform/gltf_mesh.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/scene_file.h"

#include "platform_scenes/scene_fixture.h"

namespace {

// One triangle: three positions and three indices in a buffer file of its own.
std::vector<std::uint8_t> triangleBuffer() {
  // Nine floats take 36 bytes and three 16-bit indices 6, which gives the byteLength of 42 and the
  // index view's offset of 36 in the JSON. The 2 in the third corner is the height that the bounds
  // check expects.
  const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 2, 0};
  const std::uint16_t idx[3] = {0, 1, 2};
  std::vector<std::uint8_t> b(sizeof pos + sizeof idx);
  std::memcpy(b.data(), pos, sizeof pos);
  std::memcpy(b.data() + sizeof pos, idx, sizeof idx);
  return b;
}

// `indexCount` changes only the declared count, not the view behind it: 3 indices fill its 6
// bytes, while 6 would need 12. The text has no scene, so tests that read nodes insert one before
// the last brace.
std::string gltf(const std::string& bufferUri, int indexCount = 3) {
  return R"({"asset": {"version": "2.0"},
    "buffers": [{"uri": ")" +
         bufferUri + R"(", "byteLength": 42}],
    "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
    "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 2, 0]},
                  {"bufferView": 1, "componentType": 5123, "count": )" +
         std::to_string(indexCount) + R"(, "type": "SCALAR"}],
    "meshes": [{"name": "tri", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}]})";
}

// The same triangle as a binary .glb: the JSON chunk and the buffer in one file.
std::vector<std::uint8_t> glb() {
  std::string json = gltf("unused");
  // A buffer without a uri is the one in the file's binary chunk, so the key has to go entirely; a
  // changed value would still point to another file.
  json.replace(json.find("\"uri\": \"unused\", "), std::string("\"uri\": \"unused\", ").size(), "");
  while (json.size() % 4) json += ' ';
  // The 42 bytes grow to 44 because chunk lengths must be multiples of four. The JSON still says
  // 42, which the format allows for padding.
  std::vector<std::uint8_t> bin = triangleBuffer();
  while (bin.size() % 4) bin.push_back(0);
  std::vector<std::uint8_t> out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  u32(2);
  u32(static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  u32(static_cast<std::uint32_t>(json.size()));
  out.insert(out.end(), {'J', 'S', 'O', 'N'});
  out.insert(out.end(), json.begin(), json.end());
  u32(static_cast<std::uint32_t>(bin.size()));
  out.insert(out.end(), {'B', 'I', 'N', 0});
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

}  // namespace

TEST(GltfMesh, ReadsTheTrianglesOfAMesh) {
  scenes_test::ContentDir dir;
  dir.writeBytes("m/tri.bin", triangleBuffer());
  // The uri is "tri.bin" although the buffer lies in "m", so it has to be resolved from the folder
  // of the .gltf, not from the content root.
  dir.write("m/tri.gltf", gltf("tri.bin"));
  engine::ContentFolder folder(dir.path());
  std::string why;
  auto mesh = engine::loadGltfMesh(folder, "m/tri.gltf", 0, &why);
  ASSERT_NE(mesh, nullptr) << why;
  EXPECT_EQ(mesh->name, "tri");
  EXPECT_EQ(mesh->vertexCount(), 3u);
  EXPECT_EQ(mesh->triangles, (std::vector<int>{0, 1, 2}));
  EXPECT_FLOAT_EQ(mesh->bounds.size().y, 2.0f);

  dir.writeBytes("m/world.glb", glb());
  auto binary = engine::loadGltfMesh(folder, "m/world.glb", 0, &why);
  ASSERT_NE(binary, nullptr) << why;
  EXPECT_EQ(binary->triangles, mesh->triangles);
  EXPECT_EQ(binary->vertexCount(), 3u);
}

TEST(GltfMesh, AScenePlacesAWorldMeshFromAGlbFile) {
  engine::ComponentRegistry::reset();
  engine::SceneRegistry::reset();
  scenes_test::Probe::registerType();
  scenes_test::ContentDir dir;
  dir.writeBytes("paintings/A/world.glb", glb());
  // The name "world" has two roles: the outer key is where the scene sits in the file, which is
  // why the load below is given "$.world", and the inner one names a mesh that Probe's "mesh"
  // setting refers to.
  dir.write("paintings/A/painting.json", R"({"world": {"meshes": {"world": {"gltf": "world.glb"}},
      "nodes": [{"name": "w", "components": [{"type": "Probe", "settings": {"mesh": "world"}}]}]}})");
  engine::ContentErrors errors;
  auto s = engine::SceneFile::load(engine::ContentFolder(dir.path()), "paintings/A/painting.json", errors,
                                   engine::Json::object(), {}, "$.world");
  ASSERT_NE(s, nullptr) << errors.text();
  engine::SceneRegistry::add("A", engine::SceneFile::builder(s));
  engine::World w;
  ASSERT_NE(w.loadScene("A"), nullptr);
  auto mesh = w.find("w")->getComponent<scenes_test::Probe>()->mesh;
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->triangleCount(), 1u);
  // Both registries are global, so the Probe type and scene "A" would otherwise still be there for
  // later tests.
  engine::ComponentRegistry::reset();
  engine::SceneRegistry::reset();
}

TEST(GltfMesh, RefusesFilesItCannotTrust) {
  scenes_test::ContentDir outer;
  // The buffer does exist outside the content folder, so out.gltf must be refused for where it
  // points, not for a missing file.
  outer.writeBytes("tri.bin", triangleBuffer());
  outer.write("content/out.gltf", gltf("../tri.bin"));
  outer.writeBytes("content/tri.bin", triangleBuffer());
  outer.write("content/short.gltf", gltf("tri.bin", 6));
  outer.write("content/bad.gltf", "{\"asset\": 3}");
  outer.write("content/ok.gltf", gltf("tri.bin"));
  engine::ContentFolder folder(outer.path() / "content");
  struct Case {
    const char* file;
    // Each file fails for its own reason: a buffer outside the folder, 6 indices declared where 3
    // are stored, an "asset" that is no object, and a good file asked for mesh 1 when it has only
    // mesh 0.
    int mesh;
  } cases[] = {{"out.gltf", 0}, {"short.gltf", 0}, {"bad.gltf", 0}, {"ok.gltf", 1}};
  for (const auto& c : cases) {
    // Declared inside the loop, so a reason from the previous file cannot pass for this one's.
    std::string why;
    EXPECT_EQ(engine::loadGltfMesh(folder, c.file, c.mesh, &why), nullptr) << c.file;
    EXPECT_FALSE(why.empty()) << c.file;
  }
}

// A scene's nodes come back in the engine's axes: z mirrored and the winding reversed.
TEST(GltfMesh, ReadsTheNodesOfASceneMirrored) {
  scenes_test::ContentDir dir;
  dir.writeBytes("m/tri.bin", triangleBuffer());
  std::string text = gltf("tri.bin");
  // The last brace closes the top-level object, so this adds two keys to it. Node 0 has a mesh and
  // node 1 has none.
  text.insert(text.rfind('}'), R"(, "scenes": [{"nodes": [0, 1]}],
    "nodes": [{"name": "Tri", "mesh": 0, "translation": [1, 2, 3]}, {"name": "Empty"}])");
  dir.write("m/tri.gltf", text);
  engine::ContentFolder folder(dir.path());
  std::string why;
  auto nodes = engine::loadGltfNodes(folder, "m/tri.gltf", &why);
  ASSERT_TRUE(nodes) << why;
  ASSERT_EQ(nodes->size(), 1u);  // the node without a mesh is left out
  const auto& n = nodes->front();
  EXPECT_EQ(n.name, "Tri");
  EXPECT_EQ(n.position, engine::Vec3(1, 2, -3));
  // Mirroring one axis turns a triangle's front to the back; swapping two indices, 0 1 2 to 0 2 1,
  // turns it round again.
  EXPECT_EQ(n.mesh->triangles, (std::vector<int>{0, 2, 1}));
  EXPECT_TRUE(n.image.empty());
}

// Nodes naming what the file does not hold get a reason, never a half-read world.
TEST(GltfMesh, BrokenSceneReferencesAreRefused) {
  struct Case {
    const char* what;
    std::string extra;  // appended to the file's top-level object
    std::string expected;
  };
  const Case cases[] = {
      {"no scene", "", "the file has no scene"},
      {"a missing texture",
       R"(, "scenes": [{"nodes": [0]}], "nodes": [{"name": "A", "mesh": 0}],
          "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}])",
       "node 'A': no texture 0"},
      {"an image that is not embedded",
       R"(, "scenes": [{"nodes": [0]}], "nodes": [{"name": "A", "mesh": 0}],
          "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
          "textures": [{"source": 0}], "images": [{"uri": "sky.png"}])",
       "node 'A': image 0 is not embedded"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    scenes_test::ContentDir dir;
    dir.writeBytes("m/tri.bin", triangleBuffer());
    std::string text = gltf("tri.bin");
    // A material is only looked up when a primitive names it, so these cases also link the
    // primitive to material 0. The 13 is the length of the text being replaced, closing brace
    // included.
    if (tc.extra.find("materials") != std::string::npos)
      text.replace(text.find("\"indices\": 1}"), 13, "\"indices\": 1, \"material\": 0}");
    text.insert(text.rfind('}'), tc.extra);
    dir.write("m/tri.gltf", text);
    engine::ContentFolder folder(dir.path());
    std::string why;
    EXPECT_FALSE(engine::loadGltfNodes(folder, "m/tri.gltf", &why));
    // Compared in full, so the wording and the node's name are part of what is checked.
    EXPECT_EQ(why, tc.expected);
  }
}

// Morph targets become the mesh's blend shapes, named by the mesh's "targetNames", z mirrored like
// the positions; a target beyond its buffer is refused.
TEST(GltfMesh, MorphTargetsBecomeBlendShapes) {
  scenes_test::ContentDir dir;
  std::vector<std::uint8_t> buffer = triangleBuffer();
  buffer.resize(44);  // the indices end at 42; the offsets start aligned
  // Only the middle corner moves, by (0, -0.5, 0.25), which must come back as (0, -0.5, -0.25).
  // The 36 bytes from 44 on bring the buffer to the 80 the JSON declares.
  const float delta[9] = {0, 0, 0, 0, -0.5f, 0.25f, 0, 0, 0};
  buffer.resize(44 + sizeof delta);
  std::memcpy(buffer.data() + 44, delta, sizeof delta);
  dir.writeBytes("m/shape.bin", buffer);
  // `targetView` chooses the bytes behind the morph target: view 2 holds the full 36 that three
  // positions need, view 3 only the last 10 of the buffer.
  auto text = [](int targetView) {
    return R"({"asset": {"version": "2.0"},
    "buffers": [{"uri": "shape.bin", "byteLength": 80}],
    "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6},
                    {"buffer": 0, "byteOffset": 44, "byteLength": 36}, {"buffer": 0, "byteOffset": 70, "byteLength": 10}],
    "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 2, 0]},
                  {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"},
                  {"bufferView": )" +
           std::to_string(targetView) + R"(, "componentType": 5126, "count": 3, "type": "VEC3"}],
    "meshes": [{"name": "tri", "extras": {"targetNames": ["Blink"]},
                "primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "targets": [{"POSITION": 2}]}]}],
    "scenes": [{"nodes": [0]}], "nodes": [{"name": "Tri", "mesh": 0}]})";
  };
  dir.write("m/shape.gltf", text(2));
  engine::ContentFolder folder(dir.path());
  std::string why;
  auto nodes = engine::loadGltfNodes(folder, "m/shape.gltf", &why);
  ASSERT_TRUE(nodes) << why;
  const auto& mesh = *nodes->front().mesh;
  ASSERT_EQ(mesh.blendShapes.size(), 1u);
  EXPECT_EQ(mesh.blendShapes[0].name, "Blink");
  EXPECT_EQ(mesh.blendShapeIndex("Blink"), 0);
  ASSERT_EQ(mesh.blendShapes[0].deltaVertices.size(), 3u);
  EXPECT_EQ(mesh.blendShapes[0].deltaVertices[1], engine::Vec3(0, -0.5f, -0.25f));
  EXPECT_EQ(mesh.blendShapes[0].deltaVertices[0], engine::Vec3::zero());

  dir.write("m/broken.gltf", text(3));
  EXPECT_FALSE(engine::loadGltfNodes(folder, "m/broken.gltf", &why));
  EXPECT_NE(why.find("morph target"), std::string::npos) << why;
}
