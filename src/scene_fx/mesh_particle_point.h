#pragma once
// Marks a node as one particle of the MeshParticleSystem above it.

#include "platform/behaviour.h"

class MeshParticlePoint : public engine::Behaviour {
 public:
  MeshParticlePoint() = default;
  MeshParticlePoint(const MeshParticlePoint&) = default;

  float Scale = 1.0f;  // size factor; also scales the particle's inverse mass
};
