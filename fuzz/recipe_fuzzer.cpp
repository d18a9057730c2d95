// libFuzzer target for meshgen's recipe reader: the input is a recipe in a folder that holds one
// small image ("img.png"); it is read and its stacks built in a world (not generated). Any input
// must build or throw a RecipeError, never crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/image_codec.h"
#include "platform/world.h"
#include "recipe.h"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "recipe_fuzz_XXXXXX").string();
    std::filesystem::path d(mkdtemp(tmpl.data()));
    engine::Image img;
    img.width = 4;
    img.height = 4;
    img.rgba.assign(64, 200);
    const auto png = engine::encodePng(img);
    std::ofstream(d / "img.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string recipe = (folder() / "r.json").string();
  std::ofstream(recipe, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  engine::World world;
  try {
    (void)meshgen::buildRecipe(recipe, world);
  } catch (const meshgen::RecipeError&) {
  }
  return 0;
}
