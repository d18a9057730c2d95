/*
 * Builds the tunnel, sky dome and ground disc meshes in code. The tunnel and the disc are grids of
 * rings: vertices are pushed ring by ring, and the index loops rely on that order to join each
 * ring to the next. Each ring repeats its first position at the end, so texture coordinates can
 * run on across the seam.
 */
#include "worlds/world_meshes.h"

#include <cmath>

#include "toolkit/dome_mesh.h"

using engine::Mesh;
using engine::Vec3;
using engine::Vec4;

namespace worlds {

std::shared_ptr<Mesh> tunnelMesh(float length) {
  auto m = std::make_shared<Mesh>();
  const int around = 32, along = 12;
  for (int j = 0; j <= along; ++j)
    for (int i = 0; i <= around; ++i) {
      const float a = 6.2831853f * i / around;
      // A rounded square: a superellipse through the unit square's edges.
      const float c = std::cos(a), s = std::sin(a);
      // The power below 1 pushes points out towards the corners: at 45 degrees 0.707 becomes about
      // 0.886, so x is 0.443 where a circle would give 0.354. copysign restores the quadrant that
      // fabs removed.
      const float x = 0.5f * std::copysign(std::pow(std::fabs(c), 0.35f), c);
      const float y = 0.5f * std::copysign(std::pow(std::fabs(s), 0.35f), s);
      const float t = static_cast<float>(j) / along;
      // The far end is 0.65 times as wide as the opening.
      const float shrink = 1.0f - 0.35f * t;
      m->vertices.push_back(Vec3(x * shrink, y * shrink, t * length));
      m->normals.push_back(Vec3(-c, -s, 0));
      m->uvs[0].push_back(Vec4(static_cast<float>(i) / around, t, 0, 0));
    }
  for (int j = 0; j < along; ++j)
    for (int i = 0; i < around; ++i) {
      // A ring holds around + 1 = 33 vertices, so c is the vertex at a's angle one ring further
      // on.
      const int a = j * (around + 1) + i, b = a + 1, c = a + around + 1, d = c + 1;
      for (int k : {a, b, c, b, d, c}) m->triangles.push_back(k);
    }
  m->name = "tunnel";
  m->recalculateBounds();
  return m;
}

std::shared_ptr<Mesh> skyDomeMesh(float distance, float quality) {
  LxHelpers::DomeShape d;
  d.Distance = distance;
  // Quality 64 gives 64 by 32; both have a floor of 2.
  d.QualityW = std::max(static_cast<int>(quality), 2);
  d.QualityH = std::max(static_cast<int>(quality / 2.0f), 2);
  auto m = LxHelpers::DomeMesh(d);
  m->name = "sky dome";
  // The grid's last column repeats the first one's position with u = 1, so the texture closes.
  m->colors.assign(m->vertices.size(), engine::Color(1, 1, 1, 1));
  m->recalculateBounds();
  return m;
}

std::shared_ptr<Mesh> groundDiscMesh(float radius, float y, float tile) {
  auto m = std::make_shared<Mesh>();
  const int around = 48;
  // Ring radii: 0, then growing by a constant factor out to the radius.
  std::vector<float> rings = {0.0f, 1.0f};
  while (rings.back() < radius) rings.push_back(std::min(radius, rings.back() * 1.45f + 0.5f));
  for (std::size_t r = 0; r < rings.size(); ++r)
    for (int i = 0; i <= around; ++i) {
      const float a = 6.2831853f * i / around;
      const float x = rings[r] * std::sin(a), z = rings[r] * std::cos(a);
      m->vertices.push_back(Vec3(x, y, z));
      m->normals.push_back(Vec3(0, 1, 0));
      // Taken from the position, so the texture repeats every `tile` units at any radius and needs
      // a repeating wrap mode.
      m->uvs[0].push_back(Vec4(x / tile, z / tile, 0, 0));
      m->colors.push_back(engine::Color(1, 1, 1, 1));
    }
  for (std::size_t r = 0; r + 1 < rings.size(); ++r)
    for (int i = 0; i < around; ++i) {
      // Ring 0 lies wholly at the centre, so the first triangle of each innermost pair has no area
      // and the second fills the wedge.
      const int a = static_cast<int>(r) * (around + 1) + i, b = a + 1, c = a + around + 1, d = c + 1;
      // Facing up: counter-clockwise seen from above in the engine's left-handed axes.
      for (int k : {a, c, b, b, c, d}) m->triangles.push_back(k);
    }
  m->name = "ground";
  m->recalculateBounds();
  return m;
}

}  // namespace worlds
