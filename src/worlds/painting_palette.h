#pragma once
// Textures a painting world takes from its painting: a sky around the whole horizon from the
// painting's upper part, and a ground tile from its lower part. Both are soft on purpose: the
// painting's own layers carry the detail in front of the visitor; around them the sky and the
// ground continue its colours without repeating its shapes.

#include <memory>

#include "platform/texture.h"

namespace worlds {

struct PaletteOptions {
  float horizon = 0.42f;  // the painting's horizon, as a fraction of its height from the bottom
  float upAngle = 35.0f;  // degrees above the horizon that the painting's top spans
};

// An equirectangular sky for skyDomeMesh: u around, v from straight down to straight up. Above the
// horizon the colours of the painting's upper part row by row, fading into its top colour
// overhead, with soft clouds that close around the circle; below it the painting's far ground,
// hazing into the horizon.
std::shared_ptr<engine::Texture> skyTexture(const engine::Texture& painting, const PaletteOptions& options = {});

// A repeating ground tile (wrap Repeat) from the painting's lower part: its colours mirrored into
// a seamless tile, with a fine grain so that the ground reads as a surface up close.
std::shared_ptr<engine::Texture> groundTexture(const engine::Texture& painting, const PaletteOptions& options = {});

// The colour of the sky at the horizon (the average of the painting's row there): the haze of far
// parts of the world.
engine::Color horizonColor(const engine::Texture& painting, const PaletteOptions& options = {});

// Computes the painting-independent parts of the sky and the ground once, ahead of the first
// world (else the first skyTexture or groundTexture does it).
void preparePalette();

}  // namespace worlds
