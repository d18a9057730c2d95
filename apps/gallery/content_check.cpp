#include "content_check.h"

#include "platform/component_registry.h"
#include "platform/physics.h"

namespace gallery_app {

void printContentErrors(const demo::DemoContent& content, std::FILE* out) {
  for (const auto& e : content.errors.list()) {
    engine::ContentError shown = e;
    // The folder's own error (it does not exist) already names it.
    if (e.path.empty() && e.file == content.folder.string()) {
      std::fprintf(out, "%s: %s\n", e.file.c_str(), e.message.c_str());
      continue;
    }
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

void listComponentTypes(std::FILE* out) {
  demo::registerContentTypes();
  for (const auto& name : engine::ComponentRegistry::names()) {
    std::fprintf(out, "%s\n", name.c_str());
    for (const auto& s : engine::ComponentRegistry::settingsOf(name))
      std::fprintf(out, "  %-28s %-12s %s\n", s.name.c_str(), s.kind.c_str(), s.defaultValue.c_str());
  }
}

}  // namespace gallery_app
