#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "toolkit/mesh_builder.h"

namespace LxHelpers {

using Builder = LxMesh::MeshBuilder;

// Looks for key from `start`, at most `limit` slots on: the key's slot (second false), or the
// first empty slot, now holding key and value (second true), or {nullptr, false} when the window
// is full of other keys.
std::pair<int*, bool> EdgeSplitMap::place(std::vector<Entry>& table, std::uint64_t key, int value, std::size_t start,
                                          std::size_t limit) {
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = 0, s = start & mask; i < limit; ++i, s = (s + 1) & mask) {
    Entry& e = table[s];
    const std::uint64_t k = e.key();
    if (k == key) return {&e.value, false};
    if (k == kEmpty) {
      e.set(key, value);
      return {&e.value, true};
    }
  }
  return {nullptr, false};
}

void EdgeSplitMap::grow(std::size_t capacity) {
  std::vector<Entry> oldNear(capacity, kEmptyEntry), oldFar;
  oldNear.swap(near_);
  oldFar.swap(far_);
  size_ = farSize_ = 0;
  for (const auto* table : {&oldNear, &oldFar})
    for (const Entry& e : *table)
      if (e.key() != kEmpty) tryEmplace(e.key(), e.value);
}

void EdgeSplitMap::reserve(std::size_t entries) {
  std::size_t capacity = 16;
  while (capacity < 2 * entries) capacity *= 2;
  if (capacity > near_.size()) grow(capacity);
}

void EdgeSplitMap::clear() {
  std::fill(near_.begin(), near_.end(), kEmptyEntry);
  far_.clear();
  size_ = farSize_ = 0;
}

std::pair<int*, bool> EdgeSplitMap::tryEmplace(std::uint64_t key, int value) {
  if (2 * (size_ + 1) > near_.size()) grow(std::max<std::size_t>(16, near_.size() * 2));  // load at most 1/2
  auto r = place(near_, key, value, home(key), kWindow);
  if (!r.first) {
    // The window is full: the key is in the second table or goes there.
    if (2 * (farSize_ + 1) > far_.size()) {
      std::vector<Entry> old(std::max<std::size_t>(16, far_.size() * 2), kEmptyEntry);
      old.swap(far_);
      for (const Entry& e : old)
        if (e.key() != kEmpty) place(far_, e.key(), e.value, mix(e.key()), far_.size());
    }
    r = place(far_, key, value, mix(key), far_.size());
    if (r.second) ++farSize_;
  }
  if (r.second) ++size_;
  return r;
}

const int* EdgeSplitMap::find(std::uint64_t key) const {
  if (near_.empty()) return nullptr;
  const std::size_t mask = near_.size() - 1;
  std::size_t s = home(key) & mask;
  for (std::size_t i = 0; i < kWindow; ++i, s = (s + 1) & mask) {
    if (near_[s].key() == key) return &near_[s].value;
    if (near_[s].key() == kEmpty) return nullptr;
  }
  if (far_.empty()) return nullptr;
  const std::size_t farMask = far_.size() - 1;
  for (std::size_t t = mix(key) & farMask; far_[t].key() != kEmpty; t = (t + 1) & farMask)
    if (far_[t].key() == key) return &far_[t].value;
  return nullptr;
}

namespace {

// Size that AddVertex's or AddTriangle's doubling reaches from `size` once it holds `need`.
std::size_t grownSize(std::size_t size, std::size_t need, std::size_t first, std::size_t extra) {
  if (size == 0) size = first;
  while (size < need) size = 2 * size + extra;
  return size;
}

}  // namespace

bool Builder::Tessellate(float StopSize, int Recursions, float Falloff, const Mat4& Transform, bool UseCurvature,
                         int firstFace, int count, bool omitUnusedEdgeVertices) {
  TessellateOptions o;
  o.StopSizeSqr = StopSize * StopSize;
  o.Recursions = Recursions;
  o.Falloff = Falloff;
  o.UseCurvature = UseCurvature;
  o.Transform = Transform;
  o.OmitUnusedEdgeVertices = omitUnusedEdgeVertices;
  // With a last row of (0, 0, 0, 1) the division by w is a division by 1: the same point without it.
  o.affine_ =
      Transform.m[0][3] == 0.0f && Transform.m[1][3] == 0.0f && Transform.m[2][3] == 0.0f && Transform.m[3][3] == 1.0f;
  if (count == -1) count = tEnd;
  const std::size_t faces = static_cast<std::size_t>(std::max(0, count - firstFace));
  // Storage is reserved from what the first faces produce, so the arrays and the edge table grow
  // once instead of doubling (and rehashing) their way up; the sizes the arrays take are the ones
  // their doubling gives.
  const std::size_t sample = std::min<std::size_t>(faces, 1024);
  // About twice as many slots per vertex as edges: passes that make the unused midpoints have
  // about 1.5 edges per vertex, those that omit them about 2.25.
  o.SplitLines.setSpread(omitUnusedEdgeVertices ? 3 : 2);
  o.SplitLines.reserve(sample * 8);
  const int v0 = vEnd, t0 = tEnd;
  const std::size_t e0 = 0;
  bool changed = false;
  for (int f = firstFace; f < count; ++f) {
    if (static_cast<std::size_t>(f - firstFace) == sample && sample < faces) {
      const double rest = static_cast<double>(faces - sample) / static_cast<double>(sample) * 1.05;
      const auto more = [rest](std::size_t made) { return static_cast<std::size_t>(static_cast<double>(made) * rest); };
      const std::size_t vNeed = static_cast<std::size_t>(vEnd) + more(static_cast<std::size_t>(vEnd - v0));
      const std::size_t tNeed = 3 * (static_cast<std::size_t>(tEnd) + more(static_cast<std::size_t>(tEnd - t0)));
      if (vEnd > v0) {
        const std::size_t n = grownSize(pos.size(), vNeed, 16, 2);
        for (auto* ch : {&pos, &norm})
          if (!ch->empty() || ch == &pos) ch->reserve(n);
        if (!col.empty()) col.reserve(n);
        for (auto* ch : {&uvs, &uvs2, &uvs3})
          if (!ch->empty()) ch->reserve(n);
      }
      if (tEnd > t0) tris.reserve(grownSize(tris.size(), tNeed, 36, 6));
      o.SplitLines.reserve(o.SplitLines.size() + more(o.SplitLines.size() - e0));
    }
    if (IsFaceRemoved(f)) continue;
    // Read afresh: earlier faces may have grown tris. Indices are checked here, once per face;
    // every vertex made below is valid by construction.
    const std::size_t i = 3 * static_cast<std::size_t>(f);
    const int a = tris.at(i), b = tris.at(i + 1), c = tris.at(i + 2);
    const std::size_t n = pos.size();
    if (static_cast<std::size_t>(a) >= n || static_cast<std::size_t>(b) >= n || static_cast<std::size_t>(c) >= n)
      throw std::out_of_range("Tessellate: face " + std::to_string(f) + " has a vertex beyond the vertex array");
    if (TessellateTriangle(a, b, c, 0, o)) {
      RemoveFace(f);
      changed = true;
    }
  }
  return changed;
}

int Builder::EdgeDecision(int p, int q, TessellateOptions& o) {
  // PackAndSort2Ints64, here where it can be inlined.
  std::uint64_t lo = static_cast<std::uint32_t>(p), hi = static_cast<std::uint32_t>(q);
  if (lo > hi) std::swap(lo, hi);
  const std::uint64_t key = lo < 65536 && hi < 65536 ? (lo << 16) | hi : (lo << 32) | hi | (std::uint64_t(1) << 63);
  auto [slot, added] = o.SplitLines.tryEmplace(key, -1);
  if (!added) return *slot;
  const Vec3 pp = pos[static_cast<std::size_t>(p)], pq = pos[static_cast<std::size_t>(q)];
  const Vec3 half = (pp + pq) * 0.5f;
  Vec3 mid;
  if (o.affine_) {
    // multiplyPoint3x4, inlined: the same products and sums in the same order.
    const auto& m = o.Transform.m;  // m[column][row]
    mid = Vec3(m[0][0] * half.x + m[1][0] * half.y + m[2][0] * half.z + m[3][0],
               m[0][1] * half.x + m[1][1] * half.y + m[2][1] * half.z + m[3][1],
               m[0][2] * half.x + m[1][2] * half.y + m[2][2] * half.z + m[3][2]);
  } else {
    mid = o.Transform.multiplyPoint(half);
  }
  int decision = -1;
  // |mid| <= 1 without the square root: the correctly rounded root of a sum of squares s is at
  // most 1 exactly when s is at most 1 + 2^-23 (the root of the next float up rounds above 1).
  if (mid.sqrMagnitude() <= 0x1.000002p+0f && !((pp - pq).sqrMagnitude() < o.StopSizeSqr)) {
    int v = AddVertex();
    decision = AverageVertexWithCurvature(v, p, q, o.UseCurvature);
  }
  *slot = decision;  // nothing above touches the map, so the slot is still valid
  return decision;
}

bool Builder::TessellateTriangle(int a, int b, int c, int depth, TessellateOptions& o) {
  // Beyond the depth limit a triangle is appended whole after its edges are decided; the vertices
  // those decisions make are used by no face. With OmitUnusedEdgeVertices those edges are not
  // decided. That changes no other decision: an edge first appears at the depth of the split that
  // makes it (halves and inner edges one level below the split, quad diagonals at the quad's
  // level), so an edge met beyond the limit is never met within it in the same pass.
  if (o.OmitUnusedEdgeVertices && o.Recursions < depth) {
    if (depth == 0) return false;
    AddTriangle(a, b, c);
    return true;
  }
  const int m = EdgeDecision(a, b, o);
  const int g = EdgeDecision(b, c, o);
  const int t = EdgeDecision(c, a, o);
  const int split = (m >= 0 ? 1 : 0) | (g >= 0 ? 2 : 0) | (t >= 0 ? 4 : 0);
  if (split == 0 || o.Recursions < depth) {
    if (depth == 0) return false;
    AddTriangle(a, b, c);
    return true;
  }
  const int d = depth + 1;
  switch (split) {
    case 1:
      TessellateTriangle(a, m, c, d, o);
      TessellateTriangle(m, b, c, d, o);
      break;
    case 2:
      TessellateTriangle(a, b, g, d, o);
      TessellateTriangle(g, c, a, d, o);
      break;
    case 4:
      TessellateTriangle(a, b, t, d, o);
      TessellateTriangle(b, c, t, d, o);
      break;
    case 3:
      TessellateTriangle(m, b, g, d, o);
      TessellateQuad(g, c, a, m, d, o);
      break;
    case 5:
      TessellateTriangle(a, m, t, d, o);
      TessellateQuad(t, m, b, c, d, o);
      break;
    case 6:
      TessellateTriangle(t, g, c, d, o);
      TessellateQuad(a, b, g, t, d, o);
      break;
    default:
      TessellateTriangle(a, m, t, d, o);
      TessellateTriangle(m, b, g, d, o);
      TessellateTriangle(g, c, t, d, o);
      TessellateTriangle(m, g, t, d, o);
      break;
  }
  return true;
}

void Builder::TessellateQuad(int i1, int i2, int i3, int i4, int depth, TessellateOptions& o) {
  const auto P = [this](int i) { return pos[static_cast<std::size_t>(i)]; };  // indices valid, see Tessellate
  float d13 = (P(i1) - P(i3)).sqrMagnitude();
  float d24 = (P(i2) - P(i4)).sqrMagnitude();
  if (d13 < d24) {
    TessellateTriangle(i1, i3, i4, depth, o);
    TessellateTriangle(i1, i2, i3, depth, o);
  } else {
    TessellateTriangle(i1, i2, i4, depth, o);
    TessellateTriangle(i2, i3, i4, depth, o);
  }
}

int Builder::AverageVertexWithCurvature(int dest, int i1, int i2, bool useCurvature) {
  if (norm.empty() && static_cast<std::size_t>(std::max({dest, i1, i2})) < pos.size() &&
      std::min({dest, i1, i2}) >= 0) {
    // InterpolateVertex at one half without normals, with the indices checked once: the same
    // blends channel by channel.
    const auto I = [](int i) { return static_cast<std::size_t>(i); };
    pos[I(dest)] = Vec3::lerpUnclamped(pos[I(i1)], pos[I(i2)], 0.5f);
    if (!col.empty()) col[I(dest)] = col[I(i1)] + (col[I(i2)] - col[I(i1)]) * 0.5f;
    for (auto* set : {&uvs, &uvs2, &uvs3})
      if (!set->empty()) (*set)[I(dest)] = (*set)[I(i1)] + ((*set)[I(i2)] - (*set)[I(i1)]) * 0.5f;
    return dest;
  }
  InterpolateVertex(dest, i1, i2, 0.5f);
  if (!useCurvature || norm.empty()) return dest;
  Vec3 d = pos.at(static_cast<std::size_t>(i1)) - pos.at(static_cast<std::size_t>(i2));
  float len = d.magnitude();
  if (len == 0.0f) return dest;  // coincident vertices: the midpoint is already exact
  Vec3 u = d / len;
  // Rounding can push a dot product of unit vectors just past ±1; clamp so acos stays defined.
  float a1 = std::acos(engine::clampf(Vec3::dot(u, norm[static_cast<std::size_t>(i1)]), -1.0f, 1.0f));
  float a2 = std::acos(engine::clampf(Vec3::dot(-u, norm[static_cast<std::size_t>(i2)]), -1.0f, 1.0f));
  float h = len * (a1 + a2 - 3.1415927f) / 6.2831855f;
  pos[static_cast<std::size_t>(dest)] = pos[static_cast<std::size_t>(dest)] - norm[static_cast<std::size_t>(dest)] * h;
  return dest;
}

}  // namespace LxHelpers
