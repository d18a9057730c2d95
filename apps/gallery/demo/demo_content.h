#pragma once
// The gallery's content, read from a content folder (by default the demo in content/demo/):
//
//   gallery.json                   the row: "paintings" (folder names, in row order), the physics
//                                  "layers" and "shaders" the scenes use, and the scene files of
//                                  the loading scene ("loading") and of the gallery ("gallery")
//   paintings/<Name>/painting.json the painting: "size" [width, height] and "frame" in metres, its
//                                  "image" (painting.png) and image "layers" (layer_<k>.png), and
//                                  its "world": the scene Name + "_Main"; without a world the slot
//                                  uses the gallery's shared "Fallback_Main"
//
// The scenes registered by name:
//   "Loading"        the first scene: the loader and its fading indicator; it loads "start"
//   "start"          the gallery scene; its file places a slot per painting ("forEach":
//                    "paintings", parameters name, width, height, frame, outerWidth, outerHeight,
//                    image) and an information panel per painting with a world
//                    ("paintingsWithWorld"), and includes "Fallback_Main" when the parameter
//                    withFallback is true
//   N + "_Main"      each painting's world (parameter name)
//
// The content is read and checked whole before anything is registered; invalid content registers
// nothing and reports every problem as "file:line:column: JSON path: what was expected".

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scene_file.h"

namespace demo {

inline constexpr std::string_view kLoadingScene = "Loading";
inline constexpr std::string_view kGalleryScene = "start";

struct DemoOptions {
  bool broken = false;  // leave out "Fallback_Main" and the scene of kBrokenSlot
  // Settings of the Gallery that replace the content's own when given.
  std::optional<bool> useBackgroundLoading;
  std::optional<bool> doLog;            // the Gallery's start-up messages
  std::optional<bool> showInfoAtStart;  // the Gallery's information intro after the zoom
  std::filesystem::path folder;         // the content folder; empty: the demo folder
};

// One painting slot of the content, in row order, as its files describe it.
struct DemoSlot {
  std::string name;
  float paintingWidth = 0.0f;   // metres (the painting's and the frame's innerWidth)
  float paintingHeight = 0.0f;  // metres (the frame's innerHeight)
  float frameWidth = 0.0f;      // metres (the frame's outerWidth)
  bool hasScene = false;        // the painting has a world, the scene name + "_Main"
  bool sceneRoot = false;       // that scene's root carries a KelvaneSceneRoot
  int adjustments = 0;          // "TransitionAdjustmentNode..." nodes below "Main"
  int behind = 0;               // "Behind" nodes below "Main"
  bool galleryPose = false;     // it has "TransitionAdjustmentForGallery" poses
};

struct DemoContent {
  std::filesystem::path folder;
  std::vector<DemoSlot> slots;
  engine::ContentErrors errors;
  bool ok() const { return errors.empty(); }
};

// The slot whose scene the broken variant leaves out.
inline constexpr std::string_view kBrokenSlot = "Orchard";

// The demo folder: "content/demo" next to the running program, else the one in the source tree.
std::filesystem::path demoContentFolder();

// Registers the component types content may place (every layer's, and the demo's own).
void registerContentTypes();

// Reads and checks a content folder without registering anything. With `decodeAssets` it also
// decodes every image and world.glb the paintings' scenes would load, under the same limits, and
// reports what the app would refuse or replace, so a folder found valid loads without a warning.
// `worlds`, when given, gets each painting's world scene as read (none for a painting without one).
using PaintingWorlds = std::map<std::string, std::shared_ptr<const engine::SceneFile>, std::less<>>;
DemoContent checkContent(const std::filesystem::path& folder, bool decodeAssets = false,
                         PaintingWorlds* worlds = nullptr);

// Reads the content and, when it is valid, registers its scenes (replacing earlier ones of the same
// names), its layers and shaders. Call engine::SceneRegistry::reset() first to drop scenes of an
// earlier registration.
DemoContent registerDemoContent(const DemoOptions& options = {});

// The slots of the demo folder.
std::vector<DemoSlot> demoSlots();

}  // namespace demo
