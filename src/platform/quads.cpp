/*
 * Records immediate-mode drawing as batches over one shared vertex buffer. The current pass,
 * matrices, colour and texture coordinate are running state: begin copies the pass and matrices
 * into the open batch, vertex stamps colour and coordinate on each point, and end trims the batch
 * and stores it. beginCamera resets that running state for each camera but keeps the finished
 * batches, which only clear drops.
 */
#include "platform/quads.h"

#include "platform/camera.h"
#include "platform/log.h"

namespace engine {

namespace {

Mat4 unitOrtho() {
  // x, y: 0..1 -> -1..1; z: -100..100 -> -1..1 (the overlays draw at z -12).
  Mat4 m;
  m.at(0, 0) = 2.0f;
  m.at(0, 3) = -1.0f;
  m.at(1, 1) = 2.0f;
  m.at(1, 3) = -1.0f;
  m.at(2, 2) = 0.01f;
  return m;
}

std::size_t verticesPerPrimitive(ImmediatePrimitive p) { return p == ImmediatePrimitive::Quads ? 4 : 2; }

}  // namespace

ImmediateDraw::ImmediateDraw(World&) {
  batches_.reserve(kReservedBatches);
  vertices_.reserve(kReservedVertices);
}

bool ImmediateDraw::setPass(const std::shared_ptr<Material>& material, int pass) {
  // A refused call leaves the earlier pass active, so later batches still use that one.
  if (!material || pass < 0 || pass >= material->passCount()) return false;
  pass_ = material;
  passIndex_ = pass;
  return true;
}

void ImmediateDraw::pushMatrix() {
  if (stackSize_ == kMatrixStackDepth) {
    Log::error("ImmediateDraw::pushMatrix: matrix stack is full (16 levels); push ignored");
    return;
  }
  // Saves both matrices and the ortho flag together; the pass, colour and texture coordinate are
  // not part of the stack.
  stack_[stackSize_++] = state_;
}

void ImmediateDraw::popMatrix() {
  if (stackSize_ == 0) {
    Log::error("ImmediateDraw::popMatrix: matrix stack is empty; pop ignored");
    return;
  }
  state_ = stack_[--stackSize_];
}

void ImmediateDraw::loadOrtho() {
  state_.projection = unitOrtho();
  state_.modelView = Mat4::identity();
  state_.ortho = true;
}

void ImmediateDraw::loadIdentity() { state_.modelView = Mat4::identity(); }

void ImmediateDraw::loadProjectionMatrix(const Mat4& m) {
  state_.projection = m;
  // The flag marks batches drawn under loadOrtho, so replacing the projection has to drop it.
  state_.ortho = false;
}

// Multiplies on the right, so the newest matrix is applied to a vertex first, before those already
// loaded.
void ImmediateDraw::multMatrix(const Mat4& m) { state_.modelView = state_.modelView * m; }

void ImmediateDraw::begin(ImmediatePrimitive primitive) {
  if (inBatch_) {
    Log::error("ImmediateDraw::begin: already inside begin/end; call end first");
    return;
  }
  inBatch_ = true;
  open_.primitive = primitive;
  // The batch keeps its own copies, so a pass or matrix changed before end affects only later
  // batches.
  open_.material = pass_;
  open_.pass = passIndex_;
  open_.ortho = state_.ortho;
  open_.projection = state_.projection;
  open_.modelView = state_.modelView;
  open_.cameraId = cameraId_;
  open_.firstVertex = vertices_.size();
  open_.vertexCount = 0;
}

void ImmediateDraw::vertex(Vec3 p) {
  if (!inBatch_) {
    Log::error("ImmediateDraw::vertex: outside begin/end; vertex ignored");
    return;
  }
  vertices_.push_back(DrawVertex{p, uv_, color_});
  ++open_.vertexCount;
}

void ImmediateDraw::end() {
  if (!inBatch_) {
    Log::error("ImmediateDraw::end: no begin to end");
    return;
  }
  inBatch_ = false;
  // An unfinished primitive is not drawn.
  std::size_t whole = open_.vertexCount - open_.vertexCount % verticesPerPrimitive(open_.primitive);
  // Six vertices of Quads give 6 - 6 % 4 = 4, so the last two leave the shared buffer and the next
  // batch starts right after the fourth.
  if (whole != open_.vertexCount) {
    Log::warning("ImmediateDraw::end: dropped an incomplete primitive");
    vertices_.resize(open_.firstVertex + whole);
    open_.vertexCount = whole;
  }
  if (whole == 0) {
    open_.material.reset();
    return;
  }
  batches_.push_back(open_);
  // The stored batch has its own reference; letting go of this one keeps open_ from holding the
  // material alive.
  open_.material.reset();
}

void ImmediateDraw::clear() {
  batches_.clear();
  vertices_.clear();
  inBatch_ = false;
  open_.material.reset();
  // Runs after inBatch_ is cleared; otherwise beginCamera would log an open batch and resize the
  // emptied buffer back up to its firstVertex.
  beginCamera(nullptr);
}

void ImmediateDraw::beginCamera(const Camera* camera) {
  // Each camera starts from its own matrices; what a callback left pushed does not leak on.
  stackSize_ = 0;
  pass_.reset();
  passIndex_ = 0;
  color_ = Color::white();
  uv_ = {0, 0};
  if (inBatch_) {
    Log::error("ImmediateDraw: a batch was left open by the previous camera's callbacks; dropped");
    // The open batch's vertices are at the tail of the buffer, so cutting at firstVertex removes
    // exactly those.
    vertices_.resize(open_.firstVertex);
    inBatch_ = false;
    open_.material.reset();
  }
  if (camera) {
    state_.projection = camera->projectionMatrix();
    state_.modelView = camera->viewMatrix();
    cameraId_ = camera->instanceId();
  } else {
    state_.projection = Mat4::identity();
    state_.modelView = Mat4::identity();
    cameraId_ = 0;
  }
  state_.ortho = false;
}

}  // namespace engine
