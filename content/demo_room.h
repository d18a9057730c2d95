#pragma once
// The painting worlds of the demo: the tunnel, and either the painting's authored world
// (paintings/<Name>/world.glb, as written by meshgen: one node per stack with its texture, under
// a "World" node at the visitor's eye) or, for paintings without one or whose file cannot be
// loaded (a warning says why), the painting's layers as billboards at growing distances, with a
// ground; a far backdrop is shown once inside. The gallery room itself is scene data
// (content/demo/scenes); this adds only what is computed from the images (the billboards' sizes
// follow each image's proportions, the ground takes the painting's colour).
//
// The images come from the content folder's paintings/<Name>/ (painting.png and the layers
// layer_<k>.png, back to front), each file read once per process.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/node.h"
#include "platform/scene_file.h"
#include "platform/texture.h"
#include "platform/world.h"

namespace demo {

// A painting scene (or "Fallback_Main"): the tunnel, and the painting's world made of its layers
// as billboards at growing distances, with a ground and a far backdrop behind everything.
void decoratePaintingScene(engine::World& w, engine::Node* sceneRoot, std::string_view paintingName,
                           const std::string& contentFolder);
// Decorates the painting world a freshly built scene holds, by its root node ("<Name>_Main", or
// "Fallback_Main" in the gallery scene); `paintingName` names the images to use.
void decorateScene(engine::World& w, engine::Scene& scene, const std::string& paintingName,
                   const std::string& contentFolder);

// What the app would refuse or replace when it decorates painting `name`'s scene: its images and
// its world.glb, decoded as the app decodes them (files named from the content folder).
std::vector<engine::ContentError> paintingAssetProblems(const std::string& contentFolder, std::string_view name);

// The image `file` of painting `name` ("painting.png", "layer_0.png", ...) in a content folder,
// nullptr when missing.
std::shared_ptr<engine::Texture> paintingImage(const std::string& contentFolder, std::string_view name,
                                               std::string_view file);

}  // namespace demo
