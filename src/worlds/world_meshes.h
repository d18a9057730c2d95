#pragma once
// The meshes painting worlds are built from. Each is made afresh; callers share them through the
// asset registry or their nodes.

#include <memory>

#include "platform/mesh.h"

namespace worlds {

// A tube along +z from 0 to `length`, its opening a unit square (the tunnel shader scales it to
// the portal's rect), faces pointing inwards; u runs around, v along.
std::shared_ptr<engine::Mesh> tunnelMesh(float length);

// A whole sphere of radius `distance` around the origin from the pipeline's dome generator, `quality`
// grid points per 360 degrees; u runs around (0.5 looks along +z), v from straight down (0) to
// straight up (1).
std::shared_ptr<engine::Mesh> skyDomeMesh(float distance, float quality);

// A flat disc facing up at height `y`, centred on the origin, out to `radius`; its UVs are the
// ground position in metres divided by `tile`, so a repeating texture keeps its size everywhere.
// Rings grow with the distance, so the far ground costs few triangles.
std::shared_ptr<engine::Mesh> groundDiscMesh(float radius, float y, float tile);

}  // namespace worlds
