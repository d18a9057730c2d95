/*
 * Blends each vertex colour towards a target colour by the vertex's distance from the node,
 * measured in the stack's space. GetJob copies the settings and the node's position into ArgsData,
 * and Process computes from these and the input item. The random draws depend on vertex order and
 * block length, not on the brush, so moving the node leaves every vertex its own random colour.
 */
#include "gencache/lx_mesh_stack_vertex_color.h"

#include <cmath>

#include "platform/log.h"
#include "platform/random.h"
#include "toolkit/util.h"

namespace LxGen {

using RGBA = engine::Color;
using engine::Vec3;

LxMeshStack_VertexColor::LxMeshStack_VertexColor() {
  if (!process)
    process = LxGCache::GlobalCacheInstance().RegisterProcess<MeshItem, ArgsData, MeshItem>("VertexColor", &Process);
}

bool LxMeshStack_VertexColor::CheckForChange(const engine::Node* meshStack) {
  if (LxMeshStack::PlayMode) return false;
  // The chain stops at the first changed setting, so several edits made at once are reported over
  // several polls.
  bool changed = ColorT.WasUpdated(Color) || SoftT.WasUpdated(*this) || RandomVariationT.WasUpdated(RandomVariation) ||
                 RandomVariationAmountT.WasUpdated(RandomVariationAmount) ||
                 RandomVariationAmountGrayT.WasUpdated(RandomVariationAmountGray) ||
                 RandomVariationAmountAlphaT.WasUpdated(RandomVariationAmountAlpha) ||
                 RandomVariationColorT.WasUpdated(RandomVariationColor) ||
                 RandomVariationEveryT.WasUpdated(RandomVariationEvery);
  if (changed && LxMeshStack::DoLog) engine::Log::info("LxMeshStack_VertexColor CheckForChange RandomVariationEvery");
  if (!changed) changed = TransformT.WasUpdated(&node(), meshStack);
  if (changed && LxMeshStack::DoLog) engine::Log::info("LxMeshStack_VertexColor CheckForChange TransformT");
  return changed;
}

Job LxMeshStack_VertexColor::GetJob(const engine::Node* meshStack, const Job& input) {
  if (!meshStack) throw MeshStackError("LxMeshStack_VertexColor: no mesh stack node");
  const engine::Mat4 w2s = meshStack->localToWorldMatrix().inverse();
  const Vec3 s = node().lossyScale();
  ArgsData a;
  a.Soft = *this;
  // The brush's size is given in the node's scale.
  a.Soft.Size = Size * 3.0f / (std::fabs(s.x) + std::fabs(s.y) + std::fabs(s.z));
  a.DeformCenter = w2s.multiplyPoint3x4(node().position());
  a.Color = Color;
  a.RandomVariationColor = RandomVariationColor;
  a.RandomVariationEvery = RandomVariationEvery;
  // The switch reaches Process only as amounts of 0, so editing an amount while it is off yields
  // the same arguments.
  a.RandomVariationAmount = RandomVariation ? RandomVariationAmount : 0.0f;
  a.RandomVariationAmountGray = RandomVariation ? RandomVariationAmountGray : 0.0f;
  a.RandomVariationAmountAlpha = RandomVariation ? RandomVariationAmountAlpha : 0.0f;
  return process->CreateJob(a, input);
}

std::shared_ptr<const MeshItem> LxMeshStack_VertexColor::Process(const ArgsData& d, const MeshItem& inputItem,
                                                                 ProcessMetrics& outMetrics) {
  if (LxMeshStack::DoLog) engine::Log::info("LxMeshStack_VertexColor Process");
  const auto& in = LxMeshStack::InputMeshes(inputItem, "LxMeshStack_VertexColor");
  // Blocks of fewer than one vertex make no sense: every vertex draws its own colour then.
  const int every = d.RandomVariationEvery < 1 ? 1 : d.RandomVariationEvery;
  std::vector<std::shared_ptr<engine::Mesh>> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!in[i]) throw MeshStackError("LxMeshStack_VertexColor: input mesh " + std::to_string(i) + " is absent");
    const auto& pos = in[i]->vertices;
    std::vector<RGBA> col = in[i]->colors;
    // A colour array that does not match the vertex count is dropped whole, and the mesh starts
    // white.
    if (col.size() != pos.size()) col.assign(pos.size(), RGBA::white());
    engine::Rng rng(100);
    RGBA rnd = RGBA::white();
    for (std::size_t k = 0; k < pos.size(); ++k) {
      const float dist = (pos[k] - d.DeformCenter).magnitude();
      const float w = d.Soft.Weight(dist);
      RGBA target = d.Color;
      if (d.RandomVariationAmount != 0.0f) {
        // With every = 4, vertices 0 to 3 share a colour and vertex 4 draws the next. Vertex 0
        // always draws, so rnd is set before its first use.
        if (k % static_cast<std::size_t>(every) == 0) {
          // Separate declarators are evaluated left to right; as constructor arguments the order
          // of the draws would be unspecified, and the colours could differ between compilers.
          const float r1 = rng.value(), g1 = rng.value(), b1 = rng.value(), a1 = rng.value();
          const RGBA c = RGBA(r1, g1, b1, a1) * d.RandomVariationColor;
          const float grey = 0.3f * c.r + 0.6f * c.g + 0.1f * c.b;
          // A gray amount of 0.5 turns (1, 0, 0), whose grey is 0.3, into (0.65, 0.15, 0.15);
          // alpha stays.
          rnd = c + (RGBA(grey, grey, grey, c.a) - c) * d.RandomVariationAmountGray;
        }
        const float t = engine::clamp01(d.RandomVariationAmount);
        target.r = d.Color.r + (rnd.r - d.Color.r) * t;
        target.g = d.Color.g + (rnd.g - d.Color.g) * t;
        target.b = d.Color.b + (rnd.b - d.Color.b) * t;
        target.a = d.Color.a + (rnd.a - d.Color.a) * engine::clamp01(d.RandomVariationAmountAlpha);
      }
      // Weight 0 keeps the old colour and 1 replaces it; 0.25 takes a channel from 1.0 towards 0.0
      // as far as 0.75.
      col[k] = col[k] + (target - col[k]) * w;
    }
    auto copy = std::make_shared<engine::Mesh>(*in[i]);
    copy->colors = std::move(col);
    out[i] = std::move(copy);
  }
  return LxMeshStack::CreateMeshItemAndCalcMetrics(std::move(out), outMetrics);
}

}  // namespace LxGen
