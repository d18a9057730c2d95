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

#include <memory>
#include <vector>

#include "platform/material.h"
#include "platform/math.h"
#include "platform/mesh.h"
#include "platform/node.h"

namespace engine {

class MeshFilter : public Component {
 public:
  std::shared_ptr<Mesh> mesh;
};

class RenderSystem;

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
  Bounds bounds() const { return boundsSet_ ? boundsOverride_ : geometryBounds(); }
  // For renderers whose geometry is placed elsewhere (a shader that moves the vertices): the world
  // box that holds what is drawn, kept until resetBounds.
  void setBounds(const Bounds& world) {
    boundsOverride_ = world;
    boundsSet_ = true;
  }
  void resetBounds() { boundsSet_ = false; }
  bool hasBoundsOverride() const { return boundsSet_; }

 protected:
  Renderer() = default;
  Renderer(const Renderer& o);
  // World-space bounds of the geometry itself.
  virtual Bounds geometryBounds() const;
  // Local bounds of the geometry, false when there is none.
  virtual bool localBounds(Bounds&) const { return false; }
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
};

// Draws the mesh of the MeshFilter on the same node.
class MeshRenderer : public Renderer {
 public:
  MeshRenderer() = default;
  MeshRenderer(const MeshRenderer&) = default;
  std::shared_ptr<Mesh> mesh() const;

 protected:
  bool localBounds(Bounds& b) const override;
};

class SkinnedMeshRenderer : public Renderer {
 public:
  SkinnedMeshRenderer() = default;
  SkinnedMeshRenderer(const SkinnedMeshRenderer&) = default;

  std::shared_ptr<Mesh> sharedMesh;

  // Weight of the mesh's blend shape `index` (0..100 by convention); 0 for an index the mesh does not
  // have. Setting one the mesh does not have logs an error and changes nothing.
  float getBlendShapeWeight(int index) const;
  bool setBlendShapeWeight(int index, float weight);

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

 protected:
  Bounds geometryBounds() const override;
  bool localBounds(Bounds& b) const override;
};

// Axis-aligned world bounds of a local box under a full transform.
Bounds transformBounds(const Mat4& localToWorld, const Bounds& local);

}  // namespace engine
