#pragma once
// Live reload: the content folder is watched (inotify) while the app runs; when a painting's files
// change, its world is rebuilt in place (the camera and the gallery's state stay): its images and
// its glTF world are read again. The whole folder is checked first, as --check-content would;
// while it has errors they are shown in front of the camera and on stderr, and the world that was
// there stays.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/world.h"

namespace gallery_app {

// The files of a folder (and its subfolders, also ones made later) that were written, moved in or
// removed since the last call, as paths relative to the folder.
class ContentWatch {
 public:
  static std::unique_ptr<ContentWatch> open(const std::filesystem::path& folder, std::string* error);
  ~ContentWatch();
  ContentWatch(const ContentWatch&) = delete;
  ContentWatch& operator=(const ContentWatch&) = delete;

  std::vector<std::string> changes();

 private:
  ContentWatch() = default;
  void watch(const std::filesystem::path& dir);
  int fd_ = -1;
  std::filesystem::path root_;
  std::vector<std::pair<int, std::string>> dirs_;  // watch descriptor, folder relative to the root
};

class LiveReload {
 public:
  // Watches `folder`, the content the host's world runs; nullptr with `error` when it cannot.
  static std::unique_ptr<LiveReload> open(engine::World& world, const std::filesystem::path& folder,
                                          std::string* error);

  // Call between frames: reloads what changed since the last call. True when something was
  // reloaded or an error was shown.
  bool poll();
  // Reloads painting `name` now (the folder is checked first); false when the folder has errors.
  bool reload(const std::string& name);
  // The errors being shown, empty when none.
  const std::string& shown() const { return shown_; }

 private:
  LiveReload(engine::World& world, std::filesystem::path folder) : world_(world), folder_(std::move(folder)) {}
  bool checkFolder();
  void show(const std::string& text);
  engine::World& world_;
  std::filesystem::path folder_;
  std::unique_ptr<ContentWatch> watch_;
  std::string shown_;
};

}  // namespace gallery_app
