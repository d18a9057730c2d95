/*
 * Supplies the two pieces the scene tests share. ContentDir puts real files on disk for the
 * loaders to read, and Probe receives the values so that a test can compare its public fields.
 * Probe::registerType() has to run after a registry reset and before a scene that names "Probe" is
 * loaded.
 */
#pragma once
// A content folder in a temporary directory, and a probe component type with one setting of
// every kind, for the scene-file tests.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/behaviour.h"
#include "platform/component_registry.h"
#include "platform/image_codec.h"
#include "platform/material.h"
#include "platform/mesh.h"
#include "platform/texture.h"
#include "toolkit/temp_dir.h"

namespace scenes_test {

class Probe : public engine::Behaviour {
 public:
  enum class Mode { Off, Slow, Fast };
  bool flag = false;
  // The registry test expects these initial values as default texts, for example "3" and "1.5", so
  // change both together.
  int count = 3;
  float speed = 1.5f;
  std::string label = "probe";
  engine::Vec3 offset{0, 1, 0};
  engine::Color tint = engine::Color::white();
  Mode mode = Mode::Slow;
  std::vector<engine::Vec3> points;
  std::shared_ptr<engine::Material> material;
  std::shared_ptr<engine::Mesh> mesh;
  std::shared_ptr<engine::Texture> texture;
  std::shared_ptr<engine::AudioClip> clip;
  std::shared_ptr<engine::AudioMixerGroup> mixer;
  engine::Node* target = nullptr;
  Probe* partner = nullptr;
  int builtCalls = 0;
  engine::Node* targetWhenBuilt = nullptr;

  static void registerType() {
    // This one function declares the names, the order and the target fields. Its order fixes the
    // indices used in the registry test.
    engine::ComponentRegistry::add<Probe>("Probe", [](Probe& c, engine::SettingsVisitor& v) {
      v.field("flag", c.flag);
      v.field("count", c.count);
      v.field("speed", c.speed);
      v.field("label", c.label);
      v.field("offset", c.offset);
      v.field("tint", c.tint);
      // The names stand in the order of the enumerators, so the name at index 2, "Fast", matches
      // Mode::Fast.
      v.field("mode", c.mode, {"Off", "Slow", "Fast"});
      v.field("points", c.points);
      v.field("material", c.material);
      v.field("mesh", c.mesh);
      v.field("texture", c.texture);
      v.field("clip", c.clip);
      v.field("mixer", c.mixer);
      v.field("target", c.target);
      v.field("partner", c.partner);
      // Copies the target as it was at the time of the call, which lets a test tell whether
      // references were resolved by then. The callback holds a reference to the component, which
      // must still exist when it runs.
      v.whenBuilt([&c] {
        ++c.builtCalls;
        c.targetWhenBuilt = c.target;
      });
    });
  }
};

class ContentDir {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  void write(const std::string& name, const std::string& text) const {
    const auto p = dir_.path() / name;
    // Opening a stream does not create folders, so a name such as "content/a/scene.json" needs
    // them made first.
    std::filesystem::create_directories(p.parent_path());
    // Binary mode keeps line ends as written, and the temporary stream closes at the end of the
    // statement, so the file is complete before a test reads it.
    std::ofstream(p, std::ios::binary) << text;
  }
  void writeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const auto p = dir_.path() / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void writePng(const std::string& name, int w, int h) const {
    engine::Image img;
    img.width = w;
    img.height = h;
    // Four bytes per pixel, alpha included. The cast comes first so that the product is computed
    // as size_t and not as int.
    img.rgba.assign(static_cast<std::size_t>(w) * h * 4, 200);
    img.rgba[0] = 10;  // top-left pixel's red
    writeBytes(name, *engine::encodePng(img));
  }

 private:
  toolkit_test::TempDir dir_;
};

}  // namespace scenes_test
