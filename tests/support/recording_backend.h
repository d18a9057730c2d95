#pragma once
// A render backend for tests: records what the render seam hands it each frame (cameras in order,
// the renderers each camera was given with their node, world matrix and materials, and the
// immediate batches drawn after each camera), without drawing anything.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/material.h"
#include "platform/quads.h"
#include "platform/render_backend.h"
#include "platform/renderer.h"

namespace test_support {

struct RecordedRenderer {
  const engine::Renderer* renderer = nullptr;
  std::string node;
  engine::Mat4 world;
  std::vector<std::shared_ptr<engine::Material>> materials;
};

struct RecordedBatch {
  std::shared_ptr<engine::Material> material;
  bool ortho = false;
  std::vector<engine::DrawVertex> vertices;
};

struct RecordedCamera {
  const engine::Camera* camera = nullptr;
  std::string node;
  float depth = 0.0f;
  float fieldOfView = 0.0f;
  engine::CameraClearFlags clearFlags = engine::CameraClearFlags::SolidColor;
  std::vector<RecordedRenderer> renderers;
  std::vector<RecordedBatch> batches;
  bool immediateSeen = false;  // drawImmediate came for this camera

  const RecordedRenderer* find(std::string_view nodeName) const {
    for (const auto& r : renderers)
      if (r.node == nodeName) return &r;
    return nullptr;
  }
};

class RecordingBackend : public engine::RenderBackend {
 public:
  // The last frame's cameras, in the order they were drawn.
  std::vector<RecordedCamera> cameras;
  int frames = 0;
  int beginCalls = 0;
  int endCalls = 0;
  std::vector<std::string> calls;  // "begin", "camera <node>", "immediate <node>", "end"

  void beginFrame(engine::World&) override {
    cameras.clear();
    calls.clear();
    ++beginCalls;
  }

  void drawCamera(engine::Camera& cam, std::span<engine::Renderer* const> renderers) override {
    RecordedCamera c;
    c.camera = &cam;
    c.node = cam.node().name();
    c.depth = cam.depth;
    c.fieldOfView = cam.fieldOfView();
    c.clearFlags = cam.clearFlags;
    for (engine::Renderer* r : renderers) {
      RecordedRenderer rr;
      rr.renderer = r;
      rr.node = r->node().name();
      rr.world = r->node().localToWorldMatrix();
      rr.materials = r->sharedMaterials();
      c.renderers.push_back(std::move(rr));
    }
    cameras.push_back(std::move(c));
    calls.push_back("camera " + cam.node().name());
  }

  void drawImmediate(engine::Camera& cam, std::span<const engine::DrawBatch> batches,
                     std::span<const engine::DrawVertex> vertices) override {
    calls.push_back("immediate " + cam.node().name());
    if (cameras.empty() || cameras.back().camera != &cam) return;
    RecordedCamera& c = cameras.back();
    c.immediateSeen = true;
    for (const auto& b : batches) {
      RecordedBatch rb;
      rb.material = b.material;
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
