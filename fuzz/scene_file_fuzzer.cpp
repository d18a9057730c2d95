// libFuzzer target for the scene reader: the input is split at each "\n--\n" into up to four files
// (a.json, the scene read, and b.json, c.json, d.json that it may include), which are read and
// checked with the engine's own component types registered. Any input must give a scene or
// errors, never a crash, and stay within the reader's budgets.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/component_registry.h"
#include "platform/platform_components.h"
#include "platform/scene_file.h"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "scene_fuzz_XXXXXX").string();
    return std::filesystem::path(mkdtemp(tmpl.data()));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    engine::registerPlatformComponents();
    return true;
  }();
  (void)registered;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const char* names[] = {"a.json", "b.json", "c.json", "d.json"};
  std::size_t start = 0;
  for (const char* name : names) {
    const std::size_t end = std::min(input.find("\n--\n", start), input.size());
    std::ofstream(folder() / name, std::ios::binary | std::ios::trunc)
        .write(input.data() + start, static_cast<std::streamsize>(end - start));
    start = end == input.size() ? end : end + 4;
  }
  engine::ContentErrors errors;
  auto scene = engine::SceneFile::load(engine::ContentFolder(folder()), "a.json", errors,
                                       engine::Json{{"name", "Fuzz"}, {"width", 1.5}});
  if (!scene && errors.empty()) __builtin_trap();  // a refusal always says why
  if (scene) {
    for (const auto& p : scene->nodePaths()) (void)scene->hasComponent(p, "MeshRenderer");
  }
  return 0;
}
