#pragma once
// Texture resources by name, as content refers to them ("title", "de/title"): textures that content
// registered in memory, else PNG or JPEG files under a resource root ("<root>/de/title.png", then
// ".jpg"). Loaded files are kept, so a name is read from disk once.
//
// Names come from scene data, so they are checked before they reach the file system: empty names,
// absolute paths, backslashes and "." or ".." segments are refused (answered as missing, with a log
// line). Process-wide, main thread only; reset() forgets everything (for tests).

#include <memory>
#include <string>
#include <string_view>

namespace engine {
class Texture;
}

namespace scenefx {

class TextureResources {
 public:
  // Folder that holds the resource files; empty: only registered textures are found.
  static void setRoot(std::string root);
  static const std::string& root();
  static void add(std::string name, std::shared_ptr<engine::Texture> texture);
  // The texture of that name, or nullptr when there is none (or the name is refused).
  static std::shared_ptr<engine::Texture> load(std::string_view name);
  static bool isSafeName(std::string_view name);
  static void reset();
};

}  // namespace scenefx
