#pragma once
// A folder of authored content (scenes, images, meshes) and the rule for the paths its files name:
// a path is relative to the file that names it ("res://a/b.png" is relative to the folder's root)
// and must stay inside the folder. Absolute paths,
// ".." steps that climb out, and symbolic links that lead out are refused, so content cannot make
// the program read anything outside its folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/image_codec.h"

namespace engine {

class ContentFolder {
 public:
  // The folder must exist; otherwise valid() is false and every path is refused.
  explicit ContentFolder(const std::filesystem::path& root);

  bool valid() const { return !root_.empty(); }
  const std::filesystem::path& root() const { return root_; }

  // Resolves `path` (as written in a file) against `relativeTo`, the folder of the naming file
  // relative to the root ("" for the root). On success returns the path relative to the root, with
  // "/" separators; on failure nothing, with the reason in `error`.
  std::optional<std::string> resolve(std::string_view relativeTo, std::string_view path, std::string* error) const;
  // The absolute file name of a resolved path.
  std::filesystem::path absolute(const std::string& resolved) const { return root_ / resolved; }
  // Reads a resolved file whole (at most maxBytes).
  std::optional<std::vector<std::uint8_t>> read(const std::string& resolved, std::string* error,
                                                std::size_t maxBytes = std::size_t(64) << 20) const;
  // Reads a resolved image file, refused by its header or its size before it is read whole (see
  // image_file.h).
  std::optional<std::vector<std::uint8_t>> readImage(const std::string& resolved, std::string* error,
                                                     const ImageLimits& limits) const;
  bool exists(const std::string& resolved) const;

  // The folder part of a resolved path ("paintings/A" for "paintings/A/painting.json").
  static std::string folderOf(const std::string& resolved);

 private:
  std::filesystem::path root_;  // canonical
  // Paths already resolved (following links takes system calls); only accepted ones are kept.
  mutable std::unordered_map<std::string, std::string> resolved_;
};

}  // namespace engine
