/*
 * Drives the sync component frame by frame against a transport the test answers by hand, checking
 * the jobs it sends, the state it keeps and the poses of the nodes. Many tests call startAt() to
 * reach a known version with a listen open, then edit a node or complete a request, step, and look
 * at the open requests. Step counts matter: an answer is taken in after that frame's sync step, so
 * its effect on the scene or on new requests shows one frame later. The helper tests check text
 * formats without a world.
 */
#include "sync/lx_sync.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "job_text.h"
#include "platform/application.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/world.h"
#include "scripted_transport.h"
#include "support/alloc_counter.h"
#include "support/process_state_guard.h"

using engine::HttpMethod;
using engine::Log;
using engine::Node;
using engine::Vec3;

namespace {

// The version as the 11-character padded field that starts a stored document, for building server
// answers.
std::string vf(int v) { return lxSync::versionToString(v); }

// The exact text the serialiser gives for the fixture's two untouched nodes; tests use it both as
// a server document and as the expected output.
const std::string kOrigin =
    R"({"A":{"pos":[0,0,0],"rot":[0,0,0],"scale":[1,1,1]},"B":{"pos":[0,0,0],"rot":[0,0,0],"scale":[1,1,1]}})";

// Meant for small whole x such as 2 or 9, where it matches the serialiser byte for byte: %g writes
// up to six digits and a lower-case exponent, the component seven digits and an upper-case one.
// The text is about 100 characters plus the number, so 160 are enough.
std::string docWithA(float x) {
  char buf[160];
  std::snprintf(
      buf, sizeof buf,
      R"({"A":{"pos":[%g,0,0],"rot":[0,0,0],"scale":[1,1,1]},"B":{"pos":[0,0,0],"rot":[0,0,0],"scale":[1,1,1]}})", x);
  return buf;
}

// One client world with two tagged nodes A and B at the origin, talking to a scripted transport.
class SyncClient : public testing::Test {
 protected:
  void SetUp() override {
    auto t = std::make_unique<ScriptedTransport>();
    // The service takes ownership of the transport; net is a plain pointer for the test's use
    // while the world lives.
    net = t.get();
    world.service<engine::HttpService>().setTransport(std::move(t));
    host = world.createNode("sync");
    sync = host->addComponent<lxSync>();
    sync->logEvents = true;
    a = tagged("A");
    b = tagged("B");
  }
  Node* tagged(const char* name) {
    Node* n = world.createNode(name);
    n->setTag("lxSynced");
    return n;
  }
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) world.step(1.0f / 60.0f);
  }
  std::shared_ptr<engine::HttpRequest> last() { return net->sent.empty() ? nullptr : net->sent.back(); }
  // The one open request whose job contains `needle`.
  std::shared_ptr<engine::HttpRequest> openWith(const std::string& needle) {
    // A listen job also contains "get", so that needle fits just while no listen is open beside a
    // read. To pick out a plain read, tests include the closing brace after gallery.txt, where a
    // listen job goes on with cometHeader.
    std::shared_ptr<engine::HttpRequest> found;
    for (auto& r : net->open())
      if (jobOf(*r).find(needle) != std::string::npos) {
        EXPECT_EQ(found, nullptr) << "more than one open request with " << needle;
        found = r;
      }
    return found;
  }
  std::size_t openCount(const std::string& needle) {
    std::size_t n = 0;
    for (auto& r : net->open())
      if (jobOf(*r).find(needle) != std::string::npos) ++n;
    return n;
  }
  // Brings the client to the steady state: the document exists at `version`, holding A at the
  // origin (B is missing from it, so the first merge really runs and nothing is written back).
  void startAt(int version) {
    // The first frame sends the initial read. On return a listen for this version is open, which
    // later steps of a test can answer. A failed assertion here leaves just this helper, not the
    // calling test.
    step();
    auto read = openWith("\"get\"");
    ASSERT_NE(read, nullptr);
    read->complete(200, "success:" + vf(version) + R"({"A":{"pos":[0,0,0],"rot":[0,0,0],"scale":[1,1,1]}})");
    step();  // read handled; the next Sync starts the listen
    step();
    ASSERT_EQ(sync->lastVersion, version);
  }

  test_support::ProcessStateGuard processState;
  engine::World world;
  ScriptedTransport* net = nullptr;
  Node* host = nullptr;
  lxSync* sync = nullptr;
  Node* a = nullptr;
  Node* b = nullptr;
};

TEST_F(SyncClient, TwoNodesAtTheOriginSerialiseWithoutSpaces) { EXPECT_EQ(sync->serializeData(), kOrigin); }

// The other tests compare whole documents as text, which works because the node order is fixed.
TEST_F(SyncClient, SerialisesOnlyActiveTaggedNodesInCreationOrder) {
  Node* c = tagged("C");
  world.createNode("Untagged");
  Node* off = tagged("Off");
  off->setActive(false);
  c->setLocalPosition({1, 2, 3});
  std::string s = sync->serializeData();
  EXPECT_LT(s.find("\"A\""), s.find("\"B\""));
  EXPECT_LT(s.find("\"B\""), s.find("\"C\""));
  EXPECT_EQ(s.find("Untagged"), std::string::npos);
  EXPECT_EQ(s.find("Off"), std::string::npos);
  EXPECT_NE(s.find(R"("C":{"pos":[1,2,3],)"), std::string::npos);
}

TEST_F(SyncClient, NoTaggedNodesGiveAnEmptyObject) {
  sync->syncTagName = "nothing";
  EXPECT_EQ(sync->serializeData(), "{}");
}

// Seven digits decide the form: 1234567 still fits and stays plain, while 12345678 is rounded to
// 1.234568E+07. On the small side 0.0001 stays plain and 1e-5 becomes 1E-05. Negative zero loses
// its sign.
TEST_F(SyncClient, NumbersUseSevenSignificantDigitsInGeneralFormat) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{1.5f, "1.5"},
                        {0.0f, "0"},
                        {-0.0f, "0"},
                        {1e-5f, "1E-05"},
                        {0.0001f, "0.0001"},
                        {0.1f, "0.1"},
                        {-2.25f, "-2.25"},
                        {1234567.0f, "1234567"},
                        {12345678.0f, "1.234568E+07"},
                        {3.14159265f, "3.141593"},
                        {100.0f, "100"},
                        {-1.5e-7f, "-1.5E-07"},
                        // not numbers in JSON: the document must stay readable for every peer
                        {std::numeric_limits<float>::quiet_NaN(), "0"},
                        {std::numeric_limits<float>::infinity(), "0"},
                        {-std::numeric_limits<float>::infinity(), "0"}};
  for (const Case& c : cases) {
    a->setLocalPosition({c.value, 0, 0});
    std::string s = sync->serializeData();
    // x of A is the first number in the document, so everything before the first comma is the
    // fixed opening plus that number.
    EXPECT_EQ(s.substr(0, s.find(',')), std::string(R"({"A":{"pos":[)") + c.text) << c.value;
    EXPECT_TRUE(engine::parseJson(s).has_value()) << s;
  }
}

TEST_F(SyncClient, RotationIsWrittenAsEulerAnglesBetween0And360) {
  a->setLocalEulerAngles({0, -90, 0});
  std::string s = sync->serializeData();
  EXPECT_NE(s.find(R"("rot":[0,270,0])"), std::string::npos) << s;
}

TEST_F(SyncClient, UnusualNamesAreEscapedSoTheDocumentStaysJson) {
  Node* odd = tagged("say \"hi\"\\now\n");
  odd->setLocalPosition({4, 5, 6});
  std::string s = sync->serializeData();
  auto doc = engine::parseJson(s);
  ASSERT_TRUE(doc.has_value()) << s;
  ASSERT_TRUE(doc->contains("say \"hi\"\\now\n"));
  // Moving the node away first proves that the merge finds it again by its unescaped name.
  odd->setLocalPosition({0, 0, 0});
  sync->unserializeAndMerge(s);
  EXPECT_EQ(odd->localPosition(), Vec3(4, 5, 6));
}

TEST_F(SyncClient, MergeAppliesPoseRotationAndScaleAndIgnoresUnknownKeys) {
  sync->unserializeAndMerge(
      R"({"A":{"pos":[1,2,3],"rot":[0,90,0],"scale":[2,2,2]},"Z":{"pos":[9,9,9],"rot":[0,0,0],"scale":[1,1,1]}})");
  EXPECT_EQ(a->localPosition(), Vec3(1, 2, 3));
  EXPECT_NEAR(a->localEulerAngles().y, 90.0f, 1e-3f);
  EXPECT_EQ(a->localScale(), Vec3(2, 2, 2));
  EXPECT_EQ(b->localPosition(), Vec3(0, 0, 0));
  EXPECT_TRUE(Log::contains("warning, not found, tried to sync B"));
}

TEST_F(SyncClient, MalformedDocumentsAndEntriesChangeNothing) {
  struct Case {
    const char* what;
    std::string doc;
    const char* logLine;
  };
  // Placed after each bad A entry to show that one bad entry does not stop the rest of the
  // document.
  const std::string good = R"("B":{"pos":[5,5,5],"rot":[0,0,0],"scale":[1,1,1]})";
  // The first six documents fail as a whole, the others in A's entry alone. The 30 characters of
  // the truncated one end inside A's rot; the 100000 brackets must be refused without running out
  // of stack; 1e39 is valid JSON but above the float maximum of about 3.4e38.
  const Case cases[] = {
      {"not JSON", "nonsense", "document is not JSON"},
      {"truncated", kOrigin.substr(0, 30), "document is not JSON"},
      {"array", "[1,2,3]", "not a JSON object"},
      {"string", "\"A\"", "not a JSON object"},
      {"empty", "", "document is not JSON"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "document is not JSON"},
      {"lacks rot", R"({"A":{"pos":[1,1,1],"scale":[1,1,1]},)" + good + "}", "malformed entry skipped"},
      {"lacks scale", R"({"A":{"pos":[1,1,1],"rot":[0,0,0]},)" + good + "}", "malformed entry skipped"},
      {"two numbers", R"({"A":{"pos":[1,1],"rot":[0,0,0],"scale":[1,1,1]},)" + good + "}", "malformed entry skipped"},
      {"four numbers", R"({"A":{"pos":[1,1,1,1],"rot":[0,0,0],"scale":[1,1,1]},)" + good + "}",
       "malformed entry skipped"},
      {"strings", R"({"A":{"pos":["1","1","1"],"rot":[0,0,0],"scale":[1,1,1]},)" + good + "}",
       "malformed entry skipped"},
      {"out of float range", R"({"A":{"pos":[1e39,1,1],"rot":[0,0,0],"scale":[1,1,1]},)" + good + "}",
       "malformed entry skipped"},
      {"entry not an object", R"({"A":[1,2,3],)" + good + "}", "malformed entry skipped"},
      {"pos an object", R"({"A":{"pos":{"x":1},"rot":[0,0,0],"scale":[1,1,1]},)" + good + "}",
       "malformed entry skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log::clear();
    a->setLocalPosition({7, 7, 7});
    b->setLocalPosition({0, 0, 0});
    sync->unserializeAndMerge(c.doc);
    EXPECT_EQ(a->localPosition(), Vec3(7, 7, 7));
    EXPECT_EQ(a->localScale(), Vec3(1, 1, 1));
    EXPECT_TRUE(Log::contains(c.logLine));
    // A good entry next to a bad one is still applied.
    if (c.doc.find("\"B\"") != std::string::npos) {
      EXPECT_EQ(b->localPosition(), Vec3(5, 5, 5));
    }
  }
}

// 7 gets ten spaces; 2147483647 has ten digits and gets one, so any non-negative int fits the
// field with at least one space after it.
TEST(SyncHelpers, VersionFieldIsPaddedTo11AndParsesBack) {
  EXPECT_EQ(lxSync::versionToString(7), "7          ");
  EXPECT_EQ(lxSync::versionToString(0), "0          ");
  EXPECT_EQ(lxSync::versionToString(2147483647), "2147483647 ");
  for (int v : {0, 7, 12, 99999, 2147483647}) EXPECT_EQ(lxSync::intParse(lxSync::versionToString(v)), v);
  EXPECT_EQ(lxSync::intParse("   42    "), 42);
}

// A failed parse also returns 0, which is a valid version, so callers need the ok flag to tell
// them apart. 99999999999 is all digits but too big for an int.
TEST(SyncHelpers, IntParseRejectsNonNumbersWithALogLine) {
  for (const char* bad : {"", "   ", "12a", "abc", "1 2", "99999999999", "0x10"}) {
    Log::clear();
    bool ok = true;
    EXPECT_EQ(lxSync::intParse(bad, &ok), 0) << bad;
    EXPECT_FALSE(ok) << bad;
    EXPECT_TRUE(Log::contains(std::string("intParse ERR ") + bad)) << bad;
  }
}

TEST(SyncHelpers, SubstrClampsLikeTheProtocolNeeds) {
  // 8 is the length of "success:" and 11 the width of the version field. A start past the end
  // gives nothing, a length past the end is cut, and -1 means up to the end.
  EXPECT_EQ(lxSync::substr("success:5", 8, 11), "5");
  EXPECT_EQ(lxSync::substr("abc", 5, 2), "");
  EXPECT_EQ(lxSync::substr("abcdef", 2, -1), "cdef");
  EXPECT_EQ(lxSync::substr("abcdef", 2, 100), "cdef");
  EXPECT_EQ(lxSync::substr("abcdef", 1, 2), "bc");
}

TEST(SyncHelpers, EscapeUriFollowsUtf16CodeUnits) {
  struct Case {
    const char* in;
    const char* out;
  };
  // U+1F600 shows the pair arithmetic: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give
  // D83D and lower ten bits 0x200 give DE00. The plus is escaped, since a form decoder would read
  // it as a space. An undecodable byte becomes the replacement character U+FFFD.
  const Case cases[] = {
      {" ", "%20"},
      {",", "%2C"},
      {"azAZ09@*_-./", "azAZ09@*_-./"},
      {"1.234568E+07", "1.234568E%2B07"},
      {"[{\"a\":1}]", "%5B%7B%22a%22%3A1%7D%5D"},
      {"&=?%#", "%26%3D%3F%25%23"},
      {"\xC3\xA9", "%E9"},                   // U+00E9 is below 256
      {"\xE2\x82\xAC", "%u20AC"},            // euro sign
      {"\xF0\x9F\x98\x80", "%uD83D%uDE00"},  // outside the BMP: a surrogate pair
      {"\xFF", "%uFFFD"},                    // not UTF-8
      {"\n", "%0A"},
  };
  for (const Case& c : cases) EXPECT_EQ(lxSync::escape_uri(c.in), c.out) << c.in;
}

TEST(SyncHelpers, EscapedJobsDecodeBackOnTheServerSide) {
  for (std::string text :
       {std::string(R"([{"cmd":"set","data":"1E+07 a&b=c%d"}])"),
        std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x01\x7F"), std::string(1, '\0') + "x"})
    EXPECT_EQ(lxsyncserver::decodeEscaped(lxSync::escape_uri(text)), text);
}

// Limited to ASCII because %u20AC is not form encoding. Without the escaped plus, 1.234568E+07
// would arrive as 1.234568E 07 and break the document.
TEST(SyncHelpers, EscapedAsciiJobsReadTheSameByAStandardFormDecoder) {
  // The server's form decoder reads "+" as a space and %XX as bytes, as PHP and most frameworks do.
  for (std::string text : {std::string(R"([{"cmd":"set","data":"1          {\"A\":{\"pos\":[1.234568E+07,0,0]}}"}])"),
                           std::string("a+b c&d=e%f"), std::string("+++")})
    EXPECT_EQ(lxsyncserver::decodeForm(lxSync::escape_uri(text)), text);
}

TEST(SyncHelpers, Sha256IsLowerCaseHex) {
  EXPECT_EQ(lxSync::sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(lxSync::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A good answer is "success:", an 11-character version field, then the document. So "success:12"
// is refused although 12 is a number, since the field is too short, and -5 fills the field but is
// below zero. Version 0 with no body is good: it is how the server reports a missing document.
TEST(SyncHelpers, ReadAnswersAreCheckedBeforeUse) {
  struct Case {
    std::string text;
    bool ok;
    int version;
    const char* body;
  };
  const Case cases[] = {
      {"success:" + vf(12) + "{}", true, 12, "{}"},
      {"success:" + vf(0), true, 0, ""},
      {"success:" + std::string("   12      ") + "{}", true, 12, "{}"},
      {"success:", false, 0, ""},
      {"success:12", false, 0, ""},
      {"success:abcdefghijk{}", false, 0, ""},
      {"success:-5         {}", false, 0, ""},
      {"ver_err", false, 0, ""},
      {"error: nope", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    auto r = lxSync::parseReadAnswer(c.text);
    EXPECT_EQ(r.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.version, c.version) << c.text;
      EXPECT_EQ(r.body, c.body) << c.text;
    }
  }
}

TEST_F(SyncClient, JobTextsAreExact) {
  sync->serverContextName = "gallery";
  EXPECT_EQ(sync->readJob(), R"([{"cmd":"get","relPath":"gallery.txt"}])");
  // The padded number stands outside quotes here and is still JSON, because spaces may follow a
  // number.
  EXPECT_EQ(sync->listenJob(5), R"([{"cmd":"get","relPath":"gallery.txt", "cometHeader":5          }])");
  // The second argument is the version the write replaces, and the data carries that number plus
  // 1. Base 0 has no predecessor, so assertHeader is left out; base 3 asserts 3 and stores 4.
  EXPECT_EQ(sync->writeJob(R"({"A":1})", 0),
            R"([{"cmd":"set","relPath":"gallery.txt", "data":"1          {\"A\":1}"}])");
  EXPECT_EQ(sync->writeJob(R"({"A":1})", 3),
            R"([{"cmd":"set","relPath":"gallery.txt", "assertHeader":3          , "data":"4          {\"A\":1}"}])");
  // A backslash in the document stays a backslash once the server reads the job's JSON.
  auto job = engine::parseJson(sync->writeJob(R"({"a\"b\\c":1})", 1));
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ((*job)[0]["data"], vf(2) + R"({"a\"b\\c":1})");
}

TEST_F(SyncClient, SigningFollowsTheSecurityOption) {
  using S = lxSync::SecurityOption;
  struct Case {
    S security;
    bool useLocal;
    bool signs;
  };
  // Signing depends on the address in just the first option: jobs to the local URL go plain, jobs
  // to the server URL are signed.
  const Case cases[] = {{S::unsecureLocalHashedServer, true, false},
                        {S::unsecureLocalHashedServer, false, true},
                        {S::hashed, true, true},
                        {S::hashed, false, true},
                        {S::unsecure, true, false},
                        {S::unsecure, false, false}};
  sync->localUrl = "http://127.0.0.1:1/local";
  sync->serverUrl = "http://127.0.0.1:2/server";
  sync->serverSalt = "0123456789ab";
  sync->serverSecret = "s3cret";
  const std::string job = sync->readJob();
  for (const Case& c : cases) {
    sync->security = c.security;
    sync->useLocalUrl = c.useLocal;
    for (auto method : {lxSync::HttpMethod::Get, lxSync::HttpMethod::Post}) {
      sync->httpMethod = method;
      auto r = sync->describeServerJob(job);
      // Building a real request lets fieldsOf() read the query string of a GET or the form of a
      // POST, so the checks below serve both.
      auto req = engine::HttpRequest(r.method, r.url, r.form);
      auto f = fieldsOf(req);
      SCOPED_TRACE(testing::Message() << int(c.security) << " local=" << c.useLocal << " method=" << int(method));
      EXPECT_EQ(r.url.rfind((c.useLocal ? sync->localUrl : sync->serverUrl) + "/server_job.php", 0), 0u);
      EXPECT_EQ(r.signedJob, c.signs);
      ASSERT_NE(lxsyncserver::findField(f, c.signs ? "hashJobs" : "plainJobs"), nullptr);
      EXPECT_EQ(*lxsyncserver::findField(f, c.signs ? "hashJobs" : "plainJobs"), job);
      EXPECT_EQ(lxsyncserver::findField(f, c.signs ? "plainJobs" : "hashJobs"), nullptr);
      const std::string* hash = lxsyncserver::findField(f, "hash");
      if (c.signs) {
        ASSERT_NE(hash, nullptr);
        // The hash covers the job, then the salt, then the secret, so the order is part of the
        // protocol.
        EXPECT_EQ(*hash, lxSync::sha256(job + "0123456789ab" + "s3cret"));
      } else {
        EXPECT_EQ(hash, nullptr);
      }
      // The secret itself never travels.
      EXPECT_EQ(r.url.find("s3cret"), std::string::npos);
      for (const auto& field : r.form) EXPECT_EQ(field.value.find("s3cret"), std::string::npos);
    }
  }
}

TEST_F(SyncClient, GetUrlCarriesTheEscapedJobThenTheHash) {
  // Security and the local address switch are left at their defaults here, which give a signed job
  // to localUrl.
  sync->localUrl = "http://127.0.0.1:9/lxSync";
  sync->httpMethod = lxSync::HttpMethod::Get;
  const std::string job = sync->readJob();
  auto r = sync->describeServerJob(job);
  EXPECT_EQ(r.method, HttpMethod::Get);
  EXPECT_EQ(r.url, "http://127.0.0.1:9/lxSync/server_job.php?hashJobs=" + lxSync::escape_uri(job) +
                       "&hash=" + lxSync::sha256(job + sync->serverSalt + sync->serverSecret));
  sync->httpMethod = lxSync::HttpMethod::Post;
  r = sync->describeServerJob(job);
  EXPECT_EQ(r.method, HttpMethod::Post);
  EXPECT_EQ(r.url, "http://127.0.0.1:9/lxSync/server_job.php");
  ASSERT_EQ(r.form.size(), 2u);
  EXPECT_EQ(r.form[0], (engine::HttpFormField{"hashJobs", job}));
  EXPECT_EQ(r.form[1].name, "hash");
}

TEST_F(SyncClient, MethodChoiceFollowsTheSettingAndTheJobLength) {
  using M = lxSync::HttpMethod;
  struct Case {
    M setting;
    std::string job;
    HttpMethod expected;
  };
  const std::string quotes(3000, '"');  // escapes to 9000 characters
  // Two limits apply under Automatic: 7000 UTF-16 units of job text, and the length of the
  // finished address. The euro sign is three bytes but one unit, so 6999 + 1 still goes by GET;
  // 3000 quotes pass the first limit but grow to 9000 characters and exceed the second. An
  // explicit Get or Post overrides both.
  const Case cases[] = {
      {M::Automatic, std::string(7000, 'a'), HttpMethod::Get},
      {M::Automatic, std::string(7001, 'a'), HttpMethod::Post},
      {M::Automatic, std::string(6999, 'a') + "\xE2\x82\xAC", HttpMethod::Get},  // 7000 UTF-16 units
      {M::Automatic, quotes, HttpMethod::Post},                                  // address too long for a GET
      {M::Get, std::string(7001, 'a'), HttpMethod::Get},
      {M::Get, quotes, HttpMethod::Get},
      {M::Post, "x", HttpMethod::Post},
  };
  for (const Case& c : cases) {
    sync->httpMethod = c.setting;
    EXPECT_EQ(sync->describeServerJob(c.job).method, c.expected) << int(c.setting) << " " << c.job.size();
  }
  // Zero switches the address limit off, so the 3000 quotes go by GET.
  sync->maxGetUrlLength = 0;
  sync->httpMethod = M::Automatic;
  EXPECT_EQ(sync->describeServerJob(quotes).method, HttpMethod::Get);
}

TEST_F(SyncClient, StartUpSendsOneReadAndWaitsForIt) {
  step();
  ASSERT_EQ(net->sent.size(), 1u);
  EXPECT_EQ(jobOf(*last()), sync->readJob());
  EXPECT_TRUE(sync->initialServerCheckStarted);
  EXPECT_TRUE(engine::Application::runInBackground());
  step(10);
  EXPECT_EQ(net->sent.size(), 1u) << "nothing more before the first read completes";
  EXPECT_FALSE(sync->initialServerCheckCompleted);
}

TEST_F(SyncClient, FailedFirstReadStillCompletesTheInitialCheck) {
  step();
  // A failed read still has to end the check, or the client would wait at start-up for good.
  last()->fail("connection refused");
  step();
  EXPECT_TRUE(sync->initialServerCheckCompleted);
  EXPECT_TRUE(Log::contains("unsuccessful get"));
  EXPECT_TRUE(Log::contains("connection refused"));
}

// The read and listen outcome lines: kind, answer and job follow each other directly.
TEST_F(SyncClient, ReadAndListenLogLinesAreExact) {
  // Compares whole lines with their closing line break, where Log::contains in the other tests is
  // satisfied by a part.
  auto hasLine = [](const std::string& text) {
    for (const auto& e : Log::entries())
      if (e.text == text + "\n") return true;
    return false;
  };
  step();
  last()->fail("connection refused");
  step();
  EXPECT_TRUE(hasLine("unsuccessful get(transfer failed: connection refused)" + sync->readJob()));
  // Nothing was read, so the client creates the document; the server refuses and a refresh follows.
  step();
  auto write = openWith("\"set\"");
  ASSERT_NE(write, nullptr);
  write->complete(200, "ver_err");
  step(2);
  auto refresh = openWith("\"get\",\"relPath\":\"gallery.txt\"}");
  ASSERT_NE(refresh, nullptr);
  refresh->complete(200, "success:" + vf(3) + kOrigin);
  step();
  EXPECT_TRUE(hasLine("successful get" + sync->readJob()));
  step();
  auto listen = openWith("cometHeader");
  ASSERT_NE(listen, nullptr);
  listen->complete(200, "<html>502</html>");
  step();
  EXPECT_TRUE(hasLine("unsuccessful comet<html>502</html>" + sync->listenJob(3)));
  step();
  listen = openWith("cometHeader");
  ASSERT_NE(listen, nullptr);
  listen->complete(200, "success:" + vf(4) + docWithA(2));
  step();
  // The line names the job as it was sent, so it still shows version 3 although the answer brought
  // 4.
  EXPECT_TRUE(hasLine("successful comet" + sync->listenJob(3)));
}

TEST_F(SyncClient, MissingContextIsCreatedByAnUnassertedWriteOfVersion1) {
  step();
  last()->complete(200, "success:" + vf(0));
  step();
  step();
  EXPECT_TRUE(Log::contains("MISSING CONTEXT, database will created!"));
  auto write = openWith("\"set\"");
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(jobOf(*write), sync->writeJob(kOrigin, 0));
  EXPECT_EQ(jobOf(*write).find("assertHeader"), std::string::npos);
  EXPECT_TRUE(sync->waitingForWrite);
  write->complete(200, "success");
  step();
  EXPECT_EQ(sync->lastVersion, 1);
  EXPECT_FALSE(sync->waitingForWrite);
  // Recording what was stored is what stops the next frame from writing the same scene again.
  EXPECT_EQ(sync->lastSyncedJsonGuess, kOrigin);
  step();
  auto listen = openWith("cometHeader");
  ASSERT_NE(listen, nullptr);
  EXPECT_EQ(jobOf(*listen), sync->listenJob(1));
}

TEST_F(SyncClient, ServerDocumentEqualToTheSceneIsNotWrittenBack) {
  step();
  last()->complete(200, "success:" + vf(3) + kOrigin);
  step(5);
  // The identical document is recorded as synced without a merge; unless it were, the scene would
  // look locally edited and be sent back.
  EXPECT_TRUE(Log::contains("sync from server skip (already identical) " + kOrigin));
  EXPECT_EQ(sync->lastSyncedJsonGuess, kOrigin);
  EXPECT_EQ(openCount("\"set\""), 0u) << "nothing to write: the scene is the server's state";
  a->setLocalPosition({1, 0, 0});
  step();
  EXPECT_EQ(openCount("\"set\""), 1u);
}

TEST_F(SyncClient, ReadOfVersion12InstallsVersionAndBody) {
  step();
  last()->complete(200, "success:" + vf(12) + "{}");
  step();
  EXPECT_EQ(sync->lastVersion, 12);
  EXPECT_EQ(sync->lastServerJson, "{}");
  // The body is stored but not yet merged: the flag hands it to the next frame's sync step.
  EXPECT_TRUE(sync->serverStuffChanged);
}

TEST_F(SyncClient, NoWriteIsSentPastTheLastVersion) {
  // The next write would need 2147483647 + 1, which does not fit an int.
  startAt(2147483647);
  a->setLocalPosition({1, 0, 0});
  step();
  EXPECT_EQ(openCount("\"set\""), 0u);
  EXPECT_TRUE(Log::contains("sync to server skipped (version 2147483647 is the last)"));
}

// The decision table of one frame: local edit and/or server change, and which side wins.
struct DecisionCase {
  const char* name;
  bool localEdit;
  bool serverChange;
  // Matters just when both sides changed; with one change there is nothing to decide.
  bool preferServer;
  bool expectWrite;
  float expectAx;  // A's x after the frame
};

class SyncDecision : public SyncClient, public testing::WithParamInterface<DecisionCase> {};

TEST_P(SyncDecision, FrameDecidesMergeAndWrite) {
  const DecisionCase& c = GetParam();
  startAt(3);
  sync->preferServerDataOverLocal = c.preferServer;
  auto listen = openWith("cometHeader");
  ASSERT_NE(listen, nullptr);
  const std::size_t before = net->sent.size();
  if (c.serverChange) {
    listen->complete(200, "success:" + vf(4) + docWithA(2));
    step();  // the answer is handled after this frame's sync step
  }
  // Edited after the answer was taken in and before the next sync step, so that step sees both
  // changes at once.
  if (c.localEdit) a->setLocalPosition({1, 0, 0});
  step();
  if (c.localEdit && c.serverChange) {
    EXPECT_TRUE(Log::contains(std::string("Conflict detected, resolve by ") + (c.preferServer ? "server" : "local")));
  }
  EXPECT_FLOAT_EQ(a->localPosition().x, c.expectAx);
  auto write = openWith("\"set\"");
  EXPECT_EQ(write != nullptr, c.expectWrite);
  if (write) {
    // The write goes on top of the newest version known: 3 alone, or 4 once the server's change
    // came in, so a local win is stored as 5.
    int base = c.serverChange ? 4 : 3;
    EXPECT_EQ(jobOf(*write), sync->writeJob(docWithA(1), base));
  }
  EXPECT_FALSE(sync->serverStuffChanged);
  // With no change the open listen stays and nothing is sent. A server change uses the listen up,
  // so a new one adds to the count there.
  if (!c.localEdit && !c.serverChange) {
    EXPECT_EQ(net->sent.size(), before);
  }
}

// Columns after the name are local edit, server change, server preferred, write expected and A's
// x: 0 is the old pose, 1 the local edit and 2 the server's.
INSTANTIATE_TEST_SUITE_P(Table, SyncDecision,
                         testing::Values(DecisionCase{"nothing", false, false, true, false, 0.0f},
                                         DecisionCase{"local", true, false, true, true, 1.0f},
                                         DecisionCase{"server", false, true, true, false, 2.0f},
                                         DecisionCase{"serverWhenLocalPreferred", false, true, false, false, 2.0f},
                                         DecisionCase{"conflictServerWins", true, true, true, false, 2.0f},
                                         DecisionCase{"conflictLocalWins", true, true, false, true, 1.0f}),
                         [](const testing::TestParamInfo<DecisionCase>& i) { return std::string(i.param.name); });

TEST_F(SyncClient, SteadyFramesAllocateNothing) {
  startAt(3);
  // Log lines would allocate. With the listen open and nothing edited, the frames after this have
  // no request to send.
  sync->logEvents = false;
  step(3);
  ASSERT_TRUE(sync->listeningForUpdates);
  alloc_counter::Scope counting;
  // The sync step is called directly so that allocations elsewhere in the frame do not count.
  for (int i = 0; i < 100; ++i) sync->lxSync_Sync();
  EXPECT_EQ(counting.finish(), 0u);
}

TEST_F(SyncClient, AtMostOneListenAndOneWriteAreOutstanding) {
  startAt(3);
  step(5);
  EXPECT_EQ(openCount("cometHeader"), 1u);
  a->setLocalPosition({1, 0, 0});
  step();
  auto write = openWith("\"set\"");
  ASSERT_NE(write, nullptr);
  // This edit has to wait; it is not lost, because the scene is compared again once the first
  // write has ended.
  a->setLocalPosition({2, 0, 0});
  step(5);
  EXPECT_EQ(openCount("\"set\""), 1u) << "no new write while one is outstanding";
  write->complete(200, "success");
  step();
  EXPECT_EQ(sync->lastVersion, 4);
  step();
  auto second = openWith("\"set\"");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(jobOf(*second), sync->writeJob(docWithA(2), 4));
}

TEST_F(SyncClient, ListenAnswersAreSortedByVersion) {
  startAt(5);
  auto listen = openWith("cometHeader");
  // The 9 would show in A if an answer of the same version were merged.
  listen->complete(200, "success:" + vf(5) + docWithA(9));  // hold time passed, same version
  step();
  EXPECT_TRUE(Log::contains("skipping (version same or older) 5 5"));
  EXPECT_FALSE(sync->listeningForUpdates);
  EXPECT_FLOAT_EQ(a->localPosition().x, 0.0f);
  step();
  listen = openWith("cometHeader");
  ASSERT_NE(listen, nullptr) << "a new listen follows in the next frame";
  listen->complete(200, "success:" + vf(6) + docWithA(3));
  step();
  EXPECT_TRUE(Log::contains("server change registered, new:" + docWithA(3)));
  EXPECT_TRUE(Log::contains("successful comet"));
  step();
  EXPECT_FLOAT_EQ(a->localPosition().x, 3.0f);
  EXPECT_EQ(sync->lastVersion, 6);
  EXPECT_EQ(sync->lastSyncedJsonGuess, docWithA(3));
}

TEST_F(SyncClient, OwnWriteSeenFirstThroughTheListen) {
  startAt(3);
  // Fetched before the write so the test can answer the listen first, as happens when the server
  // pushes the stored document before the write's own answer arrives.
  auto listen = openWith("cometHeader");
  a->setLocalPosition({1, 0, 0});
  step();
  auto write = openWith("\"set\"");
  ASSERT_NE(write, nullptr);
  listen->complete(200, "success:" + vf(4) + docWithA(1));
  step();
  EXPECT_TRUE(Log::contains("comet case write success"));
  EXPECT_FALSE(sync->waitingForWrite);
  // The body equals what was written, so there is nothing to merge and the pending write counts as
  // done.
  EXPECT_FALSE(sync->serverStuffChanged);
  EXPECT_EQ(sync->lastSyncedJsonGuess, docWithA(1));
  write->complete(200, "success");
  step();
  EXPECT_EQ(sync->lastVersion, 4);
  EXPECT_TRUE(Log::contains("successful save success"));
}

// The listen showed our first write stored, so a second one went out before the first one's answer
// came back. That late answer speaks for the first write only.
TEST_F(SyncClient, LateAnswerOfAnEarlierWriteLeavesTheNewerWriteAlone) {
  startAt(3);
  sync->preferServerDataOverLocal = false;
  a->setLocalPosition({1, 0, 0});
  step();
  auto first = openWith("\"set\"");
  ASSERT_NE(first, nullptr);
  openWith("cometHeader")->complete(200, "success:" + vf(4) + docWithA(1));
  step();
  ASSERT_TRUE(Log::contains("comet case write success"));
  a->setLocalPosition({2, 0, 0});
  step();
  std::shared_ptr<engine::HttpRequest> second;
  // Two writes are open here, which openWith() would report as a failure, so the second is found
  // by its exact job.
  for (auto& r : net->open())
    if (jobOf(*r) == sync->writeJob(docWithA(2), 4)) second = r;
  ASSERT_NE(second, nullptr);

  // This answer must not clear waitingForWrite or record A at 2 as stored, since the second write
  // has not been confirmed.
  first->complete(200, "success");
  step(3);
  EXPECT_TRUE(sync->waitingForWrite) << "the second write is still outstanding";
  EXPECT_EQ(sync->lastSyncedJsonGuess, docWithA(1)) << "the server holds the first write, not the second";
  EXPECT_EQ(sync->lastVersion, 4);
  EXPECT_EQ(openCount("\"set\""), 1u);

  // Someone else stored version 5 first; our second write is refused and the local edit must
  // still win after the refresh.
  second->complete(200, "ver_err");
  step(2);
  auto refresh = openWith("\"get\",\"relPath\":\"gallery.txt\"}");
  ASSERT_NE(refresh, nullptr);
  // Version 5 holds A at 7 and the scene has 2. Had 2 been recorded as synced, the scene would
  // look unedited and 7 would be merged over it.
  refresh->complete(200, "success:" + vf(5) + docWithA(7));
  step(2);
  EXPECT_FLOAT_EQ(a->localPosition().x, 2.0f);
  auto again = openWith("\"set\"");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(jobOf(*again), sync->writeJob(docWithA(2), 5));
}

TEST_F(SyncClient, OutdatedWriteSuccessKeepsTheNewerVersion) {
  startAt(3);
  a->setLocalPosition({1, 0, 0});
  step();
  auto write = openWith("\"set\"");
  auto listen = openWith("cometHeader");
  // Someone else's version 6 arrives while our write on 3 is outstanding.
  listen->complete(200, "success:" + vf(6) + docWithA(5));
  step();
  // This success stands for version 4, below the 6 already known. Going back to 4 would make the
  // next write assert an old version and be refused.
  write->complete(200, "success");
  step();
  EXPECT_TRUE(Log::contains("successful save (outdated)"));
  EXPECT_EQ(sync->lastVersion, 6);
}

TEST_F(SyncClient, RefusedWriteRefreshesTheVersionThenWritesAgain) {
  startAt(3);
  sync->preferServerDataOverLocal = false;
  a->setLocalPosition({1, 0, 0});
  step();
  auto write = openWith("\"set\"");
  write->complete(200, "ver_err");
  step();
  EXPECT_TRUE(sync->lastVersionInvalid);
  EXPECT_TRUE(Log::contains("unsuccessful save (flagged version invalid) ver_err"));
  // The listen opened before the refusal may still be out, so the later check compares with this
  // count instead of zero.
  const std::size_t listensBefore = openCount("cometHeader");
  step(4);
  EXPECT_TRUE(Log::contains("(version invalid) doing version refresh"));
  EXPECT_EQ(openCount("\"get\",\"relPath\":\"gallery.txt\"}"), 1u) << "one refresh read at a time";
  EXPECT_EQ(openCount("\"set\""), 0u) << "no writes while the version is invalid";
  EXPECT_LE(openCount("cometHeader"), listensBefore) << "no new listens while the version is invalid";
  auto refresh = openWith("\"get\",\"relPath\":\"gallery.txt\"}");
  // This body names B, which the one from startAt() did not, so it counts as a server change and
  // meets the local edit.
  refresh->complete(200, "success:" + vf(7) + kOrigin);
  step();
  EXPECT_FALSE(sync->lastVersionInvalid);
  EXPECT_EQ(sync->lastVersion, 7);
  step();
  // Our edit conflicts with the refreshed body; local wins, so it is written on 7.
  auto again = openWith("\"set\"");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(jobOf(*again), sync->writeJob(docWithA(1), 7));
}

TEST_F(SyncClient, ServerErrorsOnWriteMarkTheVersionInvalid) {
  struct Case {
    const char* what;
    long status;
    std::string body;
    bool transferFails;
  };
  // The 500 case carries the body "success" to show that the HTTP status counts as well as the
  // text.
  const Case cases[] = {{"error text", 200, "error: disk full", false},
                        {"empty", 200, "", false},
                        {"HTTP 500", 500, "success", false},
                        {"refused", 0, "", true}};
  // Local edits win conflicts here, so every case ends in a new write attempt.
  startAt(3);
  sync->preferServerDataOverLocal = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log::clear();
    a->setLocalPosition({a->localPosition().x + 1, 0, 0});
    std::shared_ptr<engine::HttpRequest> write;
    // From the second case on the version is invalid, so a write takes three frames: one sends the
    // refresh, one takes in its answer, one writes. The limit of 4 keeps a failure from looping
    // on.
    for (int i = 0; i < 4 && !write; ++i) {
      if (auto r = openWith("\"get\",\"relPath\":\"gallery.txt\"}")) r->complete(200, "success:" + vf(3) + kOrigin);
      step();
      write = openWith("\"set\"");
    }
    ASSERT_NE(write, nullptr);
    if (c.transferFails)
      write->fail("connection refused");
    else
      write->complete(c.status, c.body);
    step();
    EXPECT_TRUE(Log::contains("SERVER ERROR! unsuccessful save"));
    EXPECT_TRUE(sync->lastVersionInvalid);
    EXPECT_FALSE(sync->waitingForWrite);
  }
}

TEST_F(SyncClient, EditSurvivesAFailedWriteWhenTheServerDidNotChange) {
  startAt(3);
  // The refresh has to bring back this exact body: a different one would count as a server change,
  // and the conflict would go to the server by default and undo the edit.
  const std::string known = sync->lastServerJson;
  a->setLocalPosition({1, 0, 0});
  step();
  openWith("\"set\"")->fail("connection refused");
  step(2);
  ASSERT_TRUE(sync->lastVersionInvalid);
  auto refresh = openWith("\"get\",\"relPath\":\"gallery.txt\"}");
  ASSERT_NE(refresh, nullptr);
  refresh->complete(200, "success:" + vf(3) + known);  // the server is back, unchanged
  step(2);
  EXPECT_FLOAT_EQ(a->localPosition().x, 1.0f) << "the edit is not taken back";
  auto write = openWith("\"set\"");
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(jobOf(*write), sync->writeJob(docWithA(1), 3));
}

TEST_F(SyncClient, BadReadAnswersChangeNothing) {
  struct Case {
    long status;
    std::string text;
  };
  // The last two differ in kind: two mebibytes of text without the prefix, and a well-formed
  // answer with HTTP status 500.
  const Case cases[] = {{200, "success:"},
                        {200, "success:12"},
                        {200, "success:abcdefghijk" + docWithA(4)},
                        {200, "success:-4         {}"},
                        {200, "ver_err"},
                        {200, "<html>502 Bad Gateway</html>"},
                        {200, std::string(2u << 20, 'x')},
                        {500, "success:" + vf(4) + docWithA(4)}};
  startAt(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.text.substr(0, 40));
    Log::clear();
    auto listen = openWith("cometHeader");
    ASSERT_NE(listen, nullptr);
    listen->complete(c.status, c.text);
    step();
    EXPECT_TRUE(Log::contains("unsuccessful comet"));
    // A huge answer is cut short in the log, not copied whole into it.
    for (const auto& e : Log::entries()) EXPECT_LT(e.text.size(), 2000u);
    EXPECT_EQ(sync->lastVersion, 3);
    EXPECT_FALSE(sync->serverStuffChanged);
    EXPECT_FALSE(sync->listeningForUpdates);
    EXPECT_EQ(sync->serializeData(), kOrigin);
    // Opens the listen that the next case, or the loop after this one, answers.
    step();
  }
  // A non-JSON or non-object document with a good version field is installed but merges nothing.
  for (const std::string& doc : {std::string("nonsense"), std::string("[1,2,3]")}) {
    auto listen = openWith("cometHeader");
    ASSERT_NE(listen, nullptr);
    // Each version is one above the known one, so the answer is accepted on its header; the
    // document is first looked at in the merge a frame later.
    listen->complete(200, "success:" + vf(sync->lastVersion + 1) + doc);
    step();
    step();
    EXPECT_EQ(sync->serializeData(), kOrigin);
  }
  EXPECT_EQ(openCount("\"set\""), 0u);
}

TEST_F(SyncClient, LoggingIsSilentWithoutLogEventsAndNeverShowsTheSecret) {
  sync->serverSecret = "very-secret-value";
  startAt(3);
  a->setLocalPosition({1, 0, 0});
  step();
  openWith("\"set\"")->complete(200, "ver_err");
  step(3);
  for (const auto& e : Log::entries()) EXPECT_EQ(e.text.find("very-secret-value"), std::string::npos) << e.text;
  Log::clear();
  sync->logEvents = false;
  step(3);
  openWith("\"get\",\"relPath\":\"gallery.txt\"}")->complete(200, "success:" + vf(4) + docWithA(8));
  step(3);
  EXPECT_TRUE(Log::entries().empty());
  EXPECT_FLOAT_EQ(a->localPosition().x, 8.0f) << "the conflict is resolved by the server";
}

TEST_F(SyncClient, FirstReadStoppedByDeactivationIsSentAgain) {
  step();
  ASSERT_EQ(openCount("\"get\""), 1u);
  // Deactivating the node ends the routine that waits for the read, so its answer would reach
  // nobody.
  host->setActive(false);
  step();
  host->setActive(true);
  step();
  ASSERT_EQ(net->sent.size(), 2u);
  auto read = last();
  EXPECT_EQ(jobOf(*read), sync->readJob());
  read->complete(200, "success:" + vf(3) + kOrigin);
  step();
  EXPECT_TRUE(sync->initialServerCheckCompleted);
  EXPECT_EQ(sync->lastVersion, 3);
}

TEST_F(SyncClient, StoppedRoutinesDoNotLeaveTheClientStuck) {
  startAt(3);
  a->setLocalPosition({1, 0, 0});
  step();
  ASSERT_TRUE(sync->waitingForWrite);
  ASSERT_TRUE(sync->listeningForUpdates);
  host->setActive(false);
  step();
  // A stopped routine cannot clear its own flag. If either stayed true, the client would hold back
  // new listens or writes after it is active again.
  EXPECT_FALSE(sync->waitingForWrite);
  EXPECT_FALSE(sync->listeningForUpdates);
  host->setActive(true);
  const std::size_t before = net->sent.size();
  step();
  std::vector<std::string> jobs;
  // Comparing the whole list also fixes the order, listen before write, and shows that nothing
  // else is sent.
  for (std::size_t i = before; i < net->sent.size(); ++i) jobs.push_back(jobOf(*net->sent[i]));
  EXPECT_EQ(jobs, (std::vector<std::string>{sync->listenJob(3), sync->writeJob(docWithA(1), 3)}))
      << "listen and write start again";
}

}  // namespace
