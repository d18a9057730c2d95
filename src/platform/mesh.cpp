/*
 * Fills, reads and rebuilds the channel arrays of a mesh. UVs are held as four floats per entry
 * whatever width the caller supplies, and are narrowed to two on reading. Every operation that
 * changes data also marks the mesh modified, while bounds and normals follow the vertices only
 * when their own recalculation is called.
 */
#include "platform/mesh.h"

#include <stdexcept>

namespace engine {
namespace {

// Throws before a setter has touched anything, so a bad channel leaves both data and revision
// unchanged.
std::vector<Vec4>& channelRef(std::array<std::vector<Vec4>, Mesh::kUvChannels>& uvs, int channel) {
  if (channel < 0 || channel >= Mesh::kUvChannels) throw std::out_of_range("Mesh: UV channel out of range");
  return uvs[static_cast<std::size_t>(channel)];
}

}  // namespace

std::vector<Vec2> Mesh::uv(int channel) const {
  if (channel < 0 || channel >= kUvChannels) throw std::out_of_range("Mesh: UV channel out of range");
  const auto& src = uvs[static_cast<std::size_t>(channel)];
  std::vector<Vec2> out;
  out.reserve(src.size());
  for (const Vec4& v : src) out.emplace_back(v.x, v.y);
  return out;
}

void Mesh::setUv(int channel, const std::vector<Vec2>& values) {
  auto& dst = channelRef(uvs, channel);
  dst.clear();
  dst.reserve(values.size());
  for (Vec2 v : values) dst.emplace_back(v.x, v.y, 0.0f, 0.0f);
  markModified();
}

void Mesh::setUv(int channel, const std::vector<Vec3>& values) {
  auto& dst = channelRef(uvs, channel);
  dst.clear();
  dst.reserve(values.size());
  for (Vec3 v : values) dst.emplace_back(v, 0.0f);
  markModified();
}

void Mesh::setUv(int channel, const std::vector<Vec4>& values) {
  channelRef(uvs, channel) = values;
  markModified();
}

void Mesh::clear() {
  vertices.clear();
  normals.clear();
  tangents.clear();
  colors.clear();
  for (auto& u : uvs) u.clear();
  triangles.clear();
  blendShapes.clear();
  bounds = Bounds{};
  markModified();
}

void Mesh::recalculateBounds() {
  // Marked ahead of the early return, so resetting the bounds of an empty mesh counts as a change
  // too.
  markModified();
  if (vertices.empty()) {
    bounds = Bounds{};
    return;
  }
  // Seeding from a real vertex keeps the origin out of the box: x values 4 and 6 give centre 5,
  // extent 1.
  Vec3 mn = vertices[0], mx = vertices[0];
  for (const Vec3& v : vertices) {
    mn = Vec3::min(mn, v);
    mx = Vec3::max(mx, v);
  }
  bounds.setMinMax(mn, mx);
}

void Mesh::recalculateNormals() {
  std::vector<Vec3> acc(vertices.size());
  const std::size_t n = vertices.size();
  // Writing t + 2 avoids the unsigned wrap of size() - 2 on a short list and drops leftovers: 7
  // indices give two triangles.
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    int a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
    if (a < 0 || b < 0 || c < 0 || static_cast<std::size_t>(a) >= n || static_cast<std::size_t>(b) >= n ||
        static_cast<std::size_t>(c) >= n)
      continue;
    // The unnormalised cross product weights each face by its area.
    Vec3 fn = Vec3::cross(vertices[b] - vertices[a], vertices[c] - vertices[a]);
    acc[a] += fn;
    acc[b] += fn;
    acc[c] += fn;
  }
  // A vertex that no valid triangle uses ends up with a zero normal.
  for (auto& v : acc) v = v.normalized();
  normals = std::move(acc);
  markModified();
}

int Mesh::blendShapeIndex(const std::string& shapeName) const {
  for (std::size_t i = 0; i < blendShapes.size(); ++i)
    if (blendShapes[i].name == shapeName) return static_cast<int>(i);
  return -1;
}

}  // namespace engine
