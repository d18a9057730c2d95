#pragma once
// What the demo looks like: meshes, textures and texts for the nodes the demo's scene builders make.
// Each function takes a scene as its builder left it and adds the visible parts by node name; none
// adds or renames a node the gallery looks for.
//
// The paintings' images come from content/demo/paintings/<Name>/ (painting.png and the layers
// layer_<k>.png, back to front), read once per process; the folder is the build's source tree
// unless the environment variable LUXMERE_CONTENT_DIR names another content folder.

#include <memory>
#include <string>
#include <string_view>

#include "platform/node.h"
#include "platform/texture.h"
#include "platform/world.h"

namespace demo {

// The gallery scene: the room (floor, walls, ceiling with its light), each slot's painting in its
// frame, the lit frames, the loading markers, the information panels, the welcome overlay, the
// hint and tap-to-enter prompts, the fatal-error panel and the hand controller's laser.
void decorateGalleryScene(engine::World& w, engine::Node* root, engine::Node* rig, engine::Node* controller);
// A painting scene (or "Fallback_Main"): the tunnel, and the painting's world made of its layers
// as billboards at growing distances, with a ground and a far backdrop behind everything.
void decoratePaintingScene(engine::World& w, engine::Node* sceneRoot, std::string_view paintingName);
// The loading scene's indicator.
void decorateLoadingScene(engine::World& w, engine::Node* loader);

// The image `file` of painting `name` ("painting.png", "layer_0.png", ...), nullptr when missing.
std::shared_ptr<engine::Texture> paintingImage(std::string_view name, std::string_view file);
std::string contentDir();

}  // namespace demo
