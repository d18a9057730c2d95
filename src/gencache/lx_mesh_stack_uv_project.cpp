/*
 * Computes texture coordinates by projecting vertices from a node, like a slide projector. GetJob
 * folds the three field of view settings into two angles and stores the matrix from stack space to
 * projector space; Process moves each vertex through that matrix and lets Project turn it into a
 * UV pair.
 */
#include "gencache/lx_mesh_stack_uv_project.h"

#include <cmath>

#include "platform/log.h"

namespace LxGen {

using engine::Vec2;
using engine::Vec3;

LxMeshStack_UVProject::LxMeshStack_UVProject() {
  if (!process)
    process = LxGCache::GlobalCacheInstance().RegisterProcess<MeshItem, ArgsData, MeshItem>("UVProject", &Process);
}

bool LxMeshStack_UVProject::CheckForChange(const engine::Node* meshStack) {
  if (LxMeshStack::PlayMode) return false;
  if (FovT.WasUpdated(Fov) || FovWidthT.WasUpdated(FovWidth) || FovHeightT.WasUpdated(FovHeight) ||
      ShiftHorizonT.WasUpdated(ShiftHorizon) || ClampUT.WasUpdated(ClampU) || ClampVT.WasUpdated(ClampV) ||
      SphericalT.WasUpdated(Spherical))
    return true;
  return TransformT.WasUpdated(&node(), meshStack);
}

Job LxMeshStack_UVProject::GetJob(const engine::Node* meshStack, const Job& input) {
  if (!meshStack) throw MeshStackError("LxMeshStack_UVProject: no mesh stack node");
  const engine::Mat4 w2s = meshStack->localToWorldMatrix().inverse();
  ArgsData a;
  // FovWidth and FovHeight are factors on Fov: 90 with a FovHeight of 0.5 gives a vertical angle
  // of 45 degrees.
  a.FovW = Fov * FovWidth;
  a.FovH = Fov * FovHeight;
  a.ShiftHorizon = ShiftHorizon;
  a.ClampU = ClampU;
  a.ClampV = ClampV;
  a.Spherical = Spherical;
  a.Transform = (w2s * node().localToWorldMatrix()).inverse();
  return process->CreateJob(a, input);
}

namespace {

// Angle in degrees between two vectors; 0 when either is zero.
float angleDeg(Vec3 a, Vec3 b) {
  const float la = a.magnitude(), lb = b.magnitude();
  if (la <= 1e-5f || lb <= 1e-5f) return 0.0f;
  // Rounding can push the cosine of parallel vectors just past 1, where acos returns NaN.
  const float c = engine::clampf(Vec3::dot(a, b) / (la * lb), -1.0f, 1.0f);
  return std::acos(c) * 57.29578f;
}

// Zero counts as positive, so a point straight behind the projector (x = 0, z < 0) gets +180
// degrees instead of 0.
float sign(float x) { return x >= 0.0f ? 1.0f : -1.0f; }

}  // namespace

Vec2 LxMeshStack_UVProject::Project(const ArgsData& d, Vec3 p) {
  float u, v;
  if (d.Spherical) {
    // The direction is flattened onto the horizontal plane, then split into a turn from +z and an
    // elevation above that plane. For x = 1, y = 0, z = 1 the turn is 45 degrees, so a FovW of 90
    // gives u = 1.
    const Vec3 h = Vec3(p.x, 0, p.z).normalized();
    const float angleU = sign(p.x) * angleDeg(Vec3(0, 0, 1), h);
    const float angleV = sign(p.y) * angleDeg(p.normalized(), h) - d.ShiftHorizon;
    u = angleU / d.FovW + 0.5f;
    v = angleV / d.FovH + 0.5f;
  } else {
    // k uses the tangent of the whole field of view. Points in the projector's plane (z = 0) would
    // divide by zero: they land on the centre of the projection instead.
    const float k = 1.0f / std::tan(d.FovW * 0.017453292f);
    if (p.z == 0.0f) {
      u = 0.5f;
      v = 0.5f;
    } else {
      // Both axes share k, so FovH and ShiftHorizon have no effect in this branch. With FovW 45, k
      // is 1 and the point (1, 0, 1) gets u = 1; at z = -1 the division mirrors it to u = 0.
      u = (p.x * k * 0.5f) / p.z + 0.5f;
      v = (p.y * k * 0.5f) / p.z + 0.5f;
    }
  }
  if (d.ClampU) u = engine::clamp01(u);
  if (d.ClampV) v = engine::clamp01(v);
  return Vec2(u, v);
}

std::shared_ptr<const MeshItem> LxMeshStack_UVProject::Process(const ArgsData& d, const MeshItem& inputItem,
                                                               ProcessMetrics& outMetrics) {
  if (LxMeshStack::DoLog) engine::Log::info("LxMeshStack_UVProject Process");
  const auto& in = LxMeshStack::InputMeshes(inputItem, "LxMeshStack_UVProject");
  std::vector<std::shared_ptr<engine::Mesh>> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!in[i]) throw MeshStackError("LxMeshStack_UVProject: input mesh " + std::to_string(i) + " is absent");
    std::vector<Vec2> uv = in[i]->uv(0);
    const auto& pos = in[i]->vertices;
    // Overwrites existing entries only: a mesh whose channel 0 is empty gets no coordinates.
    for (std::size_t j = 0; j < uv.size() && j < pos.size(); ++j) uv[j] = Project(d, d.Transform.multiplyPoint(pos[j]));
    auto copy = std::make_shared<engine::Mesh>(*in[i]);
    copy->setUv(0, uv);
    out[i] = std::move(copy);
  }
  return LxMeshStack::CreateMeshItemAndCalcMetrics(std::move(out), outMetrics);
}

}  // namespace LxGen
