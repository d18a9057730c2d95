#pragma once
// A render backend for tests: records what the render seam hands it each frame (cameras in order,
// each camera's draw items in draw order with their renderer, node, world matrix and materials,
// and the immediate batches drawn after each camera) and the resource calls it gets, without
// drawing anything. Handles are numbered from 1 per kind; the live ones are kept by handle.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/material.h"
#include "platform/quads.h"
#include "platform/render_backend.h"
#include "platform/renderer.h"
#include "platform/text_mesh.h"

namespace test_support {

// One draw item.
struct RecordedRenderer {
  const engine::Renderer* renderer = nullptr;
  std::string node;
  engine::DrawKind kind = engine::DrawKind::Mesh;
  int queue = 0;
  float distance = 0.0f;
  engine::Mat4 world;
  engine::Bounds bounds;
  engine::MeshHandle mesh;
  engine::TextHandle text;
  engine::ShaderHandle shader;
  bool blended = false;
  std::vector<engine::TextureBinding> textures;
  std::vector<float> blendWeights;
  std::vector<std::shared_ptr<engine::Material>> materials;
};

struct RecordedBatch {
  std::shared_ptr<engine::Material> material;
  engine::ShaderHandle shader;
  std::vector<engine::TextureBinding> textures;
  bool ortho = false;
  std::vector<engine::DrawVertex> vertices;
};

struct RecordedCamera {
  const engine::Camera* camera = nullptr;
  std::string node;
  float depth = 0.0f;
  float fieldOfView = 0.0f;
  engine::CameraClearFlags clearFlags = engine::CameraClearFlags::SolidColor;
  std::vector<RecordedRenderer> renderers;  // the draw items, in draw order
  std::vector<RecordedBatch> batches;
  bool immediateSeen = false;  // drawImmediate came for this camera

  const RecordedRenderer* find(std::string_view nodeName) const {
    for (const auto& r : renderers)
      if (r.node == nodeName) return &r;
    return nullptr;
  }
  // Node names of the draw items, in draw order.
  std::vector<std::string> order() const {
    std::vector<std::string> names;
    for (const auto& r : renderers) names.push_back(r.node);
    return names;
  }
};

// Resource calls of one kind.
template <class Handle, class Object>
struct RecordedResources {
  int creates = 0, updates = 0, destroys = 0;
  std::map<std::uint32_t, const Object*> live;  // by handle id
  std::uint32_t last = 0;
  // Destroying or updating a handle that is not live is a fault of the render system.
  int faults = 0;

  Handle create(const Object& o) {
    ++creates;
    live[++last] = &o;
    return Handle{last};
  }
  void update(Handle h, const Object& o) {
    ++updates;
    auto it = live.find(h.id);
    if (it == live.end() || it->second != &o) ++faults;
  }
  void destroy(Handle h) {
    ++destroys;
    if (live.erase(h.id) == 0) ++faults;
  }
  int calls() const { return creates + updates + destroys; }
};

class RecordingBackend : public engine::RenderBackend {
 public:
  // The last frame's cameras, in the order they were drawn.
  std::vector<RecordedCamera> cameras;
  int frames = 0;
  int beginCalls = 0;
  int endCalls = 0;
  std::vector<std::string> calls;  // "begin", "camera <node>", "immediate <node>", "end"

  RecordedResources<engine::MeshHandle, engine::Mesh> meshes;
  RecordedResources<engine::TextureHandle, engine::Texture> textures;
  RecordedResources<engine::TextHandle, engine::TextMesh> texts;
  RecordedResources<engine::ShaderHandle, engine::Shader> shaders;
  // Shader names the backend's programs blend.
  std::vector<std::string> blendedShaders;

  int resourceCalls() const { return meshes.calls() + textures.calls() + texts.calls() + shaders.calls(); }
  int resourceFaults() const { return meshes.faults + textures.faults + texts.faults + shaders.faults; }

  engine::MeshHandle createMesh(const engine::Mesh& m) override { return meshes.create(m); }
  void updateMesh(engine::MeshHandle h, const engine::Mesh& m) override { meshes.update(h, m); }
  void destroyMesh(engine::MeshHandle h) override { meshes.destroy(h); }
  engine::TextureHandle createTexture(const engine::Texture& t) override { return textures.create(t); }
  void updateTexture(engine::TextureHandle h, const engine::Texture& t) override { textures.update(h, t); }
  void destroyTexture(engine::TextureHandle h) override { textures.destroy(h); }
  engine::TextHandle createText(const engine::TextMesh& t) override { return texts.create(t); }
  void updateText(engine::TextHandle h, const engine::TextMesh& t) override { texts.update(h, t); }
  void destroyText(engine::TextHandle h) override { texts.destroy(h); }
  engine::ShaderInfo createShader(const engine::Shader& s) override {
    engine::ShaderInfo info;
    info.handle = shaders.create(s);
    for (const auto& n : blendedShaders) info.blended |= n == s.name();
    return info;
  }
  void destroyShader(engine::ShaderHandle h) override { shaders.destroy(h); }

  void beginFrame(engine::World&) override {
    cameras.clear();
    calls.clear();
    ++beginCalls;
  }

  void drawCamera(engine::Camera& cam, std::span<const engine::DrawItem> items) override {
    RecordedCamera c;
    c.camera = &cam;
    c.node = cam.node().name();
    c.depth = cam.depth;
    c.fieldOfView = cam.fieldOfView();
    c.clearFlags = cam.clearFlags;
    for (const engine::DrawItem& item : items) {
      RecordedRenderer rr;
      rr.renderer = item.renderer;
      rr.node = item.renderer->node().name();
      rr.kind = item.kind;
      rr.queue = item.queue;
      rr.distance = item.distance;
      rr.world = item.world;
      rr.bounds = item.bounds;
      rr.mesh = item.mesh;
      rr.text = item.text;
      rr.shader = item.material.shader;
      rr.blended = item.material.blended;
      rr.textures.assign(item.material.textures.begin(), item.material.textures.end());
      rr.blendWeights.assign(item.blendWeights.begin(), item.blendWeights.end());
      rr.materials = item.renderer->sharedMaterials();
      c.renderers.push_back(std::move(rr));
    }
    cameras.push_back(std::move(c));
    calls.push_back("camera " + cam.node().name());
  }

  void drawImmediate(engine::Camera& cam, std::span<const engine::ImmediateItem> batches,
                     std::span<const engine::DrawVertex> vertices) override {
    calls.push_back("immediate " + cam.node().name());
    if (cameras.empty() || cameras.back().camera != &cam) return;
    RecordedCamera& c = cameras.back();
    c.immediateSeen = true;
    for (const auto& item : batches) {
      const engine::DrawBatch& b = *item.batch;
      RecordedBatch rb;
      rb.material = b.material;
      rb.shader = item.material.shader;
      rb.textures.assign(item.material.textures.begin(), item.material.textures.end());
      rb.ortho = b.ortho;
      rb.vertices.assign(vertices.begin() + static_cast<std::ptrdiff_t>(b.firstVertex),
                         vertices.begin() + static_cast<std::ptrdiff_t>(b.firstVertex + b.vertexCount));
      c.batches.push_back(std::move(rb));
    }
  }

  void endFrame(engine::World&) override {
    ++endCalls;
    ++frames;
  }

  const RecordedCamera* camera(std::string_view nodeName) const {
    for (const auto& c : cameras)
      if (c.node == nodeName) return &c;
    return nullptr;
  }
};

}  // namespace test_support
