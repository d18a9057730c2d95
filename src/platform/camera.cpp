/*
 * Implements the camera callback list, the camera's settings and coordinate conversions, and the
 * render service's bookkeeping of cameras, renderers and screen size. A camera joins the service's
 * list in onEnable and leaves it in onDisable, and the search for the main camera walks that list.
 * Conversions treat camera space as looking along +z, with the vertical field of view setting the
 * height and the aspect widening x. Screen size is held by Input; where no render service exists
 * yet, cameras fall back to default dimensions.
 */
#include "platform/camera.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/input.h"
#include "platform/log.h"
#include "platform/process_state.h"
#include "platform/quads.h"
#include "platform/renderer.h"

namespace engine {

// Returns 0 for an empty function; ids keep rising even after clear(), so an old id does not come
// to name a later callback.
CameraCallbackList::Id CameraCallbackList::add(Callback fn) {
  if (!fn) return 0;
  entries_.push_back(Entry{++lastId_, std::make_shared<Callback>(std::move(fn)), false});
  return lastId_;
}

bool CameraCallbackList::remove(Id id) {
  for (auto& e : entries_)
    if (e.id == id && !e.removed) {
      // Only marked while running: the callback being called may be the one removed.
      e.removed = true;
      dirty_ = true;
      if (running_ == 0) compact();
      return true;
    }
  return false;
}

void CameraCallbackList::clear() {
  for (auto& e : entries_) e.removed = true;
  dirty_ = true;
  if (running_ == 0) compact();
}

void CameraCallbackList::compact() {
  std::erase_if(entries_, [](const Entry& e) { return e.removed; });
  dirty_ = false;
}

std::size_t CameraCallbackList::size() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.removed; }));
}

void CameraCallbackList::invoke(Camera& camera) {
  ++running_;
  // The count is taken before the first call, so a callback added during this pass is not called
  // by it. running_ also counts nested passes, and only the outermost one compacts, which keeps
  // the indices of the passes around it valid.
  const std::size_t n = entries_.size();
  for (std::size_t i = 0; i < n && i < entries_.size(); ++i) {
    if (entries_[i].removed) continue;
    // Held for the call: an add may move the entries, a remove may drop this one.
    std::shared_ptr<Callback> fn = entries_[i].fn;
    (*fn)(camera);
  }
  --running_;
  if (running_ == 0 && dirty_) compact();
}

// Copies settings only, and shares the replacement shader rather than duplicating it. The copy is
// not in the render service's list until its own onEnable runs.
Camera::Camera(const Camera& o)
    : Behaviour(o),
      depth(o.depth),
      clearFlags(o.clearFlags),
      backgroundColor(o.backgroundColor),
      fieldOfView_(o.fieldOfView_),
      aspect_(o.aspect_),
      near_(o.near_),
      far_(o.far_),
      replacementShader_(o.replacementShader_),
      replacementTag_(o.replacementTag_) {}

void Camera::awake() {
  // A world with a camera renders it: make sure the render service exists.
  world().service<RenderSystem>();
}

void Camera::onEnable() { world().service<RenderSystem>().add(this); }

void Camera::onDisable() {
  // Also runs while the world ends; never create the service then.
  if (auto* rs = world().findService<RenderSystem>()) rs->remove(this);
}

Camera* Camera::main(World& world) {
  const RenderSystem* rs = world.findService<RenderSystem>();
  if (!rs) return nullptr;
  Camera* best = nullptr;
  // Among several tagged cameras the lowest instance id wins, so the answer does not depend on the
  // order in which they were enabled.
  for (Camera* c : rs->enabled_)
    if (c->node().compareTag("MainCamera") && c->isActiveAndEnabled() &&
        (!best || c->instanceId() < best->instanceId()))
      best = c;
  return best;
}

// Out-of-range angles are clamped and count as success; only NaN and infinities are refused, since
// clamping cannot give them a sensible value.
bool Camera::setFieldOfView(float degrees) {
  if (!std::isfinite(degrees)) {
    Log::error("Camera::setFieldOfView: field of view must be finite; kept " + std::to_string(fieldOfView_));
    return false;
  }
  fieldOfView_ = clampf(degrees, kMinFieldOfView, kMaxFieldOfView);
  return true;
}

// A positive aspect_ is an explicit override; otherwise the aspect follows the screen and changes
// with it.
float Camera::aspect() const {
  if (aspect_ > 0.0f) return aspect_;
  const RenderSystem* rs = world().findService<RenderSystem>();
  return rs ? rs->screenAspect()
            : static_cast<float>(RenderSystem::kDefaultScreenWidth) / RenderSystem::kDefaultScreenHeight;
}

bool Camera::setAspect(float a) {
  if (!std::isfinite(a) || a <= 0.0f) {
    Log::error("Camera::setAspect: aspect must be a positive finite number; kept " + std::to_string(aspect()));
    return false;
  }
  aspect_ = a;
  return true;
}

bool Camera::setNearClipPlane(float n) {
  if (!std::isfinite(n) || n <= 0.0f || n >= far_) {
    Log::error("Camera::setNearClipPlane: near plane must be finite, positive and below the far plane (" +
               std::to_string(far_) + "); kept " + std::to_string(near_));
    return false;
  }
  near_ = n;
  return true;
}

bool Camera::setFarClipPlane(float f) {
  if (!std::isfinite(f) || f <= near_) {
    Log::error("Camera::setFarClipPlane: far plane must be finite and beyond the near plane (" + std::to_string(near_) +
               "); kept " + std::to_string(far_));
    return false;
  }
  far_ = f;
  return true;
}

int Camera::pixelWidth() const {
  const RenderSystem* rs = world().findService<RenderSystem>();
  return rs ? rs->screenWidth() : RenderSystem::kDefaultScreenWidth;
}

int Camera::pixelHeight() const {
  const RenderSystem* rs = world().findService<RenderSystem>();
  return rs ? rs->screenHeight() : RenderSystem::kDefaultScreenHeight;
}

Mat4 Camera::viewMatrix() const {
  // Scale does not distort the view.
  return Mat4::trs(node().position(), node().rotation(), Vec3::one()).inverse();
}

Mat4 Camera::projectionMatrix() const { return Mat4::perspective(fieldOfView_, aspect(), near_, far_); }

Ray Camera::viewportPointToRay(Vec3 vp) const {
  Vec3 pos = node().position();
  // A non-finite viewport position yields a ray at the camera with zero direction, so callers must
  // be ready for a ray that points nowhere.
  if (!std::isfinite(vp.x) || !std::isfinite(vp.y)) {
    Ray r;
    r.origin = pos;
    r.direction = Vec3::zero();
    return r;
  }
  float tanHalf = std::tan(fieldOfView_ * kDeg2Rad * 0.5f);
  // Maps 0..1 to -1..1 and scales to the view's extent at depth 1. With a 90 degree field of view
  // and aspect 2, viewport (1, 0.5) gives (2, 0, 1), and a near plane of 0.5 starts the ray at
  // local (1, 0, 0.5).
  Vec3 local{(vp.x * 2.0f - 1.0f) * tanHalf * aspect(), (vp.y * 2.0f - 1.0f) * tanHalf, 1.0f};
  Quat rot = node().rotation();
  // `local` reaches the near plane when scaled by near (its z is 1).
  return Ray(pos + rot * (local * near_), rot * local);
}

Ray Camera::screenPointToRay(Vec3 px) const {
  return viewportPointToRay({px.x / static_cast<float>(pixelWidth()), px.y / static_cast<float>(pixelHeight()), 0.0f});
}

Vec3 Camera::worldToViewportPoint(Vec3 world) const {
  Vec3 v = Quat::inverse(node().rotation()) * (world - node().position());
  // A point in the camera's own plane has no projection and would divide by zero; it is reported
  // as the view's centre at depth 0.
  if (!finite(v) || v.z == 0.0f) return {0.5f, 0.5f, 0.0f};
  float tanHalf = std::tan(fieldOfView_ * kDeg2Rad * 0.5f);
  float x = v.x / (v.z * tanHalf * aspect());
  float y = v.y / (v.z * tanHalf);
  // z is the signed depth, and callers need its sign: behind the camera the division mirrors the
  // point. At 90 degrees and aspect 1, local (1, 0, -2) lands at x = 0.25, left of centre although
  // it lies to the right.
  return {(x + 1.0f) * 0.5f, (y + 1.0f) * 0.5f, v.z};
}

Vec3 Camera::worldToScreenPoint(Vec3 world) const {
  Vec3 vp = worldToViewportPoint(world);
  return {vp.x * static_cast<float>(pixelWidth()), vp.y * static_cast<float>(pixelHeight()), vp.z};
}

// Undoes worldToViewportPoint, so vp.z is depth along the view axis, not distance from the camera.
// At 90 degrees and aspect 2, (1, 0.5, 3) becomes local (6, 0, 3).
Vec3 Camera::viewportToWorldPoint(Vec3 vp) const {
  if (!finite(vp)) return node().position();
  float tanHalf = std::tan(fieldOfView_ * kDeg2Rad * 0.5f);
  Vec3 local{(vp.x * 2.0f - 1.0f) * tanHalf * aspect() * vp.z, (vp.y * 2.0f - 1.0f) * tanHalf * vp.z, vp.z};
  return node().position() + node().rotation() * local;
}

void Camera::setReplacementShader(std::shared_ptr<Shader> shader, std::string tag) {
  replacementShader_ = std::move(shader);
  replacementTag_ = std::move(tag);
}

void Camera::resetReplacementShader() {
  replacementShader_.reset();
  replacementTag_.clear();
}

RenderSystem::RenderSystem(World& world)
    : world_(world), draw_(world.service<ImmediateDraw>()), input_(world.service<Input>()) {
  enabled_.reserve(16);
  cameras_.reserve(16);
  renderers_.reserve(1024);
  visible_.reserve(1024);
  items_.reserve(2048);
  list_.reserve(2048);
  itemTextures_.reserve(2048);
  order_.reserve(2048);
  bindings_.reserve(2048);
  immediate_.reserve(ImmediateDraw::kReservedBatches);
  immediateTextures_.reserve(ImmediateDraw::kReservedBatches);
}

int RenderSystem::screenWidth() const { return input_.screenWidth(); }
int RenderSystem::screenHeight() const { return input_.screenHeight(); }

bool RenderSystem::setScreenSize(int width, int height) {
  if (width <= 0 || height <= 0) {
    Log::error("RenderSystem::setScreenSize: screen size must be positive, got " + std::to_string(width) + " x " +
               std::to_string(height) + "; kept " + std::to_string(screenWidth()) + " x " +
               std::to_string(screenHeight()));
    return false;
  }
  // Passes the current dpi back unchanged, so only the size is altered, and Input has the final
  // say on success.
  return input_.setScreen(width, height, input_.screenDpi());
}

void RenderSystem::add(Camera* c) {
  if (std::find(enabled_.begin(), enabled_.end(), c) == enabled_.end()) enabled_.push_back(c);
}

void RenderSystem::remove(Camera* c) {
  auto it = std::find(enabled_.begin(), enabled_.end(), c);
  if (it != enabled_.end()) enabled_.erase(it);
}

void RenderSystem::addRenderer(Renderer* r) {
  r->listedIn_ = this;
  r->listIndex_ = renderers_.size();
  renderers_.push_back(r);
  // Culling and the draw lists fill buffers of (up to twice) the same size; growing them here keeps
  // the frame allocation-free.
  if (visible_.capacity() < renderers_.size()) {
    // Sized from the capacity, not the count, so these buffers grow only when renderers_ itself
    // has grown and not on each later add.
    const std::size_t n = renderers_.capacity();
    visible_.reserve(n);
    items_.reserve(2 * n);
    list_.reserve(2 * n);
    itemTextures_.reserve(2 * n);
    order_.reserve(2 * n);
  }
}

// Constant-time removal: the last renderer moves into the freed slot and its index is updated, so
// list order is not kept. `r` must be listed here, as its stored index is used unchecked; removing
// the last one just assigns it to itself before the pop.
void RenderSystem::removeRenderer(Renderer* r) {
  const std::size_t i = r->listIndex_;
  renderers_[i] = renderers_.back();
  renderers_[i]->listIndex_ = i;
  renderers_.pop_back();
  r->listedIn_ = nullptr;
}

}  // namespace engine

namespace {
// The flag exists for its initialiser, which registers the reset during static initialisation, so
// hooks left by one run can be dropped before the next.
[[maybe_unused]] const bool kCameraHooksReset =
    engine::registerProcessReset("Camera::onPostRenderHooks", [] { engine::Camera::onPostRenderHooks.clear(); });
}  // namespace
