// lxSync over real HTTP against a server that answers badly: cut-short, non-numeric, non-JSON,
// non-object and oversized answers. Nothing may crash, change the scene or be believed.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/http.h"
#include "platform/log.h"
#include "platform/world.h"
#include "sync/lx_sync.h"

using engine::Log;
using engine::Vec3;

namespace {

// Answers every job on /lxSync/server_job.php with the text it is given.
class HostileServer {
 public:
  // Both handlers are set before the listening thread starts. Binding first gives the port, so
  // base() is right once the constructor ends, and the wait of at most 5000 sleeps of 1 ms lets
  // the loop come up before a client calls.
  HostileServer() {
    auto handler = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(answer_, "text/plain");
    };
    server_.Get("/lxSync/server_job.php", handler);
    server_.Post("/lxSync/server_job.php", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind() return, which lets join() finish. The thread uses server_, so
  // it must have ended before the members are destroyed.
  ~HostileServer() {
    server_.stop();
    thread_.join();
  }
  void answerWith(std::string text) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(text);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/lxSync"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::string answer_;
  int port_ = 0;
};

TEST(SyncAgainstABadServer, MalformedAnswersAreReportedAndChangeNothing) {
  HostileServer server;
  const std::string vf5 = lxSync::versionToString(5);
  struct Case {
    const char* what;
    std::string answer;
    // Tells whether the version field alone is good. Then lastVersion moves to 5 even though the
    // body after it is refused.
    bool versionAccepted;
    const char* logLine;
  };
  // An answer is "success:", 11 characters of version, then the scene. "success:12" has only 2 of
  // the 11, "abcdefghijk" fills the field without being a number, and the huge body is 9 << 20 =
  // 9437184 spaces.
  const Case cases[] = {
      {"truncated success", "success:", false, "unsuccessful get"},
      {"truncated version", "success:12", false, "unsuccessful get"},
      {"non-numeric version", "success:abcdefghijk{}", false, "intParse ERR abcdefghijk"},
      {"html error page", "<html><body>502</body></html>", false, "unsuccessful get"},
      {"body not JSON", "success:" + vf5 + "{\"Cube\":{\"pos\":[1,", true, "document is not JSON"},
      {"JSON array", "success:" + vf5 + "[[1,2,3]]", true, "document is not a JSON object"},
      {"entry lacks scale", "success:" + vf5 + R"({"Cube":{"pos":[1,1,1],"rot":[0,0,0]}})", true,
       "malformed entry skipped"},
      {"huge body", "success:" + vf5 + std::string(9u << 20, ' '), false, "response larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Several cases wait for the same words, so a line left by the case before would end the wait
    // at once.
    Log::clear();
    server.answerWith(c.answer);
    engine::World world;
    lxSync* sync = world.createNode("sync")->addComponent<lxSync>();
    sync->logEvents = true;
    sync->localUrl = server.base();
    sync->security = lxSync::SecurityOption::unsecure;
    engine::Node* cube = world.createNode("Cube");
    cube->setTag("lxSynced");
    cube->setLocalPosition({7, 7, 7});
    auto& http = world.service<engine::HttpService>();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Log::contains(c.logLine) && std::chrono::steady_clock::now() < deadline) {
      http.wait(2);
      world.step(1.0f / 60.0f);
    }
    // Ten more steps give a wrongly applied answer time to show in the scene.
    for (int i = 0; i < 10; ++i) world.step(1.0f / 60.0f);
    EXPECT_TRUE(Log::contains(c.logLine));
    // The entry without a scale carries position 1,1,1, so a cube still at 7,7,7 shows that it is
    // skipped whole.
    EXPECT_EQ(cube->localPosition(), Vec3(7, 7, 7));
    EXPECT_EQ(cube->localScale(), Vec3(1, 1, 1));
    EXPECT_EQ(sync->lastVersion, c.versionAccepted ? 5 : 0);
  }
}

}  // namespace
