// meshgen end to end: the example recipes, recipe errors, and every written .glb through the
// Khronos glTF validator.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <tiny_gltf.h>

#include "toolkit/temp_dir.h"

namespace {

// The code stays -1 when the command could not be started or did not exit normally, a value no
// test expects. The output holds stdout and stderr in one text, so a message is found whichever
// stream it went to.
struct Outcome {
  int code = -1;
  std::string output;
};

// Single quotes make the shell take spaces, dollar signs and the like literally. A single quote
// inside s would end the quoting, so the paths passed here must hold none.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// Runs the command line through the shell, which is why callers quote paths and may put variable
// assignments in front. The pipe is read to its end before pclose: a command with more output than
// the pipe holds would otherwise block and never finish.
Outcome run(const std::string& command) {
  Outcome r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // pclose gives a wait status, not the exit code. WEXITSTATUS means something only after
  // WIFEXITED has confirmed a normal exit.
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The arguments are pasted in as they are, so one string can carry several options, and each path
// in it has to be quoted by the caller.
Outcome meshgen(const std::string& args) { return run(quote(MESHGEN_EXE) + " " + args); }

// The shell itself exits with 127 when it cannot find a program, so an absent node or npm shows up
// as a nonzero code.
bool nodeAndNpmPresent() { return run("node --version").code == 0 && run("npm --version").code == 0; }

// Validates the file; skips the calling test only where node or npm is absent. With them present
// the validator must be installed (scripts/deps does it).
#define EXPECT_VALID_GLTF(file)                                                                                   \
  do {                                                                                                            \
    if (!nodeAndNpmPresent()) GTEST_SKIP() << "node or npm not found: the glTF validator cannot run; " << (file); \
    ASSERT_TRUE(                                                                                                  \
        std::filesystem::exists(std::string(GLTF_VALIDATOR_DIR) + "/node_modules/gltf-validator/package.json"))   \
        << "the glTF validator is not installed in " << GLTF_VALIDATOR_DIR << "; run scripts/deps";               \
    Outcome v = run("LUXMERE_GLTF_VALIDATOR_DIR=" + quote(GLTF_VALIDATOR_DIR) + " " +                             \
                    quote(std::string(LUXMERE_SOURCE_DIR) + "/scripts/validate-gltf") + " " + quote(file));       \
    EXPECT_EQ(v.code, 0) << v.output;                                                                             \
    EXPECT_NE(v.output.find("errors 0 "), std::string::npos) << v.output;                                         \
  } while (0)

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before a following meshgen run opens it. Existing content is replaced, which lets a test reuse
// one recipe name for many cases.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A file that cannot be opened reads as an empty string and reports no failure here. Newlines are
// not translated on POSIX systems, so this also serves to compare .glb files byte for byte.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A failed load is recorded but does not stop the caller, which then holds a model that may be
// empty. Callers therefore assert on the number of meshes or nodes before they index into it.
tinygltf::Model load(const std::string& path) {
  tinygltf::Model m;
  tinygltf::TinyGLTF loader;
  std::string err, warn;
  EXPECT_TRUE(loader.LoadBinaryFromFile(&m, &err, &warn, path)) << err;
  return m;
}

// Ends in a slash, so a recipe or image name can be appended directly.
const std::string kRecipes = std::string(LUXMERE_SOURCE_DIR) + "/content/recipes/";

// The parameter is a recipe's file name relative to kRecipes.
class ExampleRecipe : public ::testing::TestWithParam<const char*> {};

// Builds one example recipe into a .glb and an .obj in a single run, then checks the two against
// each other, against the validator and against the world stored with the demo painting.
TEST_P(ExampleRecipe, WritesAValidWorld) {
  toolkit_test::TempDir dir;
  const std::string out = dir.file("world.glb"), obj = dir.file("world.obj");
  Outcome r = meshgen(quote(kRecipes + GetParam()) + " -o " + quote(out) + " --obj " + quote(obj) + " --stats");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("meshgen: cache: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" hits, "), std::string::npos) << r.output;
  tinygltf::Model m = load(out);
  ASSERT_FALSE(m.meshes.empty());
  std::size_t vertices = 0;
  for (const auto& mesh : m.meshes)
    for (const auto& p : mesh.primitives) {
      EXPECT_TRUE(p.attributes.count("POSITION") && p.attributes.count("NORMAL") && p.attributes.count("TEXCOORD_0"))
          << mesh.name;
      // Adds up the vertices of each primitive's own POSITION accessor. The sum can match the OBJ
      // only while no two primitives share an accessor, since a shared one would be counted twice.
      vertices += m.accessors[p.attributes.at("POSITION")].count;
    }
  EXPECT_GE(m.images.size(), 1u);
  // The OBJ holds the same vertices.
  std::istringstream objText(readText(obj));
  std::size_t v = 0;
  // rfind with start 0 tests for a prefix, and the comparison adds 1 or 0. The space after the v
  // matters: "v 1 2 3" counts, while "vn 0 1 0" and "vt 0 1" do not.
  for (std::string line; std::getline(objText, line);) v += line.rfind("v ", 0) == 0;
  EXPECT_EQ(v, vertices);
  // When it skips, the macro returns from the test, so the comparison with the demo painting below
  // is made only where node and npm are present.
  EXPECT_VALID_GLTF(out);
  // The demo painting's world is what the recipe writes now (a changed recipe needs it written again).
  std::string painting = std::string(GetParam()).substr(0, std::string(GetParam()).find('.'));
  // The painting's folder is the recipe's name up to the first dot with a capital first letter:
  // "orchard.json" becomes "orchard", then 'o' - 'a' + 'A' gives "Orchard". The arithmetic holds
  // only for names that begin with a lower-case ASCII letter.
  painting[0] = static_cast<char>(painting[0] - 'a' + 'A');
  const std::string world = std::string(LUXMERE_SOURCE_DIR) + "/content/demo/paintings/" + painting + "/world.glb";
  // Compares every byte, so the same recipe must give the same file on each run. The == inside
  // EXPECT_TRUE keeps the binary contents of both files out of the failure message.
  EXPECT_TRUE(readText(world) == readText(out)) << world << " differs from what " << GetParam() << " writes";
}

// A recipe added here also needs a folder under content/demo/paintings named after it, with a
// world.glb written from it, or the last check of the test fails.
INSTANTIATE_TEST_SUITE_P(Recipes, ExampleRecipe, ::testing::Values("orchard.json", "harbour.json"));

// One stack of every generator and a processor of every kind, with an image used twice.
TEST(Meshgen, EveryGeneratorAndProcessorInOneWorld) {
  toolkit_test::TempDir dir;
  // The images go beside the recipe because the names in it are resolved from the recipe's own
  // folder.
  std::filesystem::copy_file(kRecipes + "orchard/tree.png", dir.file("tree.png"));
  std::filesystem::copy_file(kRecipes + "orchard/tree_depth.png", dir.file("tree_depth.png"));
  writeText(dir.file("all.json"), R"({"stacks": [
    {"name": "Board", "texture": "tree.png", "generator": {"type": "billboard", "Quality": 3, "UseColor": true},
     "processors": [{"type": "uvProject", "position": [0, 0, -2], "Fov": 45},
                    {"type": "tessellate", "scale": 5, "StopSize": 0.3}]},
    {"name": "Dome", "generator": {"type": "dome", "Quality": 12, "Distance": 20},
     "processors": [{"type": "vertexColor", "Color": [0.5, 0.6, 1, 1], "Size": 30, "RandomVariation": true}]},
    {"name": "Tree", "position": [1, 0, 3], "rotation": [0, 30, 0], "scale": 2,
     "generator": {"type": "imageAlpha", "image": "tree.png", "depth": "tree_depth.png", "quality": 4},
     "processors": [{"type": "deform", "handle": {"position": [0, 0.5, 0]}, "position": [0.2, 0, 0], "Target": "Position"}]},
    {"name": "TreeAgain", "generator": {"type": "imageAlpha", "image": "tree.png", "quality": 3, "flip": true}}
  ]})");
  const std::string out = dir.file("all.glb");
  Outcome r = meshgen(quote(dir.file("all.json")) + " -o " + quote(out) + " --stats");
  ASSERT_EQ(r.code, 0) << r.output;
  tinygltf::Model m = load(out);
  // The nodes are expected in the order of the stacks, so below index 1 is the dome and index 2 is
  // the tree. The assertion also guards those indices.
  ASSERT_EQ(m.nodes.size(), 4u);
  EXPECT_EQ(m.nodes[2].name, "Tree");
  EXPECT_DOUBLE_EQ(m.nodes[2].translation[2], -3.0);  // glTF's z points the other way
  // Three stacks name tree.png, one as a texture and two as a layer. The depth image is read for
  // the tree's shape but does not become an image of the file.
  EXPECT_EQ(m.images.size(), 1u);                     // one image, one texture, shared
  const auto& dome = m.meshes[static_cast<std::size_t>(m.nodes[1].mesh)].primitives[0];
  EXPECT_TRUE(dome.attributes.count("COLOR_0"));
  // Follows the tree's node to its mesh, its first primitive and that primitive's material. MASK
  // means the image's alpha cuts the layer out, with each pixel either drawn or dropped and no
  // blending.
  EXPECT_EQ(
      m.materials[static_cast<std::size_t>(m.meshes[static_cast<std::size_t>(m.nodes[2].mesh)].primitives[0].material)]
          .alphaMode,
      "MASK");
  // The layer image was decoded once for both of its stacks.
  EXPECT_NE(r.output.find("meshgen:   base"), std::string::npos);
  EXPECT_VALID_GLTF(out);
}

// A blend shape is the stack again with a further deform: the written file carries it as a morph
// target, named, with the offsets of the deform.
TEST(Meshgen, BlendShapesBecomeMorphTargetsAndComeBack) {
  toolkit_test::TempDir dir;
  std::filesystem::copy_file(kRecipes + "orchard/tree.png", dir.file("tree.png"));
  writeText(dir.file("lid.json"), R"({"stacks": [
    {"name": "Lid", "position": [0, 1, 2], "texture": "tree.png", "generator": {"type": "billboard", "Quality": 5},
     "blendShapes": [{"name": "Closed", "processors": [
       {"type": "deform", "handle": {"position": [0, 0.5, 0]}, "position": [0, -0.4, 0], "Size": 0.8}]}]}
  ]})");
  const std::string out = dir.file("lid.glb");
  Outcome r = meshgen(quote(dir.file("lid.json")) + " -o " + quote(out));
  ASSERT_EQ(r.code, 0) << r.output;
  tinygltf::Model m = load(out);
  ASSERT_EQ(m.nodes.size(), 1u);  // the shape is no node of its own
  ASSERT_EQ(m.meshes.size(), 1u);
  ASSERT_EQ(m.meshes[0].primitives[0].targets.size(), 1u);
  // glTF has no field of its own for the names of morph targets. By convention they stand in the
  // mesh's extras as a targetNames list, in the order of the targets.
  EXPECT_EQ(m.meshes[0].extras.Get("targetNames").Get(0).Get<std::string>(), "Closed");
  // One weight for the one target, at 0, so the lid shows its undeformed form until something
  // raises the weight.
  EXPECT_EQ(m.meshes[0].weights, std::vector<double>{0.0});

  // The offsets: the deform pulls the upper vertices down, in y only, the lowest row not at all.
  const auto& acc = m.accessors[static_cast<std::size_t>(m.meshes[0].primitives[0].targets[0].at("POSITION"))];
  const auto& view = m.bufferViews[static_cast<std::size_t>(acc.bufferView)];
  // The data begins at the view's offset plus the accessor's offset within the view. Vertex v is
  // read at d[3 * v] to d[3 * v + 2], which relies on tightly packed floats in the first buffer,
  // with no stride between vertices.
  const float* d = reinterpret_cast<const float*>(m.buffers[0].data.data() + view.byteOffset + acc.byteOffset);
  float most = 0;
  for (std::size_t v = 0; v < acc.count; ++v) {
    EXPECT_NEAR(d[3 * v + 2], 0.0f, 1e-5f);
    EXPECT_LE(d[3 * v + 1], 1e-5f);
    // Keeps the lowest y offset seen, starting from 0. The loop alone would also accept a target
    // full of zeros; the check after it requires that at least one vertex moves down by more than
    // 0.1.
    most = std::min(most, d[3 * v + 1]);
  }
  EXPECT_LT(most, -0.1f);
  EXPECT_VALID_GLTF(out);

  // A shape whose processors change the vertices cannot be one: refused, nothing written.
  writeText(dir.file("bad.json"), R"({"stacks": [
    {"name": "Lid", "generator": {"type": "billboard", "Quality": 3},
     "blendShapes": [{"name": "More", "processors": [{"type": "tessellate", "scale": 5, "StopSize": 0.1}]}]}
  ]})");
  r = meshgen(quote(dir.file("bad.json")) + " -o " + quote(dir.file("bad.glb")));
  // The recipe itself reads correctly and the failure comes from generating it, hence exit 1 and
  // not the 2 of a recipe error.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("blend shape \"More\" of \"Lid\" changes the vertex count"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad.glb")));
}

// Runs meshgen on one faulty recipe after another. Each must end with exit 2 and a message that
// gives the recipe's path, the JSON path of the fault and what was expected there.
TEST(Meshgen, RecipeErrorsNameFilePathAndExpectationAndWriteNothing) {
  toolkit_test::TempDir dir;
  writeText(dir.file("ok.png"), "");  // exists; only looked at when the recipe is otherwise fine
  // The message is the text that follows the recipe's path in the output, and only its beginning
  // has to be given. The first member just labels the case in a failure.
  struct Case {
    const char* what;
    const char* json;
    const char* message;
  };
  // The JSON path starts at $ for the whole document and counts list entries from 0, so a fault in
  // the second stack is reported under $.stacks[1]. The message for the missing image stops before
  // the file's path, which differs with each temporary folder. In the last case 1e39 is valid JSON
  // and fits a double, but exceeds the largest float, about 3.4e38.
  const Case cases[] = {
      {"not JSON", "{\"stacks\": [", "$: not valid JSON"},
      {"no stacks", "{}", "$.stacks: expected a list of stacks, but it is missing"},
      {"unknown top-level key", R"({"stack": []})", "$.stack: unknown key"},
      {"empty list", R"({"stacks": []})", "$.stacks: expected a list of at least one stack, got a list"},
      {"no name", R"({"stacks": [{"generator": {"type": "dome"}}]})", "$.stacks[0].name: expected the stack's name"},
      {"duplicate name",
       R"({"stacks": [{"name": "a", "generator": {"type": "dome"}}, {"name": "a", "generator": {"type": "dome"}}]})",
       "$.stacks[1].name: expected a name of its own"},
      {"unknown generator", R"({"stacks": [{"name": "a", "generator": {"type": "cube"}}]})",
       "$.stacks[0].generator.type: expected one of billboard, dome, imageAlpha"},
      {"setting of the wrong type",
       R"({"stacks": [{"name": "a", "generator": {"type": "billboard", "Quality": "high"}}]})",
       "$.stacks[0].generator.Quality: expected a whole number between 2 and 1024, got a text"},
      {"a grid too large to build", R"({"stacks": [{"name": "a", "generator": {"type": "dome", "Quality": 1e9}}]})",
       "$.stacks[0].generator.Quality: expected a number from 1 to 2000"},
      {"too many subdivisions",
       R"({"stacks": [{"name": "a", "generator": {"type": "dome"}, "processors": [{"type": "tessellate", "Recursions": 40}]}]})",
       "$.stacks[0].processors[0].Recursions: expected a whole number between 0 and 6, got a number"},
      {"unknown setting", R"({"stacks": [{"name": "a", "generator": {"type": "dome", "Radius": 3}}]})",
       "$.stacks[0].generator.Radius: unknown setting; expected one of Distance"},
      {"short vector", R"({"stacks": [{"name": "a", "position": [1, 2], "generator": {"type": "dome"}}]})",
       "$.stacks[0].position: expected a list of 3 numbers, got a list"},
      {"missing image", R"({"stacks": [{"name": "a", "generator": {"type": "imageAlpha", "image": "gone.png"}}]})",
       "$.stacks[0].generator.image: expected an image file, but there is no file "},
      {"image not given", R"({"stacks": [{"name": "a", "generator": {"type": "imageAlpha"}}]})",
       "$.stacks[0].generator.image: expected the layer's image file, but it is missing"},
      {"bad processor",
       R"({"stacks": [{"name": "a", "generator": {"type": "dome"}, "processors": [{"type": "twist"}]}]})",
       "$.stacks[0].processors[0].type: expected one of deform, tessellate, uvProject, vertexColor"},
      {"bad deform target",
       R"({"stacks": [{"name": "a", "generator": {"type": "dome"}, "processors": [{"type": "deform", "Target": "UV9"}]}]})",
       "$.stacks[0].processors[0].Target: expected one of Position, UV, UV2, UV3, UV4"},
      {"number beyond a float", R"({"stacks": [{"name": "a", "generator": {"type": "dome", "Distance": 1e39}}]})",
       "$.stacks[0].generator.Distance: expected a finite number"},
  };
  const std::string out = dir.file("out.glb");
  // The output file exists beforehand with known text, so the loop can show that a refused recipe
  // leaves an earlier result untouched, which is more than showing that no file appears.
  writeText(out, "previous");
  for (const auto& c : cases) {
    const std::string recipe = dir.file("bad.json");
    writeText(recipe, c.json);
    Outcome r = meshgen(quote(recipe) + " -o " + quote(out));
    EXPECT_EQ(r.code, 2) << c.what << "\n" << r.output;
    // The match begins at the program's name and includes the full recipe path, so a message about
    // the right fault with the wrong file name fails too.
    EXPECT_NE(r.output.find("meshgen: " + recipe + ": " + c.message), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_EQ(readText(out), "previous") << c.what;
  }
  // An unreadable recipe has no inner position to point at, so it is reported at $, with the same
  // exit code as a faulty one.
  Outcome missing = meshgen(quote(dir.file("nope.json")) + " -o " + quote(out));
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.output.find("nope.json: $: cannot read the recipe"), std::string::npos) << missing.output;
}

// Separates the two failing exit codes: 2 for bad arguments and for input refused while the recipe
// is read, 1 for a failure during generation.
TEST(Meshgen, CommandLineAndGenerationFailures) {
  toolkit_test::TempDir dir;
  struct Case {
    const char* args;
    const char* message;
  };
  // No a.json is created, and the expected messages concern the arguments alone. Each of these
  // failures must also print the usage text.
  for (const Case& c :
       {Case{"", "no recipe given"}, Case{"a.json", "no output file given"}, Case{"a.json -o", "-o needs a file name"},
        Case{"a.json --frobnicate -o x.glb", "unknown option --frobnicate"}}) {
    Outcome r = meshgen(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("usage: meshgen"), std::string::npos);
  }
  // A file that is not an image is refused by its header, before anything is generated.
  writeText(dir.file("broken.png"), "this is not a PNG");
  writeText(dir.file("r.json"),
            R"({"stacks": [{"name": "L", "generator": {"type": "imageAlpha", "image": "broken.png"}}]})");
  const std::string out = dir.file("out.glb");
  Outcome r = meshgen(quote(dir.file("r.json")) + " -o " + quote(out));
  // The faulty image counts as a recipe error, so it gets exit 2 and the JSON path of the setting
  // that named it.
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_NE(r.output.find("$.stacks[0].generator.image: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("broken.png: not a PNG or JPEG image"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(out));
  // An image that cannot be decoded past its header fails the generation: exit 1.
  std::string png = readText(kRecipes + "orchard/tree.png");
  // A PNG's signature and header chunk take up the first 33 bytes, so 200 bytes keep them whole
  // and pass the header check, while the image data breaks off.
  png.resize(200);
  writeText(dir.file("cut.png"), png);
  writeText(dir.file("r.json"),
            R"({"stacks": [{"name": "L", "generator": {"type": "imageAlpha", "image": "cut.png"}}]})");
  r = meshgen(quote(dir.file("r.json")) + " -o " + quote(out));
  EXPECT_EQ(r.code, 1) << r.output;
  // The text names the stack first and then the step that failed. The decoder's own reason follows
  // and is left open.
  EXPECT_NE(r.output.find("stack \"L\" failed: MeshStackDriver: L: ImageLoad: "), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Recipe file names lead into the recipe's folder, or a folder given with --allow, and nowhere else.
TEST(Meshgen, RecipePathsStayInTheirFolders) {
  namespace fs = std::filesystem;
  // Three sibling folders: recipe holds the recipe, shared is opened by --allow in some cases, and
  // secret is never opened. Each has a real copy of the image, so a refusal cannot be due to a
  // missing file.
  toolkit_test::TempDir dir;
  const std::string tree = kRecipes + "orchard/tree.png";
  fs::create_directories(dir.file("recipe/img"));
  fs::create_directories(dir.file("shared"));
  fs::create_directories(dir.file("secret"));
  fs::copy_file(tree, dir.file("recipe/img/tree.png"));
  fs::copy_file(tree, dir.file("shared/tree.png"));
  fs::copy_file(tree, dir.file("secret/tree.png"));
  // By its name this link lies inside the recipe's folder, so only resolving it shows that it
  // leads out. The next link does the same with a folder in the middle of a path.
  fs::create_symlink(dir.file("secret/tree.png"), dir.file("recipe/img/link.png"));
  fs::create_symlink(dir.file("secret"), dir.file("recipe/out"));
  // A relative link target is resolved from the link's own folder, here recipe/img, so this link
  // stays inside and must be accepted.
  fs::create_symlink("tree.png", dir.file("recipe/img/inside.png"));
  // An empty allow means that the run gets no --allow option.
  struct Case {
    std::string image;
    std::string allow;
    const char* message;  // empty: accepted
  };
  // What counts is where a path ends up and not whether it contains "..": img/../img/tree.png
  // stays inside and passes, while ../secret/tree.png leaves recipe for its sibling. With --allow,
  // ../shared/tree.png passes, but opening shared does not open secret, and the refusal then
  // mentions the allowed folders as well.
  const Case cases[] = {
      {"img/tree.png", "", ""},
      {"img/inside.png", "", ""},
      {"img/../img/tree.png", "", ""},
      {dir.file("secret/tree.png"), "", "an absolute path"},
      {"/etc/passwd", "", "an absolute path"},
      {"../secret/tree.png", "", "leads outside the recipe's folder"},
      {"../../../../../../../../etc/passwd", "", "leads outside the recipe's folder"},
      {"img/link.png", "", "leads outside the content folder (through a link)"},
      {"out/tree.png", "", "leads outside the content folder (through a link)"},
      {"../shared/tree.png", "", "leads outside the recipe's folder"},
      {"../shared/tree.png", dir.file("shared"), ""},
      {"../secret/tree.png", dir.file("shared"),
       "leads outside the recipe's folder and the folders given with --allow"},
  };
  const std::string out = dir.file("out.glb");
  for (const Case& c : cases) {
    const std::string recipe = dir.file("recipe/r.json");
    // The image path is pasted into the JSON without escaping, so it must not contain quotes or
    // backslashes.
    writeText(recipe, R"({"stacks": [{"name": "L", "generator": {"type": "imageAlpha", "quality": 1, "image": ")" +
                          c.image + R"("}}]})");
    Outcome r = meshgen(quote(recipe) + " -o " + quote(out) + " --quiet" +
                        (c.allow.empty() ? "" : " --allow " + quote(c.allow)));
    if (*c.message == '\0') {
      EXPECT_EQ(r.code, 0) << c.image << "\n" << r.output;
    } else {
      // A refused path is a recipe error like any other: exit 2, reported at the setting that
      // holds it.
      EXPECT_EQ(r.code, 2) << c.image << "\n" << r.output;
      EXPECT_NE(r.output.find("$.stacks[0].generator.image: "), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(c.message), std::string::npos) << c.image << "\n" << r.output;
    }
  }
}

// The listing and the reference come from the registry that reads recipes: every setting a recipe
// may give is listed, and docs/recipes.md is what meshgen --docs prints.
TEST(Meshgen, ListsEverySettingAndItsReferenceIsCurrent) {
  Outcome list = meshgen("--list");
  ASSERT_EQ(list.code, 0) << list.output;
  for (const char* line : {"generator billboard: ", "generator dome: ", "generator imageAlpha: ", "processor deform: ",
                           "processor tessellate: ", "processor uvProject: ", "processor vertexColor: "})
    EXPECT_NE(list.output.find(line), std::string::npos) << line;
  // The spacing is part of the check: name, type, default and meaning stand in padded columns, so
  // a change to the column widths has to be repeated here.
  EXPECT_NE(list.output.find("  Quality                     float        50                     grid cells"),
            std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find("(1 to 2000)"), std::string::npos);
  // A setting with fixed choices lists them in place of a type. The final Position is the default
  // and not another choice.
  EXPECT_NE(list.output.find("  Target                      one of Position UV UV2 UV3 UV4 Position"),
            std::string::npos);
  // Every listed setting has a meaning, and a recipe may give it.
  std::istringstream lines(list.output);
  std::string line;
  while (std::getline(lines, line)) {
    // Generator and processor headings are passed over, and every other line must be a setting. An
    // empty line in the listing would fail the length check.
    if (line.rfind("generator ", 0) == 0 || line.rfind("processor ", 0) == 0) continue;
    // The length stands in for the content: a line of 64 characters or fewer is taken to end
    // before its meaning.
    EXPECT_GT(line.size(), 64u) << "no meaning: " << line;
  }
  Outcome docs = meshgen("--docs");
  ASSERT_EQ(docs.code, 0);
  // The whole text must match. Since run merges stderr into the output, a warning printed along
  // with the reference would break the equality too.
  EXPECT_EQ(docs.output, readText(std::string(LUXMERE_SOURCE_DIR) + "/docs/recipes.md"))
      << "docs/recipes.md is out of date: meshgen --docs > docs/recipes.md";
  // The comparison above would still pass if this text vanished from the program and the document
  // together, so it is looked for separately.
  EXPECT_NE(docs.output.find("1.685 m above the"), std::string::npos);
}

// Has meshgen call the validator itself through --validate. Without an installed validator the
// world must still be written with exit 0 and a note, and that much is checked before the test
// skips.
TEST(Meshgen, ValidatesWhatItWrote) {
  toolkit_test::TempDir dir;
  const std::string out = dir.file("world.glb");
  // Calls run directly because the variable has to stand before the program's name, where the
  // shell sets it for this one command. The meshgen helper always puts the program first.
  Outcome r = run("LUXMERE_GLTF_VALIDATOR_DIR=" + quote(GLTF_VALIDATOR_DIR) + " " + quote(MESHGEN_EXE) + " " +
                  quote(kRecipes + "harbour.json") + " -o " + quote(out) + " --validate --quiet");
  if (!std::filesystem::exists(std::string(GLTF_VALIDATOR_DIR) + "/node_modules/gltf-validator/package.json")) {
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("the glTF validator is not installed"), std::string::npos) << r.output;
    GTEST_SKIP() << "the glTF validator is not installed";
  }
  EXPECT_EQ(r.code, 0) << r.output;
  // The report must appear despite --quiet, with the written file's path on one line and the error
  // count indented on the next.
  EXPECT_NE(r.output.find(out + ":\n  errors 0 "), std::string::npos) << r.output;
}

}  // namespace
