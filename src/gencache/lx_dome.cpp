/*
 * Turns the dome's settings into a cached mesh job. GetJob converts the single Quality into
 * segment counts for the record, and Process hands that record's values to DomeMesh. The
 * constructor must run before GetJob, since it fills the static process pointer that every dome
 * shares.
 */
#include "gencache/lx_dome.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "toolkit/dome_mesh.h"

namespace LxGen {

using engine::Vec2;
using engine::Vec3;

LxDome::LxDome() {
  if (!process) process = LxGCache::GlobalCacheInstance().RegisterProcess<MeshItem, ArgsData>("LxDome", &Process);
}

bool LxDome::CheckForChange(const engine::Node*) {
  // Returns before the detectors are asked, so they keep their old values and an edit made in play
  // mode can still be reported afterwards.
  if (LxMeshStack::PlayMode) return false;
  return QualityT.WasUpdated(Quality) || DistanceT.WasUpdated(Distance) || WidthInDegreesT.WasUpdated(WidthInDegrees) ||
         HeightInDegreesT.WasUpdated(HeightInDegrees) || GroundT.WasUpdated(Ground) ||
         GroundDistanceT.WasUpdated(GroundDistance) || GroundFadeT.WasUpdated(GroundFade) ||
         ShiftHorizonT.WasUpdated(ShiftHorizon) || ShiftHorizonUVT.WasUpdated(ShiftHorizonUV) ||
         WarpYT.WasUpdated(WarpY);
}

Job LxDome::GetJob(const engine::Node*) {
  ArgsData a;
  // Quality counts segments per full 360 degrees, scaled to the angle covered, truncated and kept
  // at 2 or more: 180 degrees at Quality 50 gives 25. Quality 50.5 on a full dome still gives 50
  // and 25, so it finds the same cached job.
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
  LxHelpers::DomeShape shape;
  shape.QualityW = d.QualityW;
  shape.QualityH = d.QualityH;
  shape.Distance = d.Distance;
  shape.WidthInDegrees = d.WidthInDegrees;
  shape.HeightInDegrees = d.HeightInDegrees;
  shape.Ground = d.Ground;
  shape.GroundDistance = d.GroundDistance;
  shape.GroundFade = d.GroundFade;
  shape.ShiftHorizon = d.ShiftHorizon;
  shape.ShiftHorizonUV = d.ShiftHorizonUV;
  shape.WarpY = d.WarpY;
  return LxMeshStack::CreateMeshItemAndCalcMetrics({LxHelpers::DomeMesh(shape)}, outMetrics);
}

}  // namespace LxGen
