// Every budget on what content may cost, at its limit (accepted) and one step past it (refused
// with its message), each case measured through the allocator: none may hold more than 256 MB.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gltf_mesh.h"
#include "platform/image_file.h"
#include "platform/log.h"
#include "platform/scene_file.h"
#include "platform_scenes/scene_fixture.h"
#include "support/alloc_counter.h"

using engine::ContentErrors;
using engine::ContentFolder;
using engine::SceneFile;
using scenes_test::ContentDir;

namespace {

// 256 << 20 is 268,435,456 bytes; a case must stay strictly below it.
constexpr std::size_t kMostBytes = std::size_t(256) << 20;

// Writes the whole scene on one line, which is why the refusal for too many nodes can be expected
// at "f0.json:1:". nodes(2, 1) gives n0 and n1 with one Probe each; with componentsEach at 0 the
// "components" key is left out.
std::string nodes(std::size_t n, std::size_t componentsEach = 0) {
  std::string s = "{\"nodes\": [";
  for (std::size_t i = 0; i < n; ++i) {
    s += (i ? ",{\"name\":\"n" : "{\"name\":\"n") + std::to_string(i) + "\"";
    if (componentsEach) {
      s += ",\"components\":[";
      for (std::size_t c = 0; c < componentsEach; ++c) s += c ? ",{\"type\":\"Probe\"}" : "{\"type\":\"Probe\"}";
      s += "]";
    }
    s += "}";
  }
  // The text must end in exactly these two characters: the case "components past them" inserts one
  // more node just before them.
  return s + "]}";
}

// A chain of `n` files, each including the next; the last holds one node.
void includeChain(const ContentDir& dir, std::size_t n) {
  // For n = 3 the loop writes f0 and f1, which include f1 and f2, and the leaf f2 follows below.
  // With n = 1 the loop is skipped and f0 itself is the leaf.
  for (std::size_t i = 0; i + 1 < n; ++i)
    dir.write("f" + std::to_string(i) + ".json",
              R"({"nodes": [{"include": "f)" + std::to_string(i + 1) + R"(.json"}]})");
  dir.write("f" + std::to_string(n - 1) + ".json", R"({"nodes": [{"name": "leaf"}]})");
}

// `n` includes of one empty file.
std::string manyIncludes(std::size_t n) {
  // The included file adds no nodes, so only the budget on copies can refuse the result, not the
  // one on nodes.
  std::string s = "{\"nodes\": [";
  for (std::size_t i = 0; i < n; ++i) s += i ? ",{\"include\":\"empty.json\"}" : "{\"include\":\"empty.json\"}";
  return s + "]}";
}

// A binary glTF: `nodeCount` root nodes that all name one mesh of `primitives` primitives, each
// a triangle list over the same `vertices` positions.
std::vector<std::uint8_t> glb(std::size_t nodeCount, std::size_t primitives, std::size_t vertices) {
  std::vector<std::uint8_t> bin(vertices * 12, 0);
  for (std::size_t i = 0; i < vertices; ++i) {
    // Vertices 0, 1, 2 lie at (0,0), (1,1), (2,0) and 3, 4, 5 at (0,1), (1,0), (2,1). Each
    // triangle therefore has an area, and all positions stay within the min and max the accessor
    // declares below.
    const float p[3] = {static_cast<float>(i % 3), static_cast<float>(i % 2), 0.0f};
    std::memcpy(&bin[i * 12], p, 12);
  }
  std::string prims;
  // Without indices a primitive takes its positions in order, three to a triangle, so `vertices`
  // should be a multiple of 3. The cases keep to that: 1,200,000 / 16 is 75,000, and the case past
  // the limit adds 3 per node rather than 1.
  for (std::size_t p = 0; p < primitives; ++p) prims += std::string(p ? "," : "") + R"({"attributes":{"POSITION":0}})";
  std::string nodeList, roots;
  for (std::size_t n = 0; n < nodeCount; ++n) {
    // All nodes share mesh 0, so the file stays small while the work multiplies: 2,000 nodes of
    // 20,000 primitives ask for 40 million copies of one triangle.
    nodeList += std::string(n ? "," : "") + R"({"mesh":0})";
    roots += std::string(n ? "," : "") + std::to_string(n);
  }
  std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[)" + roots + R"(]}],"nodes":[)" +
                     nodeList + R"(],"meshes":[{"primitives":[)" + prims + R"(]}],"accessors":[{"bufferView":0,)" +
                     R"("componentType":5126,"count":)" + std::to_string(vertices) +
                     R"(,"type":"VEC3","min":[0,0,0],"max":[2,1,0]}],"bufferViews":[{"buffer":0,"byteLength":)" +
                     std::to_string(bin.size()) + R"(}],"buffers":[{"byteLength":)" + std::to_string(bin.size()) +
                     "}]}";
  while (json.size() % 4) json += ' ';
  // The format stores its numbers with the low byte first; shifting gives that order on any host.
  // Chunks must also be multiples of four bytes, hence the spaces added to the JSON above. The
  // positions take 12 bytes each and need no padding.
  auto u32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  std::vector<std::uint8_t> out = {'g', 'l', 'T', 'F'};
  u32(out, 2);
  // The total counts everything: the 12-byte file header and, for each of the two chunks, an
  // 8-byte header plus its data.
  u32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  // Each chunk is its length, then its type, then its bytes, so these writes cannot change places.
  u32(out, static_cast<std::uint32_t>(json.size()));
  u32(out, 0x4E4F534A);
  out.insert(out.end(), json.begin(), json.end());
  u32(out, static_cast<std::uint32_t>(bin.size()));
  u32(out, 0x004E4942);
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

// A PNG of `w` x `h` padded with zeros to `size` bytes (sparse on disk beyond its data).
void paddedPng(const ContentDir& dir, const std::string& name, int w, int h, std::uint64_t size) {
  // The PNG is written whole first and keeps declaring w x h, so the reader has to weigh the
  // file's length against that declared size. `size` must not be smaller than the PNG itself, or
  // resize_file would cut it off.
  dir.writePng(name, w, h);
  std::filesystem::resize_file(dir.path() / name, size);
}

// The start of a baseline JPEG: SOI, `segments` 60 KB metadata segments, then its frame header.
std::string jpegHeader(int w, int h, int segments) {
  std::string s = "\xff\xd8";
  for (int i = 0; i < segments; ++i) {
    s += "\xff\xe1";
    // A segment's length counts its own two bytes, hence the len - 2 bytes of filler. It is stored
    // high byte first: 60000 becomes 234 and 96.
    const int len = 60000;
    s += static_cast<char>(len >> 8);
    s += static_cast<char>(len & 255);
    s += std::string(len - 2, 'm');
  }
  s += "\xff\xc0";
  // The explicit lengths here and below are needed because the literals hold zero bytes, at which
  // a plain C string would end. The stated segment length 0x11 is 17: these 3 bytes, 4 for height
  // and width, and the last 10.
  s += std::string("\x00\x11\x08", 3);
  // Height comes before width. For a 9000 x 10 image that is 0, 10 and then 35, 40, since 35 * 256
  // + 40 = 9000.
  s += static_cast<char>(h >> 8);
  s += static_cast<char>(h & 255);
  s += static_cast<char>(w >> 8);
  s += static_cast<char>(w & 255);
  s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return s;
}

// One row of the table: `make` writes the content before counting starts, and `load` runs under
// the counter. A refusal is matched as a part of the problem text, so a case may quote only what
// matters to it.
struct Case {
  const char* name;
  std::function<void(const ContentDir&)> make;
  // Loads what `make` wrote; the first problem, or "" when it is accepted.
  std::function<std::string(const ContentDir&)> load;
  const char* refusal;  // empty: accepted
};

std::string loadScene(const ContentDir& dir) {
  ContentErrors errors;
  auto s = SceneFile::load(ContentFolder(dir.path()), "f0.json", errors);
  if (s) return "";
  // A refusal without any message must not come back as "", because that means accepted.
  return errors.empty() ? "refused without a message" : errors.list().front().text();
}

std::string loadWorld(const ContentDir& dir) {
  std::string why;
  return engine::loadGltfNodes(ContentFolder(dir.path()), "world.glb", &why) ? "" : why;
}

// Reads under the limits SceneFile publishes, which let 8192x1 through and stop 8193x1 in the
// cases below.
std::string loadImage(const ContentDir& dir) {
  std::string why;
  return engine::readImageFile((dir.path() / "image.png").string(), &why, SceneFile::imageLimits()) ? "" : why;
}

// Loads the scene "f0.json" that names the image, so the refusal names the file.
std::string loadSceneImage(const ContentDir& dir) {
  // This write falls into the measured span, but it is only about a hundred bytes.
  dir.write("f0.json", R"({"nodes": [{"name": "n", "components": [{"type": "Probe",
    "settings": {"texture": "image.png"}}]}]})");
  return loadScene(dir);
}

// Builds scene `first` into one world `copies` times (a scene each), then scene `last` when given.
// The refusal in the log, naming the file, or "" when every scene was built.
std::string buildWorld(const ContentDir& dir, const std::string& first, std::size_t copies, const std::string& last) {
  engine::World w;
  // The verdict is read from the log further down, so errors left by an earlier case have to go
  // first.
  engine::Log::clear();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < copies; ++i) names.push_back(first);
  if (!last.empty()) names.push_back(last);
  std::string problem;
  std::shared_ptr<const SceneFile> scene;
  for (std::size_t i = 0; i < names.size() && problem.empty(); ++i) {
    // A file is loaded only when the name differs from the previous one, so repeated copies share
    // one SceneFile. What grows from copy to copy is the world, which is the thing under test.
    if (i == 0 || names[i] != names[i - 1]) {
      ContentErrors errors;
      scene = SceneFile::load(ContentFolder(dir.path()), names[i], errors);
      if (!scene) return errors.empty() ? "refused without a message" : errors.list().front().text();
    }
    const std::string sceneName = "s" + std::to_string(i);
    engine::SceneRegistry::add(sceneName, SceneFile::builder(scene));
    // Additive keeps the scenes already loaded; only then do their nodes and components add up
    // towards the world's budget.
    const engine::Scene* s = w.loadScene(sceneName, engine::LoadSceneMode::Additive);
    for (const auto& e : engine::Log::entries())
      if (e.level == engine::LogLevel::Error) problem = e.text;
    if (!problem.empty() && s && !s->roots.empty()) problem = "built although refused: " + problem;
  }
  engine::SceneRegistry::reset();
  return problem;
}

// The limits come from the loaders, so the content follows when a budget changes. The refusal
// texts below quote the numbers and do not follow. The cases at a world limit also need the world
// budget to be a whole multiple of the scene budget, or the copies would stop short of it.
const std::size_t kNodes = SceneFile::kMaxNodes, kComps = SceneFile::kMaxComponents;
const std::size_t kWorldNodes = SceneFile::kMaxWorldNodes, kWorldComps = SceneFile::kMaxWorldComponents;
const std::size_t kDepth = SceneFile::kMaxIncludeDepth, kIncludes = SceneFile::kMaxIncludes;
const std::uint64_t kVerts = engine::GltfBudget::kMaxVertices;
const std::size_t kGltfNodes = engine::GltfBudget::kMaxNodes, kPrims = engine::GltfBudget::kMaxPrimitives;

const Case kCases[] = {
    {"include depth at its limit", [](const ContentDir& d) { includeChain(d, kDepth); }, loadScene, ""},
    {"include depth past it", [](const ContentDir& d) { includeChain(d, kDepth + 1); }, loadScene,
     "includes nest deeper than 100 files: f0.json -> f1.json -> f2.json"},
    {"include copies at their limit",
     [](const ContentDir& d) {
       d.write("empty.json", "{}");
       d.write("f0.json", manyIncludes(kIncludes));
     },
     loadScene, ""},
    {"include copies past them",
     [](const ContentDir& d) {
       d.write("empty.json", "{}");
       d.write("f0.json", manyIncludes(kIncludes + 1));
     },
     loadScene, "more than 10000 included copies"},
    // Seven small files that each include the next ten times: ten million nodes if expanded.
    {"includes that multiply",
     [](const ContentDir& d) {
       // The files nest only eight deep, far from the limit of 100, so the count of copies has to
       // stop this one, and has to do so before the ten million nodes exist.
       for (int i = 0; i < 7; ++i) {
         std::string s = "{\"nodes\": [";
         for (int k = 0; k < 10; ++k)
           s += std::string(k ? "," : "") + "{\"include\":\"f" + std::to_string(i + 1) + ".json\"}";
         d.write("f" + std::to_string(i) + ".json", s + "]}");
       }
       d.write("f7.json", R"({"nodes": [{"name": "n"}]})");
     },
     loadScene, "more than 10000 included copies"},
    {"nodes at their limit", [](const ContentDir& d) { d.write("f0.json", nodes(kNodes)); }, loadScene, ""},
    {"nodes past them", [](const ContentDir& d) { d.write("f0.json", nodes(kNodes + 1)); }, loadScene, "f0.json:1:"},
    {"components at their limit", [](const ContentDir& d) { d.write("f0.json", nodes(kComps / 4, 4)); }, loadScene, ""},
    {"components past them",
     [](const ContentDir& d) {
       // 25,000 nodes of 4 components make exactly 100,000; the extra node, put in before the
       // closing "]}", brings the 100,001st.
       std::string s = nodes(kComps / 4, 4);
       s.insert(s.size() - 2, R"(,{"name":"extra","components":[{"type":"Probe"}]})");
       d.write("f0.json", s);
     },
     loadScene, "more than 100000 components (at most 100000 per scene)"},
    // A world holds several scenes (the gallery's and the paintings'): their sum has its own budget.
    {"world nodes at their limit", [](const ContentDir& d) { d.write("f0.json", nodes(kNodes)); },
     [](const ContentDir& d) { return buildWorld(d, "f0.json", kWorldNodes / kNodes, ""); }, ""},
    {"world nodes past them",
     [](const ContentDir& d) {
       d.write("f0.json", nodes(kNodes));
       d.write("f1.json", nodes(1));
     },
     [](const ContentDir& d) { return buildWorld(d, "f0.json", kWorldNodes / kNodes, "f1.json"); },
     "scene file: f1.json: the world would hold more than 300000 nodes built from scene files (300000 already, this "
     "scene 1; at most 300000 per world); the scene is not built"},
    {"world components at their limit", [](const ContentDir& d) { d.write("f0.json", nodes(kComps / 4, 4)); },
     [](const ContentDir& d) { return buildWorld(d, "f0.json", kWorldComps / kComps, ""); }, ""},
    {"world components past them",
     [](const ContentDir& d) {
       // Three copies give 300,000 components but only 75,000 nodes, so the node budget cannot be
       // the one that refuses f1.json.
       d.write("f0.json", nodes(kComps / 4, 4));
       d.write("f1.json", nodes(1, 1));
     },
     [](const ContentDir& d) { return buildWorld(d, "f0.json", kWorldComps / kComps, "f1.json"); },
     "scene file: f1.json: the world would hold more than 300000 components built from scene files"},
    {"glTF nodes at their limit", [](const ContentDir& d) { d.writeBytes("world.glb", glb(kGltfNodes, 1, 3)); },
     loadWorld, ""},
    {"glTF nodes past them", [](const ContentDir& d) { d.writeBytes("world.glb", glb(kGltfNodes + 1, 1, 3)); },
     loadWorld, "the scene has 4097 nodes (at most 4096)"},
    {"glTF primitives at their limit", [](const ContentDir& d) { d.writeBytes("world.glb", glb(kPrims / 8, 8, 3)); },
     loadWorld, ""},
    {"glTF primitives past them", [](const ContentDir& d) { d.writeBytes("world.glb", glb(kPrims / 8, 9, 3)); },
     loadWorld, "more than 16384 primitives"},
    {"glTF vertices at their limit", [](const ContentDir& d) { d.writeBytes("world.glb", glb(16, 1, kVerts / 16)); },
     loadWorld, ""},
    {"glTF vertices past them", [](const ContentDir& d) { d.writeBytes("world.glb", glb(16, 1, kVerts / 16 + 3)); },
     loadWorld, "more than 1200000 vertices"},
    // The 697 KB file of one triangle named by 2,000 nodes of 20,000 primitives each.
    {"glTF one triangle copied", [](const ContentDir& d) { d.writeBytes("world.glb", glb(2000, 20000, 3)); }, loadWorld,
     "more than 16384 primitives"},
    {"image bytes at the most its size needs",
     [](const ContentDir& d) { paddedPng(d, "image.png", 64, 64, engine::maxImageFileBytes(64, 64)); }, loadImage, ""},
    {"image bytes past them",
     [](const ContentDir& d) { paddedPng(d, "image.png", 64, 64, engine::maxImageFileBytes(64, 64) + 1); }, loadImage,
     "more than a 64x64 image needs"},
    {"a sparse 1 GB image", [](const ContentDir& d) { paddedPng(d, "image.png", 64, 64, std::uint64_t(1) << 30); },
     loadSceneImage, "$.nodes[0].components[0].settings.texture: image 'image.png': the file has 1073741824 bytes"},
    {"image size at its limit", [](const ContentDir& d) { d.writePng("image.png", 8192, 1); }, loadImage, ""},
    {"image size past it", [](const ContentDir& d) { d.writePng("image.png", 8193, 1); }, loadImage,
     "a 8193x1 image is larger than allowed"},
    {"not an image", [](const ContentDir& d) { d.write("image.png", std::string(5000, 'x')); }, loadImage,
     "not a PNG or JPEG image"},
    // A JPEG's size is in its frame header, found past its metadata segments.
    {"JPEG size past the limit", [](const ContentDir& d) { d.write("image.png", jpegHeader(9000, 10, 3)); }, loadImage,
     "a 9000x10 image is larger than allowed"},
    {"JPEG bytes past what its size needs",
     [](const ContentDir& d) {
       // The file is one byte longer than a 16x16 image may be, and its size stands behind a
       // metadata segment, so the reader must walk past that before it can judge the length.
       std::string j = jpegHeader(16, 16, 1);
       j.resize(engine::maxImageFileBytes(16, 16) + 1, '\0');
       d.write("image.png", j);
     },
     loadImage, "more than a 16x16 image needs"},
};

class ContentBudgetTest : public ::testing::TestWithParam<Case> {
 protected:
  // The registry is global, so it is emptied on both sides of a test. Probe has to be registered
  // before any load, as the generated scenes use it as their component type.
  void SetUp() override {
    engine::ComponentRegistry::reset();
    scenes_test::Probe::registerType();
  }
  void TearDown() override { engine::ComponentRegistry::reset(); }
};

TEST_P(ContentBudgetTest, IsKeptWithinItsMemory) {
  const Case& c = GetParam();
  ContentDir dir;
  c.make(dir);
  // Counting starts after `make`, whose strings and buffers would otherwise be charged to the
  // loader. The peak is read right after the load, before the expectations can allocate anything.
  alloc_counter::Scope scope;
  const std::string problem = c.load(dir);
  const std::size_t peak = alloc_counter::peakBytes();
  scope.finish();
  if (*c.refusal == '\0') {
    EXPECT_EQ(problem, "");
  } else {
    EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
  }
  EXPECT_LT(peak, kMostBytes) << c.name;
  std::printf("  %-40s peak %8.1f MB\n", c.name, static_cast<double>(peak) / (1 << 20));
}

INSTANTIATE_TEST_SUITE_P(Budgets, ContentBudgetTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n;
                           // "a sparse 1 GB image" becomes "a_sparse_1_GB_image"; names must still
                           // differ from each other after this.
                           for (const char* p = i.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                           return n;
                         });

// A scene file's reading costs a small multiple of its size: the document, its places and the
// specs read from it.
TEST(SceneFileMemory, IsASmallMultipleOfTheFileSize) {
  // A plain TEST gets nothing from the fixture above, so it prepares the registry itself.
  engine::ComponentRegistry::reset();
  scenes_test::Probe::registerType();
  ContentDir dir;
  std::string s = "{\"nodes\": [";
  // Each node takes roughly 200 bytes, about 4 MB in all, which is enough for fixed costs to
  // vanish in the ratio. The settings mix strings, numbers and arrays, so that different kinds of
  // value are paid for.
  for (std::size_t i = 0; i < 20000; ++i)
    s += std::string(i ? "," : "") + R"({"name":"node)" + std::to_string(i) +
         R"(","position":[1.5,2.25,-3],"components":[{"type":"Probe","settings":{"label":"a label of some length",)" +
         R"("speed":2.5,"count":7,"offset":[0.1,0.2,0.3],"tint":[1,0.5,0.25,1],"mode":"Fast"}}]})";
  s += "]}";
  dir.write("f0.json", s);
  alloc_counter::Scope scope;
  ContentErrors errors;
  auto scene = SceneFile::load(ContentFolder(dir.path()), "f0.json", errors);
  const std::size_t peak = alloc_counter::peakBytes();
  scope.finish();
  ASSERT_TRUE(scene) << errors.text();
  const double ratio = static_cast<double>(peak) / static_cast<double>(s.size());
  std::printf("  scene file of %.1f MB: peak %.1f MB while read, %.1f times its size\n",
              static_cast<double>(s.size()) / (1 << 20), static_cast<double>(peak) / (1 << 20), ratio);
  // For this file the bound allows a peak of roughly 64 MB.
  EXPECT_LT(ratio, 16.0);
}

}  // namespace
