#pragma once
// Renderers: the components that put meshes and materials in the scene. Nothing is drawn here; the
// renderers hold the state a drawing backend reads (platform/render_backend.h).
//
// An enabled renderer on a node that is active in the hierarchy is in its world's list of active
// renderers (RenderSystem::activeRenderers), kept up to date as renderers are enabled, disabled,
// activated and destroyed, so that rendering never walks the scene to find them.
//
// Material slots follow the engine's asset/instance rule: sharedMaterial is the asset, possibly
// shared by many renderers; material() gives this renderer its own copy, made on first use (named
// "<name> (Instance)") and stored in the slot, so sharedMaterial reads the instance from then on.
// Assigning a shared material again drops the instance; the next material() copies the new one.
//
// World bounds are cached: computed again only after the node's world matrix was recomputed (a pose
// change here or above), the mesh or its revision changed, or the node's components changed.

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "platform/material.h"
#include "platform/math.h"
#include "platform/mesh.h"
#include "platform/node.h"
#include "platform/render_backend.h"

namespace engine {

class MeshFilter : public Component {
 public:
  std::shared_ptr<Mesh> mesh;
};

class RenderSystem;
class TextMesh;

// What a renderer draws of its own: a mesh, a line, or nothing (a panel that only carries a text
// mesh). Pointers and spans are valid until the renderer or its node changes.
struct RendererGeometry {
  const Mesh* mesh = nullptr;
  const LineGeometry* line = nullptr;
  std::span<const float> blendWeights;
};

// A component of kind T on a node, looked up again only when the node's components change. A copy
// forgets what it found (it belongs to another node).
template <class T>
class ComponentLookup {
 public:
  ComponentLookup() = default;
  ComponentLookup(const ComponentLookup&) {}
  ComponentLookup& operator=(const ComponentLookup&) {
    revision_ = kUnknown;
    return *this;
  }
  T* get(const Node& node) const {
    if (revision_ != node.componentsRevision()) {
      found_ = node.getComponent<T>();
      revision_ = node.componentsRevision();
    }
    return found_;
  }

 private:
  static constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
  mutable T* found_ = nullptr;
  mutable std::uint64_t revision_ = kUnknown;
};

class Renderer : public Component {
 public:
  ~Renderer() override;

  bool enabled() const { return enabled_; }
  void setEnabled(bool e) {
    enabled_ = e;
    syncRegistration();
  }
  // In the world's list of active renderers.
  bool isListed() const { return listedIn_ != nullptr; }

  int sortingOrder = 0;

  // Slot 0, or nullptr without slots.
  std::shared_ptr<Material> sharedMaterial() const;
  void setSharedMaterial(std::shared_ptr<Material> m);
  const std::vector<std::shared_ptr<Material>>& sharedMaterials() const { return slots_; }
  void setSharedMaterials(std::vector<std::shared_ptr<Material>> materials);

  // This renderer's own instance of slot 0 (nullptr when the slot is empty).
  std::shared_ptr<Material> material();
  // Own instances of every non-empty slot.
  const std::vector<std::shared_ptr<Material>>& materials();
  // True when slot i holds an instance made by this renderer.
  bool hasInstance(std::size_t slot = 0) const { return slot < owned_.size() && owned_[slot]; }

  // World-space axis-aligned bounds, used for culling: the box given to setBounds when there is one,
  // else the geometry's (a zero-size box at the node's position without geometry, never culled).
  const Bounds& bounds() const;
  // For renderers whose geometry is placed elsewhere (a shader that moves the vertices): the world
  // box that holds what is drawn, kept until resetBounds.
  void setBounds(const Bounds& world) {
    boundsOverride_ = world;
    boundsSet_ = true;
  }
  void resetBounds() { boundsSet_ = false; }
  bool hasBoundsOverride() const { return boundsSet_; }

  // What this renderer draws of its own.
  virtual RendererGeometry geometry() const { return {}; }
  // The text mesh on this renderer's node, if any (drawn over what the renderer draws).
  const TextMesh* textMesh() const;

 protected:
  Renderer() = default;
  Renderer(const Renderer& o);
  // World-space bounds of the geometry itself.
  virtual Bounds geometryBounds() const;
  // Local bounds of the geometry, false when there is none.
  virtual bool localBounds(Bounds&) const { return false; }
  // False for geometry without a revision (line positions): its bounds are computed at each call.
  virtual bool boundsCacheable() const { return true; }
  void onNodeActiveChanged(bool active) override {
    nodeActive_ = active;
    syncRegistration();
  }

 private:
  friend class RenderSystem;
  std::shared_ptr<Material> ownSlot(std::size_t i);
  void syncRegistration();

  bool enabled_ = true;
  bool nodeActive_ = false;
  RenderSystem* listedIn_ = nullptr;
  std::size_t listIndex_ = 0;
  std::vector<std::shared_ptr<Material>> slots_;
  std::vector<bool> owned_;
  Bounds boundsOverride_;
  bool boundsSet_ = false;
  // The geometry's world bounds and what they were computed from; a copy computes its own.
  struct BoundsCache {
    BoundsCache() = default;
    BoundsCache(const BoundsCache&) {}
    BoundsCache& operator=(const BoundsCache&) {
      valid = false;
      return *this;
    }
    Bounds bounds;
    std::uint64_t pose = 0;
    const Mesh* mesh = nullptr;
    std::uint64_t meshRevision = 0;
    bool valid = false;
  };
  mutable BoundsCache cache_;
  ComponentLookup<TextMesh> text_;
};

// Draws the mesh of the MeshFilter on the same node.
class MeshRenderer : public Renderer {
 public:
  MeshRenderer() = default;
  MeshRenderer(const MeshRenderer&) = default;
  std::shared_ptr<Mesh> mesh() const;
  RendererGeometry geometry() const override;

 protected:
  bool localBounds(Bounds& b) const override;

 private:
  ComponentLookup<MeshFilter> filter_;
};

class SkinnedMeshRenderer : public Renderer {
 public:
  SkinnedMeshRenderer() = default;
  SkinnedMeshRenderer(const SkinnedMeshRenderer&) = default;

  std::shared_ptr<Mesh> sharedMesh;

  // Weight of the mesh's blend shape `index` (0..100 by convention); 0 for an index the mesh does not
  // have. Setting one the mesh does not have logs an error and changes nothing. The bounds hold the
  // mesh under any weights from 0 to 100.
  float getBlendShapeWeight(int index) const;
  bool setBlendShapeWeight(int index, float weight);
  RendererGeometry geometry() const override;

 protected:
  bool localBounds(Bounds& b) const override;

 private:
  std::vector<float> weights_;
};

// A polyline with widths and colours (pointer rays).
class LineRenderer : public Renderer {
 public:
  LineRenderer() = default;
  LineRenderer(const LineRenderer&) = default;

  std::vector<Vec3> positions;
  bool useWorldSpace = true;
  float startWidth = 1.0f;
  float endWidth = 1.0f;
  Color startColor = Color::white();
  Color endColor = Color::white();

  RendererGeometry geometry() const override;

 protected:
  Bounds geometryBounds() const override;
  bool localBounds(Bounds& b) const override;
  bool boundsCacheable() const override { return false; }

 private:
  mutable LineGeometry line_;
};

// Axis-aligned world bounds of a local box under a full transform.
Bounds transformBounds(const Mat4& localToWorld, const Bounds& local);

}  // namespace engine
