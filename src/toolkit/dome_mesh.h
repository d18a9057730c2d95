#pragma once
// The dome: a section of a sphere around the origin (x = 0.5 of the grid looks along +z, larger x
// turns towards +x, larger y looks up), optionally flattened into a ground below the viewer. The
// authoring pipeline's dome generator and the painting worlds' sky both build it here.

#include <cstdint>
#include <memory>

#include "platform/mesh.h"

namespace LxHelpers {

struct DomeShape {
  std::int32_t QualityW = 50;  // grid columns (at least 2)
  std::int32_t QualityH = 25;  // grid rows (at least 2)
  float Distance = 800;
  float WidthInDegrees = 360;
  float HeightInDegrees = 180;
  bool Ground = false;
  float GroundDistance = 1.7f;
  float GroundFade = 1;
  float ShiftHorizon = 0;
  float ShiftHorizonUV = 0;
  float WarpY = 0;
};

std::shared_ptr<engine::Mesh> DomeMesh(const DomeShape& d);

}  // namespace LxHelpers
