/*
 * Carries edits in a content folder into the running world. ContentWatch turns inotify events into
 * relative paths, and poll() collects them until start-up is over and the folder passes its check.
 * It then sorts them by painting: a changed scene source replaces the loaded scene, while other
 * files of a painting rebuild its worlds in place. Problems go through show(), whose remembered
 * text also keeps the same message from being printed again. Checks come before anything is
 * unloaded, so a refused change leaves the running world as it was.
 */
#include "live_reload.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "content_check.h"
#include "demo/demo_content.h"
#include "gallery/gallery.h"
#include "platform/asset_registry.h"
#include "platform/camera.h"
#include "platform/content_folder.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/mesh_primitives.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/scene_file.h"
#include "platform/text_mesh.h"
#include "worlds/painting_world.h"

namespace gallery_app {

namespace fs = std::filesystem;

std::unique_ptr<ContentWatch> ContentWatch::open(const fs::path& folder, std::string* error) {
  std::unique_ptr<ContentWatch> w(new ContentWatch());
  // Non-blocking, so changes() can drain the queue between frames without waiting for an edit.
  w->fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w->fd_ < 0) {
    if (error) *error = std::string("inotify: ") + std::strerror(errno);
    return nullptr;
  }
  std::error_code ec;
  // Watched paths are all built from this canonical root, which lets watch() recognise the root
  // and cut the others down to relative names.
  w->root_ = fs::canonical(folder, ec);
  if (ec) {
    if (error) *error = folder.string() + ": " + ec.message();
    return nullptr;
  }
  w->watch(w->root_);
  // An inotify watch covers one folder and not its subfolders, so each gets its own. Symbolic
  // links to folders are left out.
  for (auto it = fs::recursive_directory_iterator(w->root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) w->watch(it->path());
  return w;
}

ContentWatch::~ContentWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void ContentWatch::watch(const fs::path& dir) {
  const int wd = inotify_add_watch(fd_, dir.c_str(),
                                   IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ONLYDIR);
  if (wd < 0) return;
  const std::string rel = dir == root_ ? std::string() : dir.lexically_relative(root_).generic_string();
  // The kernel returns the same descriptor for a folder it already watches. After a rename from
  // paintings/a to paintings/b, the existing entry takes the new name instead of gaining a second
  // one.
  for (auto& [d, name] : dirs_)
    if (d == wd) {
      name = rel;
      return;
    }
  dirs_.emplace_back(wd, rel);
}

std::vector<std::string> ContentWatch::changes() {
  std::vector<std::string> out;
  // The events are read in place through a cast pointer, so the buffer needs their alignment.
  alignas(inotify_event) char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // An empty queue makes the non-blocking read fail, which is the normal way out of the loop.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // Records vary in size: the header is followed by len bytes of name, padding included.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      std::string dir;
      for (const auto& [d, name] : dirs_)
        if (d == e->wd) dir = name;
      // Events about the watched folder itself carry no name and are not reported below.
      const std::string file = e->len ? std::string(e->name) : std::string();
      const std::string rel = dir.empty() ? file : dir + "/" + file;
      // A folder made or moved in while running gets its watch here, so later changes inside it
      // are seen.
      if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) watch(root_ / rel);
      // A file being written shows up when it is closed; its creation alone says nothing yet.
      if ((e->mask & IN_CREATE) && !(e->mask & IN_ISDIR)) continue;
      if (!file.empty()) out.push_back(rel);
    }
  }
  return out;
}

std::unique_ptr<LiveReload> LiveReload::open(engine::World& world, const fs::path& folder, std::string* error) {
  std::unique_ptr<LiveReload> r(new LiveReload(world, folder));
  r->watch_ = ContentWatch::open(folder, error);
  if (!r->watch_) return nullptr;
  return r;
}

bool LiveReload::poll() {
  bool fresh = false;
  for (auto& f : watch_->changes()) {
    pending_.insert(std::move(f));
    fresh = true;
  }
  // Changes held back by a failed check are not retried on their own; they wait for the next file
  // event. Changes deferred by start-up are looked at again on each call.
  if (!fresh && !deferred_) return false;
  // A slot's scene is replaced only once start-up has loaded and prepared it.
  Gallery* gallery = world_.findObjectOfType<Gallery>(true);
  deferred_ = gallery && !gallery->allLoadingDone;
  if (deferred_) return false;
  demo::PaintingWorlds worlds;
  // While the folder has errors the changes wait, to be applied with the one that mends it.
  if (!checkFolder(&worlds)) return true;
  std::set<std::string> changed;
  // Emptied only after the check has passed, so earlier edits survive a failed one.
  changed.swap(pending_);
  std::set<std::string> paintings;
  for (const auto& f : changed)
    if (f.rfind("paintings/", 0) == 0) {
      // Index 10 is just past "paintings/": for paintings/rose/world.glb the slash is at 14 and
      // the name is "rose". A file directly in paintings/ names no painting.
      const auto slash = f.find('/', 10);
      if (slash != std::string::npos) paintings.insert(f.substr(10, slash - 10));
    }
  // Source files already handled through a scene, so that shared ones outside paintings/ do not
  // also get the restart message.
  std::set<std::string> taken;
  for (const auto& [name, scene] : worlds) {
    bool sceneChanged = changed.count("paintings/" + name + "/painting.json") > 0;
    for (const auto& f : scene->sourceFiles()) {
      if (!changed.count(f)) continue;
      sceneChanged = true;
      taken.insert(f);
    }
    if (sceneChanged) {
      reloadScene(name, scene);
      // The scene reload covers the painting's images and model too, so a second rebuild is not
      // needed.
      paintings.erase(name);
    }
  }
  for (const auto& name : paintings) rebuildWorlds(name);
  for (const auto& f : changed)
    if (f.rfind("paintings/", 0) != 0 && !taken.count(f)) {
      std::printf("gallery: %s changed: it applies after a restart\n", f.c_str());
      std::fflush(stdout);
    }
  return true;
}

bool LiveReload::checkFolder(demo::PaintingWorlds* worlds) {
  const demo::DemoContent c = demo::checkContent(folder_, true, worlds);
  if (c.ok()) {
    // Tested before show("") clears the text, so the all-clear is printed only after a problem.
    if (!shown_.empty()) std::fprintf(stderr, "gallery: the content is valid again\n");
    show("");
    return true;
  }
  std::string text;
  for (const auto& e : c.errors.list()) {
    engine::ContentError shown = e;
    // Errors name files relative to the folder; the full path makes the message usable from
    // anywhere.
    shown.file = (folder_ / e.file).lexically_normal().string();
    text += shown.text() + "\n";
  }
  if (text != shown_)
    std::fprintf(stderr, "gallery: the content has errors; what runs stays as it was:\n%s", text.c_str());
  show(text);
  return false;
}

bool LiveReload::reloadScene(const std::string& name, const std::shared_ptr<const engine::SceneFile>& scene) {
  const std::string sceneName = name + "_Main";
  engine::Scene* old = world_.sceneByName(sceneName);
  Gallery* gallery = world_.findObjectOfType<Gallery>(true);
  if (!old || !gallery) {
    // The slot shows the gallery's shared world: its own applies after a restart.
    engine::SceneFile::add(sceneName, scene);
    std::printf("gallery: %s changed: its world applies after a restart\n", name.c_str());
    std::fflush(stdout);
    return false;
  }
  // Asked while the old scene is still loaded and before any asset is forgotten, so a refusal
  // needs nothing undone.
  if (const std::string why = scene->worldBudgetProblem(world_, old); !why.empty()) {
    const std::string text = (folder_ / scene->sourceFiles().front()).lexically_normal().string() + ": " + why + "\n";
    if (text != shown_)
      std::fprintf(stderr, "gallery: %s is not reloaded; what runs stays as it was:\n%s", name.c_str(), text.c_str());
    show(text);
    return false;
  }
  // Every asset made from the painting's files, and from the scene files it reads, is made afresh.
  auto& assets = world_.service<engine::AssetRegistry>();
  // The order matters from here: stale assets go first, then the new description is registered
  // under the name, because loadScene() looks it up by that name. The old pointer must not be used
  // after the unload, and the slot is reattached once the new scene exists.
  assets.forget("paintings/" + name + "/");
  for (const auto& f : scene->sourceFiles()) assets.forget(f);
  engine::SceneFile::add(sceneName, scene);
  world_.unloadScene(old);
  world_.loadScene(sceneName, engine::LoadSceneMode::Additive);
  const bool attached = gallery->reattachSlot(name);
  std::printf("gallery: %s changed: its scene read again and its world rebuilt%s\n", name.c_str(),
              attached ? "" : " (the slot could not take it)");
  std::fflush(stdout);
  return attached;
}

// Works on the files as they are now and leaves the pending changes for poll().
bool LiveReload::reload(const std::string& name) {
  if (!checkFolder()) return false;
  rebuildWorlds(name);
  return true;
}

void LiveReload::rebuildWorlds(const std::string& name) {
  engine::Node* root = world_.find(name + "_Main");
  if (!root) return;
  const engine::ContentFolder folder(folder_);
  // Every asset made from the painting's files is read again.
  world_.service<engine::AssetRegistry>().forget("paintings/" + name + "/");
  // Reads a texture again using its name as the path in the folder. On failure the problem is
  // logged and the old texture is returned, so the world keeps its picture.
  auto reread = [&](const std::shared_ptr<engine::Texture>& old) -> std::shared_ptr<engine::Texture> {
    if (!old) return nullptr;
    std::string why;
    auto bytes = folder.readImage(old->name, &why, engine::SceneFile::imageLimits());
    auto tex = std::make_shared<engine::Texture>(0, 0, old->name);
    if (!bytes || !tex->loadImage(*bytes, &why, engine::SceneFile::imageLimits())) {
      engine::Log::problem(old->name, why);
      return old;
    }
    return tex;
  };
  // A painting without a world of its own shows the world.glb of its folder, when there is one.
  bool ownWorld = true;
  if (auto text = folder.read("paintings/" + name + "/painting.json", nullptr, engine::SceneFile::kMaxFileBytes))
    if (auto j = engine::parseJson(std::string_view(reinterpret_cast<const char*>(text->data()), text->size())))
      ownWorld = j->is_object() && j->contains("world");
  const std::string glb = "paintings/" + name + "/world.glb";
  std::size_t rebuilt = 0;
  for (auto* pw : root->getComponentsInChildren<worlds::PaintingWorld>(true)) {
    // Edited as a copy; the component gets the result through rebuild().
    worlds::WorldDescription d = pw->description;
    d.painting = reread(d.painting);
    for (auto& l : d.layers) l = reread(l);
    // If world.glb has been deleted, an empty reference replaces the old model.
    if (!ownWorld)
      d.model = folder.exists(glb) ? engine::ContentFile{folder.root().string(), glb} : engine::ContentFile{};
    pw->rebuild(std::move(d));
    ++rebuilt;
  }
  std::printf("gallery: %s changed: its world rebuilt (%zu part(s))\n", name.c_str(), rebuilt);
  std::fflush(stdout);
}

void LiveReload::show(const std::string& text) {
  // Remembered even when there is no camera to show it on, since callers compare against it.
  shown_ = text;
  engine::Camera* cam = engine::Camera::main(world_);
  // The panel is looked up by name under the current main camera, so it is built once per camera
  // and afterwards only hidden or shown.
  engine::Node* panel = cam ? cam->node().find("ContentErrors") : nullptr;
  if (text.empty()) {
    if (panel) panel->setActive(false);
    return;
  }
  if (!cam) return;
  if (!panel) {
    panel = world_.createNode("ContentErrors", &cam->node());
    // A child of the camera at a fixed local offset, so it stays in view as the head turns.
    panel->setLocalPosition(engine::Vec3(0, 0, 0.5f));
    panel->addComponent<engine::MeshFilter>()->mesh = engine::primitives::quad(0.56f, 0.3f);
    auto m = std::make_shared<engine::Material>(engine::Shader::find("Luxmere/Unlit Opacity"));
    m->name = "ContentErrors";
    m->setFloat("_Opacity", 0.85f);
    m->setColor("_Color", engine::Color(0.25f, 0.02f, 0.02f, 1));
    m->setRenderQueue(4000);
    panel->addComponent<engine::MeshRenderer>()->setSharedMaterial(m);
    auto* t = panel->addComponent<engine::TextMesh>();
    t->characterSize = 0.1f;
    t->anchor = engine::TextAnchor::MiddleCenter;
    t->alignment = engine::TextAlignment::Left;
  }
  panel->setActive(true);
  panel->getComponent<engine::TextMesh>()->text = "Content errors (the app goes on):\n" + text;
}

}  // namespace gallery_app
