/*
 * Keeps renderers listed in their world's render system, manages their material slots and supplies
 * the geometry and world bounds that culling and drawing read. The base class decides between an
 * override, cached bounds and fresh ones, and the derived classes supply the geometry and its
 * local box. Enabling and node activation both lead to one registration check. Material slots and
 * their ownership flags are parallel vectors and must change together.
 */
#include "platform/renderer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/camera.h"
#include "platform/log.h"
#include "platform/text_mesh.h"

namespace engine {

Bounds transformBounds(const Mat4& m, const Bounds& local) {
  Vec3 c = m.multiplyPoint3x4(local.center);
  // Extents of the transformed box: |M| applied to the local extents (Arvo's method).
  Vec3 e;
  // Absolute values let every axis add to the size whatever its sign. A quarter turn about z maps
  // extents (2, 1, 0) to (1, 2, 0). Translation affects only the centre.
  for (int r = 0; r < 3; ++r)
    e[r] = std::fabs(m.at(r, 0)) * local.extents.x + std::fabs(m.at(r, 1)) * local.extents.y +
           std::fabs(m.at(r, 2)) * local.extents.z;
  Bounds b;
  b.center = c;
  b.extents = e;
  return b;
}

// Copies keep the slots but share, rather than own, what the original's instances are.
Renderer::Renderer(const Renderer& o)
    : Component(o),
      sortingOrder(o.sortingOrder),
      enabled_(o.enabled_),
      slots_(o.slots_),
      owned_(o.slots_.size(), false) {}

Renderer::~Renderer() {
  if (listedIn_) listedIn_->removeRenderer(this);
}

// Compares the wanted state with the actual one, so repeated calls neither add a renderer twice
// nor remove one that is not listed.
void Renderer::syncRegistration() {
  const bool want = enabled_ && nodeActive_;
  if (want == (listedIn_ != nullptr)) return;
  if (want)
    world().service<RenderSystem>().addRenderer(this);
  else
    listedIn_->removeRenderer(this);
}

std::shared_ptr<Material> Renderer::sharedMaterial() const { return slots_.empty() ? nullptr : slots_[0]; }

void Renderer::setSharedMaterial(std::shared_ptr<Material> m) {
  if (slots_.empty()) {
    slots_.push_back(std::move(m));
    owned_.push_back(false);
    return;
  }
  slots_[0] = std::move(m);
  // The new material is not this renderer's own, so the next material() call copies it before
  // handing it out.
  owned_[0] = false;
}

void Renderer::setSharedMaterials(std::vector<std::shared_ptr<Material>> materials) {
  slots_ = std::move(materials);
  owned_.assign(slots_.size(), false);
}

// Instantiates a slot's material on first request and returns that same instance afterwards. An
// index out of range or an empty slot gives nullptr.
std::shared_ptr<Material> Renderer::ownSlot(std::size_t i) {
  if (i >= slots_.size() || !slots_[i]) return nullptr;
  if (!owned_[i]) {
    slots_[i] = slots_[i]->instantiate();
    owned_[i] = true;
  }
  return slots_[i];
}

std::shared_ptr<Material> Renderer::material() { return ownSlot(0); }

const std::vector<std::shared_ptr<Material>>& Renderer::materials() {
  for (std::size_t i = 0; i < slots_.size(); ++i) ownSlot(i);
  return slots_;
}

// An override wins outright. Otherwise the result refers to the cache, so a later call may
// overwrite it; copy it to compare old and new bounds.
const Bounds& Renderer::bounds() const {
  if (boundsSet_) return boundsOverride_;
  BoundsCache& c = cache_;
  if (!boundsCacheable()) {
    c.bounds = geometryBounds();
    c.valid = false;
    return c.bounds;
  }
  const std::uint64_t pose = node().poseRevision();
  const Mesh* mesh = geometry().mesh;
  const std::uint64_t revision = mesh ? mesh->revision() : 0;
  // The revision alone is not enough, since two different meshes can have the same one; the
  // pointer tells them apart.
  if (c.valid && c.pose == pose && c.mesh == mesh && c.meshRevision == revision) return c.bounds;
  c.bounds = geometryBounds();
  c.pose = pose;
  c.mesh = mesh;
  c.meshRevision = revision;
  c.valid = true;
  return c.bounds;
}

const TextMesh* Renderer::textMesh() const { return text_.get(node()); }

Bounds Renderer::geometryBounds() const {
  Bounds local;
  // Without geometry the box shrinks to the node's position.
  if (!localBounds(local)) {
    Bounds b;
    b.center = node().worldMatrix().multiplyPoint3x4(Vec3::zero());
    return b;
  }
  return transformBounds(node().worldMatrix(), local);
}

std::shared_ptr<Mesh> MeshRenderer::mesh() const {
  const MeshFilter* f = filter_.get(node());
  return f ? f->mesh : nullptr;
}

RendererGeometry MeshRenderer::geometry() const {
  const MeshFilter* f = filter_.get(node());
  RendererGeometry g;
  g.mesh = f ? f->mesh.get() : nullptr;
  return g;
}

bool MeshRenderer::localBounds(Bounds& b) const {
  const Mesh* m = geometry().mesh;
  if (!m) return false;
  b = m->bounds;
  return true;
}

float SkinnedMeshRenderer::getBlendShapeWeight(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= weights_.size()) return 0.0f;
  // Stored weights can outnumber the shapes after sharedMesh is replaced by a mesh with fewer,
  // hence the second check.
  if (!sharedMesh || static_cast<std::size_t>(index) >= sharedMesh->blendShapes.size()) return 0.0f;
  return weights_[index];
}

bool SkinnedMeshRenderer::setBlendShapeWeight(int index, float weight) {
  std::size_t count = sharedMesh ? sharedMesh->blendShapes.size() : 0;
  if (index < 0 || static_cast<std::size_t>(index) >= count) {
    Log::error("SkinnedMeshRenderer::setBlendShapeWeight: blend shape index " + std::to_string(index) +
               " is out of range (the mesh has " + std::to_string(count) + ")");
    return false;
  }
  // Sized once per mesh; later writes reuse the storage.
  if (weights_.size() < count) weights_.resize(count, 0.0f);
  weights_[index] = weight;
  return true;
}

RendererGeometry SkinnedMeshRenderer::geometry() const {
  RendererGeometry g;
  // The weights are cut to the shapes the current mesh has: 5 stored weights and 3 shapes give a
  // span of 3. Before any weight is set the span is empty.
  g.mesh = sharedMesh.get();
  if (sharedMesh)
    g.blendWeights = std::span<const float>(weights_).first(std::min(weights_.size(), sharedMesh->blendShapes.size()));
  return g;
}

bool SkinnedMeshRenderer::localBounds(Bounds& b) const {
  if (!sharedMesh) return false;
  b = sharedMesh->bounds;
  // Whatever the weights (0..100), the morphed vertices stay within the furthest every shape moves
  // them, so the box does not depend on the weights.
  for (const BlendShape& shape : sharedMesh->blendShapes) {
    // Takes the largest move per axis within a shape, then adds up the shapes, as all may be at
    // full weight together. Reaches of 0.1 and 0.3 in x widen that extent by 0.4.
    Vec3 reach = Vec3::zero();
    for (const Vec3& d : shape.deltaVertices)
      reach = Vec3(std::fmax(reach.x, std::fabs(d.x)), std::fmax(reach.y, std::fabs(d.y)),
                   std::fmax(reach.z, std::fabs(d.z)));
    b.extents += reach;
  }
  return true;
}

bool LineRenderer::localBounds(Bounds& b) const {
  if (positions.empty()) return false;
  // Starts from the first point, so the origin is not drawn into the box.
  b = Bounds(positions[0], Vec3::zero());
  for (const Vec3& p : positions) b.encapsulate(p);
  // Half of the wider end, added on all axes because the line may run in any direction. Widths 0.2
  // and 0.4 add 0.2.
  float w = std::fmax(std::fabs(startWidth), std::fabs(endWidth)) * 0.5f;
  b.extents += Vec3(w, w, w);
  return true;
}

// The public fields can change without notice, so they are copied at each call. The returned
// pointer leads to line_, which the next call overwrites.
RendererGeometry LineRenderer::geometry() const {
  line_.positions = positions;
  line_.worldSpace = useWorldSpace;
  line_.startWidth = startWidth;
  line_.endWidth = endWidth;
  line_.startColor = startColor;
  line_.endColor = endColor;
  RendererGeometry g;
  g.line = &line_;
  return g;
}

Bounds LineRenderer::geometryBounds() const {
  Bounds local;
  if (!localBounds(local)) return Renderer::geometryBounds();
  // World-space positions already are where they are drawn; applying the node's matrix would move
  // them a second time.
  return useWorldSpace ? local : transformBounds(node().worldMatrix(), local);
}

}  // namespace engine
