/*
 * Backs the command-line options that check a content folder, list the component types or add a
 * painting. The verdict comes from demo::checkContent, whose error list decides between returning
 * 0 and 2; printContentErrors turns that list into lines of text. newPainting is the one function
 * that writes to disk: it tests its input first, fills the painting's folder, extends the row
 * last, then runs the same check and rolls back if that fails. Reading content defines physics
 * layers in the shared engine::LayerMask, so each check here is followed by a reset.
 */
#include "content_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/component_registry.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/image_file.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/physics.h"
#include "platform/scene_file.h"

namespace gallery_app {

void printContentErrors(const demo::DemoContent& content, std::FILE* out) {
  for (const auto& e : content.errors.list()) {
    engine::ContentError shown = e;
    // The folder's own error (it does not exist) already names it.
    if (e.path.empty() && e.file == content.folder.string()) {
      // Joining the paths as below would name a relative folder twice: demo would come out as
      // demo/demo.
      std::fprintf(out, "%s: %s\n", e.file.c_str(), e.message.c_str());
      continue;
    }
    // lexically_normal only tidies the text, ./content/x becoming content/x, so this works for
    // files that do not exist.
    shown.file = (content.folder / e.file).lexically_normal().string();
    std::fprintf(out, "%s\n", shown.text().c_str());
  }
}

int checkContentFolder(const std::filesystem::path& folder, std::FILE* out, std::FILE* err) {
  // Layers a check defines must not outlive it (the check may run before a real load).
  const demo::DemoContent c = demo::checkContent(folder, true);
  engine::LayerMask::reset();
  if (!c.ok()) {
    printContentErrors(c, err);
    std::fprintf(err, "gallery: %s: %zu error(s) in the content\n", folder.string().c_str(), c.errors.size());
    return 2;
  }
  std::size_t worlds = 0;
  for (const auto& s : c.slots) worlds += s.hasScene ? 1 : 0;
  std::fprintf(out, "gallery: %s: content is valid: %zu painting(s), %zu with a world of their own\n",
               folder.string().c_str(), c.slots.size(), worlds);
  return 0;
}

bool checkPaintingName(const demo::DemoContent& content, const std::string& name, std::FILE* err) {
  std::string names;
  for (const auto& s : content.slots) {
    if (s.name == name) return true;
    // Holds the names passed so far; the list is complete only when the loop ends without a match,
    // the one case that prints it.
    names += (names.empty() ? "" : ", ") + s.name;
  }
  std::fprintf(err, "gallery: --enter: no painting '%s' in the row (%s)\n", name.c_str(), names.c_str());
  return false;
}

namespace {

namespace fs = std::filesystem;

bool writeText(const fs::path& path, const std::string& text, std::string* error) {
  return engine::writeFileAtomic(path.string(),
                                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

// Three significant digits, without trailing zeros: 1.3333 gives 1.33 and 1.0 gives 1. Used for
// both the JSON and the final message, so they show the same size.
std::string number(float f) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3g", static_cast<double>(f));
  return b;
}

// gallery.json's text with `name` added at the end of its "paintings" list, the rest kept as written.
std::optional<std::string> withPainting(const std::string& text, const std::string& name) {
  // Plain text search, so that the file keeps its layout. It relies on the first quoted
  // "paintings" being the list's key and on the first ']' after its '[' closing the list, which
  // holds for a list of plain names.
  const auto key = text.find("\"paintings\"");
  if (key == std::string::npos) return std::nullopt;
  const auto open = text.find('[', key);
  if (open == std::string::npos) return std::nullopt;
  const auto close = text.find(']', open);
  if (close == std::string::npos) return std::nullopt;
  // Nothing but white space up to the ']' means an empty list, which takes no comma: [ ] becomes [
  // "A"], while ["A"] becomes ["A", "B"].
  const bool empty = text.find_first_not_of(" \t\r\n", open + 1) == close;
  return text.substr(0, close) + (empty ? "" : ", ") + "\"" + name + "\"" + text.substr(close);
}

// The name goes into the JSON unescaped, which works because newPainting has already limited its
// characters. The texture is the painting.png that newPainting writes beside the recipe, and a
// world.glb built there is picked up by readPainting as the painting's model.
std::string starterRecipe(const std::string& name) {
  return "{\n"
         "  \"name\": \"" +
         name +
         " world\",\n"
         "  \"comment\": \"A starter: a sky dome textured with the painting, its ground at the visitor's feet. "
         "Build it with: meshgen recipe.json -o world.glb; the painting then shows world.glb inside its default world "
         "(docs/recipes.md has every generator and setting).\",\n"
         "  \"stacks\": [\n"
         "    {\n"
         "      \"name\": \"Sky\",\n"
         "      \"texture\": \"painting.png\",\n"
         "      \"generator\": {\"type\": \"dome\", \"Quality\": 40, \"Distance\": 40, \"WidthInDegrees\": 120,\n"
         "                    \"HeightInDegrees\": 90, \"Ground\": true, \"GroundDistance\": 2.685}\n"
         "    }\n"
         "  ]\n"
         "}\n";
}

}  // namespace

int newPainting(const std::string& name, const std::string& image, const fs::path& folder, std::FILE* out,
                std::FILE* err) {
  auto fail = [&](const std::string& why) {
    std::fprintf(err, "gallery: --new-painting %s: %s\n", name.c_str(), why.c_str());
    return 2;
  };
  // The same rule as plainName in demo_content.cpp, so a name accepted here is accepted when the
  // folder is read back. It also keeps the name to one path step and free of characters JSON would
  // need escaped. The cast is needed because isalnum is undefined for negative char values.
  if (name.empty() || name.size() > 100 || name == "." || name == ".." ||
      !std::all_of(name.begin(), name.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }))
    return fail("a painting's name is letters, digits, '_' and '-'");
  const fs::path galleryFile = folder / "gallery.json";
  std::string why;
  auto galleryBytes = engine::readFile(galleryFile.string(), &why, engine::SceneFile::kMaxFileBytes);
  if (!galleryBytes) return fail("no content folder with a gallery.json at " + folder.string() + ": " + why);
  const std::string galleryText(galleryBytes->begin(), galleryBytes->end());
  // Parsed only to test the structure and look for duplicates; the change itself is made on
  // galleryText by withPainting.
  const auto gallery = engine::parseJson(galleryText, &why);
  if (!gallery || !gallery->is_object() || !(*gallery).contains("paintings") || !(*gallery)["paintings"].is_array())
    return fail(galleryFile.string() + " has no \"paintings\" list");
  for (const auto& p : (*gallery)["paintings"])
    if (p.is_string() && p.get<std::string>() == name) return fail("the row already has a painting '" + name + "'");
  const fs::path dir = folder / "paintings" / name;
  std::error_code ec;
  // Refusing an existing folder is also what lets undo delete dir whole: everything in it was then
  // written by this call.
  if (fs::exists(dir, ec)) return fail(dir.string() + " already exists");

  // The image is checked and decoded as the app would, before anything is written.
  auto bytes = engine::readImageFile(image, &why, engine::SceneFile::imageLimits());
  if (!bytes) return fail(image + ": " + engine::Log::printable(why));
  auto decoded = engine::decodeImage(*bytes, &why, engine::SceneFile::imageLimits());
  if (!decoded) return fail(image + ": " + engine::Log::printable(why));
  std::vector<std::uint8_t> png;
  // A PNG is kept byte for byte; another format is encoded again from its decoded pixels, since
  // the file is stored as painting.png.
  if (engine::detectImageFormat(*bytes) == engine::ImageFormat::Png) {
    png = std::move(*bytes);
  } else if (auto encoded = engine::encodePng(*decoded, &why)) {
    png = std::move(*encoded);
  } else {
    return fail(image + ": " + why);
  }
  // About a metre high, the longer side at most 1.6 m, the image's proportions kept.
  const float aspect = static_cast<float>(decoded->width) / static_cast<float>(decoded->height);
  // A 1920x1080 image has aspect 1.78, over the limit, and becomes 1.6 x 0.9 m; a 1000x1500 one
  // stays 0.667 x 1 m.
  float height = 1.0f, width = aspect;
  if (width > 1.6f) {
    width = 1.6f;
    height = 1.6f / aspect;
  }

  // Puts back the text read at the start, so it serves whether or not gallery.json was already
  // replaced.
  auto undo = [&] {
    fs::remove_all(dir, ec);
    writeText(galleryFile, galleryText, nullptr);
  };
  // Worked out before the folder is made, so that a failure here leaves nothing to undo.
  const auto row = withPainting(galleryText, name);
  if (!row) return fail("cannot find the \"paintings\" list in " + galleryFile.string());
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot make " + dir.string() + ": " + ec.message());
  // With no "world" field, readPainting gives the painting the content's default world, if there
  // is one.
  const std::string paintingJson =
      "{\"size\": [" + number(width) + ", " + number(height) + "], \"frame\": 0.06, \"image\": \"painting.png\"}\n";
  // The || chain stops at the first failed write. gallery.json comes last, so the row does not
  // name the painting until its folder is complete.
  if (!engine::writeFileAtomic((dir / "painting.png").string(), png, &why) ||
      !writeText(dir / "painting.json", paintingJson, &why) ||
      !writeText(dir / "recipe.json", starterRecipe(name), &why) || !writeText(galleryFile, *row, &why)) {
    undo();
    return fail(why);
  }
  // The whole folder is checked, so an error that was already there in another painting also makes
  // this call fail and roll back.
  const demo::DemoContent c = demo::checkContent(folder, true);
  engine::LayerMask::reset();
  if (!c.ok()) {
    printContentErrors(c, err);
    undo();
    return fail("the content folder is not valid with the new painting; nothing was changed");
  }
  std::fprintf(out,
               "gallery: added the painting %s to %s: %s (%dx%d, %s x %s m), painting.json and a starter recipe.json; "
               "it is last in the row, with the default world made from its image\n",
               name.c_str(), folder.string().c_str(), (dir / "painting.png").string().c_str(), decoded->width,
               decoded->height, number(width).c_str(), number(height).c_str());
  return 0;
}

void listComponentTypes(std::FILE* out) {
  // The registry is filled by this call; without it the loop would miss the types not registered
  // yet.
  demo::registerContentTypes();
  for (const auto& name : engine::ComponentRegistry::names()) {
    std::fprintf(out, "%s\n", name.c_str());
    for (const auto& s : engine::ComponentRegistry::settingsOf(name))
      std::fprintf(out, "  %-28s %-12s %s\n", s.name.c_str(), s.kind.c_str(), s.defaultValue.c_str());
  }
}

}  // namespace gallery_app
