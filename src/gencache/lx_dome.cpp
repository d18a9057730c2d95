/*
 * Bends a flat grid into part of a sphere and keeps the mesh in the shared cache. CheckForChange
 * spots edited settings, and GetJob turns them into the record that keys the job. Process works
 * from that record alone: each point gets its texture coordinate, then is warped, projected and
 * optionally flattened.
 */
#include "gencache/lx_dome.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "toolkit/lx_mesh.h"
#include "toolkit/util.h"

namespace LxGen {

using engine::Vec2;
using engine::Vec3;

LxDome::LxDome() {
  if (!process) process = LxGCache::GlobalCacheInstance().RegisterProcess<MeshItem, ArgsData>("LxDome", &Process);
}

bool LxDome::CheckForChange(const engine::Node*) {
  // The detectors keep their recorded values, so an edit made in play mode is reported after it
  // ends.
  if (LxMeshStack::PlayMode) return false;
  return QualityT.WasUpdated(Quality) || DistanceT.WasUpdated(Distance) || WidthInDegreesT.WasUpdated(WidthInDegrees) ||
         HeightInDegreesT.WasUpdated(HeightInDegrees) || GroundT.WasUpdated(Ground) ||
         GroundDistanceT.WasUpdated(GroundDistance) || GroundFadeT.WasUpdated(GroundFade) ||
         ShiftHorizonT.WasUpdated(ShiftHorizon) || ShiftHorizonUVT.WasUpdated(ShiftHorizonUV) ||
         WarpYT.WasUpdated(WarpY);
}

Job LxDome::GetJob(const engine::Node*) {
  ArgsData a;
  // Points per side: 360 * 50 / 360 gives 50, while 10 degrees gives 1, raised to 2. Settings that
  // truncate to the same counts share a job.
  a.QualityW = std::max(static_cast<std::int32_t>(WidthInDegrees * Quality / 360.0f), 2);
  a.QualityH = std::max(static_cast<std::int32_t>(HeightInDegrees * Quality / 360.0f), 2);
  a.Distance = Distance;
  a.WidthInDegrees = WidthInDegrees;
  a.HeightInDegrees = HeightInDegrees;
  a.Ground = Ground;
  a.GroundDistance = GroundDistance;
  a.GroundFade = GroundFade;
  a.ShiftHorizon = ShiftHorizon;
  a.ShiftHorizonUV = ShiftHorizonUV;
  a.WarpY = WarpY;
  return process->CreateJob(a);
}

std::shared_ptr<const MeshItem> LxDome::Process(const ArgsData& d, ProcessMetrics& outMetrics) {
  if (LxMeshStack::DoLog) engine::Log::info("LxDome Process");
  const int qw = std::max(d.QualityW, 2), qh = std::max(d.QualityH, 2);
  std::vector<Vec3> pts = LxHelpers::LxMesh::CreateGridPoints(qw, qh, true);
  std::vector<Vec2> uvs(pts.size());
  const Vec2 span(d.WidthInDegrees * 3.1415927f / 180.0f, d.HeightInDegrees * 3.1415927f / 180.0f);
  const Vec2 offset(-1.5707964f, d.ShiftHorizon * 3.1415927f / 180.0f);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    float x = pts[i].x, y = pts[i].y;
    // Taken before the warp, so the texture stretches with the moved points.
    uvs[i] = Vec2(x, y - d.ShiftHorizonUV / d.HeightInDegrees);
    if (d.WarpY != 0.0f) y = LxHelpers::Util::CurveAmount(y, d.WarpY);
    const float ax = (x - 0.5f) * span.x + offset.x;
    const float ay = (y - 0.5f) * span.y + offset.y;
    Vec3 p = Vec3(std::cos(ay) * std::cos(ax), std::sin(ay), -(std::cos(ay) * std::sin(ax))) * d.Distance;
    if (d.Ground) {
      const float yy = p.y - 1.0f;
      const float t = LxHelpers::Util::Smootherstep(-d.GroundFade, 0.0f, yy);
      // Where t is 1, k is 1; where t is 0, k is 800 / 1.7, about 471. A point straight down then
      // ends at -800 / 471 + 1, about -0.7, which is GroundDistance below height 1.
      const float k = 1.0f + (d.Distance / d.GroundDistance - 1.0f) * (1.0f - t);
      p.y = yy * k;
      p = p.normalized() * d.Distance;
      p.y = p.y / k + 1.0f;
    }
    pts[i] = p;
  }
  auto mesh = LxHelpers::LxMesh::CreateMeshGrid(qw - 1, qh - 1, pts, uvs, false, false, false, false, false, false, -1,
                                                -1, {}, false);
  return LxMeshStack::CreateMeshItemAndCalcMetrics({mesh}, outMetrics);
}

}  // namespace LxGen
