// Merging a scene document of 1,000 tagged nodes, against its anchor in the same run: nlohmann
// parsing the document and applying each node's entry.

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/world.h"
#include "sync/lx_sync.h"
#include "tagged_scene.h"

namespace {

// The scene merges a document that it serialized itself, and every pass merges the same one. Only
// the merge is timed, since serializing happens before the loop.
void BM_UnserializeAndMerge1000(benchmark::State& state) {
  TaggedScene scene(1000);
  const std::string doc = scene.sync->serializeData();
  for (auto _ : state) scene.sync->unserializeAndMerge(doc);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_UnserializeAndMerge1000);

// Writes out only after all three numbers have passed, so on false the caller's vector is
// untouched. A missing key, a non-array, a length other than 3 or a non-number gives false.
bool vec3(const nlohmann::json& entry, const char* key, engine::Vec3& out) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_array() || it->size() != 3) return false;
  float v[3];
  for (int i = 0; i < 3; ++i) {
    if (!(*it)[i].is_number()) return false;
    const double d = (*it)[i].get<double>();
    // The range is tested in double, before narrowing: 1e39 is finite as a double but above
    // FLT_MAX, about 3.4e38, and has no finite float.
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) return false;
    v[i] = static_cast<float>(d);
  }
  out = engine::Vec3(v[0], v[1], v[2]);
  return true;
}

void BM_NlohmannParseAndApply1000(benchmark::State& state) {
  TaggedScene scene(1000);
  const std::string doc = scene.sync->serializeData();
  std::vector<engine::Node*> tagged;
  for (auto _ : state) {
    const auto json = nlohmann::json::parse(doc);
    scene.world.findNodesWithTag("lxSynced", tagged);
    for (engine::Node* n : tagged) {
      auto it = json.find(n->name());
      engine::Vec3 p, r, s;
      // All three vectors are read before the first setter runs, so a node with an incomplete
      // entry is skipped whole and never gets half a pose.
      if (it == json.end() || !vec3(*it, "pos", p) || !vec3(*it, "rot", r) || !vec3(*it, "scale", s)) continue;
      n->setLocalPosition(p);
      n->setLocalEulerAngles(r);
      n->setLocalScale(s);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParseAndApply1000);

}  // namespace

BENCHMARK_MAIN();
