#include <algorithm>
#include <cmath>

#include "toolkit/mesh_builder.h"

namespace LxHelpers {

using Builder = LxMesh::MeshBuilder;

void EdgeSplitMap::grow(std::size_t capacity) {
  std::vector<std::uint64_t> oldKeys(capacity, kEmpty);
  std::vector<int> oldValues(capacity, 0);
  oldKeys.swap(keys_);
  oldValues.swap(values_);
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < oldKeys.size(); ++i) {
    if (oldKeys[i] == kEmpty) continue;
    std::size_t s = hash(oldKeys[i]) & mask;
    while (keys_[s] != kEmpty) s = (s + 1) & mask;
    keys_[s] = oldKeys[i];
    values_[s] = oldValues[i];
  }
}

void EdgeSplitMap::reserve(std::size_t entries) {
  std::size_t capacity = 16;
  while (capacity < 2 * entries) capacity *= 2;
  if (capacity > keys_.size()) grow(capacity);
}

void EdgeSplitMap::clear() {
  std::fill(keys_.begin(), keys_.end(), kEmpty);
  size_ = 0;
}

std::pair<int*, bool> EdgeSplitMap::tryEmplace(std::uint64_t key, int value) {
  if (2 * (size_ + 1) > keys_.size()) grow(std::max<std::size_t>(16, keys_.size() * 2));  // load at most 1/2
  const std::size_t mask = keys_.size() - 1;
  std::size_t s = hash(key) & mask;
  while (keys_[s] != kEmpty) {
    if (keys_[s] == key) return {&values_[s], false};
    s = (s + 1) & mask;
  }
  keys_[s] = key;
  values_[s] = value;
  ++size_;
  return {&values_[s], true};
}

const int* EdgeSplitMap::find(std::uint64_t key) const {
  if (keys_.empty()) return nullptr;
  const std::size_t mask = keys_.size() - 1;
  for (std::size_t s = hash(key) & mask; keys_[s] != kEmpty; s = (s + 1) & mask)
    if (keys_[s] == key) return &values_[s];
  return nullptr;
}

bool Builder::Tessellate(float StopSize, int Recursions, float Falloff, const Mat4& Transform, bool UseCurvature,
                         int firstFace, int count) {
  TessellateOptions o;
  o.StopSizeSqr = StopSize * StopSize;
  o.Recursions = Recursions;
  o.Falloff = Falloff;
  o.UseCurvature = UseCurvature;
  o.Transform = Transform;
  if (count == -1) count = tEnd;
  o.SplitLines.reserve(static_cast<std::size_t>(std::max(0, count - firstFace)) * 2);
  bool changed = false;
  for (int f = firstFace; f < count; ++f) {
    if (IsFaceRemoved(f)) continue;
    // Read afresh: earlier faces may have grown tris.
    int a = tris.at(3 * static_cast<std::size_t>(f)), b = tris.at(3 * static_cast<std::size_t>(f) + 1),
        c = tris.at(3 * static_cast<std::size_t>(f) + 2);
    if (TessellateTriangle(a, b, c, 0, o)) {
      RemoveFace(f);
      changed = true;
    }
  }
  return changed;
}

int Builder::EdgeDecision(int p, int q, TessellateOptions& o) {
  auto key = PackAndSort2Ints64(p, q);
  auto [slot, added] = o.SplitLines.tryEmplace(key, -1);
  if (!added) return *slot;
  Vec3 pp = pos.at(static_cast<std::size_t>(p)), pq = pos.at(static_cast<std::size_t>(q));
  Vec3 mid = o.Transform.multiplyPoint((pp + pq) * 0.5f);
  int decision = -1;
  if (mid.magnitude() <= 1.0f && !((pp - pq).sqrMagnitude() < o.StopSizeSqr)) {
    int v = AddVertex();
    decision = AverageVertexWithCurvature(v, p, q, o.UseCurvature);
  }
  *slot = decision;  // nothing above touches the map, so the slot is still valid
  return decision;
}

bool Builder::TessellateTriangle(int a, int b, int c, int depth, TessellateOptions& o) {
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
  float d13 = (pos.at(static_cast<std::size_t>(i1)) - pos.at(static_cast<std::size_t>(i3))).sqrMagnitude();
  float d24 = (pos.at(static_cast<std::size_t>(i2)) - pos.at(static_cast<std::size_t>(i4))).sqrMagnitude();
  if (d13 < d24) {
    TessellateTriangle(i1, i3, i4, depth, o);
    TessellateTriangle(i1, i2, i3, depth, o);
  } else {
    TessellateTriangle(i1, i2, i4, depth, o);
    TessellateTriangle(i2, i3, i4, depth, o);
  }
}

int Builder::AverageVertexWithCurvature(int dest, int i1, int i2, bool useCurvature) {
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
