// Generation cache and mesh stack speed, each figure beside its anchor in the same run:
//   cache hit (interning lookup + request, and a request on a held handle) vs absl::flat_hash_map
//   lookup over the same number of keys; a chain rebuild after an edit of its last step vs the
//   whole chain; the default dome vs a flat grid mesh of the same size; the image-alpha mesh of a
//   2048² layer vs one pass over its alpha; meshgen on an example recipe vs starting meshgen.
// After the table, each cache-hit median over the anchor's at the same size. The hit at 100,000
// jobs reads one table line (64 bytes a job, against the anchor's 24), so it is the figure most
// sensitive to other programs' memory traffic: compare runs taken side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "gencache/lx_dome.h"
#include "gencache/lx_gcache.h"
#include "gencache/lx_mesh_from_image_alpha.h"
#include "gencache/lx_mesh_stack_deform.h"
#include "gencache/lx_mesh_stack_tessellate.h"
#include "gencache/lx_mesh_stack_uv_project.h"
#include "gencache/lx_mesh_stack_vertex_color.h"
#include "platform/log.h"
#include "platform/world.h"
#include "toolkit/lx_mesh.h"

namespace {

using LxGen::Job;
using LxGen::LxGCache;
using LxGen::ProcessMetrics;

struct Key {
  float a = 0;
  int b = 0;
  auto Fields() const { return std::tie(a, b); }
};

// The keys of n jobs in a fixed shuffled order, so that neither side gains from a table or an
// allocation order that follows the order of the requests.
std::vector<Key> shuffledKeys(int n) {
  std::vector<Key> keys;
  for (int i = 0; i < n; ++i) keys.push_back({float(i) * 0.5f, i});
  std::mt19937 rng(12345);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

// N interned specs of a trivial process in a private cache.
struct HitFixture {
  LxGCache cache;
  LxGen::RegisteredProcess<float, Key>* p;
  std::vector<Key> keys;
  std::vector<Job> held;
  explicit HitFixture(int n) {
    p = cache.RegisterProcess<float, Key>("Value", [](const Key& k, ProcessMetrics& m) {
      m.ByteSize = 4;
      return std::make_shared<const float>(k.a);
    });
    for (int i = 0; i < n; ++i) {
      held.push_back(p->CreateJob(Key{float(i) * 0.5f, i}));
      held.back().Request();
    }
    keys = shuffledKeys(n);
    std::mt19937 rng(54321);
    std::shuffle(held.begin(), held.end(), rng);
  }
};

void BM_CacheHit_CreateJobAndRequest(benchmark::State& state) {
  HitFixture f(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    const Key& k = f.keys[i];
    if (++i == f.keys.size()) i = 0;
    benchmark::DoNotOptimize(f.p->CreateJob(k).Request().get());
  }
}
BENCHMARK(BM_CacheHit_CreateJobAndRequest)->Arg(100)->Arg(2000)->Arg(100000);

void BM_CacheHit_RequestHeldHandle(benchmark::State& state) {
  HitFixture f(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.held[i].Request().get());
    if (++i == f.held.size()) i = 0;
  }
}
BENCHMARK(BM_CacheHit_RequestHeldHandle)->Arg(100)->Arg(2000)->Arg(100000);

// Anchor: the same keys (the same record type, hashed by value) in absl::flat_hash_map, looked up
// in the same shuffled order, each value a shared result as the cache holds.
struct KeyHash {
  std::size_t operator()(const Key& k) const { return absl::HashOf(k.a, k.b); }
};
struct KeyEq {
  bool operator()(const Key& x, const Key& y) const { return x.a == y.a && x.b == y.b; }
};

void BM_Anchor_FlatHashMapLookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  absl::flat_hash_map<Key, std::shared_ptr<const float>, KeyHash, KeyEq> map;
  for (int i = 0; i < n; ++i) map.emplace(Key{float(i) * 0.5f, i}, std::make_shared<const float>(float(i)));
  const std::vector<Key> keys = shuffledKeys(n);
  std::size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(keys[i]);
    if (++i == keys.size()) i = 0;
    benchmark::DoNotOptimize(it->second.get());
  }
}
BENCHMARK(BM_Anchor_FlatHashMapLookup)->Arg(100)->Arg(2000)->Arg(100000);

// A dome stack of 100 × 50 points with four processors.
struct ChainFixture {
  engine::World world;
  engine::Node* stack;
  std::vector<LxGen::MeshProcessor*> steps;
  LxGen::LxMeshStack_VertexColor* last;
  ChainFixture() {
    LxGen::LxMeshStack::DoLog = false;
    stack = world.createNode("Stack");
    engine::Node* handle = world.createNode("Handle", stack);
    handle->setLocalPosition(engine::Vec3(0, 0, 50));
    engine::Node* d = world.createNode("Deform", handle);
    d->setLocalPosition(engine::Vec3(0, 5, 0));
    auto* deform = d->addComponent<LxGen::LxMeshStack_Deform>();
    deform->Size = 40;
    auto* uv = world.createNode("UV", stack)->addComponent<LxGen::LxMeshStack_UVProject>();
    uv->Spherical = true;
    uv->Fov = 360;
    uv->FovHeight = 0.5f;
    auto* tess = world.createNode("Tess", stack)->addComponent<LxGen::LxMeshStack_Tessellate>();
    tess->node().setLocalScale(engine::Vec3(60, 60, 60));
    tess->StopSize = 20;
    tess->UseCurvature = false;
    last = world.createNode("Colour", stack)->addComponent<LxGen::LxMeshStack_VertexColor>();
    last->Size = 300;
    steps = {deform, uv, tess, last};
  }
  Job chain(const Job& base) {
    Job j = base;
    for (auto* s : steps) j = s->GetJob(stack, j);
    return j;
  }
  static Job domeJob(float distance) {
    LxGen::LxDome::ArgsData a;
    a.QualityW = 100;
    a.QualityH = 50;
    a.Distance = distance;
    return LxGen::LxDome::process->CreateJob(a);
  }
};

void BM_Chain_Full(benchmark::State& state) {
  ChainFixture f;
  LxGen::LxDome dome;  // registers the process
  int k = 0;
  for (auto _ : state) {
    Job j = f.chain(ChainFixture::domeJob(100.0f + float(++k) * 0.001f));  // a new base: every step runs
    benchmark::DoNotOptimize(j.Request().get());
  }
  LxGCache::GlobalCacheInstance().ResetEntriesForTests();
}
BENCHMARK(BM_Chain_Full)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_Chain_AfterLastStepEdit(benchmark::State& state) {
  ChainFixture f;
  LxGen::LxDome dome;
  Job held = f.chain(ChainFixture::domeJob(100.0f));
  held.Request();
  int k = 0;
  for (auto _ : state) {
    f.last->Color = engine::Color(1, 1, float(++k % 1000) / 1000.0f, 1);  // only the last step changes
    Job j = f.chain(ChainFixture::domeJob(100.0f));
    benchmark::DoNotOptimize(j.Request().get());
  }
  LxGCache::GlobalCacheInstance().ResetEntriesForTests();
}
BENCHMARK(BM_Chain_AfterLastStepEdit)->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_Dome_Default(benchmark::State& state) {
  LxGen::LxMeshStack::DoLog = false;
  const LxGen::LxDome::ArgsData a;  // 50 × 25 points, radius 800
  for (auto _ : state) {
    ProcessMetrics m;
    benchmark::DoNotOptimize(LxGen::LxDome::Process(a, m).get());
  }
}
BENCHMARK(BM_Dome_Default)->Unit(benchmark::kMicrosecond);

// Anchor: the toolkit's flat grid mesh of the same 50 × 25 points (no sphere, no cache item).
void BM_Anchor_FlatGrid50x25(benchmark::State& state) {
  for (auto _ : state) {
    auto pts = LxHelpers::LxMesh::CreateGridPoints(50, 25, true);
    std::vector<engine::Vec2> uv(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) uv[i] = engine::Vec2(pts[i].x, pts[i].y);
    benchmark::DoNotOptimize(
        LxHelpers::LxMesh::CreateMeshGrid(49, 24, pts, uv, false, false, false, false, false, false, -1, -1, {}, false)
            .get());
  }
}
BENCHMARK(BM_Anchor_FlatGrid50x25)->Unit(benchmark::kMicrosecond);

// A 2048² layer: overlapping discs, one with a hole, on a transparent ground.
const LxGen::LxGCacheLib::ImageLoadOutPut& layer2048() {
  static const LxGen::LxGCacheLib::ImageLoadOutPut img = [] {
    LxGen::LxGCacheLib::ImageLoadOutPut o;
    o.Width = o.Height = 2048;
    o.Data.resize(2048u * 2048u);
    const float discs[][3] = {{700, 900, 500}, {1300, 1100, 420}, {1000, 1600, 300}, {400, 300, 200}};
    for (int y = 0; y < 2048; ++y)
      for (int x = 0; x < 2048; ++x) {
        bool in = false;
        for (const auto& d : discs) in = in || std::hypot(x - d[0], y - d[1]) < d[2];
        if (std::hypot(x - 700.0f, y - 900.0f) < 150) in = false;
        o.Data[std::size_t(y) * 2048 + x] = {120, 160, 80, std::uint8_t(in ? 255 : 0)};
      }
    return o;
  }();
  return img;
}

void BM_ImageAlphaMesh_2048(benchmark::State& state) {
  LxGen::LxMeshStack::DoLog = false;
  const auto& img = layer2048();
  LxGen::LxMeshFromImageAlpha::ArgsData a;  // quality 15: 240 cells on the longer side
  a.useDepthMap = false;
  std::size_t triangles = 0;
  for (auto _ : state) {
    ProcessMetrics m;
    auto item = LxGen::LxMeshFromImageAlpha::Process(a, img, m);
    triangles = (*item->EngineMeshes)[0]->triangleCount();
    benchmark::DoNotOptimize(item.get());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_ImageAlphaMesh_2048)->Unit(benchmark::kMillisecond);

// Anchor: one pass over the layer's alpha (the least any outline needs).
void BM_Anchor_AlphaPass2048(benchmark::State& state) {
  const auto& img = layer2048();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& p : img.Data) sum += p.a;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Anchor_AlphaPass2048)->Unit(benchmark::kMillisecond);

int runMeshgen(const std::string& args) {
  const std::string cmd = std::string("'") + MESHGEN_EXE + "' " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

void BM_Meshgen_OrchardRecipe(benchmark::State& state) {
  const std::string args = std::string("'") + LUXMERE_SOURCE_DIR +
                           "/content/recipes/orchard.json' -o /tmp/luxmere_bench_orchard.glb --quiet";
  for (auto _ : state)
    if (runMeshgen(args) != 0) state.SkipWithError("meshgen failed");
}
BENCHMARK(BM_Meshgen_OrchardRecipe)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: starting meshgen and printing its usage.
void BM_Anchor_MeshgenStart(benchmark::State& state) {
  for (auto _ : state)
    if (runMeshgen("--help") != 0) state.SkipWithError("meshgen failed");
}
BENCHMARK(BM_Anchor_MeshgenStart)->Unit(benchmark::kMillisecond)->UseRealTime();

// After the table, each cache-hit figure over the anchor's at the same number of jobs: medians of
// the repetitions (CPU time), so that the ratio comes from the same run.
class HitRatioReporter : public benchmark::ConsoleReporter {
 public:
  HitRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration) times_[r.run_name.str()].push_back(r.GetAdjustedCPUTime());
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")  // when only aggregates are reported
        medians_[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto& [name, times] : times_) medians_.try_emplace(name, median(times));
    for (const auto& [name, t] : medians_) {
      if (name.rfind("BM_CacheHit_", 0) != 0) continue;
      const auto anchor = medians_.find("BM_Anchor_FlatHashMapLookup" + name.substr(name.find('/')));
      if (anchor != medians_.end())
        GetOutputStream() << name << " / " << anchor->first << " = " << t / anchor->second << "\n";
    }
  }

 private:
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
  }
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  HitRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
