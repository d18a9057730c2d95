// Bounded soak: three clients make a few hundred edits each, in random order, through one server.
// Afterwards every client and the stored document agree, the version rose by one per acknowledged
// write, and every acknowledged write is in the server's version history.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "job_text.h"
#include "platform/json.h"
#include "platform/log.h"
#include "sync_cluster.h"

using namespace synctest;

namespace {

struct HistoryEntry {
  int version;
  std::string document;
};

// The server's --history file: "<length>\n<document>\n" per stored version.
std::vector<HistoryEntry> readHistory(const std::filesystem::path& p) {
  std::vector<HistoryEntry> out;
  std::string text = readFile(p);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    std::size_t len = std::stoul(text.substr(at, nl - at));
    std::string doc = text.substr(nl + 1, len);
    out.push_back({lxSync::intParse(doc.substr(0, 11)), doc});
    at = nl + 1 + len + 1;
  }
  return out;
}

TEST(SyncSoak, ThreeClientsAgreeAndNoAcknowledgedWriteIsLost) {
  engine::Log::clear();
  ServerProcess::Options options;
  options.history = true;
  options.holdSeconds = 2.0;
  ServerProcess server(options);
  ASSERT_TRUE(server.start()) << server.stderrText();
  const std::string context = "soak";
  const std::vector<std::string> names = {"Cube", "Lamp", "Frame", "Easel"};

  Clients clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<SyncClientWorld>(server, context, names));
  // Edits are the point here; the per-line log would only cost time.
  for (auto& c : clients) c->sync->logEvents = false;
  ASSERT_TRUE(runUntil(clients, [&] { return converged(clients, server, context); }));

  constexpr int kEditsPerClient = 300;
  std::mt19937 rng(20261222);
  std::vector<int> left(clients.size(), kEditsPerClient);
  int total = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (total < kEditsPerClient * 3 && std::chrono::steady_clock::now() < deadline) {
    std::size_t who = rng() % clients.size();
    if (left[who] == 0) continue;
    --left[who];
    ++total;
    engine::Node* n = clients[who]->nodes[rng() % names.size()];
    // Values on a 1/64 grid survive the 7-digit text form exactly.
    auto v = [&] { return static_cast<float>(static_cast<int>(rng() % 2048) - 1024) / 64.0f; };
    n->setLocalPosition({v(), v(), v()});
    if (rng() % 4 == 0) n->setLocalScale({1.0f + static_cast<float>(rng() % 8) / 4.0f, 1, 1});
    const int frames = 2 + static_cast<int>(rng() % 6);
    for (int f = 0; f < frames; ++f) {
      for (auto& c : clients) c->step();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }
  ASSERT_EQ(total, kEditsPerClient * 3) << "the edits did not finish in time";
  ASSERT_TRUE(runUntil(
      clients, [&] { return converged(clients, server, context); }, 30.0))
      << server.stderrText();

  // Acknowledged writes, from what each client sent and was answered.
  std::map<int, std::string> acked;  // version -> stored document
  int ackCount = 0, refused = 0;
  for (auto& c : clients)
    for (auto& r : c->net->sent) {
      if (!r->isDone() || !r->succeeded()) continue;
      auto job = engine::parseJson(jobOf(*r));
      if (!job || !job->is_array() || (*job)[0]["cmd"] != "set") continue;
      if (r->text() == "ver_err") ++refused;
      if (r->text() != "success") continue;
      ++ackCount;
      std::string doc = (*job)[0]["data"].get<std::string>();
      int version = lxSync::intParse(doc.substr(0, 11));
      EXPECT_TRUE(acked.emplace(version, doc).second) << "two acknowledged writes of version " << version;
    }

  const std::string stored = server.document(context);
  const int finalVersion = lxSync::intParse(stored.substr(0, 11));
  EXPECT_EQ(finalVersion, ackCount) << "one version per acknowledged write";
  ASSERT_FALSE(acked.empty());
  EXPECT_EQ(acked.begin()->first, 1);
  EXPECT_EQ(acked.rbegin()->first, finalVersion);

  std::vector<HistoryEntry> history = readHistory(server.dataDir() / (context + ".txt.history"));
  ASSERT_EQ(static_cast<int>(history.size()), finalVersion);
  for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i].version, static_cast<int>(i) + 1);
  int missing = 0;
  for (const auto& [version, doc] : acked)
    if (version < 1 || version > finalVersion || history[version - 1].document != doc) ++missing;
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(history.back().document, stored);

  std::cout << "soak: edits=" << total << " acknowledged writes=" << ackCount << " refused (ver_err)=" << refused
            << " final version=" << finalVersion << " history entries=" << history.size()
            << " missing acknowledged=" << missing << "\n";
  testing::Test::RecordProperty("acknowledged_writes", ackCount);
  testing::Test::RecordProperty("final_version", finalVersion);
}

}  // namespace
