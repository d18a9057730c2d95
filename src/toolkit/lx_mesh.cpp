/*
 * Builds grid meshes, bends points around cylinders and splits triangle lists into connected
 * elements, keeping no state between calls. Points such as those from CreateGridPoints go to
 * CreateMeshGrid, which turns them row by row into triangles, drops vertices that no triangle uses
 * and then computes normals and bounds. For elements, CalcTriMeshElements walks the triangles
 * while JoinOrMerge keeps one shared list per connected piece; the second overload turns those
 * lists into ids per triangle.
 */
#include "toolkit/lx_mesh.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "toolkit/lx_pixels.h"

namespace LxHelpers {
namespace {

// k must be nonzero, as the cylinder's radius is 1/k. s and theta are taken before either
// coordinate is overwritten. With k = pi/2, a point at d1 = 1, d2 = 0 turns a quarter circle to d1
// = 0.637, d2 = -0.637.
Vec3 bend(Vec3 v, float k, int d1, int d2) {
  const float r = -1.0f / k;
  const float s = v[d2] - r;
  const float theta = k * v[d1];
  v[d2] = r + s * std::cos(theta);
  v[d1] = s * std::sin(theta);
  return v;
}

}  // namespace

Vec3 LxMesh::GetFaceNormal(Vec3 a, Vec3 b, Vec3 c) { return Vec3::cross(b - a, c - a).normalized(); }

// A face seen exactly edge-on has a dot product of 0 and does not count as a back face.
bool LxMesh::Backface3D(Vec3 viewPoint, Vec3 a, Vec3 b, Vec3 c) {
  Vec3 n = GetFaceNormal(a, b, c);
  Vec3 centre = (a + b + c) / 3.0f;
  return Vec3::dot(n, (viewPoint - centre).normalized()) < 0.0f;
}

Vec3 LxMesh::Bend3DCoord1Axis(Vec3 v, float amount, int d1, int d2) {
  if (d1 < 0 || d1 > 2 || d2 < 0 || d2 > 2) throw std::out_of_range("Bend3DCoord1Axis: axis index must be 0..2");
  const float k = amount * 6.2831855f;
  // The radius grows without limit as k nears 0, so a tiny amount leaves the point as it is.
  if (std::fabs(static_cast<double>(k)) <= 1e-9) return v;
  return bend(v, k, d1, d2);
}

// The second bend works on the z that the first has already changed, so swapping the two gives
// another shape.
Vec3 LxMesh::Bend3DCoord(Vec3 v, float amountX, float amountY) {
  if (!(std::fabs(static_cast<double>(amountX)) <= 1e-9)) v = bend(v, amountX * 6.2831855f, 0, 2);
  if (!(std::fabs(static_cast<double>(amountY)) <= 1e-9)) v = bend(v, amountY * 6.2831855f, 1, 2);
  return v;
}

std::vector<Vec3> LxMesh::CreateGridPoints(int w, int h, bool quads) {
  if (w < 0 || h < 0) throw std::invalid_argument("CreateGridPoints: negative size");
  std::vector<Vec3> pts(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const float rw = 1.0f / static_cast<float>(w - 1);
  const float rh = 1.0f / static_cast<float>(h - 1);
  for (int j = 0; j < h; ++j) {
    // With w = 5 the spacing is 0.25, so even rows start at x = -0.0625 and odd rows at 0.0625.
    const float o = quads ? 0.0f : (j % 2 == 0 ? -0.25f : 0.25f);
    for (int i = 0; i < w; ++i)
      pts[static_cast<std::size_t>(j) * w + i] = Vec3(rw * (o + static_cast<float>(i)), rh * static_cast<float>(j), 0);
  }
  return pts;
}

std::shared_ptr<engine::Mesh> LxMesh::CreateMeshGrid(int numColumns, int numSegments, std::vector<Vec3>& pos,
                                                     const std::vector<Vec2>& uv, bool alternateTesselation,
                                                     bool closed, bool duplicateFirstToMakeUniqueEndUvs, bool flipFaces,
                                                     bool normalsFromVerts, bool useTextureAlpha, int discardMapW,
                                                     int discardMapH, std::span<const float> discardMap,
                                                     bool trimSemiTransparent) {
  if (numColumns < 0 || numSegments < 0) throw std::invalid_argument("CreateMeshGrid: negative grid size");
  const std::size_t rowLen = static_cast<std::size_t>(numColumns) + 1;
  // The copied end row closes the ring in space while keeping its own UVs, so the index wrap must
  // be off.
  if (duplicateFirstToMakeUniqueEndUvs) closed = false;
  const std::size_t rows = static_cast<std::size_t>(numSegments) + (closed ? 0 : 1);
  const std::size_t needed = numSegments == 0 ? 0 : rows * rowLen;
  if (pos.size() < needed || uv.size() < needed)
    throw std::invalid_argument("CreateMeshGrid: " + std::to_string(needed) + " grid points needed, pos has " +
                                std::to_string(pos.size()) + " and uv " + std::to_string(uv.size()));
  if (useTextureAlpha &&
      (discardMapW <= 0 || discardMapH <= 0 || discardMap.size() < static_cast<std::size_t>(discardMapW) * discardMapH))
    throw std::invalid_argument("CreateMeshGrid: discard map smaller than its size");

  if (duplicateFirstToMakeUniqueEndUvs && numSegments > 0)
    for (std::size_t c = 0; c < rowLen; ++c) pos[static_cast<std::size_t>(numSegments) * rowLen + c] = pos[c];

  std::vector<int> tris(static_cast<std::size_t>(numSegments) * numColumns * 6);
  std::size_t b = 0;
  auto put = [&](int x, int y, int z) {
    tris[b++] = x;
    tris[b++] = y;
    tris[b++] = z;
  };
  const float matching = trimSemiTransparent ? 1.0f : 0.0f;
  // When trimming, a triangle stays if its test against 1 succeeds; otherwise it stays if its test
  // against 0 fails.
  auto keep = [&](int x, int y, int z) {
    return LxPixels::DoesTriangleMatchMapValue(uv[x], uv[y], uv[z], discardMapW, discardMapH, discardMap, matching) ==
           trimSemiTransparent;
  };
  // With 4 segments, the last one joins row 3 to row 0 when closed and to row 4 when open.
  const int wrap = closed ? numSegments : numSegments + 1;
  for (int i = 0; i < numSegments; ++i) {
    const int n = (i + 1) % wrap;
    for (int j = 0; j < numColumns; ++j) {
      int c00 = i * (numColumns + 1) + j, c01 = c00 + 1;
      int c10 = n * (numColumns + 1) + j, c11 = c10 + 1;
      if (!useTextureAlpha) {
        bool flip = flipFaces;
        // Swapping the cell's rows moves the diagonal to the other two corners but also mirrors
        // the winding, so flip is inverted to keep the faces on the same side.
        if (alternateTesselation && (i % 2) == 1) {
          std::swap(c00, c10);
          std::swap(c01, c11);
          flip = !flipFaces;
        }
        if (!flip) {
          put(c00, c10, c01);
          put(c10, c11, c01);
        } else {
          put(c00, c01, c10);
          put(c10, c01, c11);
        }
      } else {
        // The triangles below are wound the flipped way, so the unflipped case mirrors the cell
        // first. alternateTesselation has no effect on this path.
        if (!flipFaces) {
          std::swap(c00, c01);
          std::swap(c10, c11);
        }
        // Splits along the shorter diagonal; a tie takes c00-c11.
        if ((pos[c00] - pos[c11]).sqrMagnitude() > (pos[c01] - pos[c10]).sqrMagnitude()) {
          if (keep(c00, c01, c10)) put(c00, c01, c10);
          if (keep(c10, c01, c11)) put(c10, c01, c11);
        } else {
          if (keep(c00, c01, c11)) put(c00, c01, c11);
          if (keep(c10, c00, c11)) put(c10, c00, c11);
        }
      }
    }
  }
  tris.resize(b);

  // Compacts the vertices in their old order: if only 0, 2 and 5 are used, they become 0, 1 and 2.
  std::vector<int> remap(needed, -1);
  for (int idx : tris) remap[static_cast<std::size_t>(idx)] = 0;
  std::vector<Vec3> outPos;
  std::vector<Vec2> outUv;
  for (std::size_t v = 0; v < needed; ++v) {
    if (remap[v] < 0) continue;
    remap[v] = static_cast<int>(outPos.size());
    outPos.push_back(pos[v]);
    outUv.push_back(uv[v]);
  }
  for (int& idx : tris) idx = remap[static_cast<std::size_t>(idx)];

  auto mesh = std::make_shared<engine::Mesh>();
  mesh->name = "ScriptedMesh";
  mesh->vertices = std::move(outPos);
  mesh->setUv(0, outUv);
  mesh->triangles = std::move(tris);
  // These normals point away from the origin, which suits surfaces centred there.
  if (normalsFromVerts) {
    mesh->normals.resize(mesh->vertices.size());
    for (std::size_t v = 0; v < mesh->vertices.size(); ++v) mesh->normals[v] = mesh->vertices[v].normalized();
  } else {
    mesh->recalculateNormals();
  }
  mesh->recalculateBounds();
  return mesh;
}

// idList is both input and output: after a merge it refers to the surviving list, which the caller
// must use for the next join.
void LxMesh::JoinOrMerge(VertexElementMap& vIdToElement, ElementList& idList, int index, const ElementList* curList) {
  if (!curList) {
    idList->push_back(index);
    vIdToElement.set(index, idList);
    return;
  }
  // Copies the shared pointer, because curList points to a map entry that set() overwrites below.
  ElementList cur = *curList;
  if (cur == idList) return;
  if (idList->size() < cur->size()) std::swap(idList, cur);  // the larger list survives
  idList->insert(idList->end(), cur->begin(), cur->end());
  for (int v : *cur) vIdToElement.set(v, idList);
}

void LxMesh::CalcTriMeshElements(std::span<const int> triIndices, VertexElementMap& vIdToElement,
                                 ElementIdMap& ElementVertexListToElementId) {
  vIdToElement.clear();
  ElementVertexListToElementId.clear();
  // Leftover indices that form no full triangle are ignored.
  for (std::size_t t = 0; t + 2 < triIndices.size(); t += 3) {
    int v[3] = {triIndices[t], triIndices[t + 1], triIndices[t + 2]};
    const ElementList* l[3] = {vIdToElement.find(v[0]), vIdToElement.find(v[1]), vIdToElement.find(v[2])};
    if (!l[0] && !l[1] && !l[2]) {
      auto list = std::make_shared<std::vector<int>>();
      for (int k = 0; k < 3; ++k) {
        if (vIdToElement.find(v[k])) continue;  // a repeated index joins once
        list->push_back(v[k]);
        vIdToElement.set(v[k], list);
      }
      continue;
    }
    // Found vertices first.
    if (!l[0] && l[2]) std::swap(v[0], v[2]), std::swap(l[0], l[2]);
    if (!l[0] && l[1]) std::swap(v[0], v[1]), std::swap(l[0], l[1]);
    if (!l[1] && l[2]) std::swap(v[1], v[2]), std::swap(l[1], l[2]);
    // The swaps leave l[0] non-null here, so the triangle joins an existing list.
    ElementList idList = *l[0];
    // Lists are looked up at the moment of joining: an earlier merge may have replaced the list
    // found before, and appending the stale list again would duplicate its vertices.
    JoinOrMerge(vIdToElement, idList, v[1], vIdToElement.find(v[1]));
    JoinOrMerge(vIdToElement, idList, v[2], vIdToElement.find(v[2]));
  }
  int next = 0;
  // Ids follow the first-added vertex of each element, so {0,1,2}, {5,6,7}, {2,3,4} gives vertices
  // 0..4 id 0 and 5..7 id 1.
  for (int v : vIdToElement.insertionOrder()) {
    const auto* key = vIdToElement.at(v).get();
    if (ElementVertexListToElementId.try_emplace(key, next).second) ++next;
  }
}

int LxMesh::CalcTriMeshElements(std::span<const int> triIndices, std::vector<int>* outElementIdPerTriangle,
                                std::vector<std::vector<int>>* outElementTriIds) {
  // vmap must outlive ids, whose keys are raw pointers to the lists vmap owns.
  VertexElementMap vmap;
  ElementIdMap ids;
  CalcTriMeshElements(triIndices, vmap, ids);
  const int count = static_cast<int>(ids.size());
  const std::size_t faces = triIndices.size() / 3;
  if (outElementIdPerTriangle && outElementIdPerTriangle->size() < faces)
    throw std::invalid_argument("CalcTriMeshElements: outElementIdPerTriangle shorter than the triangle count");
  if (outElementTriIds) outElementTriIds->assign(static_cast<std::size_t>(count), {});
  for (std::size_t t = 0; t < faces; ++t) {
    // All three vertices share one element, so looking up the first is enough.
    int id = ids.at(vmap.at(triIndices[3 * t]).get());
    if (outElementIdPerTriangle) (*outElementIdPerTriangle)[t] = id;
    if (outElementTriIds) (*outElementTriIds)[static_cast<std::size_t>(id)].push_back(static_cast<int>(t));
  }
  return count;
}

}  // namespace LxHelpers
