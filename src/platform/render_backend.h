#pragma once
// The render seam: what the engine hands a drawing backend. The render system (RenderSystem, in
// camera.h) does the scene work: it culls, builds and sorts each camera's draw list, and keeps the
// backend's GPU resources in step with the engine objects through explicit create, update and
// destroy calls. A backend draws what it is handed: it neither walks the scene, nor looks at
// component types, nor sorts.
//
// Resources. Meshes, textures, text meshes (their layout) and shaders (their programs) get a handle
// from the backend the first time a draw list needs them (create), an update when their revision
// (for a text: its text or layout settings) changed since, and a destroy when the engine object
// goes, when the world goes, or when the world switches backends. A steady frame makes no resource
// calls. The object handed to create and update stays alive and unmoved until its destroy, so a
// backend may read it later (upload lazily, at its first draw). A handle of 0 is no resource: a
// backend may answer 0 (a mesh it cannot draw) and is asked again only after an update.
//
// A frame:
//
//   beginFrame(world)
//   for each camera that renders, by depth (then creation):
//     (create / update calls for what this camera's list needs)
//     drawCamera(camera, items)           sorted draw items of the renderers that passed culling
//     ... the camera's post-render callbacks run (screen fades, quads record immediate draws) ...
//     drawImmediate(camera, batches, vertices)   what those callbacks recorded, in order
//   endFrame(world)
//
// Draw order (DrawItem order within a camera's list), by render queue first (lower first), then:
//   - blended items (a queue of 2500 or more; a shader the backend blends moves a lower queue to
//     3000): back to front by the squared distance of their sort point from the camera; at equal
//     distance, lower sortingOrder first, then the item whose bounds reach farther from the camera
//     (nearest point farther), then the renderer made first;
//   - opaque items: front to back (cheap depth rejection); at equal distance grouped by shader
//     (program changes), then the renderer made first.
// A renderer's mesh item comes before its text item. The order never depends on the order the
// renderers were enabled in.
// The sort point is the centre of a renderer's own bounds when it has them (setBounds: a swarm that
// the shader places in the world), else its node's position. A text mesh is a blended item of its
// renderer one queue later (at least 3001) and just nearer, so it draws over its own panel.
//
// The backend reads the materials it is handed (float and vector properties, texture scale and
// offset) and must not change the scene. The null backend draws nothing and asks for no lists; it
// is the default and what headless runs use.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/math.h"

namespace engine {

class Camera;
class Material;
class Mesh;
class Renderer;
class RenderSystem;
class Shader;
class TextMesh;
class Texture;
class World;
struct DrawBatch;
struct DrawVertex;

// A backend's number for one of its GPU resources; 0 is none. Only the backend that gave it knows
// what it means.
template <class Tag>
struct GpuHandle {
  std::uint32_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(GpuHandle, GpuHandle) = default;
};
using MeshHandle = GpuHandle<struct MeshHandleTag>;
using TextureHandle = GpuHandle<struct TextureHandleTag>;
using TextHandle = GpuHandle<struct TextHandleTag>;
using ShaderHandle = GpuHandle<struct ShaderHandleTag>;

// What the backend's program for a shader tells the render system.
struct ShaderInfo {
  ShaderHandle handle;
  bool blended = false;  // drawn with blending: sorted back to front whatever its queue
};

// A texture of a material, by the material's property id.
struct TextureBinding {
  int property = -1;
  TextureHandle texture;
};

// A material as a draw uses it.
struct MaterialBinding {
  const Material* material = nullptr;  // nullptr: none (the backend's defaults)
  ShaderHandle shader;                 // 0: the backend's fallback program
  bool blended = false;
  std::span<const TextureBinding> textures;  // every texture property that holds a texture
};

// A polyline drawn as a ribbon facing the camera (line renderers). Valid for the call.
struct LineGeometry {
  std::span<const Vec3> positions;
  bool worldSpace = true;  // else the positions are in the item's world matrix's space
  float startWidth = 1.0f;
  float endWidth = 1.0f;
  Color startColor = Color::white();
  Color endColor = Color::white();
};

enum class DrawKind : std::uint8_t { Mesh, Text, Line };

struct DrawItem {
  DrawKind kind = DrawKind::Mesh;
  int queue = 0;
  float distance = 0.0f;               // squared, from the camera to the sort point
  MeshHandle mesh;                     // Mesh
  TextHandle text;                     // Text: the laid-out text, drawn in textColor
  const LineGeometry* line = nullptr;  // Line
  MaterialBinding material;
  Mat4 world;
  Bounds bounds;  // world space
  Color textColor = Color::white();
  // Blend shape weights of a morphed mesh (0..100 each, by shape index); empty when none.
  std::span<const float> blendWeights;
  // Where the item came from, for tests and diagnostics; a backend draws from the fields above.
  const Renderer* renderer = nullptr;
};

// An immediate-mode batch with its material's resources; the vertices are
// vertices[batch->firstVertex, firstVertex + vertexCount) of the span handed with it.
struct ImmediateItem {
  const DrawBatch* batch = nullptr;
  MaterialBinding material;
};

class RenderBackend {
 public:
  RenderBackend() = default;
  RenderBackend(const RenderBackend&) = delete;
  RenderBackend& operator=(const RenderBackend&) = delete;
  // A backend destroyed while worlds still draw with it detaches from them (they fall back to the
  // null backend without calling it again).
  virtual ~RenderBackend();

  // False: the render system builds no draw lists and makes no resources for this backend (only
  // beginFrame, drawCamera with an empty list, drawImmediate and endFrame are called).
  virtual bool wantsDrawLists() const { return true; }

  virtual MeshHandle createMesh(const Mesh&) { return {}; }
  virtual void updateMesh(MeshHandle, const Mesh&) {}
  virtual void destroyMesh(MeshHandle) {}
  virtual TextureHandle createTexture(const Texture&) { return {}; }
  virtual void updateTexture(TextureHandle, const Texture&) {}
  virtual void destroyTexture(TextureHandle) {}
  virtual TextHandle createText(const TextMesh&) { return {}; }
  virtual void updateText(TextHandle, const TextMesh&) {}
  virtual void destroyText(TextHandle) {}
  // Shaders do not change; their programs go with them.
  virtual ShaderInfo createShader(const Shader&) { return {}; }
  virtual void destroyShader(ShaderHandle) {}

  virtual void beginFrame(World&) {}
  // The camera's sorted draw list; the span (and what its items point to) is valid for the call.
  virtual void drawCamera(Camera&, std::span<const DrawItem> /*items*/) {}
  // The immediate-mode batches recorded by this camera's post-render callbacks, in order.
  virtual void drawImmediate(Camera&, std::span<const ImmediateItem> /*batches*/,
                             std::span<const DrawVertex> /*vertices*/) {}
  virtual void endFrame(World&) {}

 private:
  friend class RenderSystem;
  std::vector<RenderSystem*> users_;
};

// Draws nothing: the system runs without a display.
class NullRenderBackend final : public RenderBackend {
 public:
  static NullRenderBackend& instance();
  bool wantsDrawLists() const override { return false; }
};

}  // namespace engine
