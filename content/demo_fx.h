#pragma once
// The demo's animated painting worlds and the gallery's back-button menu.
//
//   Kelvane   a figure whose eyes blink (EyeBlink), owls flashing their eyes (AnimateEyes), and a
//             smile blend shape that follows the scene's hum; its title texture follows the system
//             language (resources under content/resources, folders de/ and fr/)
//   Orchard   a spinning windmill, wobbling branches, a bobbing bird, a scrolling river and a glow
//             that ramps up once
//   Harbour   parts driven by the ambience: a buoy that rises, a lamp that glows and waves whose
//             speed follow the sound's middle section, and gulls that call after a delay
//   Lantern   a swarm of 3,000 fireflies circling a vortex, colliding with the lanterns and pushed by
//             gusts of the ambience
//
// Every component keeps its authored settings in plain fields with their defaults, as a scene file
// would set them.

#include <string_view>

#include "platform/node.h"
#include "platform/world.h"

namespace demo {

inline constexpr int kSwarmLayer = 12;
inline constexpr int kSwarmParticles = 3000;

// The animated parts of the painting world of slot `slot`, below its adjusted content node.
void addPaintingEffects(engine::World& w, engine::Node* content, std::string_view slot);
// The back-button menu with its timer cursor, in the gallery scene.
void addGalleryEffects(engine::World& w, engine::Node* parent);
// The layer the effects use, and the texture resource root (content/resources unless already set).
void registerEffectsContent();

}  // namespace demo
