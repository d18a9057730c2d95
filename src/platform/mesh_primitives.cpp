/*
 * Builds simple meshes with positions, normals, first-channel UVs and triangles, each centred on
 * the origin. Quads and boxes are made of separate flat faces, a plane is a grid with shared
 * vertices, and a frame is four boxes joined by appending. Bounds are recalculated after the
 * geometry is in place, which also advances the mesh revision. Sizes that cannot be used give a
 * named but empty mesh, never null.
 */
#include "platform/mesh_primitives.h"

#include <algorithm>
#include <cmath>

namespace engine::primitives {
namespace {

// NaN, infinity, zero and negative sizes all fail here.
bool usable(float v) { return std::isfinite(v) && v > 0.0f; }

// One flat face: corner `origin`, spanned by u and v; its normal is u x v.
void addFace(Mesh& m, Vec3 origin, Vec3 u, Vec3 v) {
  // Taken before the corners are pushed, so the indices 0 to 3 below land on this face's own
  // vertices.
  int base = static_cast<int>(m.vertices.size());
  Vec3 n = Vec3::cross(u, v).normalized();
  const Vec3 corners[4] = {origin, origin + u, origin + u + v, origin + v};
  const Vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    m.vertices.push_back(corners[i]);
    m.normals.push_back(n);
    m.uvs[0].push_back(Vec4{uv[i].x, uv[i].y, 0, 0});
  }
  for (int i : {0, 1, 2, 0, 2, 3}) m.triangles.push_back(base + i);
}

}  // namespace

std::shared_ptr<Mesh> quad(float width, float height) {
  auto m = std::make_shared<Mesh>();
  m->name = "quad";
  if (!usable(width) || !usable(height)) return m;
  // u x v must point to -z, so the face starts at +x and walks u towards -x; U is mirrored after,
  // so that (0, 0) sits at -x, the lower left for a viewer looking along +z.
  addFace(*m, {width * 0.5f, -height * 0.5f, 0}, {-width, 0, 0}, {0, height, 0});
  for (auto& t : m->uvs[0]) t.x = 1.0f - t.x;
  m->recalculateBounds();
  return m;
}

std::shared_ptr<Mesh> box(Vec3 size) {
  auto m = std::make_shared<Mesh>();
  m->name = "box";
  if (!usable(size.x) || !usable(size.y) || !usable(size.z)) return m;
  Vec3 h = size * 0.5f;
  // The order of u and v decides which way a face looks: swapping them flips both normal and
  // winding. On the four side faces u is the y axis, so texture U climbs with height there.
  addFace(*m, {-h.x, -h.y, -h.z}, {0, size.y, 0}, {size.x, 0, 0});  // -z
  addFace(*m, {h.x, -h.y, h.z}, {0, size.y, 0}, {-size.x, 0, 0});   // +z
  addFace(*m, {-h.x, -h.y, h.z}, {0, size.y, 0}, {0, 0, -size.z});  // -x
  addFace(*m, {h.x, -h.y, -h.z}, {0, size.y, 0}, {0, 0, size.z});   // +x
  addFace(*m, {-h.x, h.y, -h.z}, {0, 0, size.z}, {size.x, 0, 0});   // +y
  addFace(*m, {-h.x, -h.y, -h.z}, {size.x, 0, 0}, {0, 0, size.z});  // -y
  m->recalculateBounds();
  return m;
}

std::shared_ptr<Mesh> plane(float width, float depth, int cellsX, int cellsZ, float uvRepeat) {
  auto m = std::make_shared<Mesh>();
  m->name = "plane";
  if (!usable(width) || !usable(depth) || !std::isfinite(uvRepeat)) return m;
  // At least one cell keeps the divisions below away from zero; the upper limit caps the grid at
  // 1025 x 1025 vertices.
  cellsX = std::clamp(cellsX, 1, 1024);
  cellsZ = std::clamp(cellsZ, 1, 1024);
  for (int z = 0; z <= cellsZ; ++z)
    for (int x = 0; x <= cellsX; ++x) {
      float fx = static_cast<float>(x) / static_cast<float>(cellsX);
      float fz = static_cast<float>(z) / static_cast<float>(cellsZ);
      m->vertices.push_back({(fx - 0.5f) * width, 0, (fz - 0.5f) * depth});
      m->normals.push_back(Vec3::up());
      m->uvs[0].push_back(Vec4{fx * uvRepeat, fz * uvRepeat, 0, 0});
    }
  int row = cellsX + 1;
  for (int z = 0; z < cellsZ; ++z)
    for (int x = 0; x < cellsX; ++x) {
      // With 2 cells across, row is 3, so the cell at x = 1, z = 1 uses a = 4, b = 5, c = 7, d =
      // 8.
      int a = z * row + x, b = a + 1, c = a + row, d = c + 1;
      // Counter-clockwise seen from +y: a, c, b then b, c, d.
      for (int i : {a, c, b, b, c, d}) m->triangles.push_back(i);
    }
  m->recalculateBounds();
  return m;
}

// Carries over positions, normals, UV channel 0, colours and triangles; other channels and blend
// shapes of the part are not copied. Each channel is first resized to the old vertex count, so
// that the part's entries line up with its vertices even where a channel was missing.
void append(Mesh& into, const Mesh& part, Vec3 offset) {
  int base = static_cast<int>(into.vertices.size());
  std::size_t before = into.vertices.size();
  for (Vec3 v : part.vertices) into.vertices.push_back(v + offset);
  into.normals.resize(before);
  for (std::size_t i = 0; i < part.vertices.size(); ++i)
    into.normals.push_back(i < part.normals.size() ? part.normals[i] : Vec3::zero());
  into.uvs[0].resize(before);
  for (std::size_t i = 0; i < part.vertices.size(); ++i)
    into.uvs[0].push_back(i < part.uvs[0].size() ? part.uvs[0][i] : Vec4{});
  // Colours stay absent while neither mesh has them. Otherwise the side without them is filled
  // with white: a coloured 4-vertex part added to 24 plain vertices yields 24 white entries, then
  // its own 4.
  if (!into.colors.empty() || !part.colors.empty()) {
    into.colors.resize(before, Color{1, 1, 1, 1});
    for (std::size_t i = 0; i < part.vertices.size(); ++i)
      into.colors.push_back(i < part.colors.size() ? part.colors[i] : Color{1, 1, 1, 1});
  }
  for (int t : part.triangles) into.triangles.push_back(base + t);
  into.recalculateBounds();
}

std::shared_ptr<Mesh> frame(float innerWidth, float innerHeight, float border, float depth) {
  auto m = std::make_shared<Mesh>();
  m->name = "frame";
  if (!usable(innerWidth) || !usable(innerHeight) || !usable(border) || !usable(depth)) return m;
  float outerW = innerWidth + 2 * border;
  // Bar centres lie half a border outside the opening: inner height 1 and border 0.1 give 0.55.
  // The horizontal bars span the outer width and own the corners, so the side bars need only the
  // inner height and nothing overlaps.
  float halfH = innerHeight * 0.5f + border * 0.5f;
  float halfW = innerWidth * 0.5f + border * 0.5f;
  append(*m, *box({outerW, border, depth}), {0, halfH, 0});
  append(*m, *box({outerW, border, depth}), {0, -halfH, 0});
  append(*m, *box({border, innerHeight, depth}), {halfW, 0, 0});
  append(*m, *box({border, innerHeight, depth}), {-halfW, 0, 0});
  m->name = "frame";
  return m;
}

}  // namespace engine::primitives
