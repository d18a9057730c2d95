#pragma once
// Live reload: the content folder is watched (inotify) while the app runs; when a painting's files
// change, its world is rebuilt in place (the camera and the gallery's state stay). A change to its
// scene files (painting.json, the files it includes, the default world's) reads its scene again and
// replaces the loaded one in the gallery's slot; a change to its images or its world.glb alone
// rebuilds the painting's worlds from them. The whole folder is checked first, as --check-content
// would; while it has errors, or the new scene would take the world past its budget, the problem
// is shown in front of the camera and on stderr, and the world that was there stays. The gallery's
// own scene and gallery.json are checked but apply after a restart.

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/scene_file.h"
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
  // Rebuilds painting `name`'s worlds from its images and world.glb now (the folder is checked
  // first); false when the folder has errors.
  bool reload(const std::string& name);
  // The errors being shown, empty when none.
  const std::string& shown() const { return shown_; }

 private:
  LiveReload(engine::World& world, std::filesystem::path folder) : world_(world), folder_(std::move(folder)) {}
  bool checkFolder(std::map<std::string, std::shared_ptr<const engine::SceneFile>, std::less<>>* worlds = nullptr);
  void rebuildWorlds(const std::string& name);
  bool reloadScene(const std::string& name, const std::shared_ptr<const engine::SceneFile>& scene);
  void show(const std::string& text);
  std::set<std::string> pending_;  // changed files not yet applied
  bool deferred_ = false;          // changes wait for the gallery's start-up
  engine::World& world_;
  std::filesystem::path folder_;
  std::unique_ptr<ContentWatch> watch_;
  std::string shown_;
};

}  // namespace gallery_app
