// The server process against operators' mistakes and hostile clients: a second server on the same
// port or folder, conflicting request lengths, slow and numerous connections, stopping, strict
// options, health, the request log, standard clients and TLS.

#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "curl_cli.h"
#include "file_store.h"
#include "platform/digest.h"
#include "platform/version.h"
#include "raw_client.h"
#include "raw_jobs.h"
#include "server_process.h"

using lxsyncserver::versionField;
using synctest::ServerProcess;
using synctest::TempDir;
using namespace synctest;
using namespace synctest::jobs;

namespace {

using Clock = std::chrono::steady_clock;

// The status stays -1 when no exit code could be had, so "not 0" alone does not prove a refusal.
// The tests also look at the output, which holds both streams in one string.
struct ServerRun {
  int status = -1;
  std::string output;
};

// Runs the server binary with `args` (stdout and stderr together), at most `seconds` long.
// `shell` runs first in the same shell (e.g. a ulimit).
ServerRun runServer(const std::string& args, int seconds = 5, const std::string& shell = "") {
  ServerRun r;
  // `timeout` kills a server that is still running after `seconds`, which also gives a status
  // other than 0. A start that succeeds must therefore be judged by its output, not by its status.
  // `shell` goes before the command unchanged, so it must end in a separator such as "&& ".
  std::string cmd =
      shell + "timeout -s KILL " + std::to_string(seconds) + " " + synctest::serverBinary() + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Reads to the end of the pipe, which comes when the server has exited or been killed. A server
  // that starts properly thus costs the full `seconds`, which is why such runs pass 1.
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = ::pclose(p);
  // WEXITSTATUS has a meaning only after a normal exit; an end by signal is reported as -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Closes the descriptors when the scope ends, also when an ASSERT returns early from the test.
// Declare it after the server, so that it is destroyed first. A copy would close the same
// descriptors a second time.
struct Connections {
  std::vector<int> fds;
  ~Connections() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(SyncServerExclusive, ASecondServerOnThePortOrTheFolderIsRefused) {
  ServerProcess first(ServerProcess::Options{});
  ASSERT_TRUE(first.start()) << first.stderrText();
  TempDir other;
  const std::string common = " --accept-unsigned --hold-seconds 1";

  // Has a data folder of its own, so the port is the one thing the two servers share.
  ServerRun samePort =
      runServer("--port " + std::to_string(first.port()) + " --data " + (other.path() / "d").string() + common);
  EXPECT_NE(samePort.status, 0) << samePort.output;
  EXPECT_NE(samePort.output.find("cannot listen"), std::string::npos) << samePort.output;
  EXPECT_EQ(samePort.output.find("listening on"), std::string::npos) << samePort.output;

  // Port 0 lets the system pick a free port, so here the folder alone can clash. The message must
  // name the pid of the server that holds it.
  ServerRun sameFolder = runServer("--port 0 --data " + first.dataDir().string() + common);
  EXPECT_NE(sameFolder.status, 0) << sameFolder.output;
  EXPECT_NE(sameFolder.output.find("data folder in use by pid " + std::to_string(first.pid())), std::string::npos)
      << sameFolder.output;

  // The first one still serves; once it has stopped, its folder is free again.
  EXPECT_EQ(ask(first, signedGet(first, getJob("a.txt"))), "success:" + versionField(0));
  first.stop();
  // This server starts and is killed after its second, so its status says nothing and the output
  // decides.
  ServerRun freed = runServer("--port 0 --data " + first.dataDir().string() + common, 1);
  EXPECT_NE(freed.output.find("listening on"), std::string::npos) << freed.output;
}

TEST(SyncServerHostile, ConflictingOrNegativeLengthsAreBadRequests) {
  ServerProcess server(ServerProcess::Options{.acceptUnsigned = true});
  ASSERT_TRUE(server.start()) << server.stderrText();
  // A plain job needs no signature when unsigned jobs are accepted, so a refusal below cannot come
  // from the signing.
  const std::string body = "plainJobs=" + escapeAll(setJob("a.txt", 1, "{}"));
  const std::string head =
      "POST /lxSync/server_job.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string n = std::to_string(body.size());
  // The same body as a single chunk: its size in hexadecimal, the bytes, then the closing chunk of
  // size 0. A body of 26 bytes would begin with "1a".
  const std::string chunk = (std::stringstream() << std::hex << body.size()).str() + "\r\n" + body + "\r\n0\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
  };
  // The requests carry the same valid job and differ in how they state its length. Equal repeated
  // lengths count as a conflict too, and a length beside chunked is tried in both header orders,
  // so that the result cannot depend on which header is read first.
  const Case cases[] = {
      {"two equal lengths", head + "Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n\r\n" + body},
      {"two different lengths", head + "Content-Length: " + n + "\r\nContent-Length: 3\r\n\r\n" + body},
      {"a list of lengths", head + "Content-Length: " + n + ", " + n + "\r\n\r\n" + body},
      {"negative length", head + "Content-Length: -" + n + "\r\n\r\n" + body},
      {"length then chunked", head + "Content-Length: " + n + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk},
      {"chunked then length", head + "Transfer-Encoding: chunked\r\nContent-Length: " + n + "\r\n\r\n" + chunk},
  };
  for (const Case& c : cases) {
    int status = 0;
    // The answer's text does not matter here; the status alone is compared.
    ask(server, c.request, 5000, &status);
    EXPECT_EQ(status, 400) << c.what;
  }
  EXPECT_EQ(server.document("a"), "") << "none of them was stored";
  int status = 0;
  // The control: the same head and body with one correct length succeed, so the 400s above came
  // from the length headers. It also writes version 1, which would give "ver_err" if one of the
  // cases had been stored.
  EXPECT_EQ(ask(server, head + "Content-Length: " + n + "\r\n\r\n" + body, 5000, &status), "success");
  EXPECT_EQ(status, 200);
}

TEST(SyncServerHostile, SlowClientsCostNoThreadAndAreCutOffAtTheirDeadline) {
  // 1,000 sockets are held in this process; the other 200 leave room for the test's own files,
  // pipes and requests.
  if (!synctest::raiseDescriptorLimit(1200)) GTEST_SKIP() << "the descriptor hard limit is below 1200";
  // Two threads face 1,000 unfinished requests. If an unfinished request occupied a thread, the
  // signed reads below would get no answer until the 4-second header deadline had passed.
  ServerProcess server(ServerProcess::Options{.extra = {"--header-seconds", "4", "--threads", "2"}});
  ASSERT_TRUE(server.start()) << server.stderrText();
  Connections slow;
  for (int i = 0; i < 1000; ++i) {
    int fd = synctest::connectLoopback(server.port(), "127.0.0.2");
    ASSERT_GE(fd, 0) << i;
    slow.fds.push_back(fd);
    // Stops in the middle of the request line, so the blank line that ends a header never arrives.
    synctest::sendAll(fd, "GET /lxSync/ser");
  }
  // Dribble one more byte on each, as a slow client does.
  for (int fd : slow.fds) synctest::sendAll(fd, "v");

  // The fastest of three attempts is compared with the limit, so one delay by the machine's
  // scheduler does not fail the test. The answer itself must be right in all three.
  double best = 1e9;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto begin = Clock::now();
    std::string body = ask(server, signedGet(server, getJob("a.txt")), 2000);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    EXPECT_EQ(body, "success:" + versionField(0)) << "attempt " << attempt;
    best = std::min(best, ms);
  }
  EXPECT_LT(best, 100.0) << "a signed read while 1,000 slow connections are open";

  // Past the header deadline every slow connection has been closed by the server.
  auto deadline = Clock::now() + std::chrono::seconds(15);
  std::size_t closed = 0;
  std::vector<bool> done(slow.fds.size(), false);
  // Sweeps over the sockets without blocking, so one that stays open cannot hold up the others.
  // With 20 ms between sweeps, the 15 seconds allow at most about 750 of them.
  while (closed < slow.fds.size() && Clock::now() < deadline) {
    for (std::size_t i = 0; i < slow.fds.size(); ++i) {
      if (done[i]) continue;
      pollfd p{slow.fds[i], POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        char c;
        // 0 is an orderly close and a negative result on a readable socket is a reset; both count
        // as closed. A received byte is dropped and the socket looked at again in the next sweep,
        // so an answer sent before the close does not count as one.
        if (::recv(slow.fds[i], &c, 1, MSG_DONTWAIT) <= 0) {
          done[i] = true;
          ++closed;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(closed, slow.fds.size());
  EXPECT_NE(server.stderrText().find("too slow sending its request"), std::string::npos);
}

TEST(SyncServerHostile, ConnectionsPerAddressAreCapped) {
  ServerProcess server(ServerProcess::Options{.extra = {"--max-connections-per-address", "3"}});
  ASSERT_TRUE(server.start()) << server.stderrText();
  Connections held;
  for (int i = 0; i < 3; ++i) held.fds.push_back(synctest::connectLoopback(server.port(), "127.0.0.3"));
  // Wait until the server has taken them (an answered request on each shows it).
  for (int fd : held.fds) {
    // The descriptors were stored unchecked above, so a failed connect shows up here.
    ASSERT_GE(fd, 0);
    synctest::sendAll(fd, signedGet(server, getJob("a.txt")));
    ASSERT_EQ(synctest::bodyOf(synctest::readAnswer(fd, 5000)), "success:" + versionField(0));
  }
  int extra = synctest::connectLoopback(server.port(), "127.0.0.3");
  ASSERT_GE(extra, 0);
  // The result is ignored on purpose: the server may already have closed this connection, and then
  // sending can fail. What counts is the empty answer and the close seen below.
  synctest::sendAll(extra, signedGet(server, getJob("a.txt")));
  bool closed = false;
  EXPECT_EQ(synctest::readAnswer(extra, 5000, &closed), "");
  EXPECT_TRUE(closed) << "the fourth connection from one address is refused";
  ::close(extra);
  EXPECT_EQ(ask(server, signedGet(server, getJob("a.txt"))), "success:" + versionField(0))
      << "other addresses are served";
}

TEST(SyncServerHostile, TenThousandHeldListensAreAllAnsweredByOneWrite) {
  constexpr int kListeners = 10000;
  if (!synctest::raiseDescriptorLimit(kListeners + 200))
    GTEST_SKIP() << "the descriptor hard limit is below " << kListeners + 200 << "; cannot hold " << kListeners
                 << " connections";
  // The hold must outlast the waits below. A listen that ran out by itself would lower the held
  // count, or be answered without the new version.
  ServerProcess server(
      ServerProcess::Options{.holdSeconds = 120, .extra = {"--max-connections-per-address", "20000", "--quiet"}});
  ASSERT_TRUE(server.start()) << server.stderrText();
  // The listens name version 1, so that version has to exist first. A listen is held while its
  // version is the current one and answered at once when it differs.
  ASSERT_EQ(ask(server, signedGet(server, setJob("a.txt", 1, "{}"))), "success");
  // Signed once and sent on all the connections, since the signature depends on the job and not on
  // the connection.
  const std::string listen = signedGet(server, getJob("a.txt", 1));
  Connections listeners;
  for (int i = 0; i < kListeners; ++i) {
    // Spread over source addresses: each has its own range of ephemeral ports.
    const std::string from = "127.0.1." + std::to_string(i % 50 + 1);
    int fd = synctest::connectLoopback(server.port(), from.c_str());
    ASSERT_GE(fd, 0) << i;
    listeners.fds.push_back(fd);
    ASSERT_TRUE(synctest::sendAll(fd, listen));
  }
  // All held: the server reports them before the write.
  int held = 0;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (held < kListeners && Clock::now() < deadline) {
    // Parsing without exceptions turns an empty or broken answer into a value that is not an
    // object. It then counts as 0 held and the loop tries again.
    nlohmann::json h = nlohmann::json::parse(ask(server, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"), nullptr, false);
    held = h.is_object() ? h.value("held_listens", 0) : 0;
    if (held < kListeners) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Must stop the test here: a listen that arrived after the write would name an old version and
  // be answered at once, without ever having been held.
  ASSERT_EQ(held, kListeners);

  // Writes version 2 on top of version 1, the last argument; this single write has to wake the
  // 10,000 listens.
  ASSERT_EQ(ask(server, signedGet(server, setJob("a.txt", 2, "{\"w\":2}", 1))), "success");
  const std::string expected = "success:" + versionField(2) + "{\"w\":2}";
  std::vector<std::string> got(listeners.fds.size());
  std::size_t answered = 0, right = 0;
  deadline = Clock::now() + std::chrono::seconds(60);
  std::vector<pollfd> polls;
  while (answered < listeners.fds.size() && Clock::now() < deadline) {
    // Rebuilt each round from the listeners whose body is still too short, so finished sockets are
    // not polled again.
    polls.clear();
    for (std::size_t i = 0; i < listeners.fds.size(); ++i)
      if (synctest::bodyOf(got[i]).size() < expected.size()) polls.push_back({listeners.fds[i], POLLIN, 0});
    if (::poll(polls.data(), polls.size(), 200) <= 0) continue;
    // `k` walks through `polls` while `i` walks through the listeners, so the test that skips a
    // finished one must match the test that filled `polls`. With listener 0 finished, polls[0]
    // belongs to listener 1 and polls[1] to listener 2; if the tests differed, events would be
    // credited to the wrong socket.
    for (std::size_t i = 0, k = 0; i < listeners.fds.size(); ++i) {
      if (synctest::bodyOf(got[i]).size() >= expected.size()) continue;
      if (polls[k++].revents == 0) continue;
      char buf[1024];
      ssize_t n = ::recv(listeners.fds[i], buf, sizeof buf, MSG_DONTWAIT);
      // An answer may arrive in pieces, so the bytes are collected per listener and the body is
      // measured again after each read.
      if (n > 0) got[i].append(buf, static_cast<std::size_t>(n));
      if (n == 0 || synctest::bodyOf(got[i]).size() >= expected.size()) {
        ++answered;
        // Exact equality, because the length test above would also accept a wrong or overlong
        // body.
        if (synctest::bodyOf(got[i]) == expected) ++right;
      }
    }
  }
  EXPECT_EQ(answered, listeners.fds.size());
  EXPECT_EQ(right, listeners.fds.size());
}

TEST(SyncServerHostile, SigtermEndsTheServerQuicklyWhateverItIsDoing) {
  if (!synctest::raiseDescriptorLimit(1200)) GTEST_SKIP() << "the descriptor hard limit is below 1200";
  // The long hold keeps the listens from ending by themselves, so the signal meets 300 unfinished
  // headers and 300 listens on connections that have already served a request.
  ServerProcess server(ServerProcess::Options{.holdSeconds = 120});
  ASSERT_TRUE(server.start()) << server.stderrText();
  Connections open;
  for (int i = 0; i < 300; ++i) {
    int fd = synctest::connectLoopback(server.port(), "127.0.0.4");
    ASSERT_GE(fd, 0);
    synctest::sendAll(fd, "GET /lxSync/server_job.php?plain");  // slow: never finishes its header
    open.fds.push_back(fd);
  }
  for (int i = 0; i < 300; ++i) {
    int fd = synctest::connectLoopback(server.port(), "127.0.0.5");
    ASSERT_GE(fd, 0);
    synctest::sendAll(fd, signedGet(server, getJob("a.txt", 5)));  // differs from 0: answered at once
    synctest::sendAll(fd, signedGet(server, getJob("a.txt", 0)));  // then held
    open.fds.push_back(fd);
  }
  // Gives the server time to read what was sent, so that the signal finds the connections in those
  // two states.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto took = server.signalAndWait(SIGTERM);
  // A negative time stands for a server that did not end by the signal. It needs its own check, as
  // it would pass the upper limit below.
  EXPECT_GE(took.count(), 0.0) << "had to be killed";
  EXPECT_LT(took.count(), 2.0);
}

TEST(SyncServerOperating, OptionsAreStrictAndNameTheArgumentAtFault) {
  TempDir dir;
  // Complete and valid by itself, so the fault lies in what a case adds. It comes before the
  // case's arguments, which lets the last case end the command line with an option that lacks its
  // value.
  const std::string base = "--data " + (dir.path() / "d").string() + " --accept-unsigned ";
  struct Case {
    std::string args;
    std::string named;
  };
  // "1x" and "12k" begin with a valid number and must still be refused as a whole. 70000 is above
  // the highest port, 65535. The quotes in the --max-connections case are taken off by the shell,
  // which passes an empty argument. A certificate without a key must name the option that is
  // absent.
  const Case cases[] = {
      {"--port abc", "--port"},
      {"--port 70000", "--port"},
      {"--port -1", "--port"},
      {"--port 0 --hold-seconds abc", "--hold-seconds"},
      {"--port 0 --hold-seconds -2", "--hold-seconds"},
      {"--port 0 --hold-seconds 1x", "--hold-seconds"},
      {"--port 0 --threads 0", "--threads"},
      {"--port 0 --max-body 12k", "--max-body"},
      {"--port 0 --header-seconds nan", "--header-seconds"},
      {"--port 0 --max-connections ''", "--max-connections"},
      {"--port 0 --tls-cert " + (dir.path() / "c.pem").string(), "--tls-key"},
      {"--port 0 --secret-file " + (dir.path() / "missing").string(), (dir.path() / "missing").string()},
      {"--port 0 --bogus", "--bogus"},
      {"--port 0 --hold-seconds", "--hold-seconds"},
  };
  for (const Case& c : cases) {
    ServerRun r = runServer(base + c.args, 3);
    // Exactly 2, which tells a refused option from a server that started and was killed at the
    // time limit.
    EXPECT_EQ(r.status, 2) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.named), std::string::npos) << c.args << ": " << r.output;
    EXPECT_EQ(r.output.find("listening on"), std::string::npos) << c.args;
  }
  ServerRun version = runServer("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("sync_server ") + LUXMERE_VERSION_STRING + "\n");
}

// Defaults fit the descriptor limit they run under; only an explicit --max-connections above it is
// warned about.
TEST(SyncServerOperating, DefaultsFitTheDescriptorLimit) {
  TempDir dir;
  const std::string args = "--port 0 --accept-unsigned --data " + (dir.path() / "d").string();
  // Lowers the limit in the shell that starts the server, not in the test process. Because of "&&"
  // the server does not run if the limit cannot be set.
  const std::string lowLimit = "ulimit -n 1024 && ";
  ServerRun defaults = runServer(args, 1, lowLimit);
  EXPECT_NE(defaults.output.find("listening on"), std::string::npos) << defaults.output;
  EXPECT_EQ(defaults.output.find("descriptor limit"), std::string::npos) << defaults.output;
  // 5,000 connections need 5,064 descriptors, 64 more than the connections themselves, and 1,024
  // is below that.
  ServerRun explicitMax = runServer(args + " --max-connections 5000", 1, lowLimit);
  EXPECT_NE(explicitMax.output.find("the descriptor limit 1024 is below the 5064 that --max-connections 5000 needs"),
            std::string::npos)
      << explicitMax.output;
}

// Reads one sample from the metrics text. The newline before and the space after the name keep it
// from matching inside a longer name or a "# TYPE" line. A missing sample gives -1, which differs
// from a count of 0.
long long metric(const std::string& text, const std::string& sample) {
  std::size_t at = text.find("\n" + sample + " ");
  if (at == std::string::npos) return -1;
  // The 2 stands for the newline and the space: for "lxsync_ready", 12 characters long, the number
  // begins 14 after `at`. atoll stops at the first character that is not a digit, so a fraction
  // would be cut off.
  return std::atoll(text.c_str() + at + sample.size() + 2);
}

TEST(SyncServerOperating, MetricsCountRequestsByKindAndOutcome) {
  ServerProcess server(ServerProcess::Options{.holdSeconds = 30});
  ASSERT_TRUE(server.start()) << server.stderrText();
  // Uses EXPECT because ASSERT cannot be used in a lambda that returns a value.
  auto scrape = [&] {
    synctest::CurlResult r = synctest::curl("http://127.0.0.1:" + std::to_string(server.port()) + "/metrics");
    EXPECT_EQ(r.status, 200);
    return r.body;
  };
  const std::string getOk = R"(lxsync_requests_total{kind="get",outcome="success"})";
  const std::string setOk = R"(lxsync_requests_total{kind="set",outcome="success"})";
  const std::string setVerErr = R"(lxsync_requests_total{kind="set",outcome="ver_err"})";
  // A request with a bad signature is counted under "other" although its job was a get, so it must
  // not raise the get counters.
  const std::string refused = R"(lxsync_requests_total{kind="other",outcome="error"})";
  const std::string getCount = R"(lxsync_request_duration_seconds_count{kind="get"})";
  // Histogram buckets are cumulative, so the "+Inf" bucket has to equal the count of all gets.
  const std::string getInf = R"(lxsync_request_duration_seconds_bucket{kind="get",le="+Inf"})";
  const std::string before = scrape();
  // Expects 0 and not -1: the samples must be present before the first request of their kind.
  for (const std::string& m : {getOk, setOk, setVerErr, refused, getCount}) EXPECT_EQ(metric(before, m), 0) << m;
  EXPECT_NE(before.find("# TYPE lxsync_request_duration_seconds histogram"), std::string::npos);

  EXPECT_EQ(ask(server, signedGet(server, setJob("m.txt", 1, "{}"))), "success");
  EXPECT_EQ(ask(server, signedGet(server, getJob("m.txt"))), "success:" + versionField(1) + "{}");
  EXPECT_EQ(ask(server, signedGet(server, getJob("m.txt"))), "success:" + versionField(1) + "{}");
  EXPECT_EQ(ask(server, signedGet(server, setJob("m.txt", 1, "{}"))), "ver_err");
  std::string bad = signedGet(server, getJob("m.txt"));
  // Skips the 6 characters of "&hash=" and overwrites the first four digits, which leaves the
  // signature's length as it was.
  bad.replace(bad.find("&hash=") + 6, 4, "0000");
  EXPECT_EQ(ask(server, bad), "error: bad signature");
  Connections held;
  // This listen names the current version and stays held. It has no outcome yet, so the get
  // counters must stay at 2.
  held.fds.push_back(connectLoopback(server.port()));
  ASSERT_TRUE(sendAll(held.fds[0], signedGet(server, getJob("m.txt", 1))));

  std::string after;
  // Scrapes until the refused request and the held listen both show, pausing 10 ms up to 200
  // times. Nothing reads an answer on the held connection, so its arrival can be seen only here.
  for (int i = 0; i < 200; ++i) {
    after = scrape();
    if (metric(after, refused) == 1 && metric(after, "lxsync_held_listens") == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(metric(after, getOk), 2) << after;
  EXPECT_EQ(metric(after, setOk), 1);
  EXPECT_EQ(metric(after, setVerErr), 1);
  EXPECT_EQ(metric(after, refused), 1);
  EXPECT_EQ(metric(after, getCount), 2);
  EXPECT_EQ(metric(after, getInf), 2);
  EXPECT_EQ(metric(after, "lxsync_held_listens"), 1);
  // One write for two sets, since the one answered "ver_err" must not reach the store.
  EXPECT_EQ(metric(after, "lxsync_store_writes_total"), 1);
  EXPECT_EQ(metric(after, "lxsync_ready"), 1);
}

// A client that goes away while its listen is held gives it back at once, not at the end of the hold.
TEST(SyncServerOperating, HeldListensAreReleasedWhenTheirClientGoes) {
  // The hold is far longer than the 2 seconds or so that waitFor allows, so a falling count can
  // only come from the clients that left.
  ServerProcess server(ServerProcess::Options{.holdSeconds = 60});
  ASSERT_TRUE(server.start()) << server.stderrText();
  ASSERT_EQ(ask(server, signedGet(server, setJob("gone.txt", 1, "{}"))), "success");
  auto heldListens = [&] {
    nlohmann::json h = nlohmann::json::parse(server.health(), nullptr, false);
    return h.is_object() ? h.value("held_listens", -1) : -1;
  };
  // Returns a fresh reading even when the wait runs out, so a failed check prints the real count.
  auto waitFor = [&](int want) {
    for (int i = 0; i < 200 && heldListens() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return heldListens();
  };
  Connections staying;
  // Kept apart from `Connections` because the test closes these itself; that destructor would
  // close the same numbers again.
  std::vector<int> leaving;
  for (int i = 0; i < 3; ++i) {
    int fd = connectLoopback(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, signedGet(server, getJob("gone.txt", 1))));
    (i == 0 ? staying.fds : leaving).push_back(fd);
  }
  ASSERT_EQ(waitFor(3), 3);
  for (int fd : leaving) ::close(fd);
  EXPECT_EQ(waitFor(1), 1) << "two clients went away";
  // The one that stayed still hears the change, and its connection serves the next request.
  EXPECT_EQ(ask(server, signedGet(server, setJob("gone.txt", 2, "{\"b\":1}", 1))), "success");
  EXPECT_EQ(bodyOf(readAnswer(staying.fds[0], 3000)), "success:" + versionField(2) + "{\"b\":1}");
  ASSERT_TRUE(sendAll(staying.fds[0], signedGet(server, getJob("gone.txt"))));
  EXPECT_EQ(bodyOf(readAnswer(staying.fds[0], 3000)), "success:" + versionField(2) + "{\"b\":1}");
  // A request sent behind a held listen (pipelined) is answered after it.
  int pipelined = connectLoopback(server.port());
  staying.fds.push_back(pipelined);
  // Both requests go out together. The first names the current version 2 and is held; the second
  // could be answered at once, which is what makes the order of the answers worth checking.
  ASSERT_TRUE(sendAll(pipelined, signedGet(server, getJob("gone.txt", 2)) + signedGet(server, getJob("other.txt"))));
  // The earlier listen has been answered by now, so the one held listen is the pipelined one.
  ASSERT_EQ(waitFor(1), 1);
  EXPECT_EQ(ask(server, signedGet(server, setJob("gone.txt", 3, "{}", 2))), "success");
  std::string both;
  // Reads without blocking, so the loop keeps its limit of 300 pauses of 10 ms. The answer to the
  // second request ends the wait, as it should come last.
  for (int i = 0; i < 300 && both.find("success:0 ") == std::string::npos; ++i) {
    char buf[4096];
    ssize_t n = ::recv(pipelined, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) both.append(buf, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both positions are checked for npos before they are compared: npos is the largest value, so a
  // missing second answer would otherwise pass as "later".
  const std::size_t listen = both.find("success:" + versionField(3) + "{}"), get = both.find("success:0 ");
  EXPECT_NE(listen, std::string::npos) << both;
  EXPECT_NE(get, std::string::npos) << both;
  EXPECT_LT(listen, get) << both;
}

TEST(SyncServerOperating, HealthAndOneLogLinePerRequest) {
  ServerProcess server(ServerProcess::Options{});
  ASSERT_TRUE(server.start()) << server.stderrText();
  synctest::CurlResult h = synctest::curl("http://127.0.0.1:" + std::to_string(server.port()) + "/health");
  EXPECT_EQ(h.status, 200);
  nlohmann::json health = nlohmann::json::parse(h.body, nullptr, false);
  ASSERT_TRUE(health.is_object()) << h.body;
  EXPECT_EQ(health.value("status", ""), "ok");
  EXPECT_EQ(health.value("ready", false), true);
  EXPECT_EQ(health.value("version", ""), LUXMERE_VERSION_STRING);
  EXPECT_EQ(health.value("store", ""), "file");

  EXPECT_EQ(ask(server, signedGet(server, setJob("ctx.txt", 1, "{}"))), "success");
  EXPECT_EQ(ask(server, signedGet(server, getJob("ctx.txt"))), "success:" + versionField(1) + "{}");
  EXPECT_EQ(ask(server, signedGet(server, setJob("ctx.txt", 1, "{}"))), "ver_err");
  std::string bad = signedGet(server, getJob("ctx.txt"));
  bad.replace(bad.find("&hash=") + 6, 4, "0000");
  EXPECT_EQ(ask(server, bad), "error: bad signature");

  // Each line follows its answer, and lines of requests on different connections may come in either
  // order: wait (briefly) until all four are there.
  std::string log;
  // Finds a line that holds both texts. Two texts are needed because " set ctx.txt " occurs in the
  // successful set and in the refused one. `log` is captured by reference, so the lambda sees each
  // new copy.
  auto lineWith = [&](const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while ((at = log.find(a, at)) != std::string::npos) {
      std::size_t begin = log.rfind('\n', at), end = log.find('\n', at);
      // The length takes in the newline: with `begin` 10 and `end` 30 it copies 20 characters from
      // 11 on. On the first line `begin` is npos and the unsigned subtraction wraps to `end` + 1;
      // without a final newline the length is huge and substr cuts it to the text.
      std::string line = log.substr(begin == std::string::npos ? 0 : begin + 1, end - begin);
      if (line.find(b) != std::string::npos) return line;
      // Moves past this match; without it the search would find the same place forever.
      ++at;
    }
    return std::string();
  };
  for (int i = 0; i < 300; ++i) {
    log = server.stderrText();
    if (!lineWith(" set ctx.txt ", " success ").empty() && !lineWith(" get ctx.txt ", "success:1").empty() &&
        !lineWith(" set ctx.txt ", "ver_err").empty() && !lineWith(" - - ", "bad signature").empty())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string set = lineWith(" set ctx.txt ", " success ");
  ASSERT_FALSE(set.empty()) << log;
  EXPECT_NE(set.find("127.0.0.1"), std::string::npos) << set;
  EXPECT_NE(set.find(" ms"), std::string::npos) << set;
  // The time stamp ends in "Z" directly before the client's address, so this one text checks both
  // and their order.
  EXPECT_NE(set.find("Z 127.0.0.1"), std::string::npos) << "timestamped: " << set;
  EXPECT_FALSE(lineWith(" get ctx.txt ", "success:1").empty()) << log;
  EXPECT_FALSE(lineWith(" set ctx.txt ", "ver_err").empty()) << log;
  EXPECT_FALSE(lineWith(" - - ", "bad signature").empty()) << log;
  EXPECT_EQ(log.find(server.options().secret), std::string::npos) << "never the secret";
}

TEST(SyncServerOperating, UnsignedJobsOnAllAddressesAreWarnedAbout) {
  ServerProcess first(ServerProcess::Options{});
  ASSERT_TRUE(first.start());
  // The folder is taken, so this one warns and then stops before it listens anywhere.
  ServerRun r = runServer("--port 0 --bind 0.0.0.0 --accept-unsigned --data " + first.dataDir().string());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("--accept-unsigned on 0.0.0.0"), std::string::npos) << r.output;
  // Stops at the taken folder as well, but without --bind there must be no warning.
  ServerRun local = runServer("--port 0 --accept-unsigned --data " + first.dataDir().string());
  EXPECT_EQ(local.output.find("--accept-unsigned on"), std::string::npos) << local.output;
}

// A form decoder as PHP and most web frameworks have it: "+" is a space, "%XX" a byte.
std::string standardDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Decodes the two digits and then skips them. "%2B" becomes a plus that is not turned into a
      // space, since the output is not read again. A "%" without two hexadecimal digits behind it
      // is copied as it stands.
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

TEST(SyncServerStandardClients, CurlByGetAndPostWithPlusSpacesAndUtf8) {
  ServerProcess server(ServerProcess::Options{});
  ASSERT_TRUE(server.start()) << server.stderrText();
  // Holds a plus, a space and a two-byte UTF-8 character, the three things on which form encodings
  // differ.
  const std::string scene = "{\"Caf\xC3\xA9 1\":{\"pos\":[1.234568E+07,0,0],\"rot\":[0,0,0],\"scale\":[1,1,1]}}";
  // The job goes through a file because its quotes and spaces would not survive the shell; curl
  // reads and encodes it. The hash is taken over the job before encoding. "-G" puts the fields in
  // the query, and without it they are sent by POST.
  auto viaFiles = [&](const std::string& job, const std::string& extra) {
    const std::string jobFile = (server.folder() / "job").string();
    synctest::writeFile(jobFile, job);
    return synctest::curl(extra + " --data-urlencode hashJobs@" + jobFile +
                          " --data-urlencode hash=" + hashOf(server, job) + " " + server.endpoint());
  };
  // curl -G writes spaces as "+" and UTF-8 as %XX bytes: the standard reading verifies.
  EXPECT_EQ(viaFiles(setJob("ctx.txt", 1, scene), "-G").body, "success");
  EXPECT_EQ(server.document("ctx"), versionField(1) + scene);
  EXPECT_EQ(viaFiles(getJob("ctx.txt"), "-G").body, "success:" + versionField(1) + scene);
  // The added space at the end must survive the encoding, the signature check and the store.
  EXPECT_EQ(viaFiles(setJob("ctx.txt", 2, scene + " ", 1), "").body, "success") << "by POST";
  EXPECT_EQ(server.document("ctx"), versionField(2) + scene + " ");

  // A signature that fits neither reading is still refused.
  const std::string job = getJob("ctx.txt");
  synctest::writeFile(server.folder() / "job", job);
  EXPECT_EQ(synctest::curl("-G --data-urlencode hashJobs@" + (server.folder() / "job").string() +
                           " --data-urlencode hash=" + std::string(64, 'a') + " " + server.endpoint())
                .body,
            "error: bad signature");
  // The client's own escaping ("+" kept as a plus, by older clients) is still read as before.
  const std::string plusJob = setJob("ctx.txt", 3, "{\"n\":[1E+07]}", 2);
  std::string legacy = escapeAll(plusJob);
  // Turns the escaped pluses back into bare ones. The standard reading would give "1E 07", which
  // does not match the hash of `plusJob`, so the request succeeds only if the server also tries
  // the reading that keeps the plus. The loop ends because "+" cannot form a new "%2B".
  for (std::size_t at; (at = legacy.find("%2B")) != std::string::npos;) legacy.replace(at, 3, "+");
  EXPECT_EQ(ask(server, "GET /lxSync/server_job.php?hashJobs=" + legacy + "&hash=" + hashOf(server, plusJob) +
                            " HTTP/1.1\r\nHost: x\r\n\r\n"),
            "success");
  EXPECT_EQ(server.document("ctx"), versionField(3) + "{\"n\":[1E+07]}");
  EXPECT_EQ(standardDecode("a+b%2Bc%C3%A9"), "a b+c\xC3\xA9") << "the decoder itself";
}

TEST(SyncServerTls, ServesHttpsWithTheGivenCertificate) {
  TempDir dir;
  const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
  // The certificate signs itself, so it can serve as its own authority for curl. The server is
  // reached by address, so the address has to be in subjectAltName.
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
  ServerProcess server(ServerProcess::Options{.extra = {"--tls-cert", cert, "--tls-key", key}});
  ASSERT_TRUE(server.start()) << server.stderrText();
  EXPECT_EQ(server.baseUrl().rfind("https://", 0), 0u);
  const std::string job = getJob("a.txt");
  synctest::writeFile(server.folder() / "job", job);
  synctest::CurlResult r =
      synctest::curl("--cacert " + cert + " -G --data-urlencode hashJobs@" + (server.folder() / "job").string() +
                     " --data-urlencode hash=" + hashOf(server, job) + " " + server.endpoint());
  EXPECT_EQ(r.body, "success:" + versionField(0));
  EXPECT_NE(synctest::curl(server.endpoint()).status, 200) << "an unknown certificate is not trusted";
  int status = 0;
  EXPECT_EQ(ask(server, signedGet(server, job), 2000, &status), "") << "no plain http on the https port";

  // Gives the certificate as the key: the file exists but holds no private key, so the start must
  // fail and the message must name that file.
  ServerRun badKey = runServer("--port 0 --accept-unsigned --data " + (dir.path() / "d").string() + " --tls-cert " +
                               cert + " --tls-key " + cert);
  EXPECT_NE(badKey.status, 0);
  EXPECT_NE(badKey.output.find(cert), std::string::npos) << "names the file: " << badKey.output;
}

}  // namespace
