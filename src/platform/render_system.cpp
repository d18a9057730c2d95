// The render system's side of the render seam: culling, the sorted draw lists and the backend's
// resources (platform/render_backend.h).

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/camera.h"
#include "platform/quads.h"
#include "platform/renderer.h"
#include "platform/text_mesh.h"

namespace engine {
namespace {

// Items in this queue or above are sorted back to front, those below it front to back.
constexpr int kBlendedQueue = 2500;
// A blended material whose own queue lies below kBlendedQueue is moved here, and a text goes at
// least one above it.
constexpr int kTransparentQueue = 3000;
// A text is drawn over its panel: this much nearer (squared metres).
constexpr float kTextNearer = 1e-3f;

// Squared distance from the eye to the closest point of the box, 0 when the eye is inside. A box
// centred at (0, 0, 5) with extents of 1 and an eye at the origin gives the point (0, 0, 4) and
// the result 16. NaN becomes infinity because a NaN key would break the ordering std::sort relies
// on.
float nearestPointDistance(const Bounds& b, Vec3 eye) {
  const Vec3 lo = b.center - b.extents, hi = b.center + b.extents;
  const Vec3 p(std::clamp(eye.x, lo.x, hi.x), std::clamp(eye.y, lo.y, hi.y), std::clamp(eye.z, lo.z, hi.z));
  const float d = (p - eye).sqrMagnitude();
  return std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
}

}  // namespace

RenderBackend::~RenderBackend() {
  // A world told it is gone never calls it again; it drops its links to the object slots itself.
  const std::vector<RenderSystem*> users = std::move(users_);
  // The users were moved into a local list, so the loop does not depend on the member while each
  // system switches to the null backend.
  for (RenderSystem* rs : users) rs->backendGone(this);
}

// The address of this instance also marks "no real backend": the render system compares against it
// before touching a backend's user list.
NullRenderBackend& NullRenderBackend::instance() {
  // Stateless, so one instance serves every world.
  static NullRenderBackend backend;
  return backend;
}

RenderSystem::~RenderSystem() {
  // Must come first, while backend_ still points to the backend that made the handles.
  releaseAll(true);
  if (backend_ != &NullRenderBackend::instance()) std::erase(backend_->users_, this);
}

// Null selects the null backend, and setting the current backend again keeps its resources.
// Otherwise everything is released through the old backend before the pointer changes, since
// handles mean nothing to another one. The slots are unlinked too, so the next use of an asset
// creates it in the new backend.
void RenderSystem::setBackend(RenderBackend* backend) {
  RenderBackend* next = backend ? backend : &NullRenderBackend::instance();
  if (next == backend_) return;
  releaseAll(true);
  if (backend_ != &NullRenderBackend::instance()) std::erase(backend_->users_, this);
  backend_ = next;
  // The null backend lives for the process and never needs to tell anyone it goes.
  if (backend_ != &NullRenderBackend::instance()) backend_->users_.push_back(this);
}

void RenderSystem::backendGone(RenderBackend* backend) {
  if (backend != backend_) return;
  // The derived part of the backend is already destroyed when its base destructor gets here, so
  // the entries are dropped without any destroy calls.
  releaseAll(false);
  backend_ = &NullRenderBackend::instance();
}

// Slots belong to assets that may outlive this system, so each live one is unlinked. Both vectors
// are cleared together because the free list holds indices into resources_.
void RenderSystem::releaseAll(bool inBackend) {
  for (Resource& r : resources_) {
    if (!r.live) continue;
    r.slot->unlink(this);
    if (inBackend) destroyInBackend(r);
  }
  resources_.clear();
  freeResources_.clear();
}

void RenderSystem::destroyInBackend(const Resource& r) {
  // Handle 0 means the backend holds nothing for this entry.
  if (!r.handle) return;
  switch (r.kind) {
    case ResourceKind::Mesh: backend_->destroyMesh(MeshHandle{r.handle}); break;
    case ResourceKind::Texture: backend_->destroyTexture(TextureHandle{r.handle}); break;
    case ResourceKind::Text: backend_->destroyText(TextHandle{r.handle}); break;
    case ResourceKind::Shader: backend_->destroyShader(ShaderHandle{r.handle}); break;
  }
}

// Frees one entry but leaves it in place, because other slots refer to their entries by index. The
// live check also stops a second call from putting the same index on the free list twice, which
// would hand one entry to two assets.
void RenderSystem::resourceGone(std::uint32_t entry) {
  if (entry >= resources_.size() || !resources_[entry].live) return;
  Resource& r = resources_[entry];
  destroyInBackend(r);
  r.live = false;
  r.slot = nullptr;
  r.handle = 0;
  r.text.clear();
  freeResources_.push_back(entry);
}

// The pointer leads into resources_, so it must not be kept across newResource, which can
// reallocate the vector.
RenderSystem::Resource* RenderSystem::find(const GpuSlot& slot) {
  const std::uint32_t e = slot.entry(this);
  return e == GpuSlot::kNone ? nullptr : &resources_[e];
}

// Returns an index, not a reference, since later growth moves the entries. A reused entry still
// has its former revision and blend flag; the caller fills in those its kind uses.
std::uint32_t RenderSystem::newResource(ResourceKind kind, GpuSlot& slot) {
  std::uint32_t e;
  if (!freeResources_.empty()) {
    e = freeResources_.back();
    freeResources_.pop_back();
  } else {
    e = static_cast<std::uint32_t>(resources_.size());
    resources_.emplace_back();
  }
  Resource& r = resources_[e];
  r.kind = kind;
  r.live = true;
  r.slot = &slot;
  r.handle = 0;
  slot.link(this, e);
  return e;
}

// Creates on first use, updates when the revision has moved on, and otherwise just returns the
// stored handle. A mesh created at revision 4 and now at 5 is updated once under the same handle.
MeshHandle RenderSystem::meshHandle(const Mesh& m) {
  Resource* r = find(m.gpuSlot());
  if (!r) {
    const std::uint32_t e = newResource(ResourceKind::Mesh, m.gpuSlot());
    const MeshHandle h = backend_->createMesh(m);
    resources_[e].handle = h.id;
    resources_[e].revision = m.revision();
    return h;
  }
  if (r->revision != m.revision()) {
    r->revision = m.revision();
    // An earlier create may have returned 0. Such a mesh is tried again only when its revision
    // changes, not at every draw.
    if (r->handle)
      backend_->updateMesh(MeshHandle{r->handle}, m);
    else
      r->handle = backend_->createMesh(m).id;
  }
  return MeshHandle{r->handle};
}

// Works like meshHandle, keyed on the texture's revision.
TextureHandle RenderSystem::textureHandle(const Texture& t) {
  Resource* r = find(t.gpuSlot());
  if (!r) {
    const std::uint32_t e = newResource(ResourceKind::Texture, t.gpuSlot());
    const TextureHandle h = backend_->createTexture(t);
    resources_[e].handle = h.id;
    resources_[e].revision = t.revision();
    return h;
  }
  if (r->revision != t.revision()) {
    r->revision = t.revision();
    if (r->handle)
      backend_->updateTexture(TextureHandle{r->handle}, t);
    else
      r->handle = backend_->createTexture(t).id;
  }
  return TextureHandle{r->handle};
}

// Detects changes by comparing the text and its layout fields with the values remembered at the
// last create or update. Colour is left out of the comparison because it travels in the draw item,
// so recolouring a text needs no backend update.
TextHandle RenderSystem::textHandle(const TextMesh& t) {
  auto same = [&t](const Resource& r) {
    return r.text == t.text && r.anchor == static_cast<int>(t.anchor) && r.alignment == static_cast<int>(t.alignment) &&
           r.fontSize == t.fontSize && r.characterSize == t.characterSize && r.lineSpacing == t.lineSpacing;
  };
  auto remember = [&t](Resource& r) {
    r.text = t.text;
    r.anchor = static_cast<int>(t.anchor);
    r.alignment = static_cast<int>(t.alignment);
    r.fontSize = t.fontSize;
    r.characterSize = t.characterSize;
    r.lineSpacing = t.lineSpacing;
  };
  Resource* r = find(t.gpuSlot());
  if (!r) {
    const std::uint32_t e = newResource(ResourceKind::Text, t.gpuSlot());
    const TextHandle h = backend_->createText(t);
    resources_[e].handle = h.id;
    remember(resources_[e]);
    return h;
  }
  if (!same(*r)) {
    remember(*r);
    if (r->handle)
      backend_->updateText(TextHandle{r->handle}, t);
    else
      r->handle = backend_->createText(t).id;
  }
  return TextHandle{r->handle};
}

// Created once and then reused as it is, with no revision check. The reference is good only until
// the next newResource, so bind copies what it needs before it asks for textures.
const RenderSystem::Resource& RenderSystem::shaderResource(const Shader& s) {
  if (Resource* r = find(s.gpuSlot())) return *r;
  const std::uint32_t e = newResource(ResourceKind::Shader, s.gpuSlot());
  const ShaderInfo info = backend_->createShader(s);
  resources_[e].handle = info.handle.id;
  resources_[e].blended = info.blended;
  return resources_[e];
}

// Appends the material's textures to bindings_ and reports them as an index range, because a span
// would dangle when the vector grows. With 3 bindings already present, a material with two
// textures set gets first = 3 and count = 2.
MaterialBinding RenderSystem::bind(const Material* m, Range& textures) {
  MaterialBinding b;
  b.material = m;
  textures.first = static_cast<std::uint32_t>(bindings_.size());
  textures.count = 0;
  if (!m) return b;
  if (const Shader* s = m->shader().get()) {
    const Resource& r = shaderResource(*s);
    b.shader = ShaderHandle{r.handle};
    b.blended = r.blended;
  }
  for (const Material::TextureProperty& t : m->textureProperties()) {
    // Unset properties add no binding and are not counted, which keeps the range in step with
    // bindings_.
    if (!t.texture) continue;
    bindings_.push_back({t.id, textureHandle(*t.texture)});
    ++textures.count;
  }
  return b;
}

// Call only after the last bind of a pass. The span stays good until bindings_ is next changed.
void RenderSystem::fixTextures(MaterialBinding& b, Range r) const {
  b.textures = std::span<const TextureBinding>(bindings_.data() + r.first, r.count);
}

void RenderSystem::cull(const Camera& camera) {
  visible_.clear();
  // Frustum planes from the rows of projection * view (Gribb and Hartmann); a box is out when it
  // lies wholly behind one plane.
  const Mat4 m = camera.projectionMatrix() * camera.viewMatrix();
  Vec4 planes[6];
  for (int i = 0; i < 3; ++i) {
    // Row 3 yields clip w and row i yields clip x, y or z. Adding and subtracting them gives the
    // two planes -w <= value and value <= w, with positive values inside.
    const Vec4 w(m.at(3, 0), m.at(3, 1), m.at(3, 2), m.at(3, 3));
    const Vec4 r(m.at(i, 0), m.at(i, 1), m.at(i, 2), m.at(i, 3));
    planes[2 * i] = Vec4(w.x + r.x, w.y + r.y, w.z + r.z, w.w + r.w);
    planes[2 * i + 1] = Vec4(w.x - r.x, w.y - r.y, w.z - r.z, w.w - r.w);
  }
  for (Renderer* r : renderers_) {
    const Bounds& b = r->bounds();
    const Vec3 e = b.extents;
    bool inside = true;
    // A box without size skips the test and stays visible, so a renderer without geometry can
    // still show its text mesh.
    if (e.x > 0.0f || e.y > 0.0f || e.z > 0.0f) {
      for (const Vec4& p : planes) {
        const float d = p.x * b.center.x + p.y * b.center.y + p.z * b.center.z + p.w;
        // How far the box extends towards the plane's inner side. With plane (1, 0, 0, 0), centre
        // x -3 and extent 2, d + reach is -1 and the box is out; with extent 4 it is 1 and stays.
        // The planes need no normalising, as only the sign counts.
        const float reach = std::fabs(p.x) * e.x + std::fabs(p.y) * e.y + std::fabs(p.z) * e.z;
        if (d + reach < 0.0f) {
          inside = false;
          break;
        }
      }
    }
    if (inside) visible_.push_back(r);
  }
}

// Turns the visible renderers into draw items, then sorts them through an index list and copies
// them to list_. A renderer can yield two items, its mesh and its text; a line yields one and
// excludes both.
void RenderSystem::buildList(const Camera& camera) {
  items_.clear();
  itemTextures_.clear();
  bindings_.clear();
  const Vec3 eye = camera.node().position();
  for (Renderer* r : visible_) {
    const RendererGeometry g = r->geometry();
    // A line needs two points to draw anything.
    const bool line = g.line && g.line->positions.size() >= 2;
    const bool mesh = !g.line && g.mesh && !g.mesh->vertices.empty();
    const TextMesh* tm = g.line ? nullptr : r->textMesh();
    if (!line && !mesh && !tm) continue;
    const auto& slots = r->sharedMaterials();
    const Material* m = slots.empty() ? nullptr : slots[0].get();
    Range textures;
    const MaterialBinding binding = bind(m, textures);
    const Mat4& world = r->node().worldMatrix();
    const Bounds& bounds = r->bounds();
    // Sorting uses the node's origin, not the centre of the mesh, unless a bounds override says
    // where the drawing really is.
    const Vec3 at = r->hasBoundsOverride() ? bounds.center : world.multiplyPoint3x4(Vec3::zero());
    float dist = (at - eye).sqrMagnitude();
    // A non-finite pose must not break the sort's ordering.
    if (std::isnan(dist)) dist = std::numeric_limits<float>::infinity();
    int queue = m ? m->renderQueue() : Shader::kGeometryQueue;
    // Blended materials must be drawn back to front. One at queue 2000 moves to 3000, while one at
    // 2600 is already in the sorted range and stays.
    if (binding.blended && queue < kBlendedQueue) queue = kTransparentQueue;

    DrawItem item;
    item.queue = queue;
    item.distance = dist;
    item.material = binding;
    item.world = world;
    item.bounds = bounds;
    item.renderer = r;
    if (line) {
      item.kind = DrawKind::Line;
      item.line = g.line;
      items_.push_back(item);
      itemTextures_.push_back(textures);
      continue;
    }
    if (mesh) {
      item.kind = DrawKind::Mesh;
      item.mesh = meshHandle(*g.mesh);
      item.blendWeights = g.blendWeights;
      items_.push_back(item);
      itemTextures_.push_back(textures);
    }
    if (tm) {
      item.kind = DrawKind::Text;
      // The item may still hold the mesh pushed just above, so its mesh fields are reset for the
      // text.
      item.mesh = {};
      item.blendWeights = {};
      item.text = textHandle(*tm);
      item.textColor = tm->color;
      // Puts the text after its own panel: a panel at 2000 gives 3001, one at 3100 gives 3101.
      item.queue = std::max(queue, kTransparentQueue) + 1;
      item.distance = dist - kTextNearer;
      item.material.blended = true;
      items_.push_back(item);
      itemTextures_.push_back(textures);
    }
  }
  // Only now is bindings_ complete and its storage settled.
  for (std::size_t i = 0; i < items_.size(); ++i) fixTextures(items_[i].material, itemTextures_[i]);

  order_.clear();
  for (std::uint32_t i = 0; i < items_.size(); ++i) order_.push_back(i);
  // Indices are sorted so that whole draw items are not swapped about. The closing ties on
  // instance id and kind keep equal items in the same order from frame to frame.
  std::sort(order_.begin(), order_.end(), [this, eye](std::uint32_t ia, std::uint32_t ib) {
    const DrawItem& a = items_[ia];
    const DrawItem& b = items_[ib];
    if (a.queue != b.queue) return a.queue < b.queue;
    if (a.queue >= kBlendedQueue) {
      if (a.distance != b.distance) return a.distance > b.distance;
      if (a.renderer->sortingOrder != b.renderer->sortingOrder)
        return a.renderer->sortingOrder < b.renderer->sortingOrder;
      const float na = nearestPointDistance(a.bounds, eye), nb = nearestPointDistance(b.bounds, eye);
      if (na != nb) return na > nb;
    } else {
      // Near items first, so that depth testing can reject what they hide; equal distances are
      // grouped by shader.
      if (a.distance != b.distance) return a.distance < b.distance;
      if (a.material.shader.id != b.material.shader.id) return a.material.shader.id < b.material.shader.id;
    }
    if (a.renderer != b.renderer) return a.renderer->instanceId() < b.renderer->instanceId();
    return a.kind < b.kind;
  });
  list_.clear();
  for (std::uint32_t i : order_) list_.push_back(items_[i]);
}

// Pairs each batch with its material binding. The entries point into the caller's batches, which
// must stay unchanged until drawImmediate returns. Without resources only the material pointer is
// set, and no shader or texture is created.
void RenderSystem::buildImmediate(std::span<const DrawBatch> batches, bool resources) {
  immediate_.clear();
  immediateTextures_.clear();
  // This ends the texture spans in list_, so drawCamera must have finished with them.
  bindings_.clear();
  for (const DrawBatch& b : batches) {
    Range textures;
    MaterialBinding binding;
    binding.material = b.material.get();
    if (resources) binding = bind(b.material.get(), textures);
    immediate_.push_back({&b, binding});
    immediateTextures_.push_back(textures);
  }
  for (std::size_t i = 0; i < immediate_.size(); ++i) fixTextures(immediate_[i].material, immediateTextures_[i]);
}

void RenderSystem::render(World& world) {
  draw_.clear();
  // Works on a copy, as callbacks during the frame may enable or disable cameras.
  cameras_.assign(enabled_.begin(), enabled_.end());
  std::sort(cameras_.begin(), cameras_.end(), [](const Camera* a, const Camera* b) {
    if (a->depth != b->depth) return a->depth < b->depth;
    return a->instanceId() < b->instanceId();
  });
  lastFrameCount_ = 0;
  RenderBackend& backend = *backend_;
  const bool lists = backend.wantsDrawLists();
  backend.beginFrame(world);
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    Camera& cam = *cameras_[i];
    // An earlier camera's callbacks may have switched this one off or unloaded its scene (which
    // leaves its node inactive until the frame ends).
    if (!cam.isActiveAndEnabled()) continue;
    ++cam.renderCount_;
    ++lastFrameCount_;
    ++totalCount_;
    current_ = &cam;
    // A backend that wants no draw lists receives an empty one, not the previous camera's.
    list_.clear();
    if (lists) {
      cull(cam);
      buildList(cam);
    }
    backend.drawCamera(cam, list_);
    draw_.beginCamera(&cam);
    // Batches gather over the whole frame, so this marks where the camera's own begin. If the
    // first camera recorded 2 and the second records 3, the second gets batches 2 to 4.
    const std::size_t firstBatch = draw_.batches().size();
    world.dispatchPostRender(cam.node(), cam);
    Camera::onPostRenderHooks.invoke(cam);
    draw_.beginCamera(nullptr);
    const auto& batches = draw_.batches();
    buildImmediate(std::span<const DrawBatch>(batches.data() + firstBatch, batches.size() - firstBatch), lists);
    backend.drawImmediate(cam, immediate_, draw_.vertices());
  }
  current_ = nullptr;
  backend.endFrame(world);
}

}  // namespace engine
