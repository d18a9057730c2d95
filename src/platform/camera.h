#pragma once
// Cameras and the render phase.
//
// A camera looks along its node's forward (+z) axis with a vertical field of view. Screen points are
// pixels with the origin at the bottom left; viewport points run 0..1 across the screen; the z of a
// projected point is its distance in front of the camera along the view axis. The screen size comes
// from the world's RenderSystem (fed by the host, 1920 x 1080 until then).
//
// Render phase (RenderSystem::render, once per World::step): the enabled cameras on active nodes are
// taken in order of depth, then creation; for each one the active renderers are culled against its
// view, made into a sorted draw list and handed to the world's render backend
// (platform/render_backend.h, which also describes the order and the backend's resources), then the
// behaviours on the camera's node get onPostRender, then the process-wide Camera::onPostRenderHooks
// run, and the immediate draws those callbacks recorded (ImmediateDraw) go to the backend. The
// default backend draws nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/behaviour.h"
#include "platform/gpu_slot.h"
#include "platform/material.h"
#include "platform/math.h"
#include "platform/render_backend.h"
#include "platform/world.h"

namespace engine {

class Input;

class Camera;
class ImmediateDraw;
class Renderer;

// What a camera clears before it draws.
enum class CameraClearFlags { Skybox, SolidColor, Depth, Nothing };

// A list of callbacks taking the camera that just rendered. Callbacks may add or remove callbacks
// while the list runs: removals take effect at once, additions from the next run.
class CameraCallbackList {
 public:
  using Id = std::uint64_t;
  using Callback = std::function<void(Camera&)>;

  Id add(Callback fn);
  bool remove(Id id);
  void clear();
  std::size_t size() const;
  void invoke(Camera& camera);

 private:
  void compact();
  struct Entry {
    Id id;
    std::shared_ptr<Callback> fn;
    bool removed;
  };
  std::vector<Entry> entries_;
  Id lastId_ = 0;
  int running_ = 0;
  bool dirty_ = false;
};

class Camera : public Behaviour {
 public:
  static constexpr float kDefaultFieldOfView = 60.0f;
  static constexpr float kMinFieldOfView = 1e-5f;
  static constexpr float kMaxFieldOfView = 179.0f;

  Camera() = default;
  // A copy has the settings, not the render history.
  Camera(const Camera& o);

  // Runs after every camera's render, after the behaviours on that camera's node.
  static inline CameraCallbackList onPostRenderHooks;

  // The first (by creation) enabled camera on an active node tagged "MainCamera"; nullptr when none.
  static Camera* main(World& world);

  float depth = 0.0f;
  // Skybox clears to the backend's sky (the background colour where it has none).
  CameraClearFlags clearFlags = CameraClearFlags::SolidColor;
  Color backgroundColor{0.19f, 0.30f, 0.47f, 1.0f};

  // Vertical field of view in degrees, kept within 1e-5..179; non-finite values are refused.
  float fieldOfView() const { return fieldOfView_; }
  bool setFieldOfView(float degrees);
  // Width over height: the screen's unless set.
  float aspect() const;
  bool setAspect(float aspect);
  void resetAspect() { aspect_ = 0.0f; }
  bool hasCustomAspect() const { return aspect_ > 0.0f; }
  float nearClipPlane() const { return near_; }
  float farClipPlane() const { return far_; }
  // Refused (with a log error) unless 0 < near < far, both finite.
  bool setNearClipPlane(float n);
  bool setFarClipPlane(float f);

  int pixelWidth() const;
  int pixelHeight() const;

  // World to camera space (camera at the origin looking along +z), and camera space to clip space.
  Mat4 viewMatrix() const;
  Mat4 projectionMatrix() const;

  // Rays start on the near plane and point away from the camera through the point; z is ignored.
  // A non-finite point gives a ray with zero direction, which hits nothing.
  Ray screenPointToRay(Vec3 pixel) const;
  Ray viewportPointToRay(Vec3 viewport) const;
  // A point in the camera's plane (zero depth) maps to the centre with z 0.
  Vec3 worldToViewportPoint(Vec3 world) const;
  Vec3 worldToScreenPoint(Vec3 world) const;
  Vec3 viewportToWorldPoint(Vec3 viewport) const;

  // Replacement shading: render with `shader`, matching materials by the shader tag `tag`.
  void setReplacementShader(std::shared_ptr<Shader> shader, std::string tag);
  void resetReplacementShader();
  const std::shared_ptr<Shader>& replacementShader() const { return replacementShader_; }
  const std::string& replacementTag() const { return replacementTag_; }

  // Times this camera has been rendered.
  std::uint64_t renderCount() const { return renderCount_; }

 protected:
  void awake() override;
  void onEnable() override;
  void onDisable() override;

 private:
  friend class RenderSystem;
  float fieldOfView_ = kDefaultFieldOfView;
  float aspect_ = 0.0f;  // 0: follow the screen
  float near_ = 0.3f;
  float far_ = 1000.0f;
  std::shared_ptr<Shader> replacementShader_;
  std::string replacementTag_;
  std::uint64_t renderCount_ = 0;
};

class RenderSystem : public Service, private GpuResourceOwner {
 public:
  static constexpr int kDefaultScreenWidth = 1920;
  static constexpr int kDefaultScreenHeight = 1080;

  explicit RenderSystem(World& world);
  ~RenderSystem() override;
  RenderSystem(const RenderSystem&) = delete;
  RenderSystem& operator=(const RenderSystem&) = delete;
  void render(World& world) override;

  // Pixel size of the screen. The screen belongs to the Input service (the host feeds it there, with
  // its density); these forward to it so there is one screen per world. Non-positive sizes are refused.
  bool setScreenSize(int width, int height);
  int screenWidth() const;
  int screenHeight() const;
  float screenAspect() const { return static_cast<float>(screenWidth()) / static_cast<float>(screenHeight()); }

  // The camera whose post-render callbacks are running, else nullptr.
  Camera* currentCamera() const { return current_; }
  std::size_t camerasRenderedLastFrame() const { return lastFrameCount_; }
  std::uint64_t camerasRenderedTotal() const { return totalCount_; }

  // The backend that draws this world's frames; nullptr goes back to the null backend. Not owned: a
  // backend destroyed first detaches itself. Switching destroys the old backend's resources of this
  // world; the new one is asked to create what it draws.
  void setBackend(RenderBackend* backend);
  RenderBackend& backend() const { return *backend_; }

  // Enabled renderers on active nodes, in no particular order.
  std::span<Renderer* const> activeRenderers() const { return renderers_; }
  // Backend resources this world holds now (meshes, textures, texts and shaders).
  std::size_t liveResources() const { return resources_.size() - freeResources_.size(); }

 private:
  friend class Camera;
  friend class Renderer;
  friend class RenderBackend;
  enum class ResourceKind : std::uint8_t { Mesh, Texture, Text, Shader };
  struct Resource {
    ResourceKind kind = ResourceKind::Mesh;
    bool live = false;
    bool blended = false;  // shaders
    GpuSlot* slot = nullptr;
    std::uint32_t handle = 0;
    std::uint64_t revision = 0;
    // Texts: what the layout was made from.
    std::string text;
    int anchor = 0, alignment = 0, fontSize = 0;
    float characterSize = 0, lineSpacing = 0;
  };
  struct Range {
    std::uint32_t first = 0, count = 0;
  };

  void addRenderer(Renderer* r);
  void removeRenderer(Renderer* r);
  // Fills visible_ with the active renderers that the camera may see.
  void cull(const Camera& camera);
  // Fills list_ with the sorted draw items of visible_.
  void buildList(const Camera& camera);
  void buildImmediate(std::span<const DrawBatch> batches, bool resources);
  MaterialBinding bind(const Material* m, Range& textures);
  void fixTextures(MaterialBinding& b, Range r) const;
  Resource* find(const GpuSlot& slot);
  std::uint32_t newResource(ResourceKind kind, GpuSlot& slot);
  MeshHandle meshHandle(const Mesh& m);
  TextureHandle textureHandle(const Texture& t);
  TextHandle textHandle(const TextMesh& t);
  const Resource& shaderResource(const Shader& s);
  void destroyInBackend(const Resource& r);
  // Drops every resource: destroyed in the backend when it is still there, unlinked either way.
  void releaseAll(bool inBackend);
  void resourceGone(std::uint32_t entry) override;
  // Called by a backend that is being destroyed.
  void backendGone(RenderBackend* backend);
  // Cameras that are active and enabled, in the order they became so; kept by their
  // onEnable/onDisable so that neither rendering nor Camera::main walks the scene.
  void add(Camera* c);
  void remove(Camera* c);

  World& world_;
  ImmediateDraw& draw_;
  Input& input_;
  std::vector<Camera*> enabled_;
  std::vector<Camera*> cameras_;
  std::vector<Renderer*> renderers_;
  std::vector<Renderer*> visible_;
  std::vector<DrawItem> items_, list_;
  std::vector<Range> itemTextures_;
  std::vector<std::uint32_t> order_;
  std::vector<TextureBinding> bindings_;
  std::vector<ImmediateItem> immediate_;
  std::vector<Range> immediateTextures_;
  std::vector<Resource> resources_;
  std::vector<std::uint32_t> freeResources_;
  RenderBackend* backend_ = &NullRenderBackend::instance();
  Camera* current_ = nullptr;
  std::size_t lastFrameCount_ = 0;
  std::uint64_t totalCount_ = 0;
};

}  // namespace engine
