// meshgen RECIPE.json -o OUT.glb [--obj OUT.obj] [--allow DIR]... [--validate] [--stats] [--quiet]
// meshgen --list | --docs
// Builds the painting world a recipe describes, all stacks through one generation cache, and
// writes it as glTF 2.0 binary. Exit codes: 0 written, 1 the generation or the writing failed,
// 2 a bad command line or recipe (the file, the JSON path and what was expected go to stderr).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "gencache/lx_gcache.h"
#include "gencache/lx_mesh_stack.h"
#include "gltf_export.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/renderer.h"
#include "platform/world.h"
#include "recipe.h"

namespace {

constexpr const char* kUsage =
    "usage: meshgen RECIPE.json -o OUT.glb [--obj OUT.obj] [--allow DIR]... [--validate] [--stats] [--quiet]\n"
    "       meshgen --list | --docs\n"
    "  -o FILE      the glTF 2.0 binary to write (replaced atomically; left alone on failure)\n"
    "  --obj FILE   also write the world as Wavefront OBJ\n"
    "  --allow DIR  a folder besides the recipe's that its file names may lead into (repeatable)\n"
    "  --validate   run the Khronos glTF validator on the file written (scripts/validate-gltf)\n"
    "  --stats      per-step times, cache hits and bytes on stderr\n"
    "  --quiet      no progress lines\n"
    "  --list       every generator and processor with its settings, kinds, defaults and meanings\n"
    "  --docs       the recipe reference (docs/recipes.md) as Markdown\n";

// An empty string means the option was not given. recipe and out are required unless list or docs
// is set.
struct Options {
  std::string recipe, out, obj;
  std::vector<std::string> allowed;
  bool stats = false, quiet = false, list = false, docs = false, validate = false;
};

// Runs scripts/validate-gltf on `file` (without a shell: the name is one argument). Returns its exit
// code, or -1 when the script is not there.
int runValidator(const std::string& file) {
  const char* env = std::getenv("LUXMERE_VALIDATE_GLTF");
  // A non-empty environment variable goes before the path built into the program.
  const std::string script = env && *env ? env : LUXMERE_VALIDATE_GLTF_SCRIPT;
  if (::access(script.c_str(), X_OK) != 0) return -1;
  // The argument list must end in a null pointer. The strings stay owned by script and file, which
  // outlast the call.
  std::vector<char*> argv = {const_cast<char*>(script.c_str()), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number instead of -1, so any non-zero result is a failure.
  if (posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // A script killed by a signal has no exit code; 1 makes it count as a failed validation, not as
  // a missing script.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int usage(const std::string& why) {
  std::fprintf(stderr, "meshgen: %s\n%s", why.c_str(), kUsage);
  return 2;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Goes back from the newest entry, since UpdateStack only tells that it failed and the reason has
// to come from the log.
std::string lastError() {
  for (auto it = engine::Log::entries().rbegin(); it != engine::Log::entries().rend(); ++it)
    if (it->level == engine::LogLevel::Error) return it->text;
  return "unknown failure";
}

bool writeText(const std::string& path, const std::string& text, std::string* error) {
  return engine::writeFileAtomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                 error);
}

}  // namespace

// Works in stages: parse the options, build the recipe's stacks, update and collect them in order,
// then write the files. No file is written until every stack has succeeded and the .glb bytes are
// complete in memory.
int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it again as an
    // option. It is taken whatever it looks like: after -o, even --obj becomes the file name.
    // False when no argument is left.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "-o" || a == "--out") {
      if (!value(o.out)) return usage("-o needs a file name");
    } else if (a == "--obj") {
      if (!value(o.obj)) return usage("--obj needs a file name");
    } else if (a == "--allow") {
      std::string dir;
      if (!value(dir)) return usage("--allow needs a folder");
      o.allowed.push_back(dir);
    } else if (a == "--validate") {
      o.validate = true;
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--docs") {
      o.docs = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (o.recipe.empty()) {
      o.recipe = a;
    } else {
      return usage("more than one recipe: " + o.recipe + " and " + a);
    }
  }
  // Handled after the whole line is parsed, so an unknown option is still an error next to --list;
  // --help returns on the spot.
  if (o.list) {
    std::fputs(meshgen::listRecipeTypes().c_str(), stdout);
    return 0;
  }
  if (o.docs) {
    std::fputs(meshgen::recipeDocs().c_str(), stdout);
    return 0;
  }
  if (o.recipe.empty()) return usage("no recipe given");
  if (o.out.empty()) return usage("no output file given (-o OUT.glb)");

  const auto t0 = std::chrono::steady_clock::now();
  LxGen::LxMeshStack::DoLog = false;
  LxGen::LxMeshStack::PlayMode = false;
  // Declared before stacks and so destroyed after them.
  engine::World world;
  std::vector<meshgen::BuiltStack> stacks;
  try {
    stacks = meshgen::buildRecipe(o.recipe, world, o.allowed);
  } catch (const meshgen::RecipeError& e) {
    std::fprintf(stderr, "meshgen: %s\n", e.what());
    return 2;
  }

  std::vector<meshgen::ExportStack> out;
  // A blend shape gets -1, as it has no export of its own: for a stack A, a shape of A and a stack
  // B this holds 0, -1, 1, and out has two entries.
  std::vector<std::size_t> exportIndex;  // per built stack: its place in `out`
  auto& cache = LxGen::LxGCache::GlobalCacheInstance();
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    auto& s = stacks[i];
    // Silent for the first second, so short runs show no progress lines.
    if (!o.quiet && since(t0) > 1.0)
      std::fprintf(stderr, "meshgen: [%zu/%zu] %s (%.1f s)\n", i + 1, stacks.size(), s.name.c_str(), since(t0));
    // Set before the update, so that the step times printed below belong to this run.
    s.driver->RecordStepTimes = o.stats;
    const auto ts = std::chrono::steady_clock::now();
    if (!s.driver->UpdateStack(true)) {
      std::fprintf(stderr, "meshgen: %s: stack \"%s\" failed: %s\n", o.recipe.c_str(), s.name.c_str(),
                   lastError().c_str());
      return 1;
    }
    if (o.stats) {
      std::fprintf(stderr, "meshgen: stack %s: %.3f s\n", s.name.c_str(), since(ts));
      for (const auto& st : s.driver->LastStepTimes())
        std::fprintf(stderr, "meshgen:   %-28s %8.3f ms%s\n", st.name.c_str(), st.seconds * 1000.0,
                     st.cached ? " (cached)" : "");
    }
    // shapeOf is an index into stacks, negative for an ordinary stack. It must name an earlier
    // ordinary stack: a later one has no entry in exportIndex yet, and a shape's entry is -1.
    if (s.shapeOf >= 0) {
      // The stacks come before their shapes: the shape's offsets go onto the stack's export.
      auto& target = out[exportIndex[static_cast<std::size_t>(s.shapeOf)]];
      const auto shaped = s.node->getComponent<engine::MeshFilter>()->mesh;
      // The offsets pair vertices by index, so both meshes need the same count.
      if (!shaped || !target.mesh || shaped->vertexCount() != target.mesh->vertexCount()) {
        std::fprintf(stderr,
                     "meshgen: %s: blend shape \"%s\" of \"%s\" changes the vertex count; its processors "
                     "must keep the vertices\n",
                     o.recipe.c_str(), s.shapeName.c_str(), target.name.c_str());
        return 1;
      }
      // The exported mesh is const and may be shared, so the shape goes onto a copy. A second
      // shape copies the first along with it; the base vertices do not change, so its offsets are
      // still measured from the unshaped stack.
      auto mesh = std::make_shared<engine::Mesh>(*target.mesh);
      engine::BlendShape shape;
      shape.name = s.shapeName;
      for (std::size_t v = 0; v < mesh->vertexCount(); ++v) {
        // A base vertex (1, 0, 0) shaped to (1, 0.5, 0) gives the offset (0, 0.5, 0).
        shape.deltaVertices.push_back(shaped->vertices[v] - mesh->vertices[v]);
        // If either mesh lacks a normal per vertex the offset is zero, which keeps the base normal
        // and still gives deltaNormals one entry per vertex.
        const bool normals =
            shaped->normals.size() == mesh->vertexCount() && mesh->normals.size() == mesh->vertexCount();
        shape.deltaNormals.push_back(normals ? shaped->normals[v] - mesh->normals[v] : engine::Vec3::zero());
      }
      mesh->blendShapes.push_back(std::move(shape));
      target.mesh = std::move(mesh);
      // Keeps one entry per built stack, so later shapeOf values still find the right place.
      exportIndex.push_back(static_cast<std::size_t>(-1));
      continue;
    }
    exportIndex.push_back(out.size());
    meshgen::ExportStack e;
    e.name = s.name;
    e.position = s.node->localPosition();
    e.rotation = s.node->localRotation();
    e.scale = s.node->localScale();
    e.mesh = s.node->getComponent<engine::MeshFilter>()->mesh;
    e.texture = s.texture;
    e.cutout = s.cutout;
    out.push_back(std::move(e));
  }

  std::string error;
  auto glb = meshgen::writeGlb(out, &error);
  if (!glb) {
    std::fprintf(stderr, "meshgen: %s\n", error.c_str());
    return 1;
  }
  if (!engine::writeFileAtomic(o.out, *glb, &error)) {
    std::fprintf(stderr, "meshgen: cannot write %s: %s\n", o.out.c_str(), error.c_str());
    return 1;
  }
  // The OBJ comes after the .glb, so a failure here leaves the new .glb in place.
  if (!o.obj.empty() && !writeText(o.obj, meshgen::writeObj(out), &error)) {
    std::fprintf(stderr, "meshgen: cannot write %s: %s\n", o.obj.c_str(), error.c_str());
    return 1;
  }
  // Totals over the exported stacks; blend shapes add nothing to them.
  std::size_t vertices = 0, triangles = 0;
  for (const auto& e : out)
    if (e.mesh) vertices += e.mesh->vertexCount(), triangles += e.mesh->triangleCount();
  if (o.stats)
    std::fprintf(stderr, "meshgen: cache: %llu computed, %llu hits, %lld bytes held, %zu entries\n",
                 static_cast<unsigned long long>(cache.ComputeCount()),
                 static_cast<unsigned long long>(cache.HitCount()),
                 static_cast<long long>(cache.CurrentCacheSizeInBytes()), cache.SpecCount());
  if (!o.quiet)
    std::fprintf(stderr, "meshgen: wrote %s: %zu stacks, %zu vertices, %zu triangles, %zu bytes in %.2f s\n",
                 o.out.c_str(), out.size(), vertices, triangles, glb->size(), since(t0));
  if (o.validate) {
    // Both -1 and 3 mean that no check took place, which gives a message but still exits with 0.
    // Other non-zero codes end the run with 1, and the written file stays.
    const int v = runValidator(o.out);
    // The script answers 3 when the validator is not installed.
    if (v < 0 || v == 3) {
      std::fprintf(stderr, "meshgen: the glTF validator is not installed (scripts/gltf-validator); %s not validated\n",
                   o.out.c_str());
    } else if (v != 0) {
      std::fprintf(stderr, "meshgen: %s: the glTF validator reports errors\n", o.out.c_str());
      return 1;
    }
  }
  return 0;
}
