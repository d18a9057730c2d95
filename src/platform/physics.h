#pragma once
// Physics queries: box, sphere and mesh colliders on named layers, ray casts and sphere overlaps.
//
// Layers are a process-wide table of 32 names. The engine's builtin layers are 0 "Default",
// 1 "TransparentFX", 2 "Ignore Raycast", 4 "Water" and 5 "UI"; content names the others with
// LayerMask::define. A layer mask has bit L set for layer L.
//
// Queries walk the world's active nodes and test every enabled collider whose node's layer is in the
// mask (a node layer outside 0..31 is in no mask). Trigger colliders take part when the query says
// Collide, or says UseGlobal while Physics::queriesHitTriggers() is on (the default). Colliders follow
// their node's full world transform: boxes and meshes are tested in the node's local space, so
// rotation and non-uniform scale are exact; a sphere's radius grows with the largest axis of the
// node's scale. A ray that starts inside a box or sphere does not hit it; mesh colliders are
// surfaces and are hit on their front faces (clockwise winding seen from the front) unless
// queriesHitBackfaces is on. A collider destroyed during a frame takes part until the frame ends.
// Invalid queries (non-finite or zero-length rays, negative or NaN distances and radii) find nothing.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/mesh.h"
#include "platform/node.h"

namespace engine {

class World;

class LayerMask {
 public:
  static constexpr int kLayerCount = 32;
  static constexpr int kAllLayers = ~0;
  // Every layer but "Ignore Raycast": what a ray cast uses when not told otherwise.
  static constexpr int kDefaultRaycastLayers = ~(1 << 2);

  // Index of the named layer, or -1 when no layer has that name.
  static int nameToLayer(std::string_view name);
  // Name of a layer; empty when the layer is unnamed or outside 0..31.
  static std::string layerToName(int layer);
  // Mask of the named layers; names that are not layers add nothing.
  template <class... Names>
  static int getMask(const Names&... names) {
    return maskOf({std::string_view(names)...});
  }
  static int maskOf(std::initializer_list<std::string_view> names);

  // Names a content layer. Refused with a log error for an index outside 0..31, a builtin layer, or a
  // name another layer already has; an empty name clears the layer.
  static bool define(int layer, std::string_view name);
  static bool isBuiltin(int layer);
  // Back to only the builtin layers (for tests).
  static void reset();
};

enum class QueryTriggerInteraction { UseGlobal, Ignore, Collide };

class Collider;

struct RaycastHit {
  Vec3 point;
  Vec3 normal;  // unit, facing the ray
  float distance = 0.0f;
  Collider* collider = nullptr;
  Node* node = nullptr;
  int triangleIndex = -1;  // mesh colliders only
};

class Collider : public Component {
 public:
  bool isTrigger = false;

  bool enabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  int layer() const { return node().layer(); }

  // World-space axis-aligned bounds.
  virtual Bounds bounds() const = 0;
  // The point of the collider nearest to `p` (p itself when inside a box or sphere); the node's
  // position for a collider without geometry.
  Vec3 closestPoint(Vec3 p) const;

  // Nearest hit of a world ray (unit direction) within [0, maxDistance].
  virtual bool raycast(const Ray& ray, float maxDistance, bool hitBackfaces, RaycastHit& hit) const = 0;
  // False when the collider has no geometry.
  virtual bool closestPointOf(Vec3 p, Vec3& out) const = 0;

 protected:
  Collider() = default;
  Collider(const Collider&) = default;

 private:
  bool enabled_ = true;
};

class BoxCollider : public Collider {
 public:
  BoxCollider() = default;
  BoxCollider(const BoxCollider&) = default;

  Vec3 center;              // in the node's local space
  Vec3 size = Vec3::one();  // negative components count as positive

  Bounds bounds() const override;
  bool raycast(const Ray& ray, float maxDistance, bool hitBackfaces, RaycastHit& hit) const override;
  bool closestPointOf(Vec3 p, Vec3& out) const override;
};

class SphereCollider : public Collider {
 public:
  SphereCollider() = default;
  SphereCollider(const SphereCollider&) = default;

  Vec3 center;
  float radius = 0.5f;

  Vec3 worldCenter() const;
  float worldRadius() const;
  Bounds bounds() const override;
  bool raycast(const Ray& ray, float maxDistance, bool hitBackfaces, RaycastHit& hit) const override;
  bool closestPointOf(Vec3 p, Vec3& out) const override;
};

class MeshCollider : public Collider {
 public:
  MeshCollider() = default;
  MeshCollider(const MeshCollider&) = default;

  // The collision surface; when unset, the mesh of the node's MeshFilter is used.
  std::shared_ptr<Mesh> sharedMesh;
  std::shared_ptr<Mesh> mesh() const;

  Bounds bounds() const override;
  // Triangles with an index outside the vertex array are skipped.
  bool raycast(const Ray& ray, float maxDistance, bool hitBackfaces, RaycastHit& hit) const override;
  bool closestPointOf(Vec3 p, Vec3& out) const override;
};

class Physics {
 public:
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();

  // Nearest hit along the ray, or nothing.
  static std::optional<RaycastHit> raycast(World& world, const Ray& ray, float maxDistance = kInfinity,
                                           int layerMask = LayerMask::kDefaultRaycastLayers,
                                           QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  // Every collider the ray hits (one hit each), nearest first, into `out` (cleared first); returns the
  // count. Reserve `out` to keep per-frame casts allocation-free.
  static std::size_t raycastAll(World& world, const Ray& ray, std::vector<RaycastHit>& out,
                                float maxDistance = kInfinity, int layerMask = LayerMask::kDefaultRaycastLayers,
                                QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  // Colliders touching or inside the sphere, in scene order, into `out` (cleared first).
  static std::size_t overlapSphere(World& world, Vec3 center, float radius, std::vector<Collider*>& out,
                                   int layerMask = LayerMask::kAllLayers,
                                   QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  // The first out.size() colliders overlapping the sphere, in scene order; returns how many were written.
  static std::size_t overlapSphereNonAlloc(World& world, Vec3 center, float radius, std::span<Collider*> out,
                                           int layerMask = LayerMask::kAllLayers,
                                           QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);

  static bool queriesHitTriggers();
  static void setQueriesHitTriggers(bool on);
  static bool queriesHitBackfaces();
  static void setQueriesHitBackfaces(bool on);
  // Both settings back to their defaults (for tests).
  static void reset();
};

}  // namespace engine
