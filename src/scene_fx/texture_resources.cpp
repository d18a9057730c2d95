#include "scene_fx/texture_resources.h"

#include <map>

#include "platform/files.h"
#include "platform/image_file.h"
#include "platform/log.h"
#include "platform/process_state.h"
#include "platform/texture.h"

namespace scenefx {

namespace {

struct Store {
  std::string root;
  // std::less<> lets load search with a string_view without building a string.
  std::map<std::string, std::shared_ptr<engine::Texture>, std::less<>> textures;
};

// Built on first use, so it is ready even for calls made during static initialization.
Store& store() {
  static Store s;
  return s;
}

}  // namespace

void TextureResources::setRoot(std::string root) { store().root = std::move(root); }

const std::string& TextureResources::root() { return store().root; }

// Replaces an existing texture of the same name.
void TextureResources::add(std::string name, std::shared_ptr<engine::Texture> texture) {
  store().textures[std::move(name)] = std::move(texture);
}

bool TextureResources::isSafeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  // The bound includes name.size() so that "de/" yields a final empty segment and is refused.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view seg = name.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

std::shared_ptr<engine::Texture> TextureResources::load(std::string_view name) {
  Store& s = store();
  if (auto it = s.textures.find(name); it != s.textures.end()) return it->second;
  if (!isSafeName(name)) {
    engine::Log::warning("TextureResources: refused resource name \"" + std::string(name) + "\"");
    return nullptr;
  }
  if (s.root.empty()) return nullptr;
  for (const char* ext : {".png", ".jpg"}) {
    const std::string path = s.root + "/" + std::string(name) + ext;
    if (!engine::fileExists(path)) continue;
    std::string error;
    auto bytes = engine::readImageFile(path, &error);
    auto tex = std::make_shared<engine::Texture>();
    if (!bytes || !tex->loadImage(*bytes, &error)) {
      engine::Log::problem(path, error);
      return nullptr;
    }
    tex->name = std::string(name);
    s.textures.emplace(std::string(name), tex);
    return tex;
  }
  return nullptr;
}

void TextureResources::reset() { store() = Store{}; }

namespace {
// Initializing this constant performs the registration; its value is not read.
[[maybe_unused]] const bool kTextureResourcesReset =
    engine::registerProcessReset("TextureResources", &TextureResources::reset);
}  // namespace

}  // namespace scenefx
