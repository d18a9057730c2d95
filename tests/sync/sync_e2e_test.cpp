// Client worlds against the real sync_server process on loopback.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_text.h"
#include "platform/log.h"
#include "support/process_state_guard.h"
#include "sync_cluster.h"

using namespace synctest;
using engine::Log;
using engine::Vec3;

namespace {

// Drives real client worlds and the sync_demo program against a real sync_server child process on
// loopback, and checks both what the clients show and what the server has on disk. Most tests
// follow one path: bring the clients to a common state, edit nodes of one client, then step all
// worlds until the stored document and each scene agree again. Clients advance only while a helper
// steps them, so a world left out of a run is frozen. The demo tests start separate programs and
// judge them by exit status and printed text.
const std::string kContext = "scene";

// The server runs with default options, so jobs must be signed and writes land in its own
// temporary data folder. No client exists until a test calls addClients, which must come after
// SetUp because each world copies the server's address, secret and salt when it is built.
class SyncEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    // Set to any value, the variable sends the log to stderr as well.
    if (std::getenv("LXSYNC_TEST_ECHO")) Log::setEcho(stderr);
    server = std::make_unique<ServerProcess>(ServerProcess::Options{});
    // A fatal failure here makes gtest skip the test body, so the tests can rely on a running
    // server.
    ASSERT_TRUE(server->start()) << server->stderrText();
  }
  // Clients of one test need the same node names: converged compares each serialized scene with
  // the one stored document, so a world with other nodes could not match it.
  void addClients(int n, std::vector<std::string> names = {"Cube", "Lamp"}) {
    for (int i = 0; i < n; ++i) clients.push_back(std::make_unique<SyncClientWorld>(*server, kContext, names));
  }
  // Being idle is not enough: each client must also hold the stored version and the stored scene,
  // so an edit made after this starts from a state that all share.
  bool settle(double seconds = 20.0) {
    bool ok = runUntil(
        clients, [&] { return converged(clients, *server, kContext); }, seconds);
    if (!ok) dump();
    return ok;
  }
  // Shown when a wait runs out, to tell which client is stuck and how.
  void dump() {
    for (auto& c : clients)
      std::fprintf(stderr, "client v=%d invalid=%d reads=%d active=%zu sent=%zu waitingForWrite=%d listening=%d\n",
                   c->sync->lastVersion, c->sync->lastVersionInvalid, c->sync->readsOutstanding(),
                   c->net->activeCount(), c->net->sent.size(), c->sync->waitingForWrite, c->sync->listeningForUpdates);
    std::fprintf(stderr, "stored=%s\n", server->document(kContext).c_str());
    for (auto& c : clients) std::fprintf(stderr, "scene=%s\n", c->sync->serializeData().c_str());
  }
  // The position test comes first because the editing client passes it at once and converged reads
  // the document from disk. The converged test is still needed: it holds the wait until the edit
  // is stored and no client has a write pending. Positions are compared exactly, so use values
  // that survive being written as text.
  bool allSee(int node, Vec3 pos, double seconds = 20.0) {
    bool ok = runUntil(
        clients,
        [&] {
          for (auto& c : clients)
            if (!(c->nodes[node]->localPosition() == pos)) return false;
          return converged(clients, *server, kContext);
        },
        seconds);
    if (!ok) dump();
    return ok;
  }
  // The version is the fixed 11-character field at the front of the document; the scene text
  // follows it.
  int storedVersion() { return lxSync::intParse(server->document(kContext).substr(0, 11)); }

  test_support::ProcessStateGuard processState;
  // Declared before the clients so that it is destroyed after them: the worlds go away while their
  // server is still up, and the server's destructor then stops the process.
  std::unique_ptr<ServerProcess> server;
  Clients clients;
};

TEST_F(SyncEndToEnd, AnEditInOneInstanceAppearsInTheOthers) {
  addClients(3);
  ASSERT_TRUE(settle()) << server->stderrText();
  EXPECT_GE(storedVersion(), 1);

  // Both setters run before the next step, so no scene can be sent with only one of them applied.
  clients[0]->nodes[0]->setLocalPosition({1.5f, 2, -3});
  clients[0]->nodes[0]->setLocalEulerAngles({0, 90, 0});
  ASSERT_TRUE(allSee(0, {1.5f, 2, -3}));
  for (auto& c : clients) EXPECT_NEAR(c->nodes[0]->localEulerAngles().y, 90.0f, 1e-3f);

  // The second edit comes from another client and touches another node, so changes are seen to
  // travel in both directions.
  clients[2]->nodes[1]->setLocalScale({2, 2, 2});
  // Written out because allSee looks at positions only.
  ASSERT_TRUE(runUntil(clients, [&] {
    for (auto& c : clients)
      if (!(c->nodes[1]->localScale() == Vec3(2, 2, 2))) return false;
    return converged(clients, *server, kContext);
  }));
  // The whole entry is matched, so a scale edit that disturbed the lamp's position or rotation
  // would fail too.
  EXPECT_NE(server->document(kContext).find(R"("Lamp":{"pos":[0,0,0],"rot":[0,0,0],"scale":[2,2,2]})"),
            std::string::npos);
  EXPECT_TRUE(Log::contains("start listen"));
  EXPECT_TRUE(Log::contains("successful comet"));
}

class SyncConflict : public SyncEndToEnd, public testing::WithParamInterface<bool> {};

// Client 1 is paused while client 0's edit is stored, then edits the same node itself: its write is
// refused, it refreshes the version, and the preference decides which edit survives.
TEST_P(SyncConflict, ResolvesByPreferenceAfterARefusedWrite) {
  const bool preferServer = GetParam();
  addClients(2);
  for (auto& c : clients) c->sync->preferServerDataOverLocal = preferServer;
  ASSERT_TRUE(settle());
  const int base = storedVersion();

  // runUntil steps only the worlds in the vector it gets, so moving client 0 into its own vector
  // freezes client 1. Until it is moved back, clients[0] is null, and settle, allSee or dump would
  // dereference it.
  Clients first;
  first.push_back(std::move(clients[0]));
  first[0]->nodes[0]->setLocalPosition({1, 0, 0});
  // Waiting for idle as well as for the new version makes sure client 0 has seen the answer to its
  // write before it joins the others.
  ASSERT_TRUE(runUntil(first, [&] { return storedVersion() == base + 1 && first[0]->idle(); }));
  clients[0] = std::move(first[0]);

  // Client 1 still holds version `base` while the document is at base + 1, which is what gets its
  // write refused.
  clients[1]->nodes[0]->setLocalPosition({2, 0, 0});
  const Vec3 winner = preferServer ? Vec3(1, 0, 0) : Vec3(2, 0, 0);
  ASSERT_TRUE(allSee(0, winner)) << server->stderrText();
  // With base = 1, client 0's edit makes version 2. If the server wins, client 1 adopts it and
  // nothing more is stored, so it stays 2; if the local edit wins, client 1 writes again on top of
  // it and makes 3.
  EXPECT_EQ(storedVersion(), preferServer ? base + 1 : base + 2);
  EXPECT_TRUE(Log::contains("unsuccessful save (flagged version invalid) ver_err"));
  EXPECT_TRUE(Log::contains("(version invalid) doing version refresh"));
  EXPECT_TRUE(Log::contains(std::string("Conflict detected, resolve by ") + (preferServer ? "server" : "local")));
}

// The generator gives readable test name endings in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Preference, SyncConflict, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "ServerWins" : "LocalWins"; });

TEST_F(SyncEndToEnd, LongJobsGoByPostAndShortOnesByGet) {
  std::vector<std::string> names;
  for (int i = 0; i < 90; ++i) names.push_back("PaintingFrameNode_" + std::to_string(i));
  addClients(2, names);
  ASSERT_TRUE(settle());
  clients[0]->nodes[5]->setLocalPosition({0.25f, 0.5f, 0.75f});
  ASSERT_TRUE(allSee(5, {0.25f, 0.5f, 0.75f}));

  const std::string job = clients[0]->sync->writeJob(clients[0]->sync->serializeData(), 1);
  // Guards the premise: if scenes came out shorter, no write would need POST and the checks below
  // would prove nothing.
  ASSERT_GT(job.size(), 7000u);
  std::size_t storedPosts = 0, gets = 0;
  // The transport keeps finished requests too, so this covers all that client 0 sent since it was
  // built, including the first exchange.
  for (auto& r : clients[0]->net->sent) {
    if (r->method() == engine::HttpMethod::Post) {
      const std::string job = jobOf(*r);
      // Either limit alone justifies a POST: the plain job over 7000 characters, or its escaped
      // form over 7900.
      EXPECT_TRUE(job.size() > 7000u || lxSync::escape_uri(job).size() > 7900u) << job.size();
      // Refused or failed writes are passed over; only an answer of exactly "success" shows that a
      // long job was stored.
      if (r->succeeded() && r->text() == "success") ++storedPosts;
    } else {
      EXPECT_LE(jobOf(*r).size(), 7000u);
      ++gets;
    }
  }
  EXPECT_GE(storedPosts, 1u) << "writes of more than 7000 characters go by POST and are stored";
  EXPECT_GE(gets, 1u) << "reads and listens stay short and go by GET";
}

TEST_F(SyncEndToEnd, JobsWhoseEscapedAddressIsTooLongFallBackToPost) {
  // About 4000 characters of job, but escaping more than doubles it: too long for a request line.
  std::vector<std::string> names;
  for (int i = 0; i < 80; ++i) names.push_back("N" + std::to_string(i));
  addClients(2, names);
  ASSERT_TRUE(settle());
  const std::string job = clients[0]->sync->writeJob(clients[0]->sync->serializeData(), 1);
  // Together these two checks pin the case: by plain length the job would go by GET, so only the
  // escaped length can be what turns it into a POST.
  ASSERT_LT(job.size(), 7000u);
  ASSERT_GT(lxSync::escape_uri(job).size(), 8000u);
  clients[0]->nodes[3]->setLocalPosition({3, 3, 3});
  ASSERT_TRUE(allSee(3, {3, 3, 3}));

  // Forced GET shows why: the server refuses the request line and the write never lands.
  Log::clear();
  // Only client 0 is forced; the automatic choice would have used POST and hidden the refusal.
  clients[0]->sync->httpMethod = lxSync::HttpMethod::Get;
  const int before = storedVersion();
  clients[0]->nodes[3]->setLocalPosition({4, 4, 4});
  // The result is not used because the next check looks for the same message and reports its
  // absence.
  runUntil(
      clients, [&] { return Log::contains("SERVER ERROR! unsuccessful save (HTTP 414)"); }, 10.0);
  EXPECT_TRUE(Log::contains("SERVER ERROR! unsuccessful save (HTTP 414)"));
  // An unchanged version shows that the refused write did not reach the store.
  EXPECT_EQ(storedVersion(), before);
}

TEST_F(SyncEndToEnd, ServerRestartKeepsDocumentsAndClientsRecover) {
  addClients(2);
  ASSERT_TRUE(settle());
  clients[0]->nodes[0]->setLocalPosition({5, 0, 0});
  ASSERT_TRUE(allSee(0, {5, 0, 0}));
  const std::string stored = server->document(kContext);
  const int version = storedVersion();

  server->stop();
  // Lets the clients meet a closed port, so recovery starts from failed requests and not from an
  // unnoticed gap.
  runFor(clients, 0.3);
  // A second start asks for the same port, which the clients need since their address was fixed
  // when they were built.
  ASSERT_TRUE(server->start()) << server->stderrText();
  // document() reads the file itself, so this shows that starting up did not rewrite it.
  EXPECT_EQ(server->document(kContext), stored);

  clients[1]->nodes[1]->setLocalPosition({0, 6, 0});
  ASSERT_TRUE(allSee(1, {0, 6, 0})) << server->stderrText();
  EXPECT_GT(storedVersion(), version) << "versions go on from the stored document";
  // The edit from before the restart must survive the first write after it.
  for (auto& c : clients) EXPECT_EQ(c->nodes[0]->localPosition(), Vec3(5, 0, 0));

  // A killed server (no chance to finish anything) also comes back with its document whole.
  const std::string before = server->document(kContext);
  server->crash();
  ASSERT_TRUE(server->start());
  EXPECT_EQ(server->document(kContext), before);
  clients[0]->nodes[0]->setLocalPosition({7, 0, 0});
  ASSERT_TRUE(allSee(0, {7, 0, 0}));
}

TEST_F(SyncEndToEnd, WhileTheServerIsDownClientsLogKeepRunningAndCatchUpLater) {
  addClients(2);
  ASSERT_TRUE(settle());
  server->stop();
  Log::clear();
  // Made after the stop, so the first attempt to save it is bound to fail.
  clients[0]->nodes[0]->setLocalPosition({8, 0, 0});
  runFor(clients, 1.0);
  EXPECT_TRUE(Log::contains("SERVER ERROR! unsuccessful save (transfer failed"));
  EXPECT_TRUE(Log::contains("unsuccessful get"));
  // Failed reads must not pile up: a client may have one read under way, not a growing number of
  // retries.
  for (auto& c : clients) EXPECT_LE(c->sync->readsOutstanding(), 1);
  // The worlds share nothing but the server, so the edit cannot have reached client 1 yet.
  EXPECT_EQ(clients[1]->nodes[0]->localPosition(), Vec3(0, 0, 0));

  ASSERT_TRUE(server->start());
  // The edit made while the server was away is not lost: nobody else changed the document.
  ASSERT_TRUE(allSee(0, {8, 0, 0})) << server->stderrText();
}

TEST_F(SyncEndToEnd, AClientStartedWhileTheServerIsDownJoinsWhenItComesBack) {
  addClients(1);
  ASSERT_TRUE(settle());
  clients[0]->nodes[0]->setLocalPosition({1, 2, 3});
  ASSERT_TRUE(allSee(0, {1, 2, 3}));
  server->stop();
  // The port is kept after stop(), so baseUrl() still gives the address the server will come back
  // to.
  clients.push_back(std::make_unique<SyncClientWorld>(*server, kContext, std::vector<std::string>{"Cube", "Lamp"}));
  runFor(clients, 0.5);
  ASSERT_TRUE(server->start());
  // The newcomer starts with its cube elsewhere, so this also fails if it overwrites the stored
  // scene with its own instead of reading first.
  ASSERT_TRUE(allSee(0, {1, 2, 3}));
}

TEST_F(SyncEndToEnd, AWrongSecretIsRefusedAndChangesNothing) {
  addClients(1);
  ASSERT_TRUE(settle());
  clients[0]->nodes[0]->setLocalPosition({1, 1, 1});
  ASSERT_TRUE(allSee(0, {1, 1, 1}));
  const std::string stored = server->document(kContext);

  // Kept apart from `clients` because these worlds can never converge; one signs with a wrong
  // secret, the other does not sign at all.
  Clients intruders;
  intruders.push_back(std::make_unique<SyncClientWorld>(*server, kContext, std::vector<std::string>{"Cube", "Lamp"}));
  intruders[0]->sync->serverSecret = "not-the-secret";
  intruders.push_back(std::make_unique<SyncClientWorld>(*server, kContext, std::vector<std::string>{"Cube", "Lamp"}));
  intruders[1]->sync->security = lxSync::SecurityOption::unsecure;
  // Gives each a local change, so that there is something to write and not only to read.
  for (auto& c : intruders) c->nodes[0]->setLocalPosition({9, 9, 9});
  runFor(intruders, 1.0);
  EXPECT_EQ(server->document(kContext), stored);
  for (auto& c : intruders) {
    // Version 0 means that reads were refused as well as writes, and the untouched position shows
    // that no stored scene was applied.
    EXPECT_EQ(c->sync->lastVersion, 0);
    EXPECT_EQ(c->nodes[0]->localPosition(), Vec3(9, 9, 9));
  }
  EXPECT_TRUE(Log::contains("error: bad signature"));
  EXPECT_TRUE(Log::contains("error: unsigned jobs are not accepted"));
}

TEST_F(SyncEndToEnd, UnusualNodeNamesTravelIntact) {
  // The names hold characters that JSON escapes, UTF-8 sequences of two, three and four bytes, and
  // the separators of query strings and forms.
  addClients(2, {"say \"hi\"", "back\\slash", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "a+b=c&d"});
  ASSERT_TRUE(settle());
  // Each node gets its own x, 1 to 4, so mixed-up names would show as wrong positions.
  for (int i = 0; i < 4; ++i) clients[0]->nodes[i]->setLocalPosition({float(i + 1), 0, 0});
  ASSERT_TRUE(runUntil(clients, [&] {
    for (int i = 0; i < 4; ++i)
      if (!(clients[1]->nodes[i]->localPosition() == Vec3(float(i + 1), 0, 0))) return false;
    return converged(clients, *server, kContext);
  })) << server->stderrText();
}

}  // namespace

namespace {

TEST(SyncOverTls, ClientsConvergeThroughAnHttpsServer) {
  TempDir dir;
  const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
  // The clients connect to an IP address, so the certificate has to name that address in
  // subjectAltName for the host check to pass.
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
  ServerProcess server(ServerProcess::Options{.extra = {"--tls-cert", cert, "--tls-key", key}});
  // For https, start() returns after the start line without asking /health, so the clients may
  // connect before the server is ready and must cope with that.
  ASSERT_TRUE(server.start()) << server.stderrText();
  ASSERT_EQ(server.baseUrl().rfind("https://", 0), 0u);
  Clients clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<SyncClientWorld>(server, "tls", std::vector<std::string>{"Cube"}));
    // Set before the world is first stepped; without it the self-signed certificate would be
    // rejected.
    clients.back()->world.service<engine::HttpService>().settings.caFile = cert;
  }
  ASSERT_TRUE(runUntil(clients, [&] { return converged(clients, server, "tls"); })) << server.stderrText();
  // A value large enough to be written with an exponent, so that form must pass through the server
  // and be parsed back to the same float.
  clients[0]->nodes[0]->setLocalPosition({1.5f, 1E+07f, 0});
  EXPECT_TRUE(runUntil(clients, [&] {
    return clients[1]->nodes[0]->localPosition() == Vec3{1.5f, 1E+07f, 0} && converged(clients, server, "tls");
  })) << server.stderrText();
  EXPECT_NE(server.document("tls").find("1E+07"), std::string::npos) << server.document("tls");
}

}  // namespace

namespace {

std::string demoBinary() {
  const char* dir = std::getenv("LUXMERE_BUILD_DIR");
  std::filesystem::path base = dir ? dir : LUXMERE_TEST_BUILD_DIR;
  return (base / "apps/sync_demo/sync_demo").string();
}

struct DemoRun {
  // Stays -1 when the command could not be started or its shell was ended by a signal, so it can't
  // be mistaken for success.
  int status = -1;
  std::string output;
};

// `environment` is put before the command, e.g. "NAME=value ".
DemoRun runDemo(const std::string& args, const std::string& environment = "") {
  DemoRun r;
  // The command goes through the shell, which is what makes the NAME=value prefix work. A demo
  // that hangs is killed after 20 s and gives a nonzero status, so keep --seconds well below that.
  FILE* p = ::popen((environment + "timeout -s KILL 20 " + demoBinary() + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // Reading to the end of the output first keeps the child from blocking on a full pipe while
  // pclose waits for it.
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(SyncDemo, FailuresAreReportedAndEndTheDemoWithAnError) {
  ServerProcess server(ServerProcess::Options{});
  ASSERT_TRUE(server.start()) << server.stderrText();
  writeFile(server.folder() / "wrong", "not-the-secret");
  const std::string secret =
      " --secret-file " + (server.folder() / "secret").string() + " --salt-file " + (server.folder() / "salt").string();
  // The control run: with these same arguments the demo succeeds, so each failure below comes from
  // the one thing its case changes.
  DemoRun good = runDemo("--url " + server.baseUrl() + secret + " --seconds 1");
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("Cube pos="), std::string::npos) << good.output;

  // Started and stopped just to get a well-formed address where no server listens any more.
  ServerProcess gone(ServerProcess::Options{});
  ASSERT_TRUE(gone.start());
  const std::string goneUrl = gone.baseUrl();
  gone.stop();
  struct Case {
    std::string what, args, says;
  };
  const Case cases[] = {
      {"no server", "--url " + goneUrl + secret, "transfer failed"},
      {"wrong secret",
       "--url " + server.baseUrl() + " --secret-file " + (server.folder() / "wrong").string() + " --salt-file " +
           (server.folder() / "salt").string(),
       "bad signature"},
      {"refused context", "--url " + server.baseUrl() + secret + " --context bad.name", "relPath"},
      {"missing secret file", "--url " + server.baseUrl() + " --secret-file /nonexistent/s", "/nonexistent/s"},
      {"bad seconds", "--url " + server.baseUrl() + secret + " --seconds soon", "--seconds"},
      {"not a web address", "--url 127.0.0.1:9/lxSync" + secret, "--url"},
  };
  for (const Case& c : cases) {
    // The "bad seconds" case brings its own --seconds, and a second, valid one could hide the
    // error it is there to provoke.
    DemoRun r = runDemo(c.args + (c.what == "bad seconds" ? "" : " --seconds 10"));
    EXPECT_NE(r.status, 0) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << ": " << r.output;
  }
}

// The demo trusts a self-signed certificate given by --ca-file, by the file variables or in the
// rehashed directory SSL_CERT_DIR names, refuses the server without it, and takes --ca-file alone
// when it is given.
TEST(SyncDemo, TrustsTheGivenCertificateAuthority) {
  TempDir dir;
  auto makeCertificate = [&](const std::string& name) {
    const std::string cert = (dir.path() / (name + "-cert.pem")).string();
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        (dir.path() / (name + "-key.pem")).string() + " -out " + cert + " >/dev/null 2>&1";
    return std::system(make.c_str()) == 0 ? cert : std::string();
  };
  // The second certificate has the same subject and address but another key, so it is well formed
  // and still does not vouch for this server.
  const std::string cert = makeCertificate("server"), other = makeCertificate("other");
  ASSERT_FALSE(cert.empty() || other.empty()) << "openssl could not make a certificate";
  const std::string key = (dir.path() / "server-key.pem").string();
  const std::filesystem::path hashed = dir.path() / "hashed", empty = dir.path() / "empty";
  std::filesystem::create_directories(hashed);
  std::filesystem::create_directories(empty);
  std::filesystem::copy_file(cert, hashed / "server.pem");
  // OpenSSL looks up a directory's certificates by names made from the subject hash; rehash adds
  // those links, and server.pem alone would not be found.
  ASSERT_EQ(std::system(("openssl rehash " + hashed.string() + " >/dev/null 2>&1").c_str()), 0);
  ServerProcess server(ServerProcess::Options{.extra = {"--tls-cert", cert, "--tls-key", key}});
  ASSERT_TRUE(server.start()) << server.stderrText();
  const std::string args = "--url " + server.baseUrl() + " --secret-file " + (server.folder() / "secret").string() +
                           " --salt-file " + (server.folder() / "salt").string() + " --seconds 2";
  struct Case {
    std::string what, file, bundle, dir, option;
    bool connects;
  };
  // In the last two cases a variable names the right certificate and the option a wrong one; they
  // must fail, which shows that the option replaces the variables and does not add to them.
  const Case cases[] = {
      {"--ca-file", "", "", "", cert, true},
      {"CURL_CA_BUNDLE", "", cert, "", "", true},
      {"SSL_CERT_FILE", cert, "", "", "", true},
      {"SSL_CERT_DIR rehashed", "", "", hashed.string(), "", true},
      {"SSL_CERT_DIR empty", "", "", empty.string(), "", false},
      {"nothing trusted", "", "", "", "", false},
      {"--ca-file over SSL_CERT_DIR", "", "", hashed.string(), other, false},
      {"--ca-file over CURL_CA_BUNDLE", "", cert, "", other, false},
  };
  for (const Case& c : cases) {
    // All three variables are set on each command, so values from the environment of the test run
    // can't decide a case.
    const std::string environment =
        "SSL_CERT_FILE='" + c.file + "' CURL_CA_BUNDLE='" + c.bundle + "' SSL_CERT_DIR='" + c.dir + "' ";
    DemoRun r = runDemo(args + (c.option.empty() ? "" : " --ca-file " + c.option), environment);
    if (c.connects) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.output;
      EXPECT_NE(r.output.find("Cube pos="), std::string::npos) << c.what << ": " << r.output;
    } else {
      EXPECT_NE(r.status, 0) << c.what << ": " << r.output;
      EXPECT_EQ(r.output.find("Cube pos="), std::string::npos) << c.what << ": " << r.output;
      // Ties the failure to trust, not to some other error such as a refused connection.
      EXPECT_NE(r.output.find("certificate"), std::string::npos) << c.what << ": " << r.output;
    }
  }
}

std::vector<std::string> poseLines(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Cube pos=", 0) == 0) out.push_back(line);
  return out;
}

// A follower started while a mover runs shows the mover's poses, each once, never a version 0, and
// writes nothing that puts the mover's cube back.
TEST(SyncDemo, FollowerReadsBeforeItWritesAndShowsEachPoseOnce) {
  ServerProcess server(ServerProcess::Options{.history = true});
  ASSERT_TRUE(server.start()) << server.stderrText();
  const std::string args = "--url " + server.baseUrl() + " --secret-file " + (server.folder() / "secret").string() +
                           " --salt-file " + (server.folder() / "salt").string();
  DemoRun mover;
  // The thread writes `mover`, so it must not be read before the join.
  std::thread moving([&] { mover = runDemo(args + " --move --seconds 5"); });
  // The follower starts about 1.5 s in and runs for 3 s, ending near 4.5 s, so the mover's 5 s
  // cover its whole run.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  DemoRun follower = runDemo(args + " --seconds 3");
  moving.join();
  EXPECT_EQ(mover.status, 0) << mover.output;
  EXPECT_EQ(follower.status, 0) << follower.output;
  const std::vector<std::string> shown = poseLines(follower.output), moved = poseLines(mover.output);
  ASSERT_GE(shown.size(), 3u) << follower.output;
  // Drops the version, so that one pose printed under two versions counts as shown twice.
  auto pose = [](const std::string& line) { return line.substr(0, line.find(" version=")); };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].find("version=0"), std::string::npos) << shown[i];
    // The middle coordinate is y, which the mover keeps at 1; a cube still at the origin would
    // print something else.
    EXPECT_NE(shown[i].find(", 1.000, "), std::string::npos) << "not a pose the mover made: " << shown[i];
    if (i > 0) {
      EXPECT_NE(pose(shown[i]), pose(shown[i - 1])) << "shown twice: " << shown[i];
    }
  }
  for (std::size_t i = 1; i < moved.size(); ++i) EXPECT_NE(moved[i], moved[i - 1]);
  // Every stored version after the first is one of the mover's poses (y = 1), never the origin.
  const std::string history = readFile(server.dataDir() / "demo.txt.history");
  std::istringstream in(history);
  int entries = 0;
  for (std::string line; std::getline(in, line);) {
    // Lines without the cube are skipped uncounted, and the first with it is counted but not
    // checked, since it may hold the starting scene. With three such lines, entries ends at 3 and
    // two are checked.
    if (line.find("\"Cube\"") == std::string::npos || entries++ == 0) continue;
    EXPECT_EQ(line.find("\"pos\":[0,0,0]"), std::string::npos) << "the cube went back to the origin: " << line;
  }
  // At least five lines were then really checked, so the loop can't pass on an empty or nearly
  // empty history.
  EXPECT_GE(entries, 6) << history;
}

}  // namespace
