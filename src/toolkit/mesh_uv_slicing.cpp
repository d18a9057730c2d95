#include <algorithm>
#include <cmath>
#include <string>

#include "platform/log.h"
#include "toolkit/lx_math.h"
#include "toolkit/mesh_builder.h"

namespace LxHelpers {

using Builder = LxMesh::MeshBuilder;

bool Builder::LineLineIntersects(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float& intersectionT, bool& colinear) {
  intersectionT = -1.0f;
  colinear = false;
  Vec2 s10 = p1 - p0, s32 = p3 - p2, s02 = p0 - p2;
  float d = s10.x * s32.y - s10.y * s32.x;
  if (d == 0.0f) {
    colinear = true;
    return false;
  }
  float s = s10.x * s02.y - s10.y * s02.x;
  float t = s32.x * s02.y - s32.y * s02.x;
  bool hit = d > 0.0f ? (s >= 0.0f && s <= d && t >= 0.0f && t <= d) : (s < 0.0f && s > d && t < 0.0f && t > d);
  if (!hit) return false;
  intersectionT = t / d;
  return true;
}

bool Builder::Contains(Vec2 p, const Rect& r) {
  return r.xMin() <= p.x && p.x <= r.xMax() && r.yMin() <= p.y && p.y <= r.yMax();
}

bool Builder::TriangleIsInsideRect(Vec2 p1, Vec2 p2, Vec2 p3, const Rect& r) {
  return Contains(p1, r) && Contains(p2, r) && Contains(p3, r);
}

void Builder::LineTringleSlicing(int i1, int i2, int i3, float a, float b) {
  int first = i1, last = i3;
  if (a != 0.0f) {
    int p = InterpolateVertex(AddVertex(), i1, i2, a);
    AddTriangle(i1, p, i3);
    first = p;
  }
  if (b != 1.0f) {
    int q = InterpolateVertex(AddVertex(), i2, i3, b);
    AddTriangle(first, q, i3);
    last = q;
  }
  AddTriangle(first, i2, last);
}

bool Builder::SliceUVByLineSegment(Vec2 l1, Vec2 l2, int i1, int i2, int i3) {
  const Vec2 u1 = uvs.at(static_cast<std::size_t>(i1)), u2 = uvs.at(static_cast<std::size_t>(i2)),
             u3 = uvs.at(static_cast<std::size_t>(i3));
  const Vec2 o1 = l1, o2 = l2;  // the lengthening below rounds; corner tests use the given line
  float t12 = -1, t23 = -1, t31 = -1;
  bool h12 = false, h23 = false, h31 = false;
  int hits = 0;
  for (int tries = 0; tries < 4; ++tries) {
    bool col;
    h12 = LineLineIntersects(u1, u2, l1, l2, t12, col);
    h23 = LineLineIntersects(u2, u3, l1, l2, t23, col);
    h31 = LineLineIntersects(u3, u1, l1, l2, t31, col);
    hits = int(h12) + int(h23) + int(h31);
    if (hits == 0 && !LxMath::IsPointInTriangle(l1, u1, u2, u3)) return false;
    if (hits >= 2) break;
    // One hit, or the segment starts inside: reach further along the same line.
    Vec2 e = (l2 - l1) * 4096.0f;
    l1 = l1 - e;
    l2 = l2 + e;
  }
  auto sideOf = [&](Vec2 u) { return (o2.x - o1.x) * (u.y - o1.y) - (o2.y - o1.y) * (u.x - o1.x); };
  if (hits == 1) {
    // A crossing strictly inside one edge, with the opposite corner on the line: the line leaves
    // through that corner, which the strict bounds can make both edges meeting there miss. Cut from
    // the crossing to the corner. A single hit at an edge's end only touches a corner.
    auto throughCorner = [&](bool hit, float t, Vec2 a, Vec2 b, Vec2 corner) {
      return hit && t > 0.0f && t < 1.0f &&
             std::fabs(sideOf(corner)) <= 1e-4f * std::max(std::fabs(sideOf(a)), std::fabs(sideOf(b)));
    };
    if (throughCorner(h12, t12, u1, u2, u3))
      LineTringleSlicing(i1, i2, i3, t12, 1.0f);
    else if (throughCorner(h23, t23, u2, u3, u1))
      LineTringleSlicing(i2, i3, i1, t23, 1.0f);
    else if (throughCorner(h31, t31, u3, u1, u2))
      LineTringleSlicing(i3, i1, i2, t31, 1.0f);
    else
      return false;
    return true;
  }
  // Three hits: the line runs through a corner. When that corner is i2, the edges 1-2 and 2-3 both
  // meet the line there and cutting by them would cut off nothing, leaving the whole triangle on
  // both sides of the line; the edges 2-3 and 3-1 cut it through the opposite edge instead.
  if (h12 && h23 && h31 && (1.0f - t12) + t23 <= std::min((1.0f - t23) + t31, (1.0f - t31) + t12)) h12 = false;
  // Two hits, both at the corner where their edges meet: the line touches that corner or crosses
  // the opposite edge, which the strict bounds can miss when the segment ends on it. When the other
  // two corners lie on opposite sides of the line, cut from the corner across the opposite edge.
  if (hits == 2) {
    auto acrossFromCorner = [&](int c, int p, int q, Vec2 up, Vec2 uq) {
      const float sp = sideOf(up), sq = sideOf(uq);
      if (!((sp < 0.0f && sq > 0.0f) || (sp > 0.0f && sq < 0.0f))) return false;
      LineTringleSlicing(c, p, q, 0.0f, sp / (sp - sq));
      return true;
    };
    if (h12 && h23 && t12 == 1.0f && t23 == 0.0f && acrossFromCorner(i2, i3, i1, u3, u1)) return true;
    if (h23 && h31 && t23 == 1.0f && t31 == 0.0f && acrossFromCorner(i3, i1, i2, u1, u2)) return true;
    if (h12 && h31 && t31 == 1.0f && t12 == 0.0f && acrossFromCorner(i1, i2, i3, u2, u3)) return true;
  }
  if (h12 && h23)
    LineTringleSlicing(i1, i2, i3, t12, t23);
  else if (h23 && h31)
    LineTringleSlicing(i2, i3, i1, t23, t31);
  else if (h12 && h31)
    LineTringleSlicing(i3, i1, i2, t31, t12);
  else {
    // Only a zero-length segment starting inside gets here: it cuts nothing, so the face is kept.
    engine::Log::warning("Unexpected");
    return false;
  }
  return true;
}

bool Builder::SliceUVByLineSegment(Vec2 l1, Vec2 l2, int firstFace, int count) {
  if (count == -1) count = tEnd;
  bool any = false;
  for (int f = firstFace; f < count; ++f) {
    if (IsFaceRemoved(f)) continue;
    int a = tris.at(3 * static_cast<std::size_t>(f)), b = tris.at(3 * static_cast<std::size_t>(f) + 1),
        c = tris.at(3 * static_cast<std::size_t>(f) + 2);
    if (SliceUVByLineSegment(l1, l2, a, b, c)) {
      RemoveFace(f);
      any = true;
    }
  }
  return any;
}

void Builder::ApplyUVMatrix(Vec2 scale, Vec2 offset, int uvset) {
  std::vector<Vec2>* set = uvset == 1 ? &uvs : uvset == 2 ? &uvs2 : uvset == 3 ? &uvs3 : nullptr;
  if (!set || set->empty()) return;
  for (int i = 0; i < vEnd; ++i) {
    Vec2& uv = set->at(static_cast<std::size_t>(i));
    uv = Vec2(uv.x * scale.x + offset.x, uv.y * scale.y + offset.y);
  }
}

std::vector<Builder> Builder::SeparateByUV(const std::vector<Rect>& rects, bool cut) {
  std::vector<Builder> result(rects.size());
  std::unordered_map<int, int> vmap;
  for (std::size_t r = 0; r < rects.size(); ++r) {
    const Rect& R = rects[r];
    if (cut) {
      Vec2 a(R.xMin(), R.yMin()), b(R.xMax(), R.yMin()), c(R.xMax(), R.yMax()), d(R.xMin(), R.yMax());
      SliceUVByLineSegment(a, b, 0, -1);
      SliceUVByLineSegment(b, c, 0, -1);
      SliceUVByLineSegment(c, d, 0, -1);
      SliceUVByLineSegment(d, a, 0, -1);
    }
    vmap.clear();
    Builder& out = result[r];
    for (int f = 0; f < tEnd; ++f) {
      if (IsFaceRemoved(f)) continue;
      const std::size_t base = 3 * static_cast<std::size_t>(f);
      int v[3] = {tris[base], tris[base + 1], tris[base + 2]};
      if (!TriangleIsInsideRect(uvs.at(static_cast<std::size_t>(v[0])), uvs.at(static_cast<std::size_t>(v[1])),
                                uvs.at(static_cast<std::size_t>(v[2])), R))
        continue;
      int mapped[3];
      for (int k = 0; k < 3; ++k) {
        auto it = vmap.find(v[k]);
        if (it != vmap.end()) {
          mapped[k] = it->second;
        } else {
          mapped[k] = out.AddVertex(*this, v[k]);
          vmap.emplace(v[k], mapped[k]);
        }
      }
      out.AddTriangle(mapped[0], mapped[1], mapped[2]);
      RemoveFace(f);
    }
  }
  return result;
}

}  // namespace LxHelpers
