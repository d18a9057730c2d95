/*
 * Builds a flat textured rectangle as a cached job. CheckForChange reports edited fields, GetJob
 * copies the fields into a record, and the cache runs Process when it holds no result for an equal
 * record. Process shapes the mesh from that record alone, so billboards with equal settings share
 * one.
 */
#include "gencache/lx_billboard.h"

#include "platform/log.h"
#include "toolkit/lx_mesh.h"

namespace LxGen {

using engine::Vec2;
using engine::Vec3;

LxBillboard::LxBillboard() {
  if (!process) process = LxGCache::GlobalCacheInstance().RegisterProcess<MeshItem, ArgsData>("Billboard", &Process);
}

bool LxBillboard::CheckForChange(const engine::Node*) {
  // Evaluation stops at the first change: if Width and Color change together, this call records
  // Width and the next one reports Color.
  return WidthT.WasUpdated(Width) || UVRectT.WasUpdated(UVRect) || HandleT.WasUpdated(Handle) ||
         QualityT.WasUpdated(Quality) || UseColorT.WasUpdated(UseColor) || ColorT.WasUpdated(Color);
}

Job LxBillboard::GetJob(const engine::Node*) {
  ArgsData a;
  a.Width = Width;
  a.UVRect = UVRect;
  a.Handle = Handle;
  a.Quality = Quality;
  a.UseColor = UseColor;
  a.Color = Color;
  return process->CreateJob(a);
}

std::shared_ptr<const MeshItem> LxBillboard::Process(const ArgsData& d, ProcessMetrics& outMetrics) {
  if (LxMeshStack::DoLog) engine::Log::info("LxBillboard Process");
  // The height follows from the width and the region's aspect; a region of height 0 gives a flat,
  // valid mesh.
  if (d.UVRect.width == 0) {
    engine::Log::warning("LxBillboard: a UVRect without width has no shape");
    return nullptr;
  }
  // Fewer than two points per side would divide by zero in the grid.
  const int q = d.Quality < 2 ? 2 : d.Quality;
  std::vector<Vec3> pts = LxHelpers::LxMesh::CreateGridPoints(q, q, true);
  std::vector<Vec2> uvs(pts.size());
  const float sx = d.Width;
  // With Width 2 and a 1 by 0.5 region, sy is 1; with Handle (0.5, 0.5), grid point (1, 1) then
  // lands at (1, 0.5).
  const float sy = d.Width * d.UVRect.height / d.UVRect.width;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Vec3 p = pts[i];
    uvs[i] = Vec2(p.x * d.UVRect.width + d.UVRect.x, p.y * d.UVRect.height + d.UVRect.y);
    pts[i] = Vec3((p.x - d.Handle.x) * sx, (p.y - d.Handle.y) * sy, 0);
  }
  auto mesh = LxHelpers::LxMesh::CreateMeshGrid(q - 1, q - 1, pts, uvs, false, false, false, false, false, false, -1,
                                                -1, {}, false);
  if (d.UseColor) mesh->colors.assign(mesh->vertices.size(), d.Color);
  return LxMeshStack::CreateMeshItemAndCalcMetrics({mesh}, outMetrics);
}

}  // namespace LxGen
