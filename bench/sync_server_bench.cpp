// The sync server beside plain peers doing the same work, measured in the same run with the two
// sides interleaved (each iteration runs a batch on each side), ratios printed as counters:
//   - a signed get on one kept-alive connection, beside a bare Beast server giving the same answer;
//   - signed sets on the file store from 8 connections (8 documents), beside a Beast server that
//     stores each body with one fsync and a rename;
//   - on a three-member etcd cluster (when etcd is installed): a signed get and set through the
//     server, beside the same range and transaction requests straight to etcd's JSON gateway.
// ratio = our time / the peer's time for the same batch (median over iterations): 1.0 is as fast
// as the peer, 1.3 is 30 % slower.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "etcd_cluster.h"
#include "raw_client.h"
#include "raw_jobs.h"
#include "server_process.h"

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using namespace synctest;
using namespace synctest::jobs;

// A blocking Beast server, one thread per connection; `answer` makes each request's answer.
class PeerServer {
 public:
  using Answer = std::function<std::string(const http::request<http::string_body>&, int connection)>;
  explicit PeerServer(Answer answer)
      : answer_(std::move(answer)), acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (int connection = 0; !stop_; ++connection) {
        boost::system::error_code ec;
        net::ip::tcp::socket socket(ioc_);
        acceptor_.accept(socket, ec);
        if (ec || stop_) break;
        std::thread([this, connection, s = std::move(socket)]() mutable {
          boost::beast::flat_buffer buffer;
          boost::system::error_code e;
          s.set_option(net::ip::tcp::no_delay(true), e);
          for (;;) {
            http::request<http::string_body> req;
            http::read(s, buffer, req, e);
            if (e) return;
            http::response<http::string_body> res{http::status::ok, 11};
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.body() = answer_(req, connection);
            res.keep_alive(true);
            res.prepare_payload();
            http::write(s, res, e);
            if (e) return;
          }
        }).detach();
      }
    });
  }
  ~PeerServer() {
    stop_ = true;
    int fd = connectLoopback(port_);
    if (fd >= 0) ::close(fd);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  Answer answer_;
  net::io_context ioc_;
  net::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  int port_ = 0;
  std::thread thread_;
};

bool roundTrip(int fd, const std::string& request, std::string& body) {
  if (!sendAll(fd, request)) return false;
  std::string answer = readAnswer(fd, 10000);
  body = bodyOf(answer);
  return statusOf(answer) == 200;
}

// Seconds for `n` round trips of `request(i)` on `fd`; negative when one failed or answered other
// than `expect` says.
template <class Request, class Expect>
double timed(int fd, int n, Request request, Expect expect) {
  std::string body;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i)
    if (!roundTrip(fd, request(i), body) || !expect(body)) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Per iteration, the time of each side for the same batch; the machine's load changes between
// iterations, so the ratio is the median of the per-iteration ratios.
struct Pairs {
  std::vector<double> ours, peer;
  void add(double a, double b) {
    ours.push_back(a);
    peer.push_back(b);
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void report(benchmark::State& state, const Pairs& p, std::size_t itemsPerSide) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < p.ours.size(); ++i) ratios.push_back(p.ours[i] / p.peer[i]);
  const double n = static_cast<double>(itemsPerSide);
  state.counters["ours_per_s"] = n / median(p.ours);
  state.counters["peer_per_s"] = n / median(p.peer);
  state.counters["ratio"] = median(ratios);
}

// With `logRequests`, the server writes its log line per request (to a file), as it does by default.
ServerProcess& fileServer(bool logRequests = false) {
  static ServerProcess quiet(ServerProcess::Options{.extra = {"--quiet"}});
  static ServerProcess logging(ServerProcess::Options{});
  ServerProcess& s = logRequests ? logging : quiet;
  if (!s.running() && !s.start()) throw std::runtime_error("sync_server did not start");
  return s;
}

const std::string kScene = R"({"Cube":{"pos":[1,2,3],"rot":[0,90,0],"scale":[1,1,1]}})";

// Argument 1: the server logs each request.
void BM_SignedGetVsBareBeast(benchmark::State& state) {
  ServerProcess& s = fileServer(state.range(0) != 0);
  const std::string request = signedGet(s, getJob("bench_get.txt"));
  const bool written = ask(s, signedGet(s, setJob("bench_get.txt", 1, kScene))) == "success" ||
                       ask(s, request).rfind("success:1 ", 0) == 0;
  const std::string expected = "success:" + lxsyncserver::versionField(1) + kScene;
  if (!written || ask(s, request) != expected) return state.SkipWithError("the document is not there");
  // The peer parses the same request and sends the same answer.
  static PeerServer peer([expected](const http::request<http::string_body>&, int) { return expected; });
  int ours = connectLoopback(s.port()), theirs = connectLoopback(peer.port());
  constexpr int kBatch = 100;
  Pairs pairs;
  auto same = [&](const std::string& b) { return b == expected; };
  auto req = [&](int) -> const std::string& { return request; };
  for (auto _ : state) {
    double a = timed(ours, kBatch, req, same), b = timed(theirs, kBatch, req, same);
    if (a < 0 || b < 0) {
      state.SkipWithError("a get failed");
      break;
    }
    pairs.add(a, b);
  }
  ::close(ours);
  ::close(theirs);
  report(state, pairs, kBatch);
}
BENCHMARK(BM_SignedGetVsBareBeast)->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond);

// `connections` threads, each `n` requests on its own connection; seconds for all of them.
template <class Request>
double parallelRounds(int port, int connections, int n, Request request, const char* expect, bool& ok) {
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  auto start = Clock::now();
  for (int c = 0; c < connections; ++c)
    threads.emplace_back([&, c] {
      int fd = connectLoopback(port);
      std::string body;
      for (int i = 0; i < n && !failed; ++i)
        if (!roundTrip(fd, request(c, i), body) || body != expect) failed = true;
      ::close(fd);
    });
  for (auto& t : threads) t.join();
  ok = !failed;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool storeWithOneFsync(const std::string& path, const std::string& body) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

void BM_SignedSets8VsOneFsyncServer(benchmark::State& state) {
  constexpr int kConnections = 8, kBatch = 25;
  ServerProcess& s = fileServer();
  static TempDir peerDir;
  static PeerServer peer([](const http::request<http::string_body>& req, int connection) {
    return storeWithOneFsync((peerDir.path() / ("doc" + std::to_string(connection))).string(), req.body())
               ? std::string("success")
               : std::string("error: cannot store");
  });
  static int run = 0;
  const std::string prefix = "bench_sets_" + std::to_string(++run) + "_";
  std::vector<int> versions(kConnections, 0);
  auto ours = [&](int c, int) {
    const int v = versions[c]++;
    return signedGet(s, setJob(prefix + std::to_string(c) + ".txt", v + 1, kScene, v ? v : -1));
  };
  // The same request bytes to the peer, which stores the body as it is.
  auto theirs = [&](int c, int i) {
    const std::string body = signedGet(s, setJob(prefix + std::to_string(c) + ".txt", i + 1, kScene, i ? i : -1));
    return "POST /store HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  Pairs pairs;
  for (auto _ : state) {
    bool okA = false, okB = false;
    const double a = parallelRounds(s.port(), kConnections, kBatch, ours, "success", okA);
    pairs.add(a, parallelRounds(peer.port(), kConnections, kBatch, theirs, "success", okB));
    if (!okA || !okB) {
      state.SkipWithError(okA ? "the peer failed" : "a set failed");
      break;
    }
  }
  report(state, pairs, kConnections * kBatch);
}
BENCHMARK(BM_SignedSets8VsOneFsyncServer)->Iterations(10)->Unit(benchmark::kMillisecond);

std::string base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct EtcdSetup {
  EtcdCluster cluster;
  std::unique_ptr<ServerProcess> server;
  int gatewayPort = 0;
  bool ok = false;
  EtcdSetup() {
    if (etcdBinary().empty() || !cluster.start()) return;
    server = std::make_unique<ServerProcess>(ServerProcess::Options{
        .dataFolder = false, .extra = {"--store", "etcd", "--etcd-endpoints", cluster.endpoints(), "--quiet"}});
    ok = server->start();
    const std::string url = cluster.clientUrl(0);
    gatewayPort = std::atoi(url.c_str() + url.rfind(':') + 1);
  }
};

EtcdSetup* etcd(benchmark::State& state) {
  static EtcdSetup setup;
  if (!setup.ok) {
    state.SkipWithError("etcd is not installed or did not start");
    return nullptr;
  }
  return &setup;
}

std::string gatewayPost(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What the store sends for a get: one range request for the key.
void BM_EtcdGetVsGateway(benchmark::State& state) {
  EtcdSetup* e = etcd(state);
  if (!e) return;
  ServerProcess& s = *e->server;
  static bool written = ask(s, signedGet(s, setJob("bench_etcd_get.txt", 1, kScene))) == "success";
  const std::string request = signedGet(s, getJob("bench_etcd_get.txt"));
  const std::string range =
      gatewayPost("/v3/kv/range", nlohmann::json{{"key", base64("/lxsync/bench_etcd_get.txt")}}.dump());
  if (!written) return state.SkipWithError("the document is not there");
  int ours = connectLoopback(s.port()), theirs = connectLoopback(e->gatewayPort);
  constexpr int kBatch = 50;
  Pairs pairs;
  for (auto _ : state) {
    double a = timed(
        ours, kBatch, [&](int) -> const std::string& { return request; },
        [](const std::string& b) { return b.rfind("success:", 0) == 0; });
    double b = timed(
        theirs, kBatch, [&](int) -> const std::string& { return range; },
        [](const std::string& b) { return b.find("\"kvs\"") != std::string::npos; });
    if (a < 0 || b < 0) {
      state.SkipWithError("a get failed");
      break;
    }
    pairs.add(a, b);
  }
  ::close(ours);
  ::close(theirs);
  report(state, pairs, kBatch);
}
BENCHMARK(BM_EtcdGetVsGateway)->Iterations(10)->Unit(benchmark::kMillisecond);

// What the store sends for a set: the range that reads the version, then the compare-and-put.
void BM_EtcdSetVsGateway(benchmark::State& state) {
  EtcdSetup* e = etcd(state);
  if (!e) return;
  ServerProcess& s = *e->server;
  static int run = 0;
  const std::string name = "bench_etcd_set_" + std::to_string(++run) + ".txt";
  const std::string key = base64("/lxsync/bench_peer_" + std::to_string(run));
  int ours = connectLoopback(s.port()), theirs = connectLoopback(e->gatewayPort);
  constexpr int kBatch = 20;
  int version = 0;
  Pairs pairs;
  std::string body;
  for (auto _ : state) {
    double a = timed(
        ours, kBatch,
        [&](int) {
          const int v = version++;
          return signedGet(s, setJob(name, v + 1, kScene, v ? v : -1));
        },
        [](const std::string& b) { return b == "success"; });
    auto start = Clock::now();
    bool ok = true;
    for (int i = 0; i < kBatch && ok; ++i) {
      ok = roundTrip(theirs, gatewayPost("/v3/kv/range", nlohmann::json{{"key", key}}.dump()), body);
      nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
      std::string rev = j.is_object() && j.contains("kvs") ? j["kvs"][0].value("mod_revision", "") : "";
      nlohmann::json compare =
          rev.empty()
              ? nlohmann::json{{"target", "CREATE"}, {"key", key}, {"result", "EQUAL"}, {"create_revision", "0"}}
              : nlohmann::json{{"target", "MOD"}, {"key", key}, {"result", "EQUAL"}, {"mod_revision", rev}};
      nlohmann::json txn = {
          {"compare", nlohmann::json::array({compare})},
          {"success",
           nlohmann::json::array({nlohmann::json{{"request_put", {{"key", key}, {"value", base64(kScene)}}}}})}};
      ok = ok && roundTrip(theirs, gatewayPost("/v3/kv/txn", txn.dump()), body) &&
           body.find("\"succeeded\":true") != std::string::npos;
    }
    double b = std::chrono::duration<double>(Clock::now() - start).count();
    if (a < 0 || !ok) {
      state.SkipWithError(("a set failed: " + body).c_str());
      break;
    }
    pairs.add(a, b);
  }
  ::close(ours);
  ::close(theirs);
  report(state, pairs, kBatch);
}
BENCHMARK(BM_EtcdSetVsGateway)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
