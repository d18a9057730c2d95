#pragma once
// Marks a node as one particle of the MeshParticleSystem above it. A plain component: it has no
// phases, so thousands of particles add nothing to the frame's update walk.

#include "platform/node.h"

class MeshParticlePoint : public engine::Component {
 public:
  MeshParticlePoint() = default;
  MeshParticlePoint(const MeshParticlePoint&) = default;

  float Scale = 1.0f;  // size factor; also scales the particle's inverse mass
};
