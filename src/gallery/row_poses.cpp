#include "gallery/row_poses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool sameBits(float a, float b) {
  std::uint32_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

}  // namespace

RowPoses::~RowPoses() {
  for (Slot& s : slots)
    if (s.owed && s.root) s.root->settlePosition();
}

void RowPoses::drop() {
  for (Slot& s : slots)
    if (s.owed && s.root) s.root->settlePosition();
  settled.clear();
  eager.clear();
  std::fill(always.begin(), always.begin() + static_cast<std::ptrdiff_t>(slots.size()), std::uint8_t{1});
  for (Slot& s : slots) s.measured = false;
  built = false;
  placed = false;
  boxValid = false;
}

void RowPoses::write(engine::Node* n, engine::Vec3 local) {
  n->settlePosition();
  const std::uint64_t before = engine::Node::watchedPoseChanges();
  n->setLocalPosition(local);
  expectedChanges += engine::Node::watchedPoseChanges() - before;
}

void RowPoses::writeWorld(engine::Node* n, engine::Vec3 world) {
  n->settlePosition();
  const std::uint64_t before = engine::Node::watchedPoseChanges();
  n->setPosition(world);
  expectedChanges += engine::Node::watchedPoseChanges() - before;
}

void RowPoses::owe(std::uint32_t i) {
  Slot& s = slots[i];
  if (!s.root || !s.owable) return;
  s.root->owePosition(this, i);
  s.owed = true;
}

void RowPoses::verify(std::uint32_t i, engine::Vec3 p, engine::Vec3 local) {
  Slot& s = slots[i];
  s.owable = false;
  s.measured = false;
  always[i] = 1;
  if (!plain || !s.root || s.root->parent() != parent) return;
  // Height and depth pass through the translations untouched by the row position only while no
  // intermediate value is zero (a zero takes its sign from the other terms).
  auto passes = [&](float v, float world, auto axis) {
    if (!std::isfinite(world) || world == 0.0f) return false;
    for (const engine::Node* a = parent; a; a = a->parent()) {
      if (v == 0.0f || !std::isfinite(v)) return false;
      v = v + axis(a->localPosition());
    }
    return sameBits(v, world);
  };
  const engine::Vec3 w = s.root->position();
  if (!passes(local.y, p.y, [](engine::Vec3 q) { return q.y; }) ||
      !passes(local.z, p.z, [](engine::Vec3 q) { return q.z; }) || !sameBits(w.y, p.y) || !sameBits(w.z, p.z))
    return;
  s.y = p.y;
  s.z = p.z;
  s.owable = true;
}

void RowPoses::measure(std::uint32_t i, engine::Vec3 paintingPos) {
  Slot& s = slots[i];
  if (!s.owable || !placed) return;
  const float x = scroll - s.offset;
  const engine::Vec3 d(paintingPos.x - x, paintingPos.y, paintingPos.z);
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) {
    s.measured = false;
    always[i] = 1;
    return;
  }
  s.d = d;
  s.measured = true;
  always[i] = 0;
  if (!boxValid) {
    boxMin = boxMax = d;
    boxValid = true;
    return;
  }
  boxMin = engine::Vec3(std::min(boxMin.x, d.x), std::min(boxMin.y, d.y), std::min(boxMin.z, d.z));
  boxMax = engine::Vec3(std::max(boxMax.x, d.x), std::max(boxMax.y, d.y), std::max(boxMax.z, d.z));
}

RowPoses::Cone RowPoses::coneFor(engine::Vec3 ro, engine::Vec3 rd) const {
  Cone c;
  const float m = rd.magnitude();
  if (!boxValid || !placed || !(m > 0.8f && m < 1.25f) || slots.empty()) return c;
  // A point passes the hover test when the cosine of its angle to rd exceeds 0.75 / |rd|; the cone
  // is widened a little against rounding.
  c.c0 = 0.75f / m - 0.01f;
  c.s0 = std::sqrt(std::max(0.0f, 1.0f - c.c0 * c.c0));
  c.ro = ro;
  c.dir = rd / m;
  c.centre = (boxMin + boxMax) * 0.5f;
  const float half = ((boxMax - boxMin) * 0.5f).magnitude();
  float far = std::fabs(scroll) + std::fabs(c.centre.x) + std::fabs(c.centre.y) + std::fabs(c.centre.z) +
              std::fabs(ro.x) + std::fabs(ro.y) + std::fabs(ro.z);
  far += maxOffset;
  if (!std::isfinite(far) || !std::isfinite(half)) return c;
  // Each painting lies within `half` of the box centre, give or take the rounding of the walks
  // that placed and measured it.
  c.reach = half * 1.01f + 1e-3f + 2e-4f * far;
  c.uy = c.centre.y - ro.y;
  c.uz = c.centre.z - ro.z;
  c.usable = true;
  return c;
}

void RowPoses::findNear(const Cone& c) {
  nearCount = 0;
  // The ball of radius reach around a slot's expected painting position meets the cone when its
  // centre is within the cone's angle plus the ball's angular radius. No branches and no square
  // root: the loop over every slot is a few vector instructions a slot.
  const float k = c.uy * c.uy + c.uz * c.uz;
  const float j = c.uy * c.dir.y + c.uz * c.dir.z;
  const float r2 = c.reach * c.reach;
  const float base = scroll + c.centre.x - c.ro.x;
  const float s0r = c.s0 * c.reach;
  const float c02 = c.c0 * c.c0;
  // Whole blocks: the arrays are padded with slots at infinity, which never hit.
  const std::size_t n = offsets.size();
  const std::uint8_t* flags = always.data();
  const float* off = offsets.data();
  std::uint8_t hit[kBlock];
  for (std::size_t first = 0; first < n; first += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      const float x = base - off[first + i];
      const float l2 = x * x + k;
      // along > c0 sqrt(l2 - r2) - s0 reach, squared where both sides are positive.
      const float lead = x * c.dir.x + j + s0r;
      const bool inside = l2 <= r2;
      const bool ahead = lead > 0.0f;
      const bool within = lead * lead > c02 * (l2 - r2);
      hit[i] = static_cast<std::uint8_t>(inside | (ahead & within) | (flags[first + i] != 0));
    }
    for (std::size_t i = 0; i < kBlock; ++i) {
      near[nearCount] = static_cast<std::uint32_t>(first + i);
      nearCount += hit[i];
    }
  }
}

void RowPoses::resize(std::size_t count) {
  slots.clear();
  slots.resize(count);
  const std::size_t padded = (count + kBlock - 1) / kBlock * kBlock;
  offsets.assign(padded, std::numeric_limits<float>::infinity());
  always.assign(padded, 0);
  std::fill(always.begin(), always.begin() + static_cast<std::ptrdiff_t>(count), std::uint8_t{1});
  settled.reserve(count);
  eager.reserve(count);
  near.assign(padded + 1, 0);
  nearCount = 0;
}

void RowPoses::settlePosition(engine::Node& node, std::uint32_t token) {
  if (token >= slots.size() || slots[token].root != &node) return;
  Slot& s = slots[token];
  s.owed = false;
  write(&node, inverse.multiplyPoint3x4(engine::Vec3(scroll - s.offset, s.y, s.z)));
  if (settled.size() < settled.capacity()) settled.push_back(token);
}

void RowPoses::forgetPosition(std::uint32_t token) {
  if (token >= slots.size()) return;
  slots[token].owed = false;
  slots[token].owable = false;
  always[token] = 1;
  slots[token].root = nullptr;
  slots[token].painting = nullptr;
}
