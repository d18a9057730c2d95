#pragma once
// The render seam: what the engine hands a drawing backend each frame.
//
// The render phase (RenderSystem::render) calls the world's backend in this order:
//
//   beginFrame(world)
//   for each camera that renders, by depth (then creation):
//     drawCamera(camera, renderers)   the active renderers that passed the camera's culling
//     ... the camera's post-render callbacks run (screen fades, quads record immediate draws) ...
//     drawImmediate(camera, batches, vertices)   what those callbacks recorded, in order
//   endFrame(world)
//
// The backend reads the scene data it is handed (nodes' world matrices, renderers' materials and
// their properties, meshes, textures, text meshes) and must not change the scene. Meshes, textures
// and materials carry revision numbers, so a backend keeps its uploaded copies and refreshes only
// what changed. The null backend draws nothing; it is the default and what headless runs use.

#include <cstddef>
#include <span>

namespace engine {

class Camera;
class Renderer;
class World;
struct DrawBatch;
struct DrawVertex;

class RenderBackend {
 public:
  virtual ~RenderBackend() = default;

  virtual void beginFrame(World&) {}
  // `renderers` are enabled renderers on active nodes whose world bounds meet the camera's view
  // (renderers without geometry are always included), in no particular order; the span is valid
  // for the call only.
  virtual void drawCamera(Camera&, std::span<Renderer* const> /*renderers*/) {}
  // The immediate-mode batches recorded by this camera's post-render callbacks; each batch's
  // vertices are vertices[firstVertex, firstVertex + vertexCount).
  virtual void drawImmediate(Camera&, std::span<const DrawBatch> /*batches*/,
                             std::span<const DrawVertex> /*vertices*/) {}
  virtual void endFrame(World&) {}
};

// Draws nothing: the system runs without a display.
class NullRenderBackend final : public RenderBackend {
 public:
  static NullRenderBackend& instance();
};

}  // namespace engine
