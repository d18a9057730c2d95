/*
 * Expresses the offset between the deform node and its parent as a centre and a matrix in the
 * stack's space, then moves each vertex or UV towards the matrix's result by its soft weight.
 * CheckForChange watches the settings and both nodes, GetJob freezes them into ArgsData, and
 * Process computes from those arguments and the input item without touching the scene, as a cached
 * step needs.
 */
#include "gencache/lx_mesh_stack_deform.h"

#include <cmath>

#include "platform/log.h"
#include "toolkit/util.h"

namespace LxGen {

using engine::Mat4;
using engine::Vec2;
using engine::Vec3;

LxMeshStack_Deform::LxMeshStack_Deform() {
  if (!process)
    process = LxGCache::GlobalCacheInstance().RegisterProcess<MeshItem, ArgsData, MeshItem>("Deform", &Process);
}

LxMeshStack_Deform::LxMeshStack_Deform(const LxMeshStack_Deform& o) = default;

bool LxMeshStack_Deform::CheckForChange(const engine::Node*) {
  if (LxMeshStack::PlayMode) return false;
  // A change of the soft settings leaves TargetT unasked, so a Target edited at the same moment is
  // reported on the next poll.
  bool changed = SoftT.WasUpdated(*this) || TargetT.WasUpdated(Target);
  const engine::Node* parent = node().parent();
  if (!parent) return changed;
  // The parent is watched too: moving it carries the node along and leaves their relative
  // transform as it was, yet shifts DeformCenter.
  if (!changed) changed = ParentT.WasUpdated(parent, true);
  if (!changed) changed = TransformT.WasUpdated(&node(), parent);
  return changed;
}

Job LxMeshStack_Deform::GetJob(const engine::Node* meshStack, const Job& input) {
  const engine::Node* parent = node().parent();
  if (!parent) throw MeshStackError("LxMeshStack_Deform: the deform node needs a parent (its handle)");
  if (!meshStack) throw MeshStackError("LxMeshStack_Deform: no mesh stack node");
  const Mat4 w2s = meshStack->localToWorldMatrix().inverse();
  ArgsData a;
  a.Soft = *this;
  a.Target = Target;
  a.DeformCenter = w2s.multiplyPoint3x4(parent->position());
  const Mat4 A = w2s * node().localToWorldMatrix();
  const Mat4 B = w2s * parent->localToWorldMatrix();
  // Goes into the parent's local space and out through the node's, so a node lying exactly on its
  // parent gives the identity. With no rotation or scaling anywhere, a node 2 above its parent
  // gives a shift of 2 up, and a point of weight 0.5 moves by 1.
  a.DiffTransform = A * B.inverse();
  // UVs take the inverse: shifting the lookups the opposite way makes the texture follow the node.
  if (Target != TargetArray::Position) a.DiffTransform = a.DiffTransform.inverse();
  return process->CreateJob(a, input);
}

std::shared_ptr<const MeshItem> LxMeshStack_Deform::Process(const ArgsData& d, const MeshItem& inputItem,
                                                            ProcessMetrics& outMetrics) {
  if (LxMeshStack::DoLog) engine::Log::info("LxMeshStack_Deform Process");
  const auto& in = LxMeshStack::InputMeshes(inputItem, "LxMeshStack_Deform");
  std::vector<std::shared_ptr<engine::Mesh>> out(in.size());
  auto move = [&](Vec3 q) {
    const float w = d.Soft.Weight((q - d.DeformCenter).magnitude());
    return q + (d.DiffTransform.multiplyPoint(q) - q) * w;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!in[i]) throw MeshStackError("LxMeshStack_Deform: input mesh " + std::to_string(i) + " is absent");
    auto copy = std::make_shared<engine::Mesh>(*in[i]);
    if (d.Target == TargetArray::Position) {
      for (Vec3& v : copy->vertices) v = move(v);
    } else {
      // UV (1) becomes channel 0 and UV4 (4) becomes channel 3.
      const int channel = static_cast<int>(d.Target) - 1;
      std::vector<Vec2> uv = in[i]->uv(channel);
      // A channel without data starts from the first one; if that is empty too, nothing is moved.
      if (uv.empty()) uv = in[i]->uv(0);
      for (Vec2& t : uv) {
        const Vec3 p = move(Vec3(t.x, t.y, 0));
        t = Vec2(p.x, p.y);
      }
      copy->setUv(channel, uv);
    }
    out[i] = std::move(copy);
  }
  return LxMeshStack::CreateMeshItemAndCalcMetrics(std::move(out), outMetrics);
}

void DrawWireSphere(engine::ImmediateDraw& draw, Vec3 c, float r, engine::Color col) {
  constexpr int kSegments = 24;
  draw.begin(engine::ImmediatePrimitive::Lines);
  draw.color(col);
  for (int axis = 0; axis < 3; ++axis)
    for (int s = 0; s < kSegments; ++s) {
      // Steps of 15 degrees; at(24) comes round to the start and closes the circle.
      auto at = [&](int k) {
        const float a = 6.2831855f * static_cast<float>(k) / kSegments;
        const float u = std::cos(a) * r, v = std::sin(a) * r;
        return axis == 0 ? c + Vec3(0, u, v) : axis == 1 ? c + Vec3(u, 0, v) : c + Vec3(u, v, 0);
      };
      draw.vertex(at(s));
      draw.vertex(at(s + 1));
    }
  draw.end();
}

void LxMeshStack_Deform::DrawOverlay(engine::ImmediateDraw& draw, bool selected) const {
  const engine::Node* parent = node().parent();
  if (!parent) throw MeshStackError("LxMeshStack_Deform: the deform node needs a parent (its handle)");
  const engine::Color c(1, 0.6f, 0, 0.9f);
  DrawWireSphere(draw, node().position(), Size * (Target == TargetArray::Position ? 0.2f : 0.1f), c);
  draw.begin(engine::ImmediatePrimitive::Lines);
  draw.color(c);
  draw.vertex(node().position());
  draw.vertex(parent->position());
  draw.end();
  if (selected) DrawWireSphere(draw, parent->position(), Size, engine::Color(1, 0.6f, 0, 0.1f));
}

}  // namespace LxGen
