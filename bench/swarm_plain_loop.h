#pragma once
// The swarm's frame written plainly over one array per component, for the vectoriser: the peer
// the behaviour is measured against. Same work per frame as the behaviour in the benchmark's
// settings: the noise of the particles due a sample (gathered into packed arrays, sampled,
// scattered back), then one vectorised loop over every particle (vortex, flux, drag, rotational
// drag, gravity, integration, spin, texels), then one scalar loop for what couples particles (the
// spacing push against the recorded neighbour, the nearest-neighbour search), then the box around
// the particles and their largest speed, as the behaviour keeps them.

#include <cstdint>
#include <vector>

struct PlainSwarm {
  std::vector<float> px, py, pz, vx, vy, vz, qx, qy, qz, qw, wx, wy, wz, fx, fy, fz, nx, ny, nz, inv, scale;
  std::vector<int> counter, nearest;
  std::vector<float> tex;
  std::vector<int> due;                                    // particles sampling noise this frame
  std::vector<float> sx, sy, sz;                           // their points in the noise field, then their samples
  int cycle = 0;                                           // particle whose nearest neighbour is searched
  float boxMin[3] = {}, boxMax[3] = {}, maxSpeed2 = 0.0f;  // after the last frame

  explicit PlainSwarm(int n);
  // One frame on the named path ("sse2", "avx2", "avx512"; "wasm" or "base" off x86); false if
  // this CPU lacks it.
  bool frame(const char* isa, float dt, float fluxOffset);
};
