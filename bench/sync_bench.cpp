// Scene sync: document text to and from 1,000 tagged nodes, and round trips through the real
// sync_server on loopback (reads, writes, and the delay until 50 held listeners hear of a write).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/digest.h"
#include "platform/http.h"
#include "platform/world.h"
#include "server_process.h"
#include "sync/lx_sync.h"

namespace {

struct TaggedScene {
  explicit TaggedScene(int count) {
    sync = world.createNode("sync")->addComponent<lxSync>();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    for (int i = 0; i < count; ++i) {
      engine::Node* n = world.createNode("Node_" + std::to_string(i));
      n->setTag("lxSynced");
      n->setLocalPosition({d(rng), d(rng), d(rng)});
      n->setLocalEulerAngles({d(rng) * 9, d(rng) * 9, d(rng) * 9});
      n->setLocalScale({1, 1.5f, 2});
    }
  }
  engine::World world;
  lxSync* sync = nullptr;
};

void BM_SerializeData1000(benchmark::State& state) {
  TaggedScene scene(1000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = scene.sync->serializeData();
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SerializeData1000);

void BM_UnserializeAndMerge1000(benchmark::State& state) {
  TaggedScene scene(1000);
  const std::string doc = scene.sync->serializeData();
  for (auto _ : state) scene.sync->unserializeAndMerge(doc);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_UnserializeAndMerge1000);

// One server for the network benchmarks, with a short hold so a missed wake-up shows as ~1 s.
synctest::ServerProcess& server() {
  static synctest::ServerProcess s([] {
    synctest::ServerProcess::Options o;
    o.holdSeconds = 1.0;
    return o;
  }());
  static bool started = s.start();
  if (!started) throw std::runtime_error("sync_server did not start");
  return s;
}

std::vector<engine::HttpFormField> signedForm(const std::string& job) {
  const auto& o = server().options();
  return {{"hashJobs", job}, {"hash", engine::sha256Hex(job + o.salt + o.secret)}};
}

std::string getUrl(const std::string& job) {
  const auto& o = server().options();
  return server().endpoint() + "?hashJobs=" + lxSync::escape_uri(job) + "&hash=" + engine::sha256Hex(job + o.salt + o.secret);
}

void finish(engine::World& world, const std::vector<std::shared_ptr<engine::HttpRequest>>& reqs) {
  auto& http = world.service<engine::HttpService>();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    bool all = true;
    for (auto& r : reqs) all = all && r->isDone();
    if (all || std::chrono::steady_clock::now() > deadline) return;
    http.wait(1);
    http.transport().poll();
  }
}

std::string setJob(const std::string& ctx, int version, const std::string& scene) {
  std::string job = "[{\"cmd\":\"set\",\"relPath\":\"" + ctx + ".txt\"";
  if (version) job += ", \"assertHeader\":" + lxSync::versionToString(version);
  job += ", \"data\":\"" + lxSync::versionToString(version + 1);
  for (char c : scene) {
    if (c == '"' || c == '\\') job.push_back('\\');
    job.push_back(c);
  }
  return job + "\"}]";
}

const std::string kScene = R"({"Cube":{"pos":[1,2,3],"rot":[0,90,0],"scale":[1,1,1]}})";

void BM_ServerGetRoundTrip(benchmark::State& state) {
  engine::World world;
  auto& http = world.service<engine::HttpService>();
  const std::string job = "[{\"cmd\":\"get\",\"relPath\":\"bench_get.txt\"}]";
  for (auto _ : state) {
    auto r = http.get(getUrl(job));
    finish(world, {r});
    if (!r->succeeded() || r->text().rfind("success:", 0) != 0) state.SkipWithError("get failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerGetRoundTrip)->UseRealTime();

void BM_ServerSetRoundTrip(benchmark::State& state) {
  engine::World world;
  auto& http = world.service<engine::HttpService>();
  static int run = 0;
  const std::string ctx = "bench_set_" + std::to_string(++run);
  int version = 0;
  for (auto _ : state) {
    auto r = http.postForm(server().endpoint(), signedForm(setJob(ctx, version, kScene)));
    finish(world, {r});
    if (!r->succeeded() || r->text() != "success") {
      state.SkipWithError("set failed");
      break;
    }
    ++version;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerSetRoundTrip)->UseRealTime();

// Time from sending a write until all 50 held listeners have their answer.
void BM_ListenerWakeDelay50(benchmark::State& state) {
  engine::World world;
  auto& http = world.service<engine::HttpService>();
  static int run = 0;
  const std::string ctx = "bench_listen_" + std::to_string(++run);
  int version = 0;
  {
    auto r = http.postForm(server().endpoint(), signedForm(setJob(ctx, version++, kScene)));
    finish(world, {r});
  }
  double worstFirst = 0, sumFirst = 0, sumWrite = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<engine::HttpRequest>> listeners;
    const std::string listen = "[{\"cmd\":\"get\",\"relPath\":\"" + ctx + ".txt\", \"cometHeader\":" +
                               lxSync::versionToString(version) + "}]";
    for (int i = 0; i < 50; ++i) listeners.push_back(http.get(getUrl(listen)));
    // Let every listener reach the server and be held.
    for (int i = 0; i < 50; ++i) {
      http.transport().poll();
      http.wait(1);
    }
    auto start = std::chrono::steady_clock::now();
    auto write = http.postForm(server().endpoint(), signedForm(setJob(ctx, version, kScene)));
    double first = -1;
    double writeDone = -1;
    auto deadline = start + std::chrono::seconds(10);
    for (;;) {
      http.transport().poll();
      std::size_t done = 0;
      for (auto& l : listeners) done += l->isDone() ? 1 : 0;
      double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (done > 0 && first < 0) first = now;
      if (write->isDone() && writeDone < 0) writeDone = now;
      if (done == listeners.size() || std::chrono::steady_clock::now() > deadline) break;
      http.wait(1);
    }
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    finish(world, {write});
    ++version;
    for (auto& l : listeners)
      if (!l->succeeded() || l->text().rfind("success:" + lxSync::versionToString(version), 0) != 0) {
        state.SkipWithError("a listener missed the write");
        break;
      }
    worstFirst = std::max(worstFirst, first);
    sumFirst += first;
    sumWrite += writeDone;
  }
  state.counters["first_answer_worst_ms"] = worstFirst * 1000.0;
  state.counters["first_answer_mean_ms"] = sumFirst * 1000.0 / static_cast<double>(state.iterations());
  state.counters["write_answer_mean_ms"] = sumWrite * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListenerWakeDelay50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
