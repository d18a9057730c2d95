#pragma once
// Shared fixtures for the gallery tests: a reset of the process-wide registries, a small hand-built
// gallery scene with configurable slots and painting scenes, and stepping helpers.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

namespace engine {
class Material;
}

namespace gallery_test {

// Every process-wide registry (engine::resetProcessState).
inline void resetRegistries() { engine::resetProcessState(); }

// Resets on construction and on destruction, so that no test sees another's registrations.
using RegistryGuard = test_support::ProcessStateGuard;

struct MiniSlot {
  std::string name;
  float paintingWidth = 1.0f;    // the painting's innerWidth (and the frame's)
  float frameOuterWidth = 0.0f;  // the frame's outerWidth
  bool active = true;
  float paintingHeight = 1.0f;  // the frame's innerHeight
};

// Contents of a painting scene N + "_Main".
struct MiniPainting {
  bool nodeLookup = true;  // the root carries a NodeLookup
  bool main = true;        // the root has a child "Main"
  bool sceneRoot = false;  // the root carries a KelvaneSceneRoot (lists computed at build time)
  std::vector<std::string> adjustmentSuffixes{""};   // one ForGallery/ForCamera/Node triple each
  bool forGallery = true;                            // include the "TransitionAdjustmentForGallery" nodes
  int behind = 1;                                    // "Behind" nodes, the second one nested below the first
  std::shared_ptr<engine::Material> tunnelMaterial;  // the Tunnel's shared material (default: its own)
  bool tunnelHasMaterial = true;                     // false: the Tunnel's renderer has no material at all
};

struct MiniGallery {
  std::vector<MiniSlot> slots;
  bool fallback = false;  // add a "Fallback_Main" node to the gallery scene
  bool useBackgroundLoading = true;
  bool doLog = false;
  bool showInfoAtStart = false;
  bool fatalPanel = true;  // the fatalError panel with its text mesh
  int screenFades = 1;     // cameras with a ScreenFadeLX
};

// Registers a gallery scene `sceneName` built from `layout`.
void registerMiniGallery(const std::string& sceneName, const MiniGallery& layout);
// Registers the painting scene slot + "_Main".
void registerPainting(const std::string& slot, const MiniPainting& layout = {});

Gallery* findGallery(const engine::World& world);

// Steps frames of `dt` until `done` holds (checked after each frame) or `maxFrames` pass; returns
// the number of frames stepped, or -1 when `done` never held.
int stepUntil(engine::World& world, float dt, const std::function<bool()>& done, int maxFrames);

}  // namespace gallery_test
