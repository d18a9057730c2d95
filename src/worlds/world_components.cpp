/*
 * Connects scene files to the world code: two named mesh generators pass their settings to the
 * mesh functions, and the PaintingWorld component binds its settings to a description, which its
 * ahead steps and final build then read.
 */
#include "worlds/world_components.h"

#include <string>

#include "platform/scene_file.h"
#include "worlds/painting_palette.h"
#include "worlds/painting_world.h"
#include "worlds/world_meshes.h"

namespace worlds {

void registerWorldTypes() {
  // At load time, so that the first world built in a frame does not pay for it.
  preparePalette();
  engine::SceneFile::addMeshGenerator("tunnel", {{"length", 5.0f, false}},
                                      [](const std::vector<float>& v) { return tunnelMesh(v[0]); });
  // Values arrive in the order the settings are listed, so v[0] is the distance and v[1] the
  // quality.
  engine::SceneFile::addMeshGenerator("skyDome", {{"distance", 400.0f, false}, {"quality", 64.0f, true}},
                                      [](const std::vector<float>& v) { return skyDomeMesh(v[0], v[1]); });
  engine::ComponentRegistry::add<PaintingWorld>("PaintingWorld", [](PaintingWorld& c, engine::SettingsVisitor& v) {
    WorldDescription& d = c.description;
    v.field("image", d.painting);
    for (int k = 0; k < kMaxLayers; ++k) v.field("layer" + std::to_string(k), d.layers[static_cast<std::size_t>(k)]);
    v.field("model", d.model);
    v.field("eye", d.eye);
    v.field("eyeHeight", d.eyeHeight);
    v.field("horizon", d.horizon);
    v.field("sky", d.sky);
    v.field("ground", d.ground);
    v.field("layers", d.showLayers);
    // A step returns false while its worker runs; a part the description does not ask for finishes
    // at once.
    for (int k = 0; k < kWorldParts; ++k) v.ahead([&c, k] { return c.prepare(k); });
    // build() waits for jobs still running.
    v.whenBuilt([&c] { c.build(); });
  });
}

}  // namespace worlds
