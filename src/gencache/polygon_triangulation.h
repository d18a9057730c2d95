#pragma once
// Triangulation of polygons with holes (CGAL's constrained Delaunay triangulation, in this one
// source file to keep CGAL's headers out of the rest of the build). Extra points inside the
// polygons become vertices too, so the interior can later be displaced; points outside are dropped.

#include <vector>

#include "gencache/alpha_outline.h"
#include "platform/math.h"

namespace LxGen {

class PolygonTriangulation {
 public:
  struct Result {
    std::vector<engine::Vec2> vertices;
    std::vector<int> triangles;  // counter-clockwise index triples
  };
  static Result Triangulate(const std::vector<AlphaOutline::Polygon>& polygons,
                            const std::vector<engine::Vec2>& interiorPoints);
};

}  // namespace LxGen
