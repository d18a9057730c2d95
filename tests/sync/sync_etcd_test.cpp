// The etcd store: in-process against a three-member cluster, two server processes sharing it with
// clients on each, and a compare-and-set history across both servers while an etcd member and a
// server are killed and started again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "etcd_cluster.h"
#include "etcd_store.h"
#include "raw_jobs.h"
#include "sync_cluster.h"

using lxsyncserver::EtcdStore;
using lxsyncserver::SyncStore;
using lxsyncserver::versionField;
using namespace synctest;
using namespace synctest::jobs;

namespace {

using Clock = std::chrono::steady_clock;

// Encodes with OpenSSL's one-shot encoder. The buffer is four characters for each started group of
// three bytes, plus one for the NUL that EVP_EncodeBlock appends; the resize to its return value
// drops that NUL again. The 15 bytes of "/lxsync/max.txt" get a buffer of 21 and come out as 20
// characters.
std::string base64Encode(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Decodes standard base64 into out and returns false when OpenSSL rejects the input or its length
// is not a multiple of 4; out is then not meaningful. Empty input succeeds and gives an empty
// string.
bool base64Decode(const std::string& in, std::string& out) {
  out.assign(in.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0 || in.size() % 4 != 0) return false;
  // EVP_DecodeBlock counts the zero bytes that stand for '=' padding, so they are taken off here.
  // "YQ==" decodes to n = 3 with pad = 2, which leaves the single byte "a". The size checks keep
  // back() and the second-last index valid on short input.
  std::size_t pad = (!in.empty() && in.back() == '=') + (in.size() > 1 && in[in.size() - 2] == '=');
  out.resize(static_cast<std::size_t>(n) - pad);
  return true;
}

// Keeps failure messages readable by printing only the last 6000 bytes of a server log.
std::string tail(const std::string& log) { return log.size() > 6000 ? log.substr(log.size() - 6000) : log; }

// One line for each client with its sync state and its current scene, so that a timed-out runUntil
// shows which client lagged and why.
std::string describe(Clients& clients) {
  std::string out;
  for (auto& c : clients)
    out += "client v=" + std::to_string(c->sync->lastVersion) +
           " invalid=" + std::to_string(c->sync->lastVersionInvalid) +
           " waitingForWrite=" + std::to_string(c->sync->waitingForWrite) +
           " listening=" + std::to_string(c->sync->listeningForUpdates) +
           " changed=" + std::to_string(c->sync->serverStuffChanged) + " scene=" + c->sync->serializeData() + "\n";
  return out;
}

// GoogleTest builds a new fixture for each test, so each test has its own cluster object. The
// tests reuse fixed document names and count versions from 1, which relies on starting with an
// empty store.
class SyncEtcd : public testing::Test {
 protected:
  // A skip or a failed ASSERT in SetUp keeps the test body from running, so the bodies can take a
  // running cluster for granted.
  void SetUp() override {
    if (etcdBinary().empty()) GTEST_SKIP() << "etcd is not installed (Debian package etcd-server); skipping";
    ASSERT_TRUE(cluster.start()) << "the etcd cluster did not come up:\n" << cluster.logs();
  }
  // The in-process stores take a list, while the server processes take the same endpoints as one
  // command line string; this turns the one into the other.
  std::vector<std::string> endpoints() {
    std::vector<std::string> out;
    std::string error;
    EtcdStore::parseEndpoints(cluster.endpoints(), out, error);
    return out;
  }
  // Returns a fresh value on each call, so a test can change the hold time or add arguments
  // without affecting another server's options.
  ServerProcess::Options serverOptions() {
    return ServerProcess::Options{.dataFolder = false,
                                  .extra = {"--store", "etcd", "--etcd-endpoints", cluster.endpoints()}};
  }

  EtcdCluster cluster;
};

// Two EtcdStore objects stand in for two servers. They share no memory here, so whatever one
// learns of the other's writes has to come through etcd.
TEST_F(SyncEtcd, StoreChecksVersionsInOneTransactionAndWakesListenersOfOtherServers) {
  EtcdStore a({endpoints()}), b({endpoints()});
  std::string error;
  ASSERT_TRUE(a.start(error)) << error;
  ASSERT_TRUE(b.start(error)) << error;
  // A document that does not exist reads as version 0 with ok() true; absence is not an error.
  EXPECT_EQ(a.get("s.txt").version, 0);
  EXPECT_TRUE(a.get("s.txt").ok());
  // An expected version of nullopt means "create": it succeeds only while the document does not
  // exist, and the text must carry version 1.
  EXPECT_EQ(a.set("s.txt", std::nullopt, versionField(1) + "{}").outcome, SyncStore::SetOutcome::Stored);
  EXPECT_EQ(b.set("s.txt", std::nullopt, versionField(1) + "{\"b\":1}").outcome, SyncStore::SetOutcome::VersionMismatch)
      << "a second create from another server";
  // The expected version 1 is right, but the text says 3 where only 2 may follow. That is Invalid,
  // not VersionMismatch, because reading again would not help the caller.
  EXPECT_EQ(b.set("s.txt", 1, versionField(3) + "{}").outcome, SyncStore::SetOutcome::Invalid);
  // Neither of b's two refused writes may have touched what a stored.
  EXPECT_EQ(b.get("s.txt").text, versionField(1) + "{}");

  // A listen held on b hears a's write through the watch.
  std::atomic<int> heard{-1};
  SyncStore::Document now;
  std::uint64_t id = b.watch(
      "s.txt", 1, [&](const SyncStore::Document& d) { heard = d.version; }, now);
  // Without a registered listener the loop below could only run out its time, so the test stops
  // here instead.
  ASSERT_NE(id, 0u);
  EXPECT_EQ(a.set("s.txt", 1, versionField(2) + "{\"a\":2}").outcome, SyncStore::SetOutcome::Stored);
  // Polls for at most 500 * 10 ms = 5 s and leaves as soon as the callback has stored a version.
  for (int i = 0; i < 500 && heard < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(heard, 2);
  // The document is already at 2 when this asks for something newer than 1, so the current text is
  // the answer.
  EXPECT_EQ(b.waitForChange("s.txt", 1, std::chrono::seconds(5)).text, versionField(2) + "{\"a\":2}");

  // Both race for version 3 from the same read: exactly one is stored.
  std::atomic<int> stored{0}, refused{0};
  std::thread ta([&] {
    (a.set("s.txt", 2, versionField(3) + "{\"w\":\"a\"}").outcome == SyncStore::SetOutcome::Stored ? stored
                                                                                                   : refused)++;
  });
  std::thread tb([&] {
    (b.set("s.txt", 2, versionField(3) + "{\"w\":\"b\"}").outcome == SyncStore::SetOutcome::Stored ? stored
                                                                                                   : refused)++;
  });
  ta.join();
  tb.join();
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(a.get("s.txt").version, 3);

  // The last version, put there directly.
  const std::string put = "{\"key\":\"" + base64Encode("/lxsync/max.txt") + "\",\"value\":\"" +
                          base64Encode(versionField(INT_MAX) + "{}") + "\"}";
  ASSERT_EQ(synctest::curl("-X POST " + cluster.clientUrl(2) + "/v3/kv/put -d '" + put + "'").status, 200);
  EXPECT_EQ(a.get("max.txt").version, INT_MAX);
  // INT_MAX + 1 does not fit an int, so the version field is written out by hand: ten digits and a
  // space, the 11 characters that a version field takes.
  SyncStore::SetResult last = a.set("max.txt", INT_MAX, "2147483648 {}");
  EXPECT_EQ(last.outcome, SyncStore::SetOutcome::Invalid);
  EXPECT_NE(last.message.find("2147483647 is the last"), std::string::npos) << last.message;
  // Refusing bad or outdated writes must not count against the health of the store.
  EXPECT_TRUE(a.stats().healthy);
}

TEST_F(SyncEtcd, TwoServersOnOneClusterKeepTheirClientsInStep) {
  ServerProcess first(serverOptions()), second(serverOptions());
  ASSERT_TRUE(first.start()) << first.stderrText();
  ASSERT_TRUE(second.start()) << second.stderrText();
  Clients clients;
  // Clients 0 and 2 talk to the first server, 1 and 3 to the second. In each of them node 0 is the
  // Cube and node 1 the Lamp.
  for (ServerProcess* s : {&first, &second, &first, &second})
    clients.push_back(std::make_unique<SyncClientWorld>(*s, "team", std::vector<std::string>{"Cube", "Lamp"}));
  // True once the document stored in etcd and all four clients show the same version and the same
  // scene. It asks only the first server, which is enough because both servers read the same
  // cluster.
  auto agree = [&] {
    std::string stored = ask(first, signedGet(first, getJob("team.txt")));
    // An answer is "success:" (8 characters), the version field (11) and then the scene, so the
    // scene starts at 19. Anything shorter or with another prefix counts as not agreed yet, and
    // runUntil tries again.
    if (stored.rfind("success:", 0) != 0 || stored.size() < 19) return false;
    int version = lxSync::intParse(stored.substr(8, 11));
    for (auto& c : clients) {
      const std::string local = c->sync->serializeData();
      // The last condition: nothing left to write.
      if (!c->idle() || c->sync->lastVersion != version || local != stored.substr(19) ||
          c->sync->lastSyncedJsonGuess != local)
        return false;
    }
    return true;
  };
  // All clients must settle before anything moves; otherwise a move could mix with the first
  // exchange of scenes.
  ASSERT_TRUE(runUntil(clients, agree, 30.0));
  clients[1]->nodes[0]->setLocalPosition({1, 2, 3});
  ASSERT_TRUE(runUntil(
      clients,
      [&] {
        // The position is checked first, so the server is asked only once the move has arrived.
        // agree() then also demands that the other clients have caught up.
        return clients[2]->nodes[0]->localPosition() == engine::Vec3{1, 2, 3} && agree();
      },
      30.0))
      << "a client of the second server moved the cube; a client of the first sees it\n"
      << tail(first.stderrText()) << "\n----\n"
      << tail(second.stderrText()) << describe(clients);
  // The same check in the other direction: client 0 is on the first server and client 3 on the
  // second.
  clients[0]->nodes[1]->setLocalPosition({4, 5, 6});
  ASSERT_TRUE(runUntil(
      clients,
      [&] {
        return clients[3]->nodes[1]->localPosition() == engine::Vec3{4, 5, 6} && agree();
      },
      30.0));
  // With exceptions turned off, a body that is not JSON gives a discarded value, which fails the
  // is_object() check below instead of throwing out of the test.
  nlohmann::json health = nlohmann::json::parse(ask(second, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"), nullptr, false);
  ASSERT_TRUE(health.is_object());
  EXPECT_EQ(health.value("store", ""), "etcd");
  EXPECT_EQ(health.value("status", ""), "ok");
}

TEST_F(SyncEtcd, SigtermEndsTheServerQuicklyWhileEtcdDoesNotAnswer) {
  ServerProcess server(serverOptions());
  ASSERT_TRUE(server.start()) << server.stderrText();
  // Stores version 1 while etcd still answers, so the waiting requests below are an ordinary read
  // and an ordinary update from 1 to 2.
  ASSERT_EQ(ask(server, signedGet(server, setJob("p.txt", 1, "{}"))), "success");
  for (int i = 0; i < EtcdCluster::kMembers; ++i) cluster.pause(i);
  // Requests now wait inside the server for etcd.
  std::vector<int> fds;
  // Even numbers send a write and odd ones a read, so both kinds of request are pending when the
  // signal comes. The answers are never read; the sockets just stay open until the server has
  // ended.
  for (int i = 0; i < 8; ++i) {
    int fd = connectLoopback(server.port());
    ASSERT_GE(fd, 0);
    sendAll(fd, signedGet(server, i % 2 ? getJob("p.txt") : setJob("p.txt", 2, "{}", 1)));
    fds.push_back(fd);
  }
  // Gives the server time to take the requests up and get stuck on etcd before it is probed and
  // signalled.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(ask(server, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 1000).find("\"store\":\"etcd\""), std::string::npos)
      << "connections are still served while the store waits";
  // A negative duration means the process did not end by itself and had to be killed, hence the
  // check for >= 0 before the one for the limit.
  auto took = server.signalAndWait(SIGTERM);
  for (int i = 0; i < EtcdCluster::kMembers; ++i) cluster.resume(i);
  for (int fd : fds) ::close(fd);
  EXPECT_GE(took.count(), 0.0) << "had to be killed";
  EXPECT_LT(took.count(), 2.0);
}

// The member the first server's watch streams from hangs (SIGSTOP: its kernel still answers TCP),
// and a write arrives through the second server: every listen held on the first hears of it.
TEST_F(SyncEtcd, PausedWatchedMemberDoesNotStallHeldListens) {
  const std::string m0 = cluster.clientUrl(0), m1 = cluster.clientUrl(1), m2 = cluster.clientUrl(2);
  ServerProcess::Options watching = serverOptions(), writing = serverOptions();
  // The hold is far longer than the 2 s allowed below, so an answer in time must come from the
  // write and not from a hold running out.
  watching.holdSeconds = 20;
  // The order of the endpoints matters: the first server lists member 0 first and so watches it,
  // while the second lists it last and keeps writing through the others when it is paused.
  watching.extra = {"--store", "etcd", "--etcd-endpoints", m0 + "," + m1 + "," + m2};
  writing.extra = {"--store", "etcd", "--etcd-endpoints", m1 + "," + m2 + "," + m0};
  ServerProcess first(watching), second(writing);
  ASSERT_TRUE(first.start()) << first.stderrText();
  ASSERT_TRUE(second.start()) << second.stderrText();
  ASSERT_EQ(ask(second, signedGet(second, setJob("hang.txt", 1, "{}"))), "success");
  constexpr int kListens = 6;
  std::vector<int> fds;
  for (int i = 0; i < kListens; ++i) {
    int fd = connectLoopback(first.port());
    ASSERT_GE(fd, 0);
    // Names version 1 as already known, which is the current one, so the server holds the request
    // until something newer is stored.
    ASSERT_TRUE(sendAll(fd, signedGet(first, getJob("hang.txt", 1))));
    fds.push_back(fd);
  }
  // The listens have to be held before member 0 stops; a request arriving later could be answered
  // by a plain read and would not test the watch.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cluster.pause(0);
  const auto wrote = Clock::now();
  // Two of three members are still running, which is a majority, so etcd can commit this write.
  EXPECT_EQ(ask(second, signedGet(second, setJob("hang.txt", 2, "{\"after\":1}", 1))), "success");
  for (int fd : fds) {
    // All listens share one deadline, 2 s from the write. If 400 ms have passed, this one gets
    // 1600 ms; the lower bound of 1 keeps the timeout positive, so an answer that is already there
    // can still be read.
    const int left =
        static_cast<int>(2000 - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wrote).count());
    EXPECT_EQ(bodyOf(readAnswer(fd, std::max(left, 1))), "success:" + versionField(2) + "{\"after\":1}")
        << "a listen on the first server did not hear the write within 2 s\n"
        << tail(first.stderrText());
    ::close(fd);
  }
  cluster.resume(0);
  // Shows that the first server really was watching the paused member and noticed; without this
  // line the test could pass with the watch on another member.
  EXPECT_NE(first.stderrText().find("did not answer its progress check"), std::string::npos)
      << tail(first.stderrText());
}

// A write etcd turns down (too large) is refused, not "may have been stored", and nothing changes;
// a server whose --max-document etcd cannot take does not start.
TEST_F(SyncEtcd, WriteEtcdRefusesIsARefusal) {
  EtcdStore store({endpoints()});
  std::string error;
  ASSERT_TRUE(store.start(error)) << error;
  ASSERT_EQ(store.set("big.txt", std::nullopt, versionField(1) + "{}").outcome, SyncStore::SetOutcome::Stored);
  // 2u << 20 is 2097152 bytes of scene, above etcd's default request limit of 1.5 MiB. Version and
  // expected version are correct, so size is the only ground for refusing it.
  const std::string huge = versionField(2) + "{\"x\":\"" + std::string(2u << 20, 'a') + "\"}";
  SyncStore::SetResult r = store.set("big.txt", 1, huge);
  EXPECT_EQ(r.outcome, SyncStore::SetOutcome::WriteFailed);
  EXPECT_NE(r.message.find("refused"), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find("may have been stored"), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find("127.0.0.1"), std::string::npos) << "no internal address in a client's answer";
  EXPECT_EQ(store.get("big.txt").version, 1);
  // A definite refusal and a write with an unclear result are counted apart; only the first
  // counter may move here.
  EXPECT_EQ(store.stats().refusedWrites, 1u);
  EXPECT_EQ(store.stats().failedWrites, 0u);

  ServerProcess::Options o = serverOptions();
  o.extra.insert(o.extra.end(), {"--max-document", "3000000", "--max-body", "8000000"});
  ServerProcess tooLarge(o);
  EXPECT_FALSE(tooLarge.start());
  // The server has to end by itself with status 1, and its log must name the option and the value
  // that did not fit.
  EXPECT_EQ(tooLarge.waitForExit(10), 1);
  EXPECT_NE(tooLarge.stderrText().find("--max-document 3000000 is more than etcd takes"), std::string::npos)
      << tooLarge.stderrText();
}

// With etcd gone, clients get a short reason and the log keeps where and why.
TEST_F(SyncEtcd, ClientsGetShortErrorsAndTheLogTheDetail) {
  ServerProcess server(serverOptions());
  ASSERT_TRUE(server.start()) << server.stderrText();
  ASSERT_EQ(ask(server, signedGet(server, setJob("gone.txt", 1, "{}"))), "success");
  // Killed members refuse connections, unlike paused ones, which accept them and stay silent. The
  // server therefore gets real transport errors, whose text contains addresses that must stay out
  // of the answers.
  for (int i = 0; i < EtcdCluster::kMembers; ++i) cluster.kill(i);
  const std::string read = ask(server, signedGet(server, getJob("gone.txt")), 10000);
  const std::string write = ask(server, signedGet(server, setJob("gone.txt", 2, "{}", 1)), 10000);
  for (const std::string& answer : {read, write}) {
    EXPECT_EQ(answer.rfind("error: the store", 0), 0u) << answer;
    EXPECT_EQ(answer.find("127.0.0.1"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("http"), std::string::npos) << answer;
  }
  EXPECT_NE(server.stderrText().find("from etcd: " + cluster.clientUrl(0)), std::string::npos)
      << tail(server.stderrText());
}

// What one worker saw and did.
struct Observation {
  int version;
  std::string text;
};
// A write as it was sent. Here text is the full stored form, version field included, so it
// compares directly with the history.
struct WriteAttempt {
  int version;
  std::string text;
  // Unknown covers every answer other than "success" and "ver_err", including a failed connection
  // or a lost answer; such a write may or may not have been stored.
  enum { Acked, Refused, Unknown } outcome;
};

// Workers repeat read, then write version + 1 against what they read, while faults are injected.
// Afterwards the answers they noted are checked against the key's history taken from etcd itself.
TEST_F(SyncEtcd, CompareAndSetHistoryAcrossTwoServersSurvivesKilledMembers) {
  ServerProcess first(serverOptions()), second(serverOptions());
  ASSERT_TRUE(first.start()) << first.stderrText();
  ASSERT_TRUE(second.start()) << second.stderrText();
  constexpr int kWorkers = 6;
  std::atomic<bool> running{true};
  std::vector<std::vector<Observation>> reads(kWorkers);
  std::vector<std::vector<WriteAttempt>> writes(kWorkers);
  std::mutex serversMutex;  // a server being restarted is not asked for its port meanwhile
  auto worker = [&](int w) {
    ServerProcess& server = w % 2 ? second : first;
    // The flag is looked at only between rounds, so a read that was noted always gets its write
    // noted too. seq also grows on failed reads, which makes every scene text unique by worker and
    // number.
    for (int seq = 0; running; ++seq) {
      std::string readReq, writeReq;
      int port = 0;
      {
        std::lock_guard lock(serversMutex);
        port = server.port();
        readReq = signedGet(server, getJob("cas.txt"));
      }
      // Sends one request on its own connection and returns the body, or an empty string if the
      // server cannot be reached. It runs without the lock, so a slow answer does not hold up the
      // other workers.
      auto once = [&](const std::string& request) {
        int fd = connectLoopback(port);
        if (fd < 0) return std::string();
        sendAll(fd, request);
        std::string body = bodyOf(readAnswer(fd, 8000));
        ::close(fd);
        return body;
      };
      std::string got = once(readReq);
      // A failed read is not recorded and no write follows it, which keeps reads[w] and writes[w]
      // paired by index for the checker.
      if (got.rfind("success:", 0) != 0 || got.size() < 19) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      Observation o{lxSync::intParse(got.substr(8, 11)), got.substr(19)};
      reads[w].push_back(o);
      const std::string scene = "{\"w\":" + std::to_string(w) + ",\"seq\":" + std::to_string(seq) + "}";
      {
        std::lock_guard lock(serversMutex);
        // After a read of version 0 the expected version is -1, which asks for a create; after a
        // read of 4 the job writes 5 and expects 4.
        writeReq = signedGet(server, setJob("cas.txt", o.version + 1, scene, o.version == 0 ? -1 : o.version));
      }
      std::string answer = once(writeReq);
      WriteAttempt a{o.version + 1, versionField(o.version + 1) + scene, WriteAttempt::Unknown};
      if (answer == "success")
        a.outcome = WriteAttempt::Acked;
      else if (answer == "ver_err")
        a.outcome = WriteAttempt::Refused;
      writes[w].push_back(a);
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) threads.emplace_back(worker, w);

  // Faults: one etcd member and one server instance go down and come back during the run.
  auto at = [start = Clock::now()](double s) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(s));
  };
  at(1.5);
  // With one member of three down, etcd still has a majority, so the workers on the first server
  // can go on storing.
  cluster.kill(0);
  at(3.0);
  second.crash();
  at(4.5);
  EXPECT_TRUE(cluster.restart(0));
  {
    // Held for the whole restart, so no worker reads the port or signs a request while the server
    // object is changing.
    std::lock_guard lock(serversMutex);
    EXPECT_TRUE(second.start()) << second.stderrText();
  }
  // Leaves time after the restarts for workers on both servers to write again before the run ends.
  at(7.0);
  running = false;
  for (auto& t : threads) t.join();

  // The key's whole history, from etcd itself: every stored document, oldest first.
  std::vector<std::string> history;
  {
    const std::string key = base64Encode("/lxsync/cas.txt");
    // A watch from revision 1 replays the key's past changes in order. The stream does not end on
    // its own, so --max-time cuts it off after 3 s, and -N passes events on without buffering.
    synctest::CurlResult r =
        synctest::curl("--max-time 3 -N -X POST " + cluster.clientUrl(1) +
                       "/v3/watch -d '{\"create_request\":{\"key\":\"" + key + "\",\"start_revision\":\"1\"}}'");
    std::size_t pos = 0;
    while (pos < r.body.size()) {
      std::size_t nl = r.body.find('\n', pos);
      nlohmann::json j = nlohmann::json::parse(r.body.substr(pos, nl - pos), nullptr, false);
      pos = nl == std::string::npos ? r.body.size() : nl + 1;
      // Skips the message that only confirms the watch, which carries no events, and a last line
      // cut off by the timeout, which does not parse to an object.
      if (!j.is_object() || !j.contains("result") || !j["result"].contains("events")) continue;
      for (const auto& e : j["result"]["events"]) {
        std::string value = e["kv"].value("value", "");
        std::string decoded;
        ASSERT_TRUE(base64Decode(value, decoded));
        history.push_back(decoded);
      }
    }
  }
  ASSERT_FALSE(history.empty());

  // Checker. Versions in the history run 1, 2, 3, ... without gaps or repeats.
  std::map<int, std::string> stored;
  // Entry 0 must hold version 1, entry 1 version 2 and so on. If two servers had both won from the
  // same read, a version would repeat here.
  for (std::size_t i = 0; i < history.size(); ++i) {
    int v = lxSync::intParse(history[i].substr(0, 11));
    EXPECT_EQ(v, static_cast<int>(i) + 1) << "history entry " << i;
    EXPECT_TRUE(stored.emplace(v, history[i]).second) << "version " << v << " stored twice";
  }
  // Every acknowledged write is in the history, at its version; no version is acknowledged twice.
  std::map<int, std::string> acked;
  std::size_t ackCount = 0, unknown = 0;
  for (const auto& ws : writes) {
    for (const WriteAttempt& a : ws) {
      // Unknown writes are only counted: finding them in the history or not is equally correct.
      if (a.outcome == WriteAttempt::Unknown) ++unknown;
      if (a.outcome != WriteAttempt::Acked) continue;
      ++ackCount;
      EXPECT_TRUE(acked.emplace(a.version, a.text).second) << "two writes acknowledged as version " << a.version;
      auto it = stored.find(a.version);
      // Fatal on purpose, since the iterator is dereferenced next.
      ASSERT_NE(it, stored.end()) << "acknowledged version " << a.version << " is not stored";
      EXPECT_EQ(it->second, a.text) << "acknowledged version " << a.version << " was replaced";
    }
  }
  // Every read shows a stored document, and no worker ever sees versions go backwards (its own
  // acknowledged writes included).
  for (int w = 0; w < kWorkers; ++w) {
    int newest = 0;
    ASSERT_EQ(reads[w].size(), writes[w].size());
    for (std::size_t k = 0; k < reads[w].size(); ++k) {
      const Observation& o = reads[w][k];
      EXPECT_GE(o.version, newest) << "worker " << w << " saw version " << o.version << " after " << newest;
      newest = std::max(newest, o.version);
      // Version 0 stands for "no document yet" and has no entry in the history to compare with.
      if (o.version > 0) {
        auto it = stored.find(o.version);
        ASSERT_NE(it, stored.end()) << "read a version that was never stored";
        EXPECT_EQ(versionField(o.version) + o.text, it->second);
      }
      if (writes[w][k].outcome == WriteAttempt::Acked) newest = std::max(newest, writes[w][k].version);
    }
  }
  // Guards against an empty pass: with few or no acknowledged writes the checks above would hold
  // without proving much.
  EXPECT_GT(ackCount, 50u) << "the run made progress";
  std::printf("history: %zu versions, %zu acknowledged writes, %zu with unknown outcome\n", history.size(), ackCount,
              unknown);
}

// The server starts before its etcd: it listens, refuses jobs and is not ready until etcd answers,
// within its deadline; without etcd it gives up at the deadline, naming every endpoint it tried.
TEST(SyncEtcdStartUp, WaitsForEtcdWithinItsDeadline) {
  if (etcdBinary().empty()) GTEST_SKIP() << "etcd is not installed (Debian package etcd-server); skipping";
  EtcdCluster cluster;
  ServerProcess::Options o{
      .dataFolder = false,
      .extra = {"--store", "etcd", "--etcd-endpoints", cluster.endpoints(), "--store-wait-seconds", "30"},
      .waitReady = false};
  ServerProcess waiting(o);
  ASSERT_TRUE(waiting.start()) << waiting.stderrText();
  EXPECT_NE(waiting.health().find("\"ready\":false"), std::string::npos) << waiting.health();
  EXPECT_EQ(ask(waiting, signedGet(waiting, getJob("early.txt"))), "error: the store is not ready yet");
  ASSERT_TRUE(cluster.start()) << cluster.logs();
  // The test's 20 s end before the server's own 30 s, so a failure here is reported while the
  // server is still waiting.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && waiting.health().find("\"ready\":true") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(waiting.health().find("\"ready\":true"), std::string::npos) << tail(waiting.stderrText());
  EXPECT_EQ(ask(waiting, signedGet(waiting, setJob("early.txt", 1, "{}"))), "success");
  EXPECT_NE(waiting.stderrText().find("waiting for etcd (try 1)"), std::string::npos) << tail(waiting.stderrText());

  EtcdCluster absent;
  // Reuses the options with waitReady still off, so start() succeeds although this server will
  // never become ready.
  o.extra = {"--store", "etcd", "--etcd-endpoints", absent.endpoints(), "--store-wait-seconds", "1"};
  ServerProcess givesUp(o);
  ASSERT_TRUE(givesUp.start()) << givesUp.stderrText();
  EXPECT_EQ(givesUp.waitForExit(10), 1);
  const std::string log = givesUp.stderrText();
  const std::size_t at = log.find("etcd did not answer at any of the endpoints");
  ASSERT_NE(at, std::string::npos) << log;
  // Cuts out just the line with the final message, so the endpoints must all be named there and
  // not merely somewhere in the log. Without a newline, substr runs to the end of the log.
  const std::string last = log.substr(at, log.find('\n', at) - at);
  for (int i = 0; i < EtcdCluster::kMembers; ++i)
    EXPECT_NE(last.find(absent.clientUrl(i) + ": "), std::string::npos) << "endpoint " << i << " in: " << last;
}

}  // namespace
