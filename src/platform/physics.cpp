/*
 * Answers ray and sphere queries by brute force over the colliders in a world's scenes. A query
 * checks its input, walks the active nodes whose layer is in the mask, and asks each collider for
 * a ray hit or a closest point; the query then picks, sorts or collects the answers. Box and mesh
 * rays are tested in the node's local space, spheres in world space. Layer names and the two query
 * settings are process-wide state, which registered reset functions restore to defaults.
 */
#include "platform/physics.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/log.h"
#include "platform/process_state.h"
#include "platform/renderer.h"
#include "platform/world.h"

namespace engine {

namespace {

struct LayerTable {
  // Indexed by layer number; an empty string means the layer has no name.
  std::array<std::string, LayerMask::kLayerCount> names;
  LayerTable() { reset(); }
  void reset() {
    for (auto& n : names) n.clear();
    names[0] = "Default";
    names[1] = "TransparentFX";
    names[2] = "Ignore Raycast";
    names[4] = "Water";
    names[5] = "UI";
  }
};

// Built on first use, so it is ready even when called while other static objects are being
// initialised.
LayerTable& layers() {
  static LayerTable t;
  return t;
}

// The mask is shifted as unsigned so that layer 31, the sign bit of an int, works like the rest.
// Mask 32 (binary 100000) contains layer 5 only.
bool inMask(int layer, int mask) {
  return layer >= 0 && layer < LayerMask::kLayerCount && ((static_cast<unsigned>(mask) >> layer) & 1u);
}

// Process-wide defaults: triggers are hit, the back faces of meshes are not.
struct Settings {
  bool hitTriggers = true;
  bool hitBackfaces = false;
};

Settings& settings() {
  static Settings s;
  return s;
}

// Determinant of the upper 3x3 part, leaving out translation: the volume factor of the transform.
// Scale (2, 3, 4) gives 24, and mirroring one axis makes it negative.
float det3(const Mat4& m) {
  return m.at(0, 0) * (m.at(1, 1) * m.at(2, 2) - m.at(1, 2) * m.at(2, 1)) -
         m.at(0, 1) * (m.at(1, 0) * m.at(2, 2) - m.at(1, 2) * m.at(2, 0)) +
         m.at(0, 2) * (m.at(1, 0) * m.at(2, 1) - m.at(1, 1) * m.at(2, 0));
}

// Local space of a collider's node. The ray keeps its parameter under the affine map, so distances
// found in local space are world distances.
struct LocalFrame {
  Mat4 toWorld;
  // Set only when valid is true, so callers check valid before using it or normalToWorld.
  Mat4 toLocal;
  float det = 0.0f;
  bool valid = false;

  explicit LocalFrame(const Node& n) : toWorld(n.localToWorldMatrix()) {
    det = det3(toWorld);
    // A node scaled to nothing along an axis has no volume to hit.
    valid = std::isfinite(det) && std::fabs(det) > 1e-18f;
    if (valid) toLocal = toWorld.inverse();
  }
  // Normals transform with the inverse transpose.
  Vec3 normalToWorld(Vec3 n) const {
    // The columns of toLocal are read as rows, which is the transpose. With scale (2, 1, 1) a
    // normal (1, 1, 0) becomes (0.5, 1, 0) before normalising, and so stays perpendicular to the
    // stretched surface.
    return Vec3{toLocal.at(0, 0) * n.x + toLocal.at(1, 0) * n.y + toLocal.at(2, 0) * n.z,
                toLocal.at(0, 1) * n.x + toLocal.at(1, 1) * n.y + toLocal.at(2, 1) * n.z,
                toLocal.at(0, 2) * n.x + toLocal.at(1, 2) * n.y + toLocal.at(2, 2) * n.z}
        .normalized();
  }
};

Vec3 absVec(Vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

// Closest point of triangle abc to p (Ericson, Real-Time Collision Detection, 5.1.5).
Vec3 closestOnTriangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  // The tests below find which part of the triangle p projects onto: a corner, an edge or the
  // inside. Corners and edges return early, so the final division is reached only for the inside
  // or a degenerate triangle.
  Vec3 ab = b - a, ac = c - a, ap = p - a;
  float d1 = Vec3::dot(ab, ap), d2 = Vec3::dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return a;
  Vec3 bp = p - b;
  float d3 = Vec3::dot(ab, bp), d4 = Vec3::dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return b;
  float vc = d1 * d4 - d3 * d2;
  // d1 - d3 equals the squared length of ab, so the quotient is the fraction along the edge. For a
  // = (0, 0, 0), b = (4, 0, 0), c = (0, 4, 0) and p = (1, -1, 0), d1 = 4 and d3 = -12 give 0.25,
  // the point (1, 0, 0).
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return a + ab * (d1 / (d1 - d3));
  Vec3 cp = p - c;
  float d5 = Vec3::dot(ab, cp), d6 = Vec3::dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return c;
  float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return a + ac * (d2 / (d2 - d6));
  float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  float denom = va + vb + vc;
  if (!(denom > 0.0f)) return a;  // degenerate triangle: settle for a vertex
  // Weights of b and c; a has the remaining 1 - v - w.
  float v = vb / denom, w = vc / denom;
  return a + ab * v + ac * w;
}

// Reads the three indices of triangle t and checks them against the vertex count, so a bad index
// skips one triangle instead of reading out of range. The caller keeps t below triangles.size() /
// 3.
bool validTriangle(const Mesh& m, std::size_t t, int& i0, int& i1, int& i2) {
  i0 = m.triangles[3 * t];
  i1 = m.triangles[3 * t + 1];
  i2 = m.triangles[3 * t + 2];
  const int n = static_cast<int>(m.vertices.size());
  return i0 >= 0 && i1 >= 0 && i2 >= 0 && i0 < n && i1 < n && i2 < n;
}

struct Query {
  int mask;
  bool triggers;
};

// An explicit choice in the query wins; the process-wide setting counts only for UseGlobal.
bool includeTriggers(QueryTriggerInteraction q) {
  return q == QueryTriggerInteraction::Collide || (q == QueryTriggerInteraction::UseGlobal && settings().hitTriggers);
}

// Depth-first walk that returns false once fn has asked to stop, so that each level above stops
// too.
template <class Fn>
bool walk(Node& n, const Query& q, const Fn& fn) {
  // An inactive node ends the walk for its whole subtree, whereas a node outside the mask loses
  // only its own colliders and its children are still visited.
  if (!n.activeInHierarchy()) return true;
  if (inMask(n.layer(), q.mask))
    for (std::size_t i = 0; i < n.componentCount(); ++i) {
      auto* c = dynamic_cast<Collider*>(n.componentAt(i));
      if (!c || !c->enabled() || (c->isTrigger && !q.triggers)) continue;
      if (!fn(*c)) return false;
    }
  for (std::size_t i = 0; i < n.childCount(); ++i)
    if (!walk(*n.child(i), q, fn)) return false;
  return true;
}

// Calls fn(collider) for every candidate; fn returns false to stop.
template <class Fn>
void forEachCollider(World& world, const Query& q, const Fn& fn) {
  for (std::size_t s = 0; s < world.sceneCount(); ++s)
    for (const auto& root : world.sceneAt(s)->roots)
      if (!walk(*root, q, fn)) return;
}

// Normalising the direction makes the ray parameter a distance in world units, which the collider
// tests and maxDistance depend on. An infinite maxDistance is accepted; NaN, negative distances
// and a zero direction are refused.
bool validRay(const Ray& in, float maxDistance, Ray& out) {
  if (!finite(in.origin) || !finite(in.direction) || std::isnan(maxDistance) || maxDistance < 0.0f) return false;
  Vec3 d = in.direction.normalized();
  if (d.sqrMagnitude() == 0.0f) return false;
  out.origin = in.origin;
  out.direction = d;
  return true;
}

}  // namespace

int LayerMask::nameToLayer(std::string_view name) {
  // Unnamed layers hold empty strings, so without this check an empty name would match the first
  // of them.
  if (name.empty()) return -1;
  const auto& names = layers().names;
  for (int i = 0; i < kLayerCount; ++i)
    if (names[i] == name) return i;
  return -1;
}

std::string LayerMask::layerToName(int layer) {
  if (layer < 0 || layer >= kLayerCount) return {};
  return layers().names[layer];
}

// Unknown names add nothing. "Default" and "UI" give 1 | 32 = 33; a list without a known name
// gives 0, which matches no layer.
int LayerMask::maskOf(std::initializer_list<std::string_view> names) {
  unsigned mask = 0;
  for (std::string_view n : names) {
    int l = nameToLayer(n);
    if (l >= 0) mask |= 1u << l;
  }
  return static_cast<int>(mask);
}

bool LayerMask::isBuiltin(int layer) { return layer == 0 || layer == 1 || layer == 2 || layer == 4 || layer == 5; }

bool LayerMask::define(int layer, std::string_view name) {
  if (layer < 0 || layer >= kLayerCount) {
    Log::error("LayerMask::define: layer " + std::to_string(layer) + " is outside 0..31");
    return false;
  }
  if (isBuiltin(layer)) {
    Log::error("LayerMask::define: layer " + std::to_string(layer) + " is the builtin layer '" + layers().names[layer] +
               "' and cannot be renamed");
    return false;
  }
  // Keeps names unique, since nameToLayer returns the first match. Giving a layer its present name
  // again is accepted. An empty name is not found here, so it passes and clears the layer's name.
  int existing = nameToLayer(name);
  if (existing >= 0 && existing != layer) {
    Log::error("LayerMask::define: the name '" + std::string(name) + "' already belongs to layer " +
               std::to_string(existing));
    return false;
  }
  layers().names[layer] = std::string(name);
  return true;
}

void LayerMask::reset() { layers().reset(); }

// Falls back to the node's position when p is not finite or the shape has no usable closest point,
// such as a mesh collider without a mesh.
Vec3 Collider::closestPoint(Vec3 p) const {
  Vec3 out;
  if (finite(p) && closestPointOf(p, out)) return out;
  return node().position();
}

Bounds BoxCollider::bounds() const {
  return transformBounds(node().localToWorldMatrix(), Bounds(center, absVec(size)));
}

// Slab test: the ray's parameter range inside each pair of faces is intersected over the three
// axes, and the latest entry is the hit. The unnamed back-face flag plays no part, as a ray
// starting inside does not hit.
bool BoxCollider::raycast(const Ray& ray, float maxDistance, bool, RaycastHit& hit) const {
  LocalFrame f(node());
  if (!f.valid || !finite(center) || !finite(size)) return false;
  Vec3 o = f.toLocal.multiplyPoint3x4(ray.origin);
  // Left unnormalised on purpose, so t stays a world distance. On a node scaled by 2, a unit box
  // met from 5 units away has local origin -2.5 and direction 0.5: (-0.5 + 2.5) / 0.5 = 4, the
  // world distance to its face at -1.
  Vec3 d = f.toLocal.multiplyVector(ray.direction);
  Vec3 half = absVec(size) * 0.5f;
  Vec3 mn = center - half, mx = center + half;
  float tEnter = -std::numeric_limits<float>::infinity();
  float tExit = std::numeric_limits<float>::infinity();
  int axis = -1;
  float faceSign = 0.0f;
  for (int i = 0; i < 3; ++i) {
    // A ray parallel to this pair of faces is either outside them for its whole length or not
    // limited by them; handling it here avoids dividing by zero.
    if (d[i] == 0.0f) {
      if (o[i] < mn[i] || o[i] > mx[i]) return false;
      continue;
    }
    float t1 = (mn[i] - o[i]) / d[i], t2 = (mx[i] - o[i]) / d[i];
    // Entering through the min face when moving up the axis, the max face otherwise.
    float sign = d[i] > 0.0f ? -1.0f : 1.0f;
    if (t1 > t2) std::swap(t1, t2);
    // The last face to be entered decides the normal. On a tie, as at an edge, the earlier axis is
    // kept.
    if (t1 > tEnter) {
      tEnter = t1;
      axis = i;
      faceSign = sign;
    }
    tExit = std::min(tExit, t2);
    // The ray leaves one pair of faces before it enters another, so it misses the box.
    if (tEnter > tExit) return false;
  }
  // No entry ahead: the origin is inside (or the box is behind).
  if (axis < 0 || tEnter < 0.0f || tEnter > maxDistance || !std::isfinite(tEnter)) return false;
  Vec3 nLocal;
  nLocal[axis] = faceSign;
  hit.distance = tEnter;
  hit.point = ray.getPoint(tEnter);
  hit.normal = f.normalToWorld(nLocal);
  hit.triangleIndex = -1;
  return true;
}

// Works along the node's world axes: the offset from the centre is projected on each axis and
// clamped to the scaled half size, so an offset of 3 against a half size of 1 becomes 1. A point
// inside an unsheared box comes back unchanged.
bool BoxCollider::closestPointOf(Vec3 p, Vec3& out) const {
  Mat4 m = node().localToWorldMatrix();
  Vec3 c = m.multiplyPoint3x4(center);
  Vec3 half = absVec(size) * 0.5f;
  Vec3 result = c;
  Vec3 rel = p - c;
  for (int i = 0; i < 3; ++i) {
    Vec3 col{m.at(0, i), m.at(1, i), m.at(2, i)};
    float len = col.magnitude();
    // An axis scaled to zero adds nothing, so a flattened box still has a closest point here
    // although raycast rejects it.
    if (!(len > 0.0f)) continue;
    Vec3 axis = col / len;
    float e = half[i] * len;
    result += axis * clampf(Vec3::dot(rel, axis), -e, e);
  }
  out = result;
  return finite(out);
}

Vec3 SphereCollider::worldCenter() const { return node().transformPoint(center); }

float SphereCollider::worldRadius() const {
  Vec3 s = absVec(node().lossyScale());
  return std::fabs(radius) * std::max({s.x, s.y, s.z});
}

Bounds SphereCollider::bounds() const {
  float r = worldRadius();
  return Bounds(worldCenter(), Vec3(r, r, r) * 2.0f);
}

// Solves t * t + 2 * b * t + cc = 0, a form that needs a unit-length direction. From 5 units in
// front of a sphere of radius 1, b = -5 and cc = 24 give disc = 1 and t = 4.
bool SphereCollider::raycast(const Ray& ray, float maxDistance, bool, RaycastHit& hit) const {
  Vec3 c = worldCenter();
  float r = worldRadius();
  if (!finite(c) || !(r > 0.0f) || !std::isfinite(r)) return false;
  Vec3 oc = ray.origin - c;
  float b = Vec3::dot(oc, ray.direction);
  float cc = Vec3::dot(oc, oc) - r * r;
  if (cc < 0.0f) return false;  // starts inside
  float disc = b * b - cc;
  if (disc < 0.0f) return false;
  // The smaller root is where the ray enters. It is negative when the sphere lies behind the
  // origin.
  float t = -b - std::sqrt(disc);
  if (t < 0.0f || t > maxDistance) return false;
  hit.distance = t;
  hit.point = ray.getPoint(t);
  hit.normal = (hit.point - c).normalized();
  hit.triangleIndex = -1;
  return true;
}

bool SphereCollider::closestPointOf(Vec3 p, Vec3& out) const {
  Vec3 c = worldCenter();
  float r = worldRadius();
  Vec3 d = p - c;
  float len = d.magnitude();
  // A point inside is its own closest point. That branch also covers len = 0, so the division is
  // not reached with a zero length.
  out = len <= r ? p : c + d * (r / len);
  return finite(out);
}

// An explicitly set mesh takes precedence over the one on the node's MeshFilter. The lookup is
// repeated on each call, so a changed filter mesh is picked up, and the returned pointer keeps the
// mesh alive while the caller uses it.
std::shared_ptr<Mesh> MeshCollider::mesh() const {
  if (sharedMesh) return sharedMesh;
  const MeshFilter* f = node().getComponent<MeshFilter>();
  return f ? f->mesh : nullptr;
}

Bounds MeshCollider::bounds() const {
  auto m = mesh();
  // Without a mesh the bounds shrink to a point at the node.
  if (!m) return Bounds(node().position(), Vec3::zero());
  return transformBounds(node().localToWorldMatrix(), m->bounds);
}

// Tests the triangles one after another and keeps the nearest hit, so the cost grows with the
// triangle count. As for boxes, the local direction keeps its length so that distances are world
// distances.
bool MeshCollider::raycast(const Ray& ray, float maxDistance, bool hitBackfaces, RaycastHit& hit) const {
  auto mp = mesh();
  if (!mp) return false;
  const Mesh& m = *mp;
  LocalFrame f(node());
  if (!f.valid) return false;
  Vec3 o = f.toLocal.multiplyPoint3x4(ray.origin);
  Vec3 d = f.toLocal.multiplyVector(ray.direction);
  float best = maxDistance;
  int bestTri = -1;
  Vec3 bestNormal;
  const std::size_t count = m.triangles.size() / 3;
  for (std::size_t t = 0; t < count; ++t) {
    int i0, i1, i2;
    if (!validTriangle(m, t, i0, i1, i2)) continue;
    Vec3 a = m.vertices[i0], b = m.vertices[i1], c = m.vertices[i2];
    // Moller-Trumbore, "Fast, Minimum Storage Ray/Triangle Intersection" (1997).
    Vec3 e1 = b - a, e2 = c - a;
    Vec3 pv = Vec3::cross(d, e2);
    float det = Vec3::dot(e1, pv);
    // Zero means the ray is parallel to the triangle or the triangle has no area.
    if (det == 0.0f || !std::isfinite(det)) continue;
    // det = -dot(d, cross(e1, e2)) in local space, which has the sign of the ray against the
    // transformed face normal, so a mirroring transform mirrors the front side with the mesh.
    bool front = det > 0.0f;
    if (!front && !hitBackfaces) continue;
    float inv = 1.0f / det;
    Vec3 tv = o - a;
    // u and v are the weights of b and c at the crossing point; it is inside the triangle when
    // both are at least 0 and their sum is at most 1.
    float u = Vec3::dot(tv, pv) * inv;
    if (u < 0.0f || u > 1.0f) continue;
    Vec3 qv = Vec3::cross(tv, e1);
    float v = Vec3::dot(d, qv) * inv;
    if (v < 0.0f || u + v > 1.0f) continue;
    float dist = Vec3::dot(e2, qv) * inv;
    // A hit at exactly maxDistance counts, but once there is a hit an equally distant one does not
    // replace it, so the lowest triangle index wins. The negated comparison also drops NaN.
    if (!(dist >= 0.0f) || dist > best || (bestTri >= 0 && dist == best)) continue;
    best = dist;
    bestTri = static_cast<int>(t);
    bestNormal = Vec3::cross(e1, e2);
  }
  if (bestTri < 0) return false;
  hit.distance = best;
  hit.point = ray.getPoint(best);
  hit.normal = f.normalToWorld(bestNormal);
  // Front hits already face the ray, because the inverse transpose keeps the sign of the dot
  // product. A back-face hit is turned round so that the normal points to the side the ray came
  // from.
  if (Vec3::dot(hit.normal, ray.direction) > 0.0f) hit.normal = -hit.normal;
  hit.triangleIndex = bestTri;
  return true;
}

// Finds the nearest point on the surface, so a point enclosed by the mesh gets a point on its
// skin, not itself. Without a mesh or a usable triangle it returns false and leaves out untouched.
bool MeshCollider::closestPointOf(Vec3 p, Vec3& out) const {
  auto mp = mesh();
  if (!mp) return false;
  const Mesh& m = *mp;
  Mat4 w = node().localToWorldMatrix();
  float best = std::numeric_limits<float>::infinity();
  bool any = false;
  const std::size_t count = m.triangles.size() / 3;
  for (std::size_t t = 0; t < count; ++t) {
    int i0, i1, i2;
    if (!validTriangle(m, t, i0, i1, i2)) continue;
    // Vertices are moved to world space first, since the nearest point in local space need not be
    // nearest after uneven scaling.
    Vec3 q = closestOnTriangle(p, w.multiplyPoint3x4(m.vertices[i0]), w.multiplyPoint3x4(m.vertices[i1]),
                               w.multiplyPoint3x4(m.vertices[i2]));
    float d = (q - p).sqrMagnitude();
    if (d < best) {
      best = d;
      out = q;
      any = true;
    }
  }
  return any;
}

std::optional<RaycastHit> Physics::raycast(World& world, const Ray& ray, float maxDistance, int layerMask,
                                           QueryTriggerInteraction triggers) {
  Ray r;
  if (!validRay(ray, maxDistance, r)) return std::nullopt;
  std::optional<RaycastHit> best;
  RaycastHit h;
  const bool backfaces = settings().hitBackfaces;
  forEachCollider(world, Query{layerMask, includeTriggers(triggers)}, [&](Collider& c) {
    // The best distance so far becomes the limit for later colliders, which lets them reject
    // farther hits early.
    float limit = best ? best->distance : maxDistance;
    // Colliders accept a hit exactly at the limit, so the strict comparison is what keeps the
    // first collider walked on a tie.
    if (c.raycast(r, limit, backfaces, h) && (!best || h.distance < best->distance)) {
      h.collider = &c;
      h.node = &c.node();
      best = h;
    }
    return true;
  });
  return best;
}

// Gives at most one hit per collider, its nearest, ordered by distance. The output is cleared
// first, so a refused ray leaves it empty.
std::size_t Physics::raycastAll(World& world, const Ray& ray, std::vector<RaycastHit>& out, float maxDistance,
                                int layerMask, QueryTriggerInteraction triggers) {
  out.clear();
  Ray r;
  if (!validRay(ray, maxDistance, r)) return 0;
  RaycastHit h;
  const bool backfaces = settings().hitBackfaces;
  forEachCollider(world, Query{layerMask, includeTriggers(triggers)}, [&](Collider& c) {
    if (c.raycast(r, maxDistance, backfaces, h)) {
      h.collider = &c;
      h.node = &c.node();
      out.push_back(h);
    }
    return true;
  });
  std::sort(out.begin(), out.end(), [](const RaycastHit& a, const RaycastHit& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    // Equal distances are ordered by id, which makes the result independent of the unstable sort.
    return a.collider->instanceId() < b.collider->instanceId();
  });
  return out.size();
}

namespace {

// Shared by both sphere queries: passes the sink each collider whose closest point is within
// radius, touching included. A radius of 0 is valid and finds shapes containing the point; a
// negative or non-finite one finds nothing. The sink returns false to stop.
template <class Sink>
void overlap(World& world, Vec3 center, float radius, int layerMask, QueryTriggerInteraction triggers,
             const Sink& sink) {
  if (!finite(center) || !(radius >= 0.0f) || !std::isfinite(radius)) return;
  const float r2 = radius * radius;
  forEachCollider(world, Query{layerMask, includeTriggers(triggers)}, [&](Collider& c) {
    Vec3 q;
    if (!c.closestPointOf(center, q) || (q - center).sqrMagnitude() > r2) return true;
    return sink(c);
  });
}

}  // namespace

std::size_t Physics::overlapSphere(World& world, Vec3 center, float radius, std::vector<Collider*>& out, int layerMask,
                                   QueryTriggerInteraction triggers) {
  out.clear();
  overlap(world, center, radius, layerMask, triggers, [&](Collider& c) {
    out.push_back(&c);
    return true;
  });
  return out.size();
}

// Fills the caller's buffer in walk order and stops when it is full, so the result is not the
// nearest colliders but the first ones met.
std::size_t Physics::overlapSphereNonAlloc(World& world, Vec3 center, float radius, std::span<Collider*> out,
                                           int layerMask, QueryTriggerInteraction triggers) {
  std::size_t n = 0;
  // The sink writes before it checks for room, so an empty buffer has to be turned away here.
  if (out.empty()) return 0;
  overlap(world, center, radius, layerMask, triggers, [&](Collider& c) {
    out[n++] = &c;
    return n < out.size();
  });
  return n;
}

bool Physics::queriesHitTriggers() { return settings().hitTriggers; }
void Physics::setQueriesHitTriggers(bool on) { settings().hitTriggers = on; }
bool Physics::queriesHitBackfaces() { return settings().hitBackfaces; }
void Physics::setQueriesHitBackfaces(bool on) { settings().hitBackfaces = on; }
void Physics::reset() { settings() = Settings{}; }

}  // namespace engine

namespace {
// These constants exist for their initialisers, which register the reset functions during static
// initialisation.
[[maybe_unused]] const bool kLayerMaskReset = engine::registerProcessReset("LayerMask", &engine::LayerMask::reset);
[[maybe_unused]] const bool kPhysicsReset = engine::registerProcessReset("Physics", &engine::Physics::reset);
}  // namespace
