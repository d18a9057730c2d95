/*
 * Builds a triangle list from outlines with holes. The edges of all rings go into one constrained
 * triangulation, the extra points follow, and each face is then labelled by its nesting, so that
 * only faces with an odd label are emitted. The labelling must come after the last insertion,
 * because inserting a point replaces faces and the new ones carry no label yet.
 */
#include "gencache/polygon_triangulation.h"

#include <deque>
#include <unordered_map>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

namespace LxGen {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
struct FaceInfo {
  int nesting = -1;
};
using Vb = CGAL::Triangulation_vertex_base_2<K>;
using Fbb = CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbb>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;
using Point = CDT::Point;

// Nesting level of every face: 0 outside, 1 inside an outer ring, 2 inside a hole, ... found by a
// flood fill that counts the constrained edges crossed (the domain marking of CGAL's examples).
void markDomains(CDT& cdt) {
  for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info().nesting = -1;
  std::deque<std::pair<CDT::Face_handle, int>> border{{cdt.infinite_face(), 0}};
  while (!border.empty()) {
    auto [start, level] = border.front();
    border.pop_front();
    // A face can be queued from several sides before it is labelled; the first visit wins and
    // later entries are dropped here.
    if (start->info().nesting != -1) continue;
    std::deque<CDT::Face_handle> queue{start};
    while (!queue.empty()) {
      CDT::Face_handle f = queue.front();
      queue.pop_front();
      if (f->info().nesting != -1) continue;
      f->info().nesting = level;
      for (int i = 0; i < 3; ++i) {
        CDT::Face_handle n = f->neighbor(i);
        if (n->info().nesting != -1) continue;
        // Neighbours behind a constrained edge wait in border until the current region is filled,
        // so regions are reached in order of level.
        if (cdt.is_constrained(CDT::Edge(f, i)))
          border.push_back({n, level + 1});
        else
          queue.push_back(n);
      }
    }
  }
}

void insertRing(CDT& cdt, const std::vector<engine::Vec2>& ring) {
  // Fewer than three points enclose no area, so such a ring is ignored.
  if (ring.size() < 3) return;
  std::vector<CDT::Vertex_handle> vs;
  vs.reserve(ring.size());
  for (const auto& p : ring) vs.push_back(cdt.insert(Point(p.x, p.y)));
  for (std::size_t i = 0; i < vs.size(); ++i) {
    const auto& a = vs[i];
    const auto& b = vs[(i + 1) % vs.size()];
    // Inserting an existing position returns the vertex already there, so repeated neighbouring
    // points, or a ring that repeats its first point at the end, would otherwise ask for an edge
    // from a vertex to itself.
    if (a != b) cdt.insert_constraint(a, b);
  }
}

}  // namespace

PolygonTriangulation::Result PolygonTriangulation::Triangulate(const std::vector<AlphaOutline::Polygon>& polygons,
                                                               const std::vector<engine::Vec2>& interiorPoints) {
  CDT cdt;
  for (const auto& poly : polygons) {
    insertRing(cdt, poly.outer);
    for (const auto& hole : poly.holes) insertRing(cdt, hole);
  }
  Result out;
  // Below dimension 2 there are no triangles: no ring was usable or its points all lie on one
  // line.
  if (cdt.dimension() < 2) return out;
  for (const auto& p : interiorPoints) cdt.insert(Point(p.x, p.y));
  markDomains(cdt);
  std::unordered_map<const void*, int> index;
  auto vertexIndex = [&](CDT::Vertex_handle v) {
    // Vertices are numbered when an emitted triangle first uses them, so corners are shared and
    // points touched by no emitted triangle never reach the result.
    auto [it, added] = index.try_emplace(&*v, static_cast<int>(out.vertices.size()));
    if (added) out.vertices.emplace_back(static_cast<float>(v->point().x()), static_cast<float>(v->point().y()));
    return it->second;
  };
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    // Level 1 is filled, level 2 is a hole, and level 3, an island within that hole, is filled
    // again.
    if (f->info().nesting % 2 != 1) continue;
    for (int i = 0; i < 3; ++i) out.triangles.push_back(vertexIndex(f->vertex(i)));
  }
  return out;
}

}  // namespace LxGen
