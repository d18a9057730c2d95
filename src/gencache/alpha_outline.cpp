/*
 * Turns a grid of flags into polygons with holes. Trace makes one rectangle per horizontal run of
 * opaque cells, unions them into rings, thins each ring with simplifyRing and unions the result
 * into a tree. collect walks that tree to pair outer rings with their holes. Between input and
 * output the geometry is in Clipper's integer coordinates, and toVec converts it back to cells.
 */
#include "gencache/alpha_outline.h"

#include <cmath>
#include <stdexcept>

#include "polyclipping/clipper.hpp"

namespace LxGen {
namespace {

using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// Lengths scale by this and areas by its square: cell corner 3 lies at 192, and one cell covers
// 4096 square steps.
constexpr double kScale = 64.0;  // fixed-point steps per cell

double segmentDistance(const IntPoint& p, const IntPoint& a, const IntPoint& b) {
  const double dx = double(b.X - a.X), dy = double(b.Y - a.Y);
  const double px = double(p.X - a.X), py = double(p.Y - a.Y);
  const double len2 = dx * dx + dy * dy;
  // Both ends coincide, so the distance to the point is used and the division by zero below is
  // avoided.
  if (len2 == 0) return std::sqrt(px * px + py * py);
  double t = (px * dx + py * dy) / len2;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double ex = px - t * dx, ey = py - t * dy;
  return std::sqrt(ex * ex + ey * ey);
}

// Marks the points strictly between a and b that must stay; the caller marks the two ends. In each
// span the point farthest from the chord is kept if it lies more than eps away, and both halves
// are then examined. A span without inner points leaves best at -1 and ends there.
void rdp(const Path& in, std::size_t a, std::size_t b, double eps, std::vector<bool>& keep) {
  // Iterative, so long staircase outlines cannot exhaust the stack.
  std::vector<std::pair<std::size_t, std::size_t>> todo{{a, b}};
  while (!todo.empty()) {
    auto [i, j] = todo.back();
    todo.pop_back();
    double best = -1;
    std::size_t at = i;
    for (std::size_t k = i + 1; k < j; ++k) {
      // j may equal the ring's size, which stands for point 0 and so closes the ring.
      const double d = segmentDistance(in[k], in[i], in[j % in.size()]);
      if (d > best) {
        best = d;
        at = k;
      }
    }
    if (best > eps) {
      keep[at] = true;
      todo.push_back({i, at});
      todo.push_back({at, j});
    }
  }
}

// A closed ring has no ends to draw a chord between, so two fixed points are chosen and each half
// is thinned on its own. Triangles and smaller rings come back unchanged.
Path simplifyRing(const Path& ring, double eps) {
  const std::size_t n = ring.size();
  if (n < 4) return ring;
  // Split the closed ring at its first point and the point farthest from it.
  std::size_t far = 0;
  double best = -1;
  for (std::size_t k = 1; k < n; ++k) {
    const double dx = double(ring[k].X - ring[0].X), dy = double(ring[k].Y - ring[0].Y);
    if (dx * dx + dy * dy > best) {
      best = dx * dx + dy * dy;
      far = k;
    }
  }
  std::vector<bool> keep(n, false);
  keep[0] = keep[far] = true;
  rdp(ring, 0, far, eps, keep);
  rdp(ring, far, n, eps, keep);
  Path out;
  for (std::size_t k = 0; k < n; ++k)
    if (keep[k]) out.push_back(ring[k]);
  return out;
}

std::vector<engine::Vec2> toVec(const Path& p) {
  std::vector<engine::Vec2> out;
  out.reserve(p.size());
  for (const auto& q : p) out.emplace_back(float(q.X / kScale), float(q.Y / kScale));
  return out;
}

// An outer ring below minArea is dropped together with its holes and any islands inside them.
void collect(const ClipperLib::PolyNode& node, double minArea, std::vector<AlphaOutline::Polygon>& out) {
  for (const ClipperLib::PolyNode* child : node.Childs) {
    // Children of the root and of holes are outer rings.
    if (std::fabs(ClipperLib::Area(child->Contour)) >= minArea) {
      AlphaOutline::Polygon poly;
      poly.outer = toVec(child->Contour);
      for (const ClipperLib::PolyNode* hole : child->Childs) {
        if (std::fabs(ClipperLib::Area(hole->Contour)) >= minArea) poly.holes.push_back(toVec(hole->Contour));
        collect(*hole, minArea, out);  // islands inside the hole
      }
      // Islands from this polygon's holes were added during the loop, so they come before it in
      // the output.
      out.push_back(std::move(poly));
    }
  }
}

}  // namespace

std::vector<AlphaOutline::Polygon> AlphaOutline::Trace(const std::vector<std::uint8_t>& opaque, int w, int h,
                                                       float tolerance, float minArea) {
  // Negative sizes are tested first because the casts would turn them into huge values;
  // multiplying as size_t keeps the product from overflowing int.
  if (w < 0 || h < 0 || opaque.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    throw std::invalid_argument("AlphaOutline::Trace: the grid is smaller than its size");
  const auto S = static_cast<ClipperLib::cInt>(kScale);
  Paths runs;
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      while (x < w && !opaque[static_cast<std::size_t>(y) * w + x]) ++x;
      const int start = x;
      while (x < w && opaque[static_cast<std::size_t>(y) * w + x]) ++x;
      // x is one past the run's last cell: cells 3 to 5 of row 2 give a rectangle from (192, 128)
      // to (384, 192).
      if (x > start)
        runs.push_back({IntPoint(start * S, y * S), IntPoint(x * S, y * S), IntPoint(x * S, (y + 1) * S),
                        IntPoint(start * S, (y + 1) * S)});
    }
  }
  if (runs.empty()) return {};
  Paths traced;
  {
    ClipperLib::Clipper c;
    c.AddPaths(runs, ClipperLib::ptSubject, true);
    c.Execute(ClipperLib::ctUnion, traced, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  }
  // Holes keep their opposite orientation through the simplification, so a second non-zero union
  // rebuilds the nesting and removes any crossing the simplification made.
  Paths simplified;
  for (const Path& ring : traced) {
    Path s = simplifyRing(ring, double(tolerance) * kScale);
    // A ring too small to simplify keeps its traced shape rather than vanish.
    simplified.push_back(s.size() >= 3 ? std::move(s) : ring);
  }
  ClipperLib::PolyTree tree;
  {
    ClipperLib::Clipper c;
    c.StrictlySimple(true);
    c.AddPaths(simplified, ClipperLib::ptSubject, true);
    c.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  }
  std::vector<Polygon> out;
  collect(tree, double(minArea) * kScale * kScale, out);
  return out;
}

}  // namespace LxGen
