/*
 * Turns the JSON specs of textures, materials, meshes, clips and mixers into engine objects. Each
 * method of Assets checks its spec before making anything, and reports a fault by returning null
 * with a message in why and, where it has that parameter, the JSON path of the fault in wherePath.
 * Apart from materials, assets are made through get() under a string key, so a registry can share
 * them, and then handed to keep(). Materials call texture() for their images. Mesh generators
 * added at run time sit in one process-wide map, which mesh() consults before the built-in shapes.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "platform/gltf_mesh.h"
#include "platform/image_prefetch.h"
#include "platform/mesh_primitives.h"
#include "platform/process_state.h"
#include "platform/scene_file_internal.h"

namespace engine {
namespace scene_file_detail {
namespace {

// The order of settings is the contract with make: it receives one float for each setting, in this
// order, with defaults filled in for those the spec leaves out.
struct RegisteredGenerator {
  std::vector<SceneFile::GeneratorSetting> settings;
  SceneFile::MeshMaker make;
};

// The map is built on the first call, so a generator can be registered during static
// initialization of another source, whatever order the sources start up in.
std::map<std::string, RegisteredGenerator, std::less<>>& meshGenerators() {
  static std::map<std::string, RegisteredGenerator, std::less<>> g;
  return g;
}

// The constant exists only for the side effect of its initializer. When the callback runs,
// generators from addMeshGenerator are gone, while the built-in shapes remain because they are not
// in the map.
[[maybe_unused]] const bool kMeshGeneratorReset =
    registerProcessReset("SceneFile mesh generators", [] { meshGenerators().clear(); });

std::string generatorNames() {
  std::string out;
  for (const auto& n : SceneFile::meshGeneratorNames()) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

// The key is the resolved path, not the text in the spec, so two scopes in different folders that
// name the same image ask for the same texture.
std::shared_ptr<Texture> Assets::texture(const SceneFile::Scope& s, const std::string& path, std::string& why) {
  auto file = folder_.resolve(s.dir, path, &why);
  if (!file) return nullptr;
  // Recorded before the existence check and before get(), so the list also names images that turn
  // out to be missing or that the registry already holds.
  if (images_) images_->push_back(*file);
  const ContentFolder& folder = folder_;
  // The lambda writes to why and reads file by reference, so it may only run during this call.
  auto t = get<Texture>("texture:" + *file, [&]() -> std::shared_ptr<Texture> {
    if (!folder.exists(*file)) {
      why = "image " + inQuotes(*file) + " not found";
      return nullptr;
    }
    // Checking (no registry): a texture decoded already passes, and one decoded now is kept for
    // the build, which would otherwise decode it again.
    const bool checking = !registry_;
    if (checking) {
      if (auto done = ImagePrefetch::peek(folder.absolute(*file), SceneFile::imageLimits())) return done;
    } else if (auto ahead = ImagePrefetch::take(folder.absolute(*file), SceneFile::imageLimits())) {
      // A prefetched texture takes the path inside the content folder as its name, the same name
      // the constructor below gives to one decoded here.
      ahead->name = *file;
      return ahead;
    }
    // The same limits go to the read and to the decode below, and also to the prefetch calls, so
    // an image is held to one set of limits whichever way it arrives.
    auto bytes = folder.readImage(*file, &why, SceneFile::imageLimits());
    if (!bytes) {
      why = "image " + inQuotes(*file) + ": " + why;
      return nullptr;
    }
    std::string e;
    auto tex = std::make_shared<Texture>(0, 0, *file);
    if (!tex->loadImage(*bytes, &e, SceneFile::imageLimits())) {
      why = "image " + inQuotes(*file) + ": " + e;
      return nullptr;
    }
    // Stored with the same absolute path and limits that peek() and take() use above; a different
    // pair here would not match their lookup.
    if (checking) ImagePrefetch::keep(folder.absolute(*file), SceneFile::imageLimits(), tex);
    return tex;
  });
  // keep() ignores null, so a failed load needs no branch here.
  keep(t);
  return t;
}

// Makes a new Material on each call, without get() or keep(), so equal specs give separate
// materials that may still share textures. The first fault ends the work and the half-filled
// material is dropped.
std::shared_ptr<Material> Assets::material(const SceneFile::Scope& s, const Json& spec, const std::string& name,
                                           std::string& why, std::string& wherePath, const std::string& path) {
  static const std::set<std::string> kKeys = {"shader",  "name",   "renderQueue", "floats",  "ints",
                                              "vectors", "colors", "textures",    "keywords"};
  // Unknown fields are refused before anything else, so a misspelled section is reported instead
  // of being silently left out of the material.
  for (auto it = spec.begin(); it != spec.end(); ++it)
    if (!kKeys.count(it.key())) {
      wherePath = JsonDocument::key(path, it.key());
      why = "unknown field " + inQuotes(it.key()) +
            " (a material has shader, name, renderQueue, floats, ints, vectors, colors, textures, keywords)";
      return nullptr;
    }
  // The contains() test has to come first, because reading a missing key from a const Json object
  // is not allowed. The same order is kept in the checks of the other methods.
  if (!spec.contains("shader") || !spec["shader"].is_string()) {
    // A value of the wrong type is reported at its own key; a missing one has no place in the
    // text, so the enclosing object is named.
    wherePath = spec.contains("shader") ? JsonDocument::key(path, "shader") : path;
    why = "a material needs \"shader\": a shader name";
    return nullptr;
  }
  auto shader = Shader::find(spec["shader"].get<std::string>());
  if (!shader) {
    wherePath = JsonDocument::key(path, "shader");
    why = "unknown shader " + inQuotes(spec["shader"].get<std::string>());
    return nullptr;
  }
  auto m = std::make_shared<Material>(shader);
  m->name = name;
  // Runs each over the properties of one optional section; an absent section counts as success.
  // wherePath is set before the callback runs, so callbacks only have to fill in why.
  auto section = [&](const char* key, auto&& each) {
    if (!spec.contains(key)) return true;
    const Json& sec = spec[key];
    const std::string sp = JsonDocument::key(path, key);
    if (!sec.is_object()) {
      wherePath = sp;
      why = "expected an object of properties";
      return false;
    }
    for (auto it = sec.begin(); it != sec.end(); ++it) {
      wherePath = JsonDocument::key(sp, it.key());
      if (!each(it.key(), it.value())) return false;
    }
    return true;
  };
  // A name in the spec replaces the name passed in by the caller.
  if (spec.contains("name")) {
    if (!spec["name"].is_string()) {
      wherePath = JsonDocument::key(path, "name");
      why = "expected a string";
      return nullptr;
    }
    m->name = spec["name"].get<std::string>();
  }
  if (spec.contains("renderQueue")) {
    const Json& q = spec["renderQueue"];
    // The range is tested as long long before the value is narrowed, so 4294967297 is refused and
    // does not wrap to 1.
    if (!q.is_number_integer() || q.get<long long>() < -1 || q.get<long long>() > Material::kMaxRenderQueue) {
      wherePath = JsonDocument::key(path, "renderQueue");
      why = "expected a whole number from -1 to 5000";
      return nullptr;
    }
    m->setRenderQueue(q.get<int>());
  }
  bool ok = section("floats", [&](const std::string& k, const Json& v) {
    float f;
    // The comma expression assigns the message and then yields false. The same form is used with
    // nullptr in the methods below.
    if (!jsonToFloat(v, f)) return why = "expected a number", false;
    m->setFloat(k, f);
    return true;
  });
  // The && chain skips the remaining sections after a failure, which keeps why and wherePath at
  // the first fault.
  ok = ok && section("ints", [&](const std::string& k, const Json& v) {
         if (!v.is_number_integer()) return why = "expected a whole number", false;
         m->setInt(k, v.get<int>());
         return true;
       });
  ok = ok && section("vectors", [&](const std::string& k, const Json& v) {
         float f[4];
         if (!numbers(v, 4, f)) return why = "expected an array of 4 numbers", false;
         m->setVector(k, Vec4(f[0], f[1], f[2], f[3]));
         return true;
       });
  ok = ok && section("colors", [&](const std::string& k, const Json& v) {
         // Alpha starts at 1, so a color given as three numbers, such as [0.2, 0.4, 0.6], comes
         // out opaque.
         float f[4] = {0, 0, 0, 1};
         if (!numbers(v, 4, f) && !numbers(v, 3, f)) return why = "expected an array of 3 or 4 numbers", false;
         m->setColor(k, Color(f[0], f[1], f[2], f[3]));
         return true;
       });
  ok = ok && section("textures", [&](const std::string& k, const Json& v) {
         // A null entry is accepted and sets nothing on the material for that property.
         if (v.is_null()) return true;
         if (!v.is_string()) return why = "expected the path of an image", false;
         auto t = texture(s, v.get<std::string>(), why);
         if (!t) return false;
         m->setTexture(k, t);
         return true;
       });
  if (!ok) return nullptr;
  if (spec.contains("keywords")) {
    const Json& kw = spec["keywords"];
    // Faults in a keyword are reported at the array as a whole, not at the element.
    wherePath = JsonDocument::key(path, "keywords");
    if (!kw.is_array()) return why = "expected an array of keywords", nullptr;
    for (const Json& k : kw) {
      if (!k.is_string()) return why = "expected an array of keywords", nullptr;
      m->enableKeyword(k.get<std::string>());
    }
  }
  // The steps above leave wherePath at the last place they looked at, even when it was fine, so
  // success has to clear it.
  wherePath.clear();
  return m;
}

// A spec takes one of two forms: a mesh out of a glTF file, chosen by the presence of "gltf", or a
// generated shape. The "gltf" form is settled first and never reaches the generator code.
std::shared_ptr<Mesh> Assets::mesh(const SceneFile::Scope& s, const Json& spec, std::string& why,
                                   std::string& wherePath, const std::string& path) {
  if (spec.contains("gltf")) {
    for (auto it = spec.begin(); it != spec.end(); ++it)
      if (it.key() != "gltf" && it.key() != "mesh") {
        wherePath = JsonDocument::key(path, it.key());
        return why = "unknown field " + inQuotes(it.key()) + " (a glTF mesh has gltf, mesh)", nullptr;
      }
    // Set ahead of the checks so that a bad path, a missing file and a failed load all point at
    // "gltf". Only a bad index moves it.
    wherePath = JsonDocument::key(path, "gltf");
    if (!spec["gltf"].is_string()) return why = "expected the path of a .gltf or .glb file", nullptr;
    int index = 0;
    if (spec.contains("mesh")) {
      if (!spec["mesh"].is_number_integer() || spec["mesh"].get<long long>() < 0) {
        wherePath = JsonDocument::key(path, "mesh");
        return why = "expected a mesh index (0 or more)", nullptr;
      }
      index = spec["mesh"].get<int>();
    }
    auto file = folder_.resolve(s.dir, spec["gltf"].get<std::string>(), &why);
    if (!file) return nullptr;
    if (!folder_.exists(*file)) return why = "mesh file " + inQuotes(*file) + " not found", nullptr;
    const ContentFolder& folder = folder_;
    // The index is part of the key, so meshes 0 and 1 of one file stay separate entries, for
    // example "mesh:props/a.glb#0" and "mesh:props/a.glb#1".
    auto m = get<Mesh>("mesh:" + *file + "#" + std::to_string(index), [&]() {
      std::string e;
      auto r = loadGltfMesh(folder, *file, index, &e);
      if (!r) why = inQuotes(*file) + ": " + e;
      return r;
    });
    if (m) wherePath.clear();
    keep(m);
    return m;
  }
  if (!spec.contains("generator") || !spec["generator"].is_string()) {
    wherePath = path;
    return why = "a mesh needs \"generator\" (" + generatorNames() + ") or \"gltf\" (a file)", nullptr;
  }
  const std::string gen = spec["generator"].get<std::string>();
  using Setting = SceneFile::GeneratorSetting;
  // A working copy: values from the spec overwrite the defaults in it, and the defaults of a
  // registered generator stay untouched for the next mesh.
  std::vector<Setting> settings;
  // Registered generators win over built-in names, so one registered as "quad" supplies both the
  // settings and the mesh. The iterator is used again in the factory below, so the map must not
  // lose this entry in between.
  const auto registered = meshGenerators().find(gen);
  if (registered != meshGenerators().end())
    settings = registered->second.settings;
  else if (gen == "quad")
    settings = {{"width", 1, false}, {"height", 1, false}};
  else if (gen == "box")
    settings = {{"size", 1, false}};
  else if (gen == "plane")
    settings = {
        {"width", 1, false}, {"depth", 1, false}, {"cellsX", 1, true}, {"cellsZ", 1, true}, {"uvRepeat", 1, false}};
  else if (gen == "frame")
    settings = {{"innerWidth", 1, false}, {"innerHeight", 1, false}, {"border", 0.1f, false}, {"depth", 0.03f, false}};
  else {
    wherePath = JsonDocument::key(path, "generator");
    return why = "unknown generator " + inQuotes(gen) + " (" + generatorNames() + ")", nullptr;
  }
  // The box takes three numbers where other settings take one, so its size is kept here and
  // defaults to a unit cube. Its entry in settings only supplies the name for the unknown-setting
  // message.
  float boxSize[3] = {1, 1, 1};
  for (auto it = spec.begin(); it != spec.end(); ++it) {
    if (it.key() == "generator") continue;
    if (gen == "box" && it.key() == "size") {
      wherePath = JsonDocument::key(path, "size");
      // Written as !(x > 0) so that a NaN is refused together with zero and negative sizes.
      if (!numbers(it.value(), 3, boxSize) || !(boxSize[0] > 0 && boxSize[1] > 0 && boxSize[2] > 0) ||
          std::max({boxSize[0], boxSize[1], boxSize[2]}) > 1.0e4f)
        return why = "expected [x, y, z]: three numbers above 0 and at most 10000", nullptr;
      continue;
    }
    auto found = std::find_if(settings.begin(), settings.end(), [&](const Setting& st) { return it.key() == st.name; });
    wherePath = JsonDocument::key(path, it.key());
    if (found == settings.end()) {
      std::string names;
      for (const auto& st : settings) names += std::string(names.empty() ? "" : ", ") + st.name;
      return why = "unknown setting " + inQuotes(it.key()) + " of the " + gen + " generator (" + names + ")", nullptr;
    }
    float f;
    // Settings marked integer are checked on the JSON value itself, so 2.5 for cellsX is refused
    // and not truncated when it is cast below.
    if (!jsonToFloat(it.value(), f) || (found->integer && !it.value().is_number_integer()))
      return why = found->integer ? "expected a whole number" : "expected a number", nullptr;
    if (!(f > 0.0f) || f > 1.0e4f) return why = "expected a number above 0 and at most 10000", nullptr;
    found->value = f;
  }
  wherePath.clear();
  // Settings are read by position, so the lists above and the calls below must keep the same
  // order. For {"generator": "plane", "cellsX": 4} the call becomes plane(1, 1, 4, 1, 1).
  auto v = [&](int i) { return settings[static_cast<std::size_t>(i)].value; };
  // The key is the spec as written, without defaults filled in: a quad with no width and a quad
  // with width 1 have equal shapes but different keys.
  auto m = get<Mesh>("mesh:" + spec.dump(), [&]() -> std::shared_ptr<Mesh> {
    if (registered != meshGenerators().end()) {
      std::vector<float> values;
      for (const auto& st : settings) values.push_back(st.value);
      return registered->second.make(values);
    }
    if (gen == "quad") return primitives::quad(v(0), v(1));
    if (gen == "box") return primitives::box(Vec3(boxSize[0], boxSize[1], boxSize[2]));
    if (gen == "plane") return primitives::plane(v(0), v(1), static_cast<int>(v(2)), static_cast<int>(v(3)), v(4));
    // Only "frame" is left here, since unknown names were refused when the settings were chosen.
    return primitives::frame(v(0), v(1), v(2), v(3));
  });
  keep(m);
  return m;
}

std::shared_ptr<AudioClip> Assets::clip(const Json& spec, std::string& why, std::string& wherePath,
                                        const std::string& path) {
  for (auto it = spec.begin(); it != spec.end(); ++it)
    if (it.key() != "name" && it.key() != "length") {
      wherePath = JsonDocument::key(path, it.key());
      return why = "unknown field " + inQuotes(it.key()) + " (a clip has name, length)", nullptr;
    }
  float len = 0.0f;
  if (!spec.contains("name") || !spec["name"].is_string()) {
    wherePath = spec.contains("name") ? JsonDocument::key(path, "name") : path;
    return why = "a clip needs \"name\": a string", nullptr;
  }
  // Lengths up to 86400 seconds pass. The !(len > 0) form also refuses NaN.
  if (!spec.contains("length") || !jsonToFloat(spec["length"], len) || !(len > 0.0f) || len > 86400.0f) {
    wherePath = spec.contains("length") ? JsonDocument::key(path, "length") : path;
    return why = "a clip needs \"length\": seconds above 0", nullptr;
  }
  const std::string name = spec["name"].get<std::string>();
  // The whole spec is the key, so clips with one name but different lengths are separate assets.
  auto c = get<AudioClip>("clip:" + spec.dump(), [&] { return AudioClip::create(name, len); });
  keep(c);
  return c;
}

std::shared_ptr<AudioMixer> Assets::mixer(const Json& spec, std::string& why, std::string& wherePath,
                                          const std::string& path) {
  for (auto it = spec.begin(); it != spec.end(); ++it)
    if (it.key() != "name" && it.key() != "exposed") {
      wherePath = JsonDocument::key(path, it.key());
      return why = "unknown field " + inQuotes(it.key()) + " (a mixer has name, exposed)", nullptr;
    }
  if (!spec.contains("name") || !spec["name"].is_string()) {
    wherePath = path;
    return why = "a mixer needs \"name\": a string", nullptr;
  }
  // Levels are collected and checked before the mixer is made, so a bad level never leaves a
  // partly set up mixer behind.
  std::vector<std::pair<std::string, float>> exposed;
  if (spec.contains("exposed")) {
    const Json& e = spec["exposed"];
    wherePath = JsonDocument::key(path, "exposed");
    if (!e.is_object()) return why = "expected an object of levels in dB", nullptr;
    for (auto it = e.begin(); it != e.end(); ++it) {
      float db;
      wherePath = JsonDocument::key(JsonDocument::key(path, "exposed"), it.key());
      if (!jsonToFloat(it.value(), db)) return why = "expected a level in dB", nullptr;
      exposed.emplace_back(it.key(), db);
    }
  }
  wherePath.clear();
  const std::string name = spec["name"].get<std::string>();
  // The key is the name alone, unlike clips, so scopes that declare a mixer of the same name ask
  // for the same one. The exposed levels are applied only when this factory runs.
  auto m = get<AudioMixer>("mixer:" + name, [&] {
    auto mx = AudioMixer::create(name);
    for (const auto& [p, db] : exposed) mx->exposeParameter(p, db);
    return mx;
  });
  keep(m);
  return m;
}

}  // namespace scene_file_detail

void SceneFile::addMeshGenerator(std::string name, std::vector<GeneratorSetting> settings, MeshMaker make) {
  // Assignment through the index operator replaces an earlier generator of the same name.
  scene_file_detail::meshGenerators()[std::move(name)] =
      scene_file_detail::RegisteredGenerator{std::move(settings), std::move(make)};
}

// Built-in names come first, then registered ones in map order. A new built-in shape has to be
// added here, in the settings chain of Assets::mesh and in its factory.
std::vector<std::string> SceneFile::meshGeneratorNames() {
  std::vector<std::string> out = {"quad", "box", "plane", "frame"};
  for (const auto& [name, g] : scene_file_detail::meshGenerators()) out.push_back(name);
  return out;
}

}  // namespace engine
