#pragma once
// Immediate-mode drawing, recorded for a renderer instead of drawn.
//
//   auto& gl = world.service<ImmediateDraw>();
//   gl.pushMatrix();
//   gl.setPass(material);
//   gl.loadOrtho();                  // unit square over the screen, identity model-view
//   gl.begin(ImmediatePrimitive::Quads);
//   gl.color(c); gl.texCoord(0, 0); gl.vertex(0, 0, -12); ...
//   gl.end();
//   gl.popMatrix();
//
// Each begin/end becomes one DrawBatch holding the pass's material, the matrices in force and a range
// of the shared vertex buffer. The records are cleared when the render phase starts, so after a
// World::step they hold what that frame drew. Both buffers are reserved up front and keep their
// capacity, so recording allocates nothing once warmed up. Misuse (vertices outside begin/end,
// nested begin, unbalanced pops) is logged and ignored.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/material.h"
#include "platform/math.h"
#include "platform/world.h"

namespace engine {

class Camera;

enum class ImmediatePrimitive { Quads, Lines };

struct DrawVertex {
  Vec3 position;
  Vec2 uv;
  Color color;
};

struct DrawBatch {
  ImmediatePrimitive primitive = ImmediatePrimitive::Quads;
  std::shared_ptr<Material> material;  // the active pass, nullptr when none was set
  int pass = 0;
  bool ortho = false;  // drawn under loadOrtho
  Mat4 projection;
  Mat4 modelView;
  std::uint64_t cameraId = 0;  // instance id of the camera rendering, 0 outside cameras
  std::size_t firstVertex = 0;
  std::size_t vertexCount = 0;
};

class ImmediateDraw : public Service {
 public:
  static constexpr std::size_t kReservedVertices = 4096;
  static constexpr std::size_t kReservedBatches = 256;
  static constexpr std::size_t kMatrixStackDepth = 16;

  explicit ImmediateDraw(World& world);
  // Draws only count from a camera's callbacks; this also bounds the buffers in a world without cameras.
  void beginFrame(World&) override { clear(); }

  // Activates pass `pass` of `material` for the following batches; false (nothing changes) for a
  // missing material or a pass it does not have.
  bool setPass(const std::shared_ptr<Material>& material, int pass = 0);

  void pushMatrix();
  void popMatrix();
  // Orthographic projection of the unit square (0..1 on x and y over the screen; z -100..100) and
  // identity model-view.
  void loadOrtho();
  void loadIdentity();
  void loadProjectionMatrix(const Mat4& m);
  void multMatrix(const Mat4& m);

  void begin(ImmediatePrimitive primitive);
  void end();
  void color(Color c) { color_ = c; }
  void texCoord(float u, float v) { uv_ = {u, v}; }
  void texCoord(Vec2 uv) { uv_ = uv; }
  void vertex(float x, float y, float z) { vertex(Vec3{x, y, z}); }
  void vertex(Vec3 p);

  const std::vector<DrawBatch>& batches() const { return batches_; }
  const std::vector<DrawVertex>& vertices() const { return vertices_; }
  // The vertex at `i` within batch `b` (no bounds check beyond the batch).
  const DrawVertex& vertexOf(const DrawBatch& b, std::size_t i) const { return vertices_[b.firstVertex + i]; }

  // Drops the records; called by the render phase before the first camera.
  void clear();
  // Matrices for a camera about to run its post-render callbacks (nullptr: identity).
  void beginCamera(const Camera* camera);

 private:
  struct MatrixState {
    Mat4 projection;
    Mat4 modelView;
    bool ortho = false;
  };

  MatrixState state_;
  std::array<MatrixState, kMatrixStackDepth> stack_{};
  std::size_t stackSize_ = 0;
  std::shared_ptr<Material> pass_;
  int passIndex_ = 0;
  std::uint64_t cameraId_ = 0;
  bool inBatch_ = false;
  DrawBatch open_;
  Color color_ = Color::white();
  Vec2 uv_{0, 0};
  std::vector<DrawBatch> batches_;
  std::vector<DrawVertex> vertices_;
};

}  // namespace engine
