// Scene sync: document text to and from 1,000 tagged nodes, and round trips through the real
// sync_server on loopback: reads and writes through the client's HTTP stack; reads and writes on
// one kept-alive raw connection, beside the same against a minimal Beast server that answers a
// fixed text (the HTTP stack's ceiling); the delay from a write until 50, 1,000 and 10,000 held
// listeners have their answers; and the same on the etcd store (a three-member cluster on loopback,
// when etcd is installed).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "etcd_cluster.h"
#include "platform/digest.h"
#include "platform/http.h"
#include "platform/world.h"
#include "raw_client.h"
#include "raw_jobs.h"
#include "server_process.h"
#include "sync/lx_sync.h"
#include "tagged_scene.h"

namespace {

// The scene is built before the loop, so only serializeData is timed. The size of the last
// document stands for all passes in the throughput figure, which holds because nothing changes the
// scene between them.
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

// The document comes from the same scene it is merged back into, so every pass applies text that
// matches the nodes already there.
void BM_UnserializeAndMerge1000(benchmark::State& state) {
  TaggedScene scene(1000);
  const std::string doc = scene.sync->serializeData();
  for (auto _ : state) scene.sync->unserializeAndMerge(doc);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_UnserializeAndMerge1000);

// One server for the network benchmarks, with a short hold so a missed wake-up shows as ~1 s.
synctest::ServerProcess& server() {
  // Function-local statics start the server on the first call and share it between benchmarks
  // until the process exits. Documents therefore outlive a single benchmark call, and the write
  // benchmarks need fresh names. A failed start is remembered: later calls throw again without
  // another try.
  static synctest::ServerProcess s([] {
    synctest::ServerProcess::Options o;
    o.holdSeconds = 1.0;
    return o;
  }());
  static bool started = s.start();
  if (!started) throw std::runtime_error("sync_server did not start");
  return s;
}

// The hash is SHA-256 over the job text followed by the salt and then the secret. getUrl must join
// them in the same order.
std::vector<engine::HttpFormField> signedForm(const std::string& job) {
  const auto& o = server().options();
  return {{"hashJobs", job}, {"hash", engine::sha256Hex(job + o.salt + o.secret)}};
}

// The hash covers the job as plain text; only the copy placed in the query string is escaped.
// Hashing the escaped form would give a different digest from the one signedForm sends for the
// same job.
std::string getUrl(const std::string& job) {
  const auto& o = server().options();
  return server().endpoint() + "?hashJobs=" + lxSync::escape_uri(job) +
         "&hash=" + engine::sha256Hex(job + o.salt + o.secret);
}

// Drives the HTTP service from this thread until every request is done or ten seconds have passed.
// It doesn't report which of the two happened, so callers must check the requests themselves. An
// empty list returns at once.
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

// Here `version` is the version the document has now, with 0 for one not yet written. At 0 the job
// has no assertHeader and the data starts with version 1; at 3 it asserts 3 and the data starts
// with 4. The JSON is assembled by hand, so ctx must need no escaping.
std::string setJob(const std::string& ctx, int version, const std::string& scene) {
  std::string job = "[{\"cmd\":\"set\",\"relPath\":\"" + ctx + ".txt\"";
  if (version) job += ", \"assertHeader\":" + lxSync::versionToString(version);
  job += ", \"data\":\"" + lxSync::versionToString(version + 1);
  // The scene sits inside a JSON string, so its quotes and backslashes get a backslash in front.
  // Control characters such as newlines are not escaped, so the scene must be free of them.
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
// Most of a round trip is spent outside this thread's own CPU time, in the server and in waiting,
// so rates are taken from the wall clock.
BENCHMARK(BM_ServerGetRoundTrip)->UseRealTime();

void BM_ServerSetRoundTrip(benchmark::State& state) {
  engine::World world;
  auto& http = world.service<engine::HttpService>();
  // The library may call this function several times while it settles the iteration count. Each
  // call begins again at version 0, so it needs a document that no earlier call has written.
  static int run = 0;
  const std::string ctx = "bench_set_" + std::to_string(++run);
  int version = 0;
  for (auto _ : state) {
    auto r = http.postForm(server().endpoint(), signedForm(setJob(ctx, version, kScene)));
    finish(world, {r});
    if (!r->succeeded() || r->text() != "success") {
      state.SkipWithError("set failed");
      // SkipWithError does not end a range-based loop by itself; the break does.
      break;
    }
    // Advanced only after a successful write, so the next job asserts the version that this one
    // stored.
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
    // Passes 0 and leaves `version` at 1, the version now stored, which the first round of
    // listeners names.
    auto r = http.postForm(server().endpoint(), signedForm(setJob(ctx, version++, kScene)));
    finish(world, {r});
  }
  double worstFirst = 0, sumFirst = 0, sumWrite = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<engine::HttpRequest>> listeners;
    // cometHeader names the version the document already has, so the server has nothing newer to
    // give and holds the request until the write below.
    const std::string listen =
        "[{\"cmd\":\"get\",\"relPath\":\"" + ctx + ".txt\", \"cometHeader\":" + lxSync::versionToString(version) + "}]";
    for (int i = 0; i < 50; ++i) listeners.push_back(http.get(getUrl(listen)));
    // Let every listener reach the server and be held.
    for (int i = 0; i < 50; ++i) {
      http.transport().poll();
      http.wait(1);
    }
    auto start = std::chrono::steady_clock::now();
    auto write = http.postForm(server().endpoint(), signedForm(setJob(ctx, version, kScene)));
    // A value of -1 marks an event not seen yet. Both times are taken at the first pass of the
    // loop that notices the event, so they include up to one wait.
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
    // Manual time counts just the span from sending the write to the last listener's answer;
    // opening the listeners and letting them settle stays out of it.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // The listeners can have their answers before the writer has its own, so the write is
    // completed here before the next round builds on it.
    finish(world, {write});
    // Raised before the check: the answers must carry the version just written, and the next round
    // listens on that same version.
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

namespace net = boost::asio;
namespace http = boost::beast::http;

// The least an HTTP server on the same stack can do: parse each request, answer a fixed text.
class MinimalServer {
 public:
  // Port 0 lets the system pick a free port, which is read back for port(). The thread starts in
  // the constructor body, when the members it uses are already initialised.
  MinimalServer() : acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      while (!stop_) {
        boost::system::error_code ec;
        net::ip::tcp::socket socket(ioc_);
        acceptor_.accept(socket, ec);
        if (ec || stop_) break;
        // The connection's thread is detached and owns the socket through the move. It ends at the
        // first read or write error, which includes the client closing its end.
        std::thread([s = std::move(socket)]() mutable {
          // Kept outside the request loop because a read may take in bytes past the end of one
          // request, and those belong to the next.
          boost::beast::flat_buffer buffer;
          boost::system::error_code e;
          // Sends small answers at once instead of letting the system hold them back to merge with
          // later data.
          s.set_option(net::ip::tcp::no_delay(true), e);
          for (;;) {
            http::request<http::string_body> req;
            http::read(s, buffer, req, e);
            if (e) return;
            http::response<http::string_body> res{http::status::ok, 11};
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.body() = "success:0          ";
            res.keep_alive(true);
            // Sets Content-Length from the body, so it must follow the body assignment. On a
            // kept-alive connection the client needs that length to know where the answer ends.
            res.prepare_payload();
            http::write(s, res, e);
            if (e) return;
          }
        }).detach();
      }
    });
  }
  // The accept call blocks, so the flag alone would not end the thread. The flag is set first,
  // then a throwaway connection wakes accept, which sees the flag and leaves the loop. In the
  // other order the loop could go back to accept and the join would hang.
  ~MinimalServer() {
    stop_ = true;
    int fd = synctest::connectLoopback(port_);
    if (fd >= 0) ::close(fd);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  net::io_context ioc_;
  net::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  int port_ = 0;
  std::thread thread_;
};

// One request and answer on a kept-alive connection; false when the answer did not come.
bool roundTrip(int fd, const std::string& request, std::string& body) {
  // `body` is filled for a status other than 200 too, so a caller can print the server's message.
  // If sending fails, it keeps what it held before.
  if (!synctest::sendAll(fd, request)) return false;
  std::string answer = synctest::readAnswer(fd, 5000);
  body = synctest::bodyOf(answer);
  return synctest::statusOf(answer) == 200;
}

// The connection is opened once and the request is built by the caller, so neither connecting nor
// signing is part of the measured time.
void rawGets(benchmark::State& state, int port, const std::string& request) {
  int fd = synctest::connectLoopback(port);
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::string body;
  for (auto _ : state)
    if (!roundTrip(fd, request, body) || body.rfind("success:", 0) != 0) {
      state.SkipWithError("read failed");
      break;
    }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

const std::string& minimalRequest() {
  static const std::string r = "GET /lxSync/server_job.php?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return r;
}

void BM_CeilingMinimalBeastServer(benchmark::State& state) {
  // Static, so repeated calls by the library reuse one server and port.
  static MinimalServer minimal;
  rawGets(state, minimal.port(), minimalRequest());
}
BENCHMARK(BM_CeilingMinimalBeastServer)->UseRealTime();

void BM_RawSignedGet(benchmark::State& state) {
  using namespace synctest::jobs;
  rawGets(state, server().port(), signedGet(server(), getJob("bench_raw_get.txt")));
}
BENCHMARK(BM_RawSignedGet)->UseRealTime();

// The same without the per-request log line (--quiet), to show what the log costs.
void BM_RawSignedGetQuiet(benchmark::State& state) {
  using namespace synctest::jobs;
  static synctest::ServerProcess quiet(synctest::ServerProcess::Options{.extra = {"--quiet"}});
  static bool started = quiet.start();
  if (!started) {
    state.SkipWithError("sync_server did not start");
    return;
  }
  rawGets(state, quiet.port(), signedGet(quiet, getJob("bench_raw_get.txt")));
}
BENCHMARK(BM_RawSignedGetQuiet)->UseRealTime();

// Unlike rawGets, the request changes with each version, so building and signing it is part of the
// measured time.
void rawSets(benchmark::State& state, synctest::ServerProcess& s, const std::string& ctx) {
  using namespace synctest::jobs;
  int fd = synctest::connectLoopback(s.port());
  std::string body;
  int version = 0;
  const std::string scene = R"({"Cube":{"pos":[1,2,3],"rot":[0,90,0],"scale":[1,1,1]}})";
  for (auto _ : state) {
    // The qualified name is needed: the three-argument setJob in this namespace hides the one from
    // synctest::jobs. The first request passes new version 1 and -1 for the version to assert, the
    // second passes 2 and 1.
    if (!roundTrip(fd, signedGet(s, synctest::jobs::setJob(ctx + ".txt", version + 1, scene, version ? version : -1)),
                   body) ||
        body != "success") {
      state.SkipWithError(("write failed: " + body).c_str());
      break;
    }
    ++version;
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_RawSignedSet(benchmark::State& state) {
  static int run = 0;
  rawSets(state, server(), "bench_raw_set_" + std::to_string(++run));
}
BENCHMARK(BM_RawSignedSet)->UseRealTime();

// Time from sending a write until every one of `count` held listeners has its whole answer.
void listenersWakeDelay(benchmark::State& state, synctest::ServerProcess& s, const std::string& ctx, int count) {
  using namespace synctest::jobs;
  // Each listener takes one descriptor in this process; the extra 200 leave room for the writer,
  // the health queries and whatever else is open.
  if (!synctest::raiseDescriptorLimit(static_cast<rlim_t>(count) + 200)) {
    state.SkipWithError("the descriptor hard limit is too low");
    return;
  }
  const std::string scene = "{}";
  int version = 1;
  std::string body;
  if (ask(s, signedGet(s, synctest::jobs::setJob(ctx + ".txt", 1, scene))) != "success") {
    state.SkipWithError("first write failed");
    return;
  }
  double worst = 0;
  for (auto _ : state) {
    std::vector<int> fds;
    const std::string listen = signedGet(s, getJob(ctx + ".txt", version));
    // With fifty addresses in turn, 10,000 listeners put 200 connections on each and 1,000 put 20.
    for (int i = 0; i < count; ++i) {
      // Spread over source addresses: each has its own range of ephemeral ports.
      const std::string from = "127.0.1." + std::to_string(i % 50 + 1);
      int fd = synctest::connectLoopback(s.port(), from.c_str());
      // Leaves fewer listeners than asked for. The comparison with `count` at the end of the round
      // then fails the benchmark.
      if (fd < 0) break;
      synctest::sendAll(fd, listen);
      fds.push_back(fd);
    }
    // Every listener held before the clock starts.
    for (int tries = 0; tries < 300; ++tries) {
      // With exceptions off, text that does not parse gives a value that is not an object, and the
      // query is tried again. After 300 tries, at least six seconds of sleeping, the round goes on
      // regardless.
      nlohmann::json h = nlohmann::json::parse(ask(s, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"), nullptr, false);
      if (h.is_object() && h.value("held_listens", 0) >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string expected = "success:" + versionField(version + 1) + scene;
    // The clock starts before the writer connects, so its connection and the signing of its
    // request count towards the delay.
    auto start = std::chrono::steady_clock::now();
    int w = synctest::connectLoopback(s.port());
    synctest::sendAll(w, signedGet(s, synctest::jobs::setJob(ctx + ".txt", version + 1, scene, version)));
    std::vector<std::string> got(fds.size());
    std::size_t complete = 0;
    std::vector<bool> done(fds.size(), false);
    std::vector<pollfd> polls(fds.size());
    auto deadline = start + std::chrono::seconds(30);
    while (complete < fds.size() && std::chrono::steady_clock::now() < deadline) {
      // poll ignores an entry with a negative descriptor and clears its revents. Finished
      // listeners can so keep their slots, and index i means the same listener in fds, got, done
      // and polls.
      for (std::size_t i = 0; i < fds.size(); ++i) polls[i] = {done[i] ? -1 : fds[i], POLLIN, 0};
      // A timeout or an error goes back to the loop condition, so the deadline is looked at again
      // at least about every 100 ms.
      if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (done[i] || !(polls[i].revents & POLLIN)) continue;
        char buf[512];
        ssize_t n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got[i].append(buf, static_cast<std::size_t>(n));
        // The connection may stay open after the answer, so completeness is judged by the body's
        // length. A return of 0 means the server closed it, and waiting longer would bring
        // nothing. An answer may arrive in pieces, hence the appending.
        if (n == 0 || synctest::bodyOf(got[i]).size() >= expected.size()) {
          done[i] = true;
          ++complete;
        }
      }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(secs);
    worst = std::max(worst, secs);
    ++version;
    // The wait ended on length alone; here the content is compared, so an answer with the old
    // version or another text does not count.
    std::size_t right = 0;
    for (auto& g : got) right += synctest::bodyOf(g) == expected ? 1 : 0;
    // Read after the time is taken, so the writer's own answer adds nothing to the delay.
    synctest::readAnswer(w, 5000);
    ::close(w);
    // Closed before the next round opens its own set; otherwise the descriptors of two rounds
    // would exceed the limit raised above.
    for (int fd : fds) ::close(fd);
    // Compared with `count` and not with the number of connections opened, so a listener that
    // never connected also fails the round.
    if (right != static_cast<std::size_t>(count)) {
      state.SkipWithError(("only " + std::to_string(right) + " of " + std::to_string(fds.size()) +
                           " listeners had the write; complete " + std::to_string(complete) + ": " +
                           got[0].substr(0, 300))
                              .c_str());
      break;
    }
  }
  state.counters["listeners"] = count;
  state.counters["worst_ms"] = worst * 1000.0;
}

// Separate from server(), whose one-second hold could run out while thousands of listeners are
// still connecting. The connection limit is set above the largest listener count, 10,000.
synctest::ServerProcess& bigServer() {
  static synctest::ServerProcess s(synctest::ServerProcess::Options{
      .holdSeconds = 120, .extra = {"--max-connections-per-address", "20000", "--quiet"}});
  static bool started = s.start();
  if (!started) throw std::runtime_error("sync_server did not start");
  return s;
}

void BM_ListenersWakeDelay(benchmark::State& state) {
  static int run = 0;
  listenersWakeDelay(state, bigServer(), "bench_wake_" + std::to_string(++run), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ListenersWakeDelay)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Members are destroyed in reverse order, so the server stops before the cluster it stores to.
// `ok` stays false on an early return, when `server` is still null, so it must be checked before
// `server` is used.
struct EtcdSetup {
  synctest::EtcdCluster cluster;
  std::unique_ptr<synctest::ServerProcess> server;
  bool ok = false;
  EtcdSetup() {
    if (synctest::etcdBinary().empty() || !cluster.start()) return;
    server = std::make_unique<synctest::ServerProcess>(
        synctest::ServerProcess::Options{.holdSeconds = 120,
                                         .dataFolder = false,
                                         .extra = {"--store", "etcd", "--etcd-endpoints", cluster.endpoints(),
                                                   "--max-connections-per-address", "20000", "--quiet"}});
    ok = server->start();
  }
};

// The cluster is started by the first benchmark that asks for it and then shared. A failed setup
// is kept as well, so later calls skip without a new attempt. On null the state is already marked
// as skipped, and the caller has only to return.
EtcdSetup* etcd(benchmark::State& state) {
  static EtcdSetup setup;
  if (!setup.ok) {
    state.SkipWithError("etcd is not installed or did not start");
    return nullptr;
  }
  return &setup;
}

void BM_EtcdRawSignedGet(benchmark::State& state) {
  using namespace synctest::jobs;
  if (EtcdSetup* e = etcd(state)) rawGets(state, e->server->port(), signedGet(*e->server, getJob("bench_get.txt")));
}
BENCHMARK(BM_EtcdRawSignedGet)->UseRealTime();

void BM_EtcdRawSignedSet(benchmark::State& state) {
  static int run = 0;
  if (EtcdSetup* e = etcd(state)) rawSets(state, *e->server, "bench_etcd_set_" + std::to_string(++run));
}
BENCHMARK(BM_EtcdRawSignedSet)->UseRealTime();

void BM_EtcdListenersWakeDelay(benchmark::State& state) {
  static int run = 0;
  if (EtcdSetup* e = etcd(state))
    listenersWakeDelay(state, *e->server, "bench_etcd_wake_" + std::to_string(++run), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_EtcdListenersWakeDelay)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
