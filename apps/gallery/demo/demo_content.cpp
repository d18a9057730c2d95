/*
 * Turns a content folder into checked scenes. load reads gallery.json, then each painting's
 * painting.json, then the loading and gallery scenes, and gathers the results in Loaded, with
 * problems going to one shared ContentErrors instead of stopping the run. checkContent returns
 * that outcome, optionally after decoding the assets too, while registerDemoContent goes on to
 * register the scenes if there were no errors. Reading has effects of its own: load registers
 * component types, defines layers and declares shaders before it loads scenes, whatever the final
 * verdict.
 */
#include "demo/demo_content.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "demo/demo_interaction.h"
#include "gallery/gallery.h"
#include "gallery/gallery_components.h"
#include "input/input_components.h"
#include "platform/component_registry.h"
#include "platform/image_codec.h"
#include "platform/image_file.h"
#include "platform/image_prefetch.h"
#include "platform/json_document.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/physics.h"
#include "platform/platform_components.h"
#include "scene_fx/scene_fx_components.h"
#include "scene_fx/texture_resources.h"
#include "worlds/painting_world.h"
#include "worlds/world_components.h"

using engine::ContentErrors;
using engine::ContentFolder;
using engine::Json;
using engine::JsonDocument;
using engine::SceneFile;

namespace demo {
namespace {

namespace fs = std::filesystem;

// A JSON file of the content folder with the place of each of its values.
struct File {
  std::string name;
  // Null when the file could not be read or parsed; error() then reports a default position.
  // Shared because a scene written inside the file is loaded from this same document.
  std::shared_ptr<const JsonDocument> doc;
  void error(ContentErrors& errors, const std::string& path, std::string message) const {
    errors.add(name, doc ? doc->at(path) : engine::TextPosition{}, path, std::move(message));
  }
};

// Reports its own failures, so callers just stop. They must test both doc and is_object(): a file
// that parses to, say, an array comes back with doc set and an error added.
File readJson(const ContentFolder& folder, const std::string& name, ContentErrors& errors) {
  File f{name, nullptr};
  std::string why;
  auto bytes = folder.read(name, &why, SceneFile::kMaxFileBytes);
  if (!bytes) {
    errors.add(name, {}, "", "cannot read the file: " + why);
    return f;
  }
  engine::TextPosition where;
  auto doc =
      JsonDocument::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &why, &where);
  if (!doc) {
    errors.add(name, where, "", "invalid JSON: " + why);
    return f;
  }
  f.doc = std::make_shared<const JsonDocument>(std::move(*doc));
  if (!f.doc->root().is_object()) f.error(errors, "$", "expected an object");
  return f;
}

// Needs a document whose root is an object. Each unknown field is an error of its own, placed at
// that field, and the message lists the known ones in the set's alphabetical order.
bool unknownKeys(const File& f, const std::set<std::string>& known, const char* what, ContentErrors& errors) {
  bool any = false;
  std::string list;
  for (const auto& k : known) list += (list.empty() ? "" : ", ") + k;
  for (auto it = f.doc->root().begin(); it != f.doc->root().end(); ++it)
    if (!known.count(it.key())) {
      f.error(errors, JsonDocument::key("$", it.key()),
              "unknown field '" + it.key() + "' (" + what + " has " + list + ")");
      any = true;
    }
  return any;
}

// A folder name that is one plain path step.
bool plainName(const std::string& s) {
  // The name becomes part of the path paintings/<name> and of the node path <name>_Main/Main, so a
  // slash or a dot in it would change what those mean.
  if (s.empty() || s == "." || s == ".." || s.size() > 100) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
}

// As returned by readPainting, image is a path or null, each entry of layers is a path, and world
// is null when the painting has neither a world of its own nor a default one.
struct Painting {
  DemoSlot slot;
  std::string folder;
  Json image;                // "res://" path or null
  std::vector<Json> layers;  // "res://" paths, back to front
  Json model;                // "res://" path of the folder's world.glb, or null
  std::shared_ptr<const SceneFile> world;
};

// What a painting's world is told of it: its name and folder, its image and its layers
// ("layer0" ... "layer7", null for those it does not have).
Json worldParameters(const Painting& p) {
  // All eight layer keys are set for every painting, so one shared default world can refer to any
  // of them. With two layers, layer0 and layer1 hold paths and layer2 to layer7 are null.
  Json params{{"name", p.slot.name}, {"folder", p.folder}, {"image", p.image}, {"model", p.model}};
  for (int k = 0; k < 8; ++k)
    params["layer" + std::to_string(k)] = k < static_cast<int>(p.layers.size()) ? p.layers[std::size_t(k)] : Json();
  return params;
}

// Counts the painting scene's "Behind" nodes and adjustments; false when it lacks "<name>_Main/Main".
bool describeWorld(Painting& p, const File& f, ContentErrors& errors, const std::string& at) {
  // For a painting named Orchard the nodes needed are Orchard_Main and Orchard_Main/Main. If they
  // are missing, hasScene stays false and the added error makes readPainting drop the painting.
  const std::string root = p.slot.name + "_Main";
  const auto paths = p.world->nodePaths();
  const std::string main = root + "/Main";
  if (std::find(paths.begin(), paths.end(), main) == paths.end()) {
    f.error(errors, at, "the painting's world needs a root node \"" + root + "\" with a child \"Main\"");
    return false;
  }
  p.slot.hasScene = true;
  p.slot.sceneRoot = p.world->hasComponent(root, "KelvaneSceneRoot");
  // Looks at nodes at any depth below Main and judges them by the last step of their path:
  // Orchard_Main/Main/Door/Behind counts as a Behind. The slash added to the prefix keeps out Main
  // itself and siblings such as Main2.
  for (const auto& path : paths) {
    if (path.rfind(main + "/", 0) != 0) continue;
    const std::string leaf = path.substr(path.rfind('/') + 1);
    if (leaf == "Behind") ++p.slot.behind;
    if (leaf.rfind("TransitionAdjustmentNode", 0) == 0) ++p.slot.adjustments;
    if (leaf.rfind("TransitionAdjustmentForGallery", 0) == 0) p.slot.galleryPose = true;
  }
  return true;
}

// Returns nothing if this painting added any error, so a Painting that comes back passed all the
// checks here. Fields are checked together, so one run reports all their problems; the world is
// loaded only once they are right.
std::optional<Painting> readPainting(const ContentFolder& folder, const std::string& name,
                                     const std::optional<std::string>& defaultWorld, ContentErrors& errors) {
  Painting p;
  p.slot.name = name;
  p.folder = "paintings/" + name;
  const File f = readJson(folder, p.folder + "/painting.json", errors);
  if (!f.doc || !f.doc->root().is_object()) return std::nullopt;
  const Json& j = f.doc->root();
  // The error list is shared by the whole folder, so later tests compare with this count; testing
  // for an empty list would reject a good painting because of an earlier bad one.
  const std::size_t before = errors.size();
  unknownKeys(f, {"size", "frame", "image", "layers", "world"}, "a painting", errors);
  float size[2] = {0, 0};
  // Order matters: the shape is tested before the elements are read. The ranges are written as
  // negated conditions so that a NaN, which fails every comparison, is refused as well.
  if (!j.contains("size") || !j["size"].is_array() || j["size"].size() != 2 ||
      !engine::jsonToFloat(j["size"][0], size[0]) || !engine::jsonToFloat(j["size"][1], size[1]) ||
      !(size[0] > 0.0f && size[0] <= 100.0f) || !(size[1] > 0.0f && size[1] <= 100.0f)) {
    f.error(errors, j.contains("size") ? "$.size" : "$",
            "expected \"size\": [width, height] in metres, each above 0 and at most 100");
  }
  float frame = 0.0f;
  if (!j.contains("frame") || !engine::jsonToFloat(j["frame"], frame) || !(frame >= 0.0f && frame <= 10.0f))
    f.error(errors, j.contains("frame") ? "$.frame" : "$", "expected \"frame\": the frame's width in metres, 0 to 10");
  p.slot.paintingWidth = size[0];
  p.slot.paintingHeight = size[1];
  p.slot.frameWidth = frame;
  auto image = [&](const Json& v, const std::string& path) -> Json {
    if (!v.is_string()) {
      f.error(errors, path, "expected the file name of a PNG or JPEG image");
      return nullptr;
    }
    std::string why;
    auto r = folder.resolve(p.folder, v.get<std::string>(), &why);
    if (!r) {
      f.error(errors, path, why);
      return nullptr;
    }
    if (!folder.exists(*r)) {
      f.error(errors, path, "image '" + *r + "' not found");
      return nullptr;
    }
    return "res://" + *r;
  };
  p.image = nullptr;
  if (j.contains("image") && !j["image"].is_null()) p.image = image(j["image"], "$.image");
  if (j.contains("layers")) {
    if (!j["layers"].is_array())
      f.error(errors, "$.layers", "expected an array of image file names, back to front");
    else
      for (std::size_t i = 0; i < j["layers"].size(); ++i) {
        // Checked even beyond the limit, so a ninth entry (i = 8) that names a missing file gets
        // both errors.
        const Json layer = image(j["layers"][i], JsonDocument::index("$.layers", i));
        if (i >= 8)
          f.error(errors, JsonDocument::index("$.layers", i), "a painting has at most 8 layers");
        else
          p.layers.push_back(layer);
      }
  }
  // Stops before any world is loaded, since a failed image or layer is null by now and would reach
  // the world as a parameter.
  if (errors.size() != before) return std::nullopt;
  // A world.glb dropped into the folder (as meshgen writes it) is the default world's model.
  p.model = folder.exists(p.folder + "/world.glb") ? Json("res://" + p.folder + "/world.glb") : Json();
  if (j.contains("world")) {
    // The world is written inside painting.json itself, so the parsed document is handed over
    // together with the place, $.world, where the scene starts. worldParameters reads p.image,
    // p.layers and p.model, so all three must be set by now.
    p.world = SceneFile::load(folder, f.name, errors, worldParameters(p), {}, "$.world", f.doc);
    if (p.world) describeWorld(p, f, errors, "$.world");
  } else if (defaultWorld && !p.image.is_null()) {
    // A painting without a world of its own gets the content's default world, made from its images.
    p.world = SceneFile::load(folder, *defaultWorld, errors, worldParameters(p));
    if (p.world) describeWorld(p, f, errors, "$");
  }
  // A second test against the same count, this time for errors from loading or describing the
  // world.
  if (errors.size() != before) return std::nullopt;
  return p;
}

// What load found, valid or not. After an early return the scenes are null and the lists empty,
// with the reason in content.errors.
struct Loaded {
  DemoContent content;
  std::shared_ptr<const SceneFile> loading;
  std::shared_ptr<const SceneFile> gallery;
  std::vector<Painting> paintings;
};

// Steps depend on each other: types, layers and shaders come before the scenes that use them, and
// the paintings before the gallery scene, which is given a list of them. With broken set, the
// gallery scene is loaded with withFallback false.
Loaded load(const fs::path& dir, bool broken) {
  Loaded out;
  out.content.folder = dir;
  ContentErrors& errors = out.content.errors;
  const ContentFolder folder(dir);
  if (!folder.valid()) {
    errors.add(dir.string(), {}, "", "the content folder does not exist");
    return out;
  }
  registerContentTypes();
  const File g = readJson(folder, "gallery.json", errors);
  if (!g.doc || !g.doc->root().is_object()) return out;
  const Json& j = g.doc->root();
  unknownKeys(g, {"paintings", "layers", "shaders", "loading", "gallery", "defaultWorld"}, "a gallery", errors);
  if (j.contains("layers")) {
    if (!j["layers"].is_object())
      g.error(errors, "$.layers", "expected an object of layer numbers by name");
    else
      for (auto it = j["layers"].begin(); it != j["layers"].end(); ++it) {
        const Json& v = it.value();
        // The range is tested as long long before the value is read as int: 4294967296 would
        // otherwise be cut down to 0 and look like a valid layer.
        const bool number =
            v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() < engine::LayerMask::kLayerCount;
        // The || chain calls define only for a number in range that is not built in, so a refused
        // entry defines nothing.
        if (!number || engine::LayerMask::isBuiltin(v.get<int>()) || !engine::LayerMask::define(v.get<int>(), it.key()))
          g.error(errors, JsonDocument::key("$.layers", it.key()), "expected a free layer number from 0 to 31");
      }
  }
  if (j.contains("shaders")) {
    if (!j["shaders"].is_array())
      g.error(errors, "$.shaders", "expected an array of shader names");
    else
      for (std::size_t i = 0; i < j["shaders"].size(); ++i) {
        if (!j["shaders"][i].is_string())
          g.error(errors, JsonDocument::index("$.shaders", i), "expected a shader name");
        else
          engine::Shader::declare(j["shaders"][i].get<std::string>());
      }
  }
  // Reports a missing key as well as a bad one, so it suits required fields; an optional one must
  // be tested with contains first, as defaultWorld is. A missing key is reported at the root,
  // having no place of its own.
  auto sceneFile = [&](const char* key) -> std::optional<std::string> {
    if (!j.contains(key) || !j[key].is_string()) {
      g.error(errors, j.contains(key) ? JsonDocument::key("$", key) : "$",
              std::string("expected \"") + key + "\": the path of a scene file");
      return std::nullopt;
    }
    std::string why;
    auto r = folder.resolve("", j[key].get<std::string>(), &why);
    if (!r)
      g.error(errors, JsonDocument::key("$", key), why);
    else if (!folder.exists(*r))
      g.error(errors, JsonDocument::key("$", key), "scene file '" + *r + "' not found");
    else
      return r;
    return std::nullopt;
  };
  const std::optional<std::string> defaultWorld =
      j.contains("defaultWorld") ? sceneFile("defaultWorld") : std::optional<std::string>();
  // A repeated name would mean two paintings sharing one scene name, <name>_Main.
  std::unordered_set<std::string> names;
  if (!j.contains("paintings") || !j["paintings"].is_array() || j["paintings"].empty()) {
    g.error(errors, j.contains("paintings") ? "$.paintings" : "$",
            "expected \"paintings\": the painting folders' names, in row order");
  } else {
    for (std::size_t i = 0; i < j["paintings"].size(); ++i) {
      const Json& n = j["paintings"][i];
      const std::string path = JsonDocument::index("$.paintings", i);
      // A bad entry is reported and skipped, and the loop goes on, so one run shows the problems
      // of the whole row.
      if (!n.is_string() || !plainName(n.get<std::string>())) {
        g.error(errors, path, "expected a painting folder's name (letters, digits, '_' and '-')");
        continue;
      }
      const std::string name = n.get<std::string>();
      if (!names.insert(name).second) {
        g.error(errors, path, "the painting '" + name + "' is already in the row; slot names must differ");
        continue;
      }
      if (!folder.exists("paintings/" + name + "/painting.json")) {
        g.error(errors, path, "no painting folder 'paintings/" + name + "' with a painting.json");
        continue;
      }
      // A painting that fails is left out here, but its errors stay and keep the content from
      // being ok().
      if (auto p = readPainting(folder, name, defaultWorld, errors)) out.paintings.push_back(std::move(*p));
    }
  }
  if (auto f = sceneFile("loading")) out.loading = SceneFile::load(folder, *f, errors);
  if (auto f = sceneFile("gallery")) {
    // Lists handed to the gallery scene, which repeats part of itself once per entry. Both keep
    // the row order.
    engine::SceneLists lists;
    auto& all = lists["paintings"];
    auto& withWorld = lists["paintingsWithWorld"];
    for (const Painting& p : out.paintings) {
      const DemoSlot& s = p.slot;
      // The slot's collider spans the painting and its frame on both sides.
      const float outerWidth = s.paintingWidth + 2.0f * s.frameWidth;
      // A painting of 1.6 x 0.9 m with a 0.06 m frame gives 1.72 x 1.02 m.
      const float outerHeight = s.paintingHeight + 2.0f * s.frameWidth;
      all.push_back(Json{{"name", s.name},
                         {"width", s.paintingWidth},
                         {"height", s.paintingHeight},
                         {"frame", s.frameWidth},
                         {"outerWidth", outerWidth},
                         {"outerHeight", outerHeight},
                         {"image", p.image}});
      if (s.hasScene) withWorld.push_back(Json{{"name", s.name}});
    }
    out.gallery = SceneFile::load(folder, *f, errors, Json{{"withFallback", !broken}}, lists);
  }
  // The world holds the loading scene, the gallery's and every painting's at once; the painting
  // whose world would take it past its budget is refused.
  std::size_t nodes = 0, components = 0;
  // Either scene is null if its file was missing or failed to load; it then adds nothing to the
  // totals.
  for (const auto& scene : {out.loading, out.gallery})
    if (scene) {
      nodes += scene->nodeCount();
      components += scene->componentCount();
    }
  // Paintings are weighed in row order against what is already counted. A refused one is not added
  // to the totals, so a smaller one after it can still fit. erase returns the next element, which
  // is why the iterator advances only for a painting that is kept.
  for (auto p = out.paintings.begin(); p != out.paintings.end();) {
    const std::string why = p->world ? p->world->worldBudgetProblem(nodes, components) : std::string();
    if (!why.empty()) {
      // A world whose first source file is painting.json is the painting's own, so the error
      // points at $.world; a default world has no such field there. This must come before erase,
      // which destroys *p.
      errors.add(p->folder + "/painting.json", engine::TextPosition{0, 0},
                 p->world->sourceFiles().front() == p->folder + "/painting.json" ? "$.world" : "", why);
      p = out.paintings.erase(p);
      continue;
    }
    if (p->world) {
      nodes += p->world->nodeCount();
      components += p->world->componentCount();
    }
    ++p;
  }
  // Copied only now, so that slots holds just the paintings that passed every check, the budget
  // included.
  for (const Painting& p : out.paintings) out.content.slots.push_back(p.slot);
  return out;
}

// On Linux /proc/self/exe links to the running program's file, so this does not depend on the
// current folder. Empty when the link cannot be read.
fs::path executableFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

fs::path demoContentFolder() {
  const fs::path beside = executableFolder() / "content" / "demo";
  std::error_code ec;
  // The folder counts only if it holds a gallery.json, so an unrelated or half-copied content/demo
  // is passed over.
  if (!beside.empty() && fs::exists(beside / "gallery.json", ec)) return beside;
  return fs::path(LUXMERE_DEMO_CONTENT_DIR);
}

// Runs on every load and again from listComponentTypes, so each registration below has to bear
// being repeated. A component type added to the content's layers must be registered here to be
// placed or listed.
void registerContentTypes() {
  engine::registerPlatformComponents();
  Luxmere::registerInputComponents();
  registerGalleryComponents();
  scenefx::registerSceneFxComponents();
  worlds::registerWorldTypes();
  registerDemoComponents();
}

// Loads with broken off, so the fallback world is checked too. Asset errors join the ones from
// load in the same list, and decoding goes ahead even when load already found errors.
DemoContent checkContent(const fs::path& folder, bool decodeAssets, PaintingWorlds* worlds) {
  Loaded l = load(folder, false);
  DemoContent c = std::move(l.content);
  // Filled even if the content has errors, with the worlds of the paintings that passed.
  if (worlds)
    for (const Painting& p : l.paintings)
      if (p.world) (*worlds)[p.slot.name] = p.world;
  if (!decodeAssets) return c;
  // Scene images are decoded while the scenes are checked; the glTF worlds their settings name are
  // loaded here as the worlds would load them, and let go.
  std::set<std::string> models;
  // A set, so that a model named by several scenes is loaded once.
  auto collect = [&](const std::shared_ptr<const SceneFile>& scene) {
    if (!scene) return;
    // The length test comes first because size() - 5 on a shorter name would wrap round to a huge
    // number and make substr throw.
    for (const auto& f : scene->namedFiles())
      if (f.size() > 4 && (f.substr(f.size() - 4) == ".glb" || f.substr(f.size() - 5) == ".gltf")) models.insert(f);
  };
  collect(l.loading);
  collect(l.gallery);
  for (const Painting& p : l.paintings) collect(p.world);
  // The textures scene components load by name (language folders included) are decoded too.
  std::error_code ec;
  const fs::path resources = folder / "resources";
  // The resources folder is optional: if it is missing, ec is set at once and the loop does not
  // run, without an error being reported.
  for (auto it = fs::recursive_directory_iterator(resources, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file(ec) || (ext != ".png" && ext != ".jpg")) continue;
    std::string why;
    // A failure is filed under the path relative to the content folder, as the other errors are,
    // so that printContentErrors can put the folder in front.
    const auto bytes = engine::readImageFile(it->path().string(), &why, SceneFile::imageLimits());
    if (!bytes || !engine::decodeImage(*bytes, &why, SceneFile::imageLimits()))
      c.errors.add(it->path().lexically_relative(folder).generic_string(), engine::TextPosition{0, 0}, "",
                   engine::Log::printable(why));
  }
  for (const auto& m : models) {
    // An empty string means the model loaded. A bad model is an error here although the app would
    // carry on with the layers, so that a valid folder shows what it was meant to.
    const std::string why = worlds::checkModel(engine::ContentFile{ContentFolder(folder).root().string(), m});
    if (!why.empty())
      c.errors.add(m, engine::TextPosition{0, 0}, "",
                   engine::Log::printable(why) + "; the painting's layers would be shown instead");
  }
  return c;
}

// Replaces nothing unless the whole content is valid: the return below comes before any prefetch,
// resource root or scene is set, and hands the caller the errors.
DemoContent registerDemoContent(const DemoOptions& options) {
  const fs::path dir = options.folder.empty() ? demoContentFolder() : options.folder;
  Loaded l = load(dir, options.broken);
  if (!l.content.ok()) return std::move(l.content);
  // The images the scenes will load are decoded ahead on worker threads, in the order the scenes
  // need them: every slot's painting for the gallery scene, then each world's images in row order.
  const ContentFolder files(dir);
  for (const Painting& p : l.paintings)
    if (p.image.is_string())
      engine::ImagePrefetch::request(files.absolute(p.image.get<std::string>().substr(6)), SceneFile::imageLimits());
  for (const Painting& p : l.paintings)
    for (const Json& layer : p.layers)
      if (layer.is_string())
        engine::ImagePrefetch::request(files.absolute(layer.get<std::string>().substr(6)), SceneFile::imageLimits());
  // Textures by name, with a folder per language, live under the content folder's resources.
  scenefx::TextureResources::setRoot((l.content.folder / "resources").string());
  // Scenes loaded in the background are built a part per frame while their loads wait.
  SceneFile::add(std::string(kLoadingScene), l.loading);
  // The callback captures options by copy, as it runs when the scene is built, possibly after this
  // function has returned. It touches Gallery components on root nodes only, and an option that
  // was not given leaves the content's own value.
  SceneFile::add(std::string(kGalleryScene), l.gallery, [options](engine::World&, engine::Scene& s) {
    for (const auto& root : s.roots)
      if (auto* g = root->getComponent<Gallery>()) {
        if (options.useBackgroundLoading) g->useBackgroundLoading = *options.useBackgroundLoading;
        if (options.doLog) g->_doLog = *options.doLog;
        if (options.showInfoAtStart) g->ShowInfoAtStart = *options.showInfoAtStart;
      }
  });
  // Scene names must match the <name>_Main root that describeWorld asked for. In the broken
  // variant the world of kBrokenSlot was read and checked like the rest, and is merely not
  // registered.
  for (const Painting& p : l.paintings) {
    if (!p.world) continue;
    if (options.broken && p.slot.name == kBrokenSlot) continue;
    SceneFile::add(p.slot.name + "_Main", p.world);
  }
  return std::move(l.content);
}

// Reads the folder from disk on each call, without decoding assets, and drops the errors: invalid
// content gives just the slots that passed.
std::vector<DemoSlot> demoSlots() { return checkContent(demoContentFolder()).slots; }

}  // namespace demo
