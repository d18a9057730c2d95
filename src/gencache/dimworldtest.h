#pragma once
// A one-input process over a plain number in a private cache: a small check that the cache
// computes, wraps and types results.

#include <memory>

#include "gencache/lx_gcache.h"
#include "platform/mesh.h"

namespace LxGen {

class Dimworldtest {
 public:
  struct GenerateSphereArgs {
    float Quality = 0;
    explicit GenerateSphereArgs(float quality) : Quality(quality) {}
    auto Fields() const { return std::tie(Quality); }
  };

  // Registers "GenerateSphere" in a private cache, runs it on 6 with quality 0.5 and logs
  // "hi " and the mesh's vertex count (3).
  void Test();
  std::shared_ptr<const engine::Mesh> GenerateSphere(const GenerateSphereArgs& args, const std::int32_t& a,
                                                     ProcessMetrics& outMetrics);
};

}  // namespace LxGen
