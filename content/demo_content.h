#pragma once
// The demo gallery: authored scenes registered by name with the engine's scene registry.
//
//   "Loading"        the first scene: the loader and its fading indicator; it loads "start"
//   "start"          the gallery: node "root" with the Gallery, the room, five painting slots, the
//                    information panels, the welcome overlay, the camera rig with its screen fade,
//                    the unified input, the sounds and the three mixers, and "Fallback_Main"
//   N + "_Main"      the painting scenes of four slots; the fifth slot has none and uses
//                    "Fallback_Main"
//
// registerDemoContent adds (or replaces) these scenes and defines the physics layers and shaders they
// use. The broken variant leaves out "Fallback_Main" and the scene of one slot, so that start-up
// cannot resolve that slot and shows the fatal-error panel. Call engine::SceneRegistry::reset() first
// to drop scenes of an earlier registration.

#include <span>
#include <string_view>

namespace demo {

inline constexpr std::string_view kLoadingScene = "Loading";
inline constexpr std::string_view kGalleryScene = "start";

struct DemoOptions {
  bool broken = false;             // leave out "Fallback_Main" and the scene of kBrokenSlot
  bool useBackgroundLoading = true;  // the Gallery's setting
  bool doLog = false;              // the Gallery's start-up messages
  bool showInfoAtStart = false;    // the Gallery's information intro after the zoom
};

// One painting slot of the demo, in row order.
struct DemoSlot {
  const char* name;
  float paintingWidth;   // metres (the painting's and the frame's innerWidth)
  float paintingHeight;  // metres (the frame's innerHeight)
  float frameWidth;      // metres (the frame's outerWidth)
  bool hasScene;         // a scene name + "_Main" is registered
  bool sceneRoot;        // that scene's root carries a KelvaneSceneRoot with precomputed lists
  int adjustments;       // transition adjustments in the painting scene
  int behind;            // "Behind" nodes in the painting scene (the second nested in the first)
  bool galleryPose;      // the adjustments have a "TransitionAdjustmentForGallery" pose
};

std::span<const DemoSlot> demoSlots();
// The slot whose scene the broken variant leaves out.
inline constexpr std::string_view kBrokenSlot = "Orchard";

void registerDemoContent(const DemoOptions& options = {});

}  // namespace demo
