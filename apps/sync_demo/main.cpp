// sync_demo: one headless instance with a tagged node "Cube", kept in step through a sync server.
//
//   sync_demo --url http://127.0.0.1:8080/lxSync --secret-file F [--salt-file F] [--context NAME]
//             [--ca-file F] [--move] [--seconds S] [--verbose]
//
// With --move the instance turns the cube around a circle every half second; every instance prints
// the cube's pose once each time it settles (read from the server or written to it), so a second
// instance shows the first one's moves.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/http.h"
#include "platform/log.h"
#include "platform/world.h"
#include "sync/lx_sync.h"

namespace {

const char* kUsage =
    "usage: sync_demo --url BASE --secret-file F [--salt-file F] [--context NAME] [--ca-file F]\n"
    "                 [--move] [--seconds S] [--verbose]\n"
    "  --url BASE        base address of the server, e.g. http://127.0.0.1:8080/lxSync\n"
    "  --ca-file F       PEM certificates trusted for https, alone. Without it: the file named by\n"
    "                    CURL_CA_BUNDLE, else by SSL_CERT_FILE, else the system's, and with them the\n"
    "                    directory named by SSL_CERT_DIR (prepared with openssl rehash)\n"
    "  --secret-file F   file holding the shared secret (else LXSYNC_SECRET)\n"
    "  --salt-file F     file holding the 12-character salt (else LXSYNC_SALT, else the default)\n"
    "  --context NAME    document name on the server (default demo)\n"
    "  --move            move the cube around a circle every half second\n"
    "  --seconds S       stop after S seconds (default: run until interrupted)\n"
    "  --verbose         echo the sync log\n";

// Strips line ends and spaces from the end only, since editors often add a final newline that is
// not part of the secret: "abc \r\n" gives "abc". Returns false, with out unchanged, when the file
// cannot be opened; an empty file counts as read and gives an empty text.
bool readSecret(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return true;
}

double parseSeconds(const std::string& text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be used up, so "10s" fails because end stops at the "s". The range is
  // written as a negated test so that a NaN, for which every comparison is false, is refused too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(v >= 0 && v <= 1e9)) {
    std::cerr << "sync_demo: --seconds must be a number of seconds of 0 or more, not \"" << text << "\"\n";
    std::exit(2);
  }
  return v;
}

// The certificate authorities for https: the option alone, else the variables libcurl's own tool
// reads, a file (CURL_CA_BUNDLE, then SSL_CERT_FILE) and a directory (SSL_CERT_DIR).
void trustFrom(const std::string& option, engine::HttpSettings& settings) {
  if (!option.empty()) {
    settings.caFile = option;
    return;
  }
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
    if (const char* v = std::getenv(name); v && *v) {
      settings.caFile = v;
      break;
    }
  if (const char* v = std::getenv("SSL_CERT_DIR"); v && *v) settings.caDirectory = v;
}

// Nothing outstanding and nothing unhandled: the pose shown is the one the server holds.
bool settled(const lxSync& sync) {
  return sync.initialServerCheckCompleted && sync.lastVersion > 0 && !sync.waitingForWrite &&
         !sync.serverStuffChanged && !sync.lastVersionInvalid;
}

// The reason in an "unsuccessful ..." sync log line: what comes before the job text.
std::string reasonOf(const std::string& line, const std::string& prefix) {
  // The caller has already matched the prefix, so cutting off its length is valid. A line without
  // job text is kept to its end.
  std::string rest = line.substr(prefix.size());
  std::size_t job = rest.find("[{\"cmd\"");
  if (job != std::string::npos) rest.resize(job);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.pop_back();
  return rest;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, secretFile, saltFile, caFile, context = "demo";
  bool move = false, verbose = false;
  double seconds = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "sync_demo: " << a << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--url") {
      url = value();
    } else if (a == "--secret-file") {
      secretFile = value();
    } else if (a == "--salt-file") {
      saltFile = value();
    } else if (a == "--ca-file") {
      caFile = value();
    } else if (a == "--context") {
      context = value();
    } else if (a == "--move") {
      move = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--seconds") {
      seconds = parseSeconds(value());
    } else {
      std::cerr << "sync_demo: unknown argument " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (url.empty()) {
    std::cerr << "sync_demo: --url is required\n" << kUsage;
    return 2;
  }
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    std::cerr << "sync_demo: --url must start with http:// or https://, not \"" << url << "\"\n";
    return 2;
  }

  engine::World world;
  lxSync* sync = world.createNode("sync")->addComponent<lxSync>();
  sync->useLocalUrl = true;
  sync->localUrl = url;
  sync->serverUrl = url;
  sync->serverContextName = context;
  // The sync log is always read: it tells why a request failed.
  sync->logEvents = true;
  if (!secretFile.empty()) {
    if (!readSecret(secretFile, sync->serverSecret)) {
      std::cerr << "sync_demo: cannot read the secret file " << secretFile << "\n";
      return 2;
    }
  } else if (const char* env = std::getenv("LXSYNC_SECRET")) {
    sync->serverSecret = env;
  }
  if (!saltFile.empty()) {
    if (!readSecret(saltFile, sync->serverSalt)) {
      std::cerr << "sync_demo: cannot read the salt file " << saltFile << "\n";
      return 2;
    }
  } else if (const char* env = std::getenv("LXSYNC_SALT")) {
    sync->serverSalt = env;
  }
  if (verbose) engine::Log::setEcho(stderr);

  engine::Node* cube = world.createNode("Cube");
  cube->setTag("lxSynced");
  auto& http = world.service<engine::HttpService>();
  trustFrom(caFile, http.settings);
  if (!http.settings.caFile.empty() && !std::ifstream(http.settings.caFile)) {
    std::cerr << "sync_demo: cannot read the certificate file " << http.settings.caFile << "\n";
    return 2;
  }

  const float dt = 1.0f / 60.0f;
  auto startTime = std::chrono::steady_clock::now();
  auto next = startTime;
  double lastMove = -1;
  int step = 0;
  std::string shown;
  for (;;) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    if (seconds >= 0 && elapsed >= seconds) break;
    // The mover starts once the stored pose has been read and merged: an earlier move would be a
    // local edit that the server's pose overrides.
    if (move && settled(*sync) && elapsed - lastMove >= 0.5) {
      lastMove = elapsed;
      ++step;
      float angle = static_cast<float>(step) * 30.0f;
      cube->setLocalPosition(
          {std::cos(angle * engine::kDeg2Rad) * 2.0f, 1.0f, std::sin(angle * engine::kDeg2Rad) * 2.0f});
      cube->setLocalEulerAngles({0, angle, 0});
    }
    world.step(dt);
    // Until the first read has worked, a failure ends the demo: no server, a wrong secret or a
    // refused context name would otherwise look like a quiet success.
    for (const engine::LogEntry& e : engine::Log::entries()) {
      for (const char* prefix : {"unsuccessful get", "unsuccessful comet", "SERVER ERROR! unsuccessful save "}) {
        if (e.text.rfind(prefix, 0) != 0) continue;
        std::string reason = reasonOf(e.text, prefix);
        if (sync->lastVersion == 0 && std::string(prefix) == "unsuccessful get") {
          std::cerr << "sync_demo: the server at " << url << " did not answer the read of \"" << context
                    << "\": " << reason << "\n";
          return 1;
        }
        std::cerr << "sync_demo: request failed: " << reason << "\n";
      }
    }
    // A pose is shown once it has settled: a move shows with the version its write created, a
    // change from the server once it has been merged.
    if (settled(*sync)) {
      // Adding 0 turns a negative zero into 0 for display.
      engine::Vec3 p = cube->localPosition() + engine::Vec3::zero(),
                   r = cube->localEulerAngles() + engine::Vec3::zero();
      char line[200];
      std::snprintf(line, sizeof line, "Cube pos=(%.3f, %.3f, %.3f) rot=(%.1f, %.1f, %.1f) version=%d", p.x, p.y, p.z,
                    r.x, r.y, r.z, sync->lastVersion);
      std::string text = line;
      if (text != shown) {
        shown = text;
        std::cout << text << std::endl;
      }
    }
    engine::Log::clear();
    next += std::chrono::microseconds(16667);
    auto now = std::chrono::steady_clock::now();
    if (next > now)
      http.wait(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()));
    if (std::chrono::steady_clock::now() < next) std::this_thread::sleep_until(next);
  }
  if (!sync->initialServerCheckCompleted) {
    std::cerr << "sync_demo: no answer from the server at " << url << " within the run\n";
    return 1;
  }
  return 0;
}
