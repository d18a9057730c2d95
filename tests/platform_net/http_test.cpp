/*
 * Runs HttpService against a real HTTP server on the loopback address. The server answers on its
 * own thread, while requests move forward only as the test steps the world's frames. Each fixture
 * test starts a request, steps until it is done and reads its status, text and error. Covered are
 * resuming a waiting routine, form posts, failures, error statuses and cancellation. encodeForm is
 * tested alone, without a server.
 */
#include "platform/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "platform/behaviour.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

using engine::HttpRequest;
using engine::HttpService;

namespace {

// A loopback server on a free port, run on its own thread for the test's lifetime.
class LoopbackServer {
 public:
  LoopbackServer() {
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("got " + req.get_param_value("q"), "text/plain");
    });
    server_.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
      std::string out = req.get_header_value("Content-Type") + "|";
      // httplib has already decoded the form body into params, so the reply shows the fields as a
      // server understands them.
      for (const auto& [k, v] : req.params) out += k + "=" + v + ";";
      res.set_content(out, "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    // Binding here rather than on the thread means port_ is set before anyone can call url().
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the listen loop runs would be missed and leave the thread in accept().
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    // stop() makes listen_after_bind() return; without it join() would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Awaits one request in a routine and notes the frame in which it resumed.
class Fetcher : public engine::Behaviour {
 public:
  std::shared_ptr<HttpRequest> request;
  // -1 means the routine has not resumed.
  std::int64_t resumedFrame = -1;
  std::int64_t updatesSeenAtResume = -1;
  std::int64_t updates = 0;
  void begin(std::shared_ptr<HttpRequest> r) {
    request = std::move(r);
    startRoutine(await());
  }

 protected:
  void update() override { ++updates; }

 private:
  engine::Routine await() {
    co_await request;
    resumedFrame = world().time().frameCount;
    updatesSeenAtResume = updates;
  }
};

class Http : public testing::Test {
 protected:
  test_support::ProcessStateGuard processState;
  HttpService& http() { return world.service<HttpService>(); }
  // Steps frames until the request is done; at most 10 s.
  void runUntilDone(const std::shared_ptr<HttpRequest>& r) {
    // Reaching the deadline is not reported here, so callers must check the request themselves.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!r->isDone() && std::chrono::steady_clock::now() < deadline) {
      http().wait(5);
      world.step(1.0f / 60.0f);
    }
  }
  // Members are destroyed in reverse order, so the world goes first while the server is still
  // running.
  LoopbackServer server;
  engine::World world;
};

TEST_F(Http, GetCompletesBetweenFramesAndResumesTheRoutine) {
  Fetcher* f = world.createNode("fetch")->addComponent<Fetcher>();
  auto r = http().get(server.url("/echo?q=hello%20world"));
  f->begin(r);
  EXPECT_FALSE(r->isDone()) << "nothing happens outside the frame loop";
  runUntilDone(r);
  ASSERT_TRUE(r->isDone());
  // One more frame gives the routine time to resume if it did not do so in the frame that
  // completed the request.
  world.step(1.0f / 60.0f);
  EXPECT_TRUE(r->succeeded()) << r->error();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->text(), "got hello world");
  ASSERT_GE(f->resumedFrame, 1);
  // Resumed after the updates of the frame whose beginFrame completed the transfer.
  EXPECT_EQ(f->updatesSeenAtResume, f->resumedFrame);
}

TEST_F(Http, FormPostSendsUrlencodedFields) {
  // Sent unescaped, the & would split the field and the + would arrive as a space, so the reply
  // shows that the values were encoded.
  auto r = http().postForm(server.url("/form"), {{"a", "x y&z=+%"}, {"b", "caf\xC3\xA9 [\"1\"]"}});
  runUntilDone(r);
  ASSERT_TRUE(r->succeeded()) << r->error();
  EXPECT_EQ(r->text(), "application/x-www-form-urlencoded|a=x y&z=+%;b=caf\xC3\xA9 [\"1\"];");
}

TEST_F(Http, FailuresCompleteWithAnErrorTheCallerCanSee) {
  struct Case {
    const char* what;
    std::string url;
    long totalTimeoutMs;
    std::size_t maxBytes;
    const char* errorPart;
  };
  // The slow handler sleeps 1500 ms against a 200 ms timeout, and the big reply is 100000 bytes
  // against a limit of 1000. "onnect" matches the word with either a capital or a small c.
  const Case cases[] = {
      {"refused", "http://127.0.0.1:1/x", 5000, 1u << 20, "onnect"},
      {"timeout", server.url("/slow"), 200, 1u << 20, "timed out"},
      {"too large", server.url("/big"), 5000, 1000, "larger than 1000 bytes"},
      {"bad scheme", "file:///etc/passwd", 5000, 1u << 20, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both settings are written for every case before get(), so no case inherits the limits of the
    // one before.
    http().settings.totalTimeoutMs = c.totalTimeoutMs;
    http().settings.maxResponseBytes = c.maxBytes;
    auto r = http().get(c.url);
    runUntilDone(r);
    ASSERT_TRUE(r->isDone());
    EXPECT_TRUE(r->failed());
    EXPECT_FALSE(r->succeeded());
    // This holds for the oversized reply too, although the server answered it: a failed request
    // shows neither the status nor part of the body.
    EXPECT_EQ(r->status(), 0);
    EXPECT_TRUE(r->text().empty());
    EXPECT_NE(r->error().find(c.errorPart), std::string::npos) << r->error();
  }
}

TEST_F(Http, ErrorStatusIsAnAnswerButNotASuccess) {
  auto r = http().get(server.url("/missing"));
  runUntilDone(r);
  // failed() and succeeded() are not opposites. A 404 is a complete answer, so both are false, and
  // the status and body stay readable.
  EXPECT_FALSE(r->failed());
  EXPECT_FALSE(r->succeeded());
  EXPECT_EQ(r->status(), 404);
  EXPECT_EQ(r->text(), "nope");
}

TEST_F(Http, OutstandingRequestsAreCancelledWithTheTransport) {
  auto r = http().get(server.url("/slow"));
  world.step(1.0f / 60.0f);
  http().setTransport(std::make_unique<engine::CurlTransport>());
  // No frame is stepped after the swap, so setTransport itself must complete the old request.
  EXPECT_TRUE(r->isDone());
  EXPECT_EQ(r->error(), "cancelled");
  EXPECT_THROW(http().setTransport(nullptr), std::invalid_argument);
}

TEST(HttpForm, EncodesEverythingButUnreservedCharacters) {
  // A space becomes %20, not +, and a literal + becomes %2B. The two bytes of a UTF-8 character
  // are escaped one by one, as the next check shows.
  EXPECT_EQ(engine::encodeForm({{"a b", "1+2=3&4"}, {"k", "~._-"}}), "a%20b=1%2B2%3D3%264&k=~._-");
  EXPECT_EQ(engine::encodeForm({{"x", "\xC3\xA9"}}), "x=%C3%A9");
  EXPECT_EQ(engine::encodeForm({}), "");
}

}  // namespace
