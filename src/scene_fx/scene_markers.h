/*
 * Defines behaviours that hold plain public data or nothing at all. The ones with fields are
 * written out, and a short-lived macro produces the empty ones, so each is still a distinct type
 * that can be registered by name.
 */
#pragma once
// Components that scenes carry only for their settings: the authoring tool reads them, the running
// application does nothing with them.

#include <memory>

#include "platform/behaviour.h"
#include "platform/math.h"

namespace engine {
// A forward declaration is enough here, because GenLines holds the texture only through a
// shared_ptr.
class Texture;
}

class GenLines : public engine::Behaviour {
 public:
  enum lineType { Cube = 0, Grid = 1, GridNoOverlap = 2, LinesFromImage = 3 };
  GenLines() = default;
  // A copy shares the image with its source; the texture itself is not duplicated.
  GenLines(const GenLines&) = default;

  lineType type = Cube;
  float width = 1.0f;
  float height = 1.0f;
  float depth = 1.0f;
  float gridSpace = 0.2f;
  float margin = 1.0f;
  float noisePoints = 0.0f;
  float noiseLine = 0.0f;
  engine::Vec3 noiseDir{0, 0, 0};
  float expandBound = 0.0f;
  std::shared_ptr<engine::Texture> image;
};

class birdSprites : public engine::Behaviour {
 public:
  birdSprites() = default;
  birdSprites(const birdSprites&) = default;
  int count = 1;
  float expandBounds = 10.0f;
};

class ParticleBaseMesh : public engine::Behaviour {
 public:
  ParticleBaseMesh() = default;
  ParticleBaseMesh(const ParticleBaseMesh&) = default;
  int count = 1;
};

// The macro body already ends with the class's semicolon, so its uses take none.
#define LUXMERE_EMPTY_MARKER(Name)        \
  class Name : public engine::Behaviour { \
   public:                                \
    Name() = default;                     \
    Name(const Name&) = default;          \
  };

LUXMERE_EMPTY_MARKER(DumpAudio)
LUXMERE_EMPTY_MARKER(DumpFrames)
LUXMERE_EMPTY_MARKER(DumpGlobal)
LUXMERE_EMPTY_MARKER(FlyCamera)
LUXMERE_EMPTY_MARKER(LxSplitByUV)
LUXMERE_EMPTY_MARKER(RecordAudio)

#undef LUXMERE_EMPTY_MARKER

// A plain empty object.
class SortMesh {};
