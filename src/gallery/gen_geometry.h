#pragma once
// Settings of a generated picture or frame mesh. The gallery reads the painting's innerWidth and the
// frame's innerWidth, innerHeight and outerWidth (metres); the rest is authoring data.

#include "platform/math.h"
#include "platform/node.h"

class GenGeometry : public engine::Component {
 public:
  enum class geometryType {
    Frame = 0,
    L_Shape = 1,
    SpecialTube = 2,
    FrameWithCornerquality = 3,
    Sphere = 4,
    SphereFlipFaceNormals = 5,
    WindowSkyDome = 6,
    PartialSphere = 7
  };
  enum class uvStyle {
    Front = 0,
    FrontFreeAspect = 1,
    FrontFromCorners = 2,
    SegmentColumnIds = 3,
    SegmentColumnIdsFlipU = 4
  };

  GenGeometry() = default;
  GenGeometry(const GenGeometry&) = default;

  float innerWidth = 1.0f;
  float innerHeight = 1.0f;
  float outerWidth = 0.0f;
  float outerHeight = 0.0f;
  float depth = 0.0f;
  geometryType type = geometryType::Frame;
  uvStyle uvMap = uvStyle::Front;
  bool reuseFirstAsLast = true;
  float uvScale = 1.0f;
  engine::Vec2 uvScale2{1.0f, 1.0f};
  float uOffset = 0.0f;
  float vOffset = 0.0f;
  int quality = 32;
  float expandBound = 0.0f;
};
