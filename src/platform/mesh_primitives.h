#pragma once
// Simple meshes built from a few numbers, for authored content (scene files name them by kind) and
// for tests. Every primitive has normals, UV channel 0 and bounds; each triangle (a, b, c) has
// (b - a) x (c - a) along its vertices' normal. Sizes are in metres; a size that is
// not finite or not positive gives an empty mesh.

#include <memory>

#include "platform/math.h"
#include "platform/mesh.h"

namespace engine::primitives {

// A rectangle in the xy plane centred on the origin, facing -z (towards a viewer looking along +z),
// UV (0, 0) at its lower left.
std::shared_ptr<Mesh> quad(float width, float height);

// An axis-aligned box centred on the origin, 24 vertices (four per face, so faces keep flat normals),
// each face with UVs 0..1.
std::shared_ptr<Mesh> box(Vec3 size);

// A plane in the xz plane centred on the origin, facing +y, split into cellsX by cellsZ cells, UVs
// spanning 0..uvRepeat across it (for tiled floors and ceilings). Cell counts are clamped to 1..1024.
std::shared_ptr<Mesh> plane(float width, float depth, int cellsX = 1, int cellsZ = 1, float uvRepeat = 1.0f);

// A picture frame in the xy plane around an opening of innerWidth by innerHeight: four bars of the
// given border width and depth (along z, the frame's front at z = -depth / 2), as four boxes.
std::shared_ptr<Mesh> frame(float innerWidth, float innerHeight, float border, float depth);

// Appends `part`, moved by `offset`, to `into` (channels that `into` lacks are padded).
void append(Mesh& into, const Mesh& part, Vec3 offset = {});

}  // namespace engine::primitives
