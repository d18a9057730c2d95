/*
 * Turns paths written in content files into paths below one root folder, and reads files through
 * them. resolve does the checking in two stages, first on the text of the path and then on where
 * links on disk lead. read, readImage and exists repeat none of these checks, so they must be
 * given a string that resolve returned.
 */
#include "platform/content_folder.h"

#include <system_error>

#include "platform/files.h"
#include "platform/image_file.h"

namespace fs = std::filesystem;

namespace engine {

// root_ stays empty when the folder is missing or is not a directory, which makes valid() false.
// It has to be canonical because resolve compares link-free paths with it.
ContentFolder::ContentFolder(const fs::path& root) {
  std::error_code ec;
  fs::path c = fs::canonical(root, ec);
  if (!ec && fs::is_directory(c, ec)) root_ = c;
}

std::optional<std::string> ContentFolder::resolve(std::string_view relativeTo, std::string_view path,
                                                  std::string* error) const {
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (!valid()) return fail("the content folder does not exist");
  // The key holds both inputs, since the same path means different files from different folders.
  std::string cacheKey = std::string(relativeTo) + '\n' + std::string(path);
  if (const auto hit = resolved_.find(cacheKey); hit != resolved_.end()) return hit->second;
  if (path.empty()) return fail("an empty path");
  if (path.find('\0') != std::string_view::npos) return fail("a path with a NUL character");
  // "res://" names a path from the folder's root, whatever file names it.
  constexpr std::string_view kRoot = "res://";
  if (path.substr(0, kRoot.size()) == kRoot) {
    relativeTo = {};
    path.remove_prefix(kRoot.size());
    if (path.empty()) return fail("an empty path");
  }
  const fs::path given{std::string(path)};
  if (given.is_absolute() || given.has_root_name() || path.front() == '/' || path.front() == '\\')
    return fail("an absolute path ('" + std::string(path) + "'); paths are relative to the content folder");
  // Normalising folds the inner steps, so a climb out can only remain at the front: from scenes/a,
  // ../b.png becomes scenes/b.png, while ../../../b.png becomes ../b.png and is refused below.
  fs::path joined = (fs::path(std::string(relativeTo)) / given).lexically_normal();
  const std::string text = joined.generic_string();
  if (text.empty() || text == "." || text == ".." || text.rfind("../", 0) == 0)
    return fail("'" + std::string(path) + "' leads outside the content folder");
  // Symbolic links are followed to where they lead; that place must still be inside the folder.
  std::error_code ec;
  // The weak form accepts a path whose last parts do not exist, so a missing file still resolves
  // and exists has to be asked separately.
  const fs::path real = fs::weakly_canonical(root_ / joined, ec);
  if (ec) return fail("'" + std::string(path) + "' cannot be resolved: " + ec.message());
  const fs::path rel = real.lexically_relative(root_);
  const std::string relText = rel.generic_string();
  if (rel.empty() || relText == ".." || relText.rfind("../", 0) == 0)
    return fail("'" + std::string(path) + "' leads outside the content folder (through a link)");
  // The result keeps the path as named, not the target of a link.
  resolved_.emplace(std::move(cacheKey), text);
  return text;
}

std::optional<std::vector<std::uint8_t>> ContentFolder::read(const std::string& resolved, std::string* error,
                                                             std::size_t maxBytes) const {
  std::string why;
  auto bytes = readFile(absolute(resolved).string(), &why, maxBytes);
  if (!bytes && error) *error = why;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> ContentFolder::readImage(const std::string& resolved, std::string* error,
                                                                  const ImageLimits& limits) const {
  return readImageFile(absolute(resolved).string(), error, limits);
}

bool ContentFolder::exists(const std::string& resolved) const { return fileExists(absolute(resolved).string()); }

// A file directly in the root gives an empty string, which resolve takes as the root.
std::string ContentFolder::folderOf(const std::string& resolved) {
  const auto slash = resolved.rfind('/');
  return slash == std::string::npos ? std::string() : resolved.substr(0, slash);
}

}  // namespace engine
