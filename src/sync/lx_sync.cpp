#include "sync/lx_sync.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <unordered_map>

#include <simdjson.h>

#include "platform/application.h"
#include "platform/digest.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/node.h"
#include "platform/world.h"

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Answers can be large; log lines keep only their head.
std::string clip(std::string_view s) {
  constexpr std::size_t kMax = 1000;
  if (s.size() <= kMax) return std::string(s);
  return std::string(s.substr(0, kMax)) + "... (" + std::to_string(s.size()) + " bytes)";
}

// What a finished request brought back, for the log: the body, or why there is none.
std::string describeAnswer(const engine::HttpRequest& r) {
  if (r.failed()) return "(transfer failed: " + r.error() + ")";
  if (r.status() < 200 || r.status() >= 300) return "(HTTP " + std::to_string(r.status()) + ") " + clip(r.text());
  return clip(r.text());
}

// Decodes UTF-8 into UTF-16 code units; a malformed sequence becomes U+FFFD, as a UTF-16 string
// would hold it.
template <class Fn>
void forEachUtf16Unit(std::string_view s, Fn&& fn) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      std::size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      if (need && i + need <= n) {
        std::uint32_t v = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
        bool good = true;
        for (std::size_t k = 1; k < need; ++k) {
          unsigned char cc = static_cast<unsigned char>(s[i + k]);
          if ((cc & 0xC0) != 0x80) {
            good = false;
            break;
          }
          v = (v << 6) | (cc & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (good && v >= kMin[need] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          cp = v;
          len = need;
        }
      }
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      fn(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      fn(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      fn(static_cast<std::uint16_t>(cp));
    }
  }
}

std::size_t utf16Length(std::string_view s) {
  std::size_t count = 0;
  forEachUtf16Unit(s, [&count](std::uint16_t) { ++count; });
  return count;
}

bool readVec3(const engine::Json& entry, const char* key, engine::Vec3& out) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_array() || it->size() != 3) return false;
  return engine::jsonToFloat((*it)[0], out.x) && engine::jsonToFloat((*it)[1], out.y) &&
         engine::jsonToFloat((*it)[2], out.z);
}

// Keeps a counter or flag of the owning lxSync right when a routine ends in any way, including
// being stopped while it waits (its frame is destroyed then, while the behaviour still exists).
struct OnExit {
  std::function<void()> fn;
  ~OnExit() {
    if (fn) fn();
  }
  void disarm() { fn = nullptr; }
};

}  // namespace

std::string lxSync::sha256(std::string_view text) { return engine::sha256Hex(text); }

std::string lxSync::escape_uri(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  forEachUtf16Unit(text, [&out](std::uint16_t u) {
    // "+" goes out as %2B: standard form decoders read a raw "+" as a space.
    bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '@' || u == '*' ||
                u == '_' || u == '-' || u == '.' || u == '/';
    if (keep) {
      out.push_back(static_cast<char>(u));
    } else if (u < 256) {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back('%');
      out.push_back('u');
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 15]);
    }
  });
  return out;
}

std::string lxSync::substr(std::string_view s, int b, int e) {
  std::size_t begin = b < 0 ? 0 : static_cast<std::size_t>(b);
  if (begin > s.size()) begin = s.size();
  if (e < 0) return std::string(s.substr(begin));
  return std::string(s.substr(begin, static_cast<std::size_t>(e)));
}

std::string lxSync::versionToString(int v) {
  std::string s = std::to_string(v);
  if (s.size() < 11) s.append(11 - s.size(), ' ');
  return s;
}

int lxSync::intParse(std::string_view text, bool* ok) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  bool good = !t.empty() && ec == std::errc() && end == t.data() + t.size();
  if (ok) *ok = good;
  if (!good) {
    engine::Log::info("intParse ERR " + std::string(text));
    return 0;
  }
  return value;
}

void lxSync::doLog(std::string_view msg) const {
  if (!logEvents) return;
  std::string line(msg);
  line.push_back('\n');
  engine::Log::info(line);
}

std::string lxSync::readJob() const { return "[{\"cmd\":\"get\",\"relPath\":\"" + serverContextName + ".txt\"}]"; }

std::string lxSync::listenJob(int version) const {
  return "[{\"cmd\":\"get\",\"relPath\":\"" + serverContextName +
         ".txt\", \"cometHeader\":" + versionToString(version) + "}]";
}

std::string lxSync::writeJob(std::string_view data, int version) const {
  std::string job = "[{\"cmd\":\"set\",\"relPath\":\"" + serverContextName + ".txt\"";
  if (version != 0) job += ", \"assertHeader\":" + versionToString(version);
  job += ", \"data\":\"" + versionToString(version + 1);
  // Backslashes are escaped too: the document is a JSON string inside the job, and an unescaped
  // backslash would change or break it.
  for (char c : data) {
    if (c == '"' || c == '\\') job.push_back('\\');
    job.push_back(c);
  }
  job += "\"}]";
  return job;
}

bool lxSync::signsJobs() const {
  switch (security) {
    case SecurityOption::unsecureLocalHashedServer: return !useLocalUrl;
    case SecurityOption::hashed: return true;
    case SecurityOption::unsecure: return false;
  }
  return true;
}

lxSync::ServerRequest lxSync::describeServerJob(const std::string& jobSpec) const {
  ServerRequest r;
  r.signedJob = signsJobs();
  const std::string field = r.signedJob ? "hashJobs" : "plainJobs";
  const std::string hash = r.signedJob ? sha256(jobSpec + serverSalt + serverSecret) : std::string();
  const std::string endpoint = baseUrl() + "/server_job.php";

  bool post = httpMethod == HttpMethod::Post ||
              (httpMethod == HttpMethod::Automatic && utf16Length(jobSpec) > kAutomaticPostThreshold);
  if (!post) {
    std::string url = endpoint + "?" + field + "=" + escape_uri(jobSpec);
    if (r.signedJob) url += "&hash=" + hash;
    if (httpMethod == HttpMethod::Automatic && maxGetUrlLength != 0 && url.size() > maxGetUrlLength) {
      post = true;
    } else {
      r.method = engine::HttpMethod::Get;
      r.url = std::move(url);
      return r;
    }
  }
  r.method = engine::HttpMethod::Post;
  r.url = endpoint;
  r.form.push_back({field, jobSpec});
  if (r.signedJob) r.form.push_back({"hash", hash});
  return r;
}

std::shared_ptr<engine::HttpRequest> lxSync::createServerJob(const std::string& jobSpec) {
  ServerRequest r = describeServerJob(jobSpec);
  auto request = std::make_shared<engine::HttpRequest>(r.method, std::move(r.url), std::move(r.form));
  return world().service<engine::HttpService>().send(std::move(request));
}

lxSync::ReadAnswer lxSync::parseReadAnswer(std::string_view text) {
  ReadAnswer a;
  if (!startsWith(text, "success:")) return a;
  if (text.size() < 19) {
    a.problem = "version field cut short";
    return a;
  }
  bool ok = false;
  int v = intParse(substr(text, 8, 11), &ok);
  if (!ok || v < 0) {
    a.problem = "bad version field";
    return a;
  }
  a.ok = true;
  a.version = v;
  a.body = substr(text, 19, -1);
  return a;
}

void lxSync::appendFloat(std::string& out, float v) {
  // A pose value that is not finite would make the whole document unreadable for every peer.
  if (v == 0.0f || !std::isfinite(v)) {
    out.push_back('0');
    return;
  }
  // printf's "%.7G" (7 significant digits, trailing zeros dropped, exponent "E-05"), without its cost.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::general, 7);
  for (char* p = buf; p != end; ++p)
    if (*p == 'e') *p = 'E';
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void lxSync::appendName(std::string& out, std::string_view name) {
  // Ordinary names go out unchanged; quotes, backslashes and control characters are escaped so that
  // an unusual name cannot break the document.
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

void lxSync::serializeInto(std::string& out) {
  world().findNodesWithTag(syncTagName, _tagged);
  out.clear();
  out.push_back('{');
  bool first = true;
  for (engine::Node* n : _tagged) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    appendName(out, n->name());
    out += "\":{";
    const engine::Vec3 parts[3] = {n->localPosition(), n->localEulerAngles(), n->localScale()};
    static constexpr const char* kKeys[3] = {"\"pos\":[", ",\"rot\":[", ",\"scale\":["};
    for (int k = 0; k < 3; ++k) {
      out += kKeys[k];
      appendFloat(out, parts[k].x);
      out.push_back(',');
      appendFloat(out, parts[k].y);
      out.push_back(',');
      appendFloat(out, parts[k].z);
      out.push_back(']');
    }
    out.push_back('}');
  }
  out.push_back('}');
  _tagged.clear();
}

std::string lxSync::serializeData() {
  std::string out;
  out.reserve(_local.capacity());
  serializeInto(out);
  return out;
}

namespace {

// The merge's reading of a document, with simdjson for speed. It gives what the general reader
// (nlohmann, through engine::parseJson) gives: the last of duplicate keys, integers as integers
// (so "-0" is +0), numbers read correctly rounded and checked as jsonToFloat checks them. Where
// the two might differ it declines and the caller takes the general path, which then decides alone:
// documents simdjson refuses (its limits are tighter: nesting of 32,
// integers within 64 bits, numbers within double range), documents with \u escapes (lone
// surrogates), documents over the general size limit, and documents that are not objects.
class FastDocument {
 public:
  bool read(std::string_view text) {
    if (text.size() > engine::JsonLimits{}.maxBytes || text.find("\\u") != std::string_view::npos) return false;
    if (!ready_) {
      if (parser_.allocate(std::max<std::size_t>(text.size(), 1 << 16), 32) != simdjson::SUCCESS) return false;
      ready_ = true;
    }
    simdjson::dom::element root;
    simdjson::dom::object object;
    if (parser_.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS ||
        root.get_object().get(object) != simdjson::SUCCESS)
      return false;
    byName_.clear();
    for (auto field : object) byName_[field.key] = field.value;
    return true;
  }
  // The entry of name, or none.
  const simdjson::dom::element* find(std::string_view name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &it->second;
  }
  static bool vec3(const simdjson::dom::element& entry, std::string_view key, engine::Vec3& out) {
    simdjson::dom::object object;
    if (entry.get_object().get(object) != simdjson::SUCCESS) return false;
    simdjson::dom::element value;
    bool found = false;
    for (auto field : object)
      if (field.key == key) value = field.value, found = true;  // the last one, as the general reader keeps
    simdjson::dom::array array;
    if (!found || value.get_array().get(array) != simdjson::SUCCESS || array.size() != 3) return false;
    float v[3];
    int i = 0;
    for (simdjson::dom::element e : array) {
      double d;
      if (!e.is_number() || e.get_double().get(d) != simdjson::SUCCESS || !std::isfinite(d) ||
          std::fabs(d) > static_cast<double>(FLT_MAX))
        return false;
      v[i++] = static_cast<float>(d);
    }
    out = engine::Vec3(v[0], v[1], v[2]);
    return true;
  }

 private:
  simdjson::dom::parser parser_;
  bool ready_ = false;
  std::unordered_map<std::string_view, simdjson::dom::element> byName_;
};

}  // namespace

void lxSync::unserializeAndMerge(std::string_view jsonText) {
  // Merges run on the main thread; the reader keeps its buffers from one merge to the next.
  static FastDocument fast;
  if (fast.read(jsonText)) {
    world().findNodesWithTag(syncTagName, _tagged);
    for (engine::Node* n : _tagged) {
      const simdjson::dom::element* entry = fast.find(n->name());
      if (!entry) {
        doLog("warning, not found, tried to sync " + n->name());
        continue;
      }
      engine::Vec3 pos, rot, scale;
      if (!FastDocument::vec3(*entry, "pos", pos) || !FastDocument::vec3(*entry, "rot", rot) ||
          !FastDocument::vec3(*entry, "scale", scale)) {
        doLog("warning, malformed entry skipped (needs pos, rot and scale as three numbers each) " + n->name());
        continue;
      }
      n->setLocalPosition(pos);
      n->setLocalEulerAngles(rot);
      n->setLocalScale(scale);
    }
    return;
  }
  std::string error;
  std::optional<engine::Json> doc = engine::parseJson(jsonText, &error);
  if (!doc) {
    doLog("sync from server ignored, document is not JSON: " + error);
    return;
  }
  if (!doc->is_object()) {
    doLog("sync from server ignored, document is not a JSON object");
    return;
  }
  world().findNodesWithTag(syncTagName, _tagged);
  for (engine::Node* n : _tagged) {
    auto it = doc->find(n->name());
    if (it == doc->end()) {
      doLog("warning, not found, tried to sync " + n->name());
      continue;
    }
    engine::Vec3 pos, rot, scale;
    // An entry is applied whole or not at all.
    if (!it->is_object() || !readVec3(*it, "pos", pos) || !readVec3(*it, "rot", rot) ||
        !readVec3(*it, "scale", scale)) {
      doLog("warning, malformed entry skipped (needs pos, rot and scale as three numbers each) " + n->name());
      continue;
    }
    n->setLocalPosition(pos);
    n->setLocalEulerAngles(rot);
    n->setLocalScale(scale);
  }
  _tagged.clear();
}

engine::Routine lxSync::lxSync_GetDataFromURL(int version) {
  const bool listening = version != 0;
  const std::string job = listening ? listenJob(version) : readJob();
  OnExit done;
  if (listening) {
    done.fn = [this] { listeningForUpdates = false; };
  } else {
    ++_readsOutstanding;
    done.fn = [this] {
      --_readsOutstanding;
      // Stopped before any read completed: let the next frame send the first read again.
      if (!initialServerCheckCompleted) initialServerCheckStarted = false;
    };
  }
  std::shared_ptr<engine::HttpRequest> request = createServerJob(job);
  co_await request;
  done.disarm();
  if (!listening) --_readsOutstanding;

  const std::string kind = listening ? "comet" : "get";
  ReadAnswer answer;
  if (request->succeeded()) answer = parseReadAnswer(request->text());
  if (answer.ok) {
    const int v = answer.version;
    if (lastVersionInvalid || lastVersion < v) {
      // A refresh after a failed write can bring back exactly what was known before; that is no
      // server change, and treating it as one would let it overwrite the unsent local edit.
      const bool alreadyKnown = v == lastVersion && answer.body == lastServerJson;
      lastVersion = v;
      lastVersionInvalid = false;
      if (alreadyKnown) {
        doLog("server unchanged at version " + std::to_string(v));
      } else if (answer.body != lastJsonSentToServer) {
        doLog("server change registered, new:" + answer.body);
        doLog("server change registered, old:" + lastJsonSentToServer);
        lastServerJson = std::move(answer.body);
        serverStuffChanged = true;
      } else if (waitingForWrite) {
        doLog("comet case write success");
        lastServerJson = lastJsonSentToServer;
        lastSyncedJsonGuess = lastJsonSentToServer;
        waitingForWrite = false;
      }
    } else {
      doLog("skipping (version same or older) " + std::to_string(v) + " " + std::to_string(lastVersion));
    }
    doLog("successful " + kind + job);
  } else {
    std::string why = describeAnswer(*request);
    // Says why an answer that looks like a success was not taken as one.
    if (!answer.problem.empty()) why += " [" + answer.problem + "]";
    doLog("unsuccessful " + kind + why + job);
  }
  if (listening) listeningForUpdates = false;
  initialServerCheckCompleted = true;
}

engine::Routine lxSync::lxSync_saveToServer(std::string data, int version) {
  if (waitingForWrite) doLog("DOUBLE WRITE!!!!!!!!!! ");
  waitingForWrite = true;
  // A listen that shows this write stored lets the next write start before this answer is back;
  // the late answer must then neither end the newer write's wait nor claim its text as stored.
  const std::uint64_t serial = ++_writesStarted;
  OnExit done{[this, serial] {
    if (serial == _writesStarted) waitingForWrite = false;
  }};
  const std::string job = writeJob(data, version);
  lastJsonSentToServer = data;
  std::shared_ptr<engine::HttpRequest> request = createServerJob(job);
  co_await request;
  done.disarm();

  const std::string answer = describeAnswer(*request);
  if (request->succeeded() && startsWith(request->text(), "success")) {
    if (version + 1 >= lastVersion) {
      doLog("successful save " + answer);
      lastVersion = version + 1;
      lastVersionInvalid = false;
      lastServerJson = data;
      lastSyncedJsonGuess = data;
    } else {
      doLog("successful save (outdated)" + answer);
    }
  } else if (request->succeeded() && startsWith(request->text(), "ver_err")) {
    lastVersionInvalid = true;
    doLog("unsuccessful save (flagged version invalid) " + answer + "\n" + job);
  } else {
    doLog("SERVER ERROR! unsuccessful save " + answer + "\n" + job);
    lastVersionInvalid = true;
  }
  if (serial == _writesStarted) waitingForWrite = false;
}

void lxSync::start() {
  // Other instances keep editing while this one is not in front; it must stay in step.
  engine::Application::setRunInBackground(true);
}

void lxSync::update() { lxSync_Sync(); }

void lxSync::lxSync_Sync() {
  if (!initialServerCheckStarted) {
    initialServerCheckStarted = true;
    startRoutine(lxSync_GetDataFromURL(0));
    return;
  }
  if (!initialServerCheckCompleted) return;

  bool forceWrite = false;
  if (lastServerJson.empty() && lastVersion == 0) {
    doLog("MISSING CONTEXT, database will created!");
    forceWrite = true;
  } else if (lastVersionInvalid) {
    doLog("(version invalid) doing version refresh");
    // One refresh at a time: against a slow server, a read per frame would pile up connections.
    if (_readsOutstanding == 0) startRoutine(lxSync_GetDataFromURL(0));
  }

  if (!listeningForUpdates && !lastVersionInvalid && lastVersion != 0) {
    doLog("start listen");
    listeningForUpdates = true;
    startRoutine(lxSync_GetDataFromURL(lastVersion));
  }

  if (waitingForWrite) return;

  // Into a kept buffer: once warmed up, a frame without changes allocates no text.
  serializeInto(_local);
  const std::string& local = _local;
  const bool localChanged = local != lastSyncedJsonGuess;
  const bool serverChanged = serverStuffChanged;
  bool merge = false;
  bool write = false;
  if (localChanged && serverChanged) {
    doLog(std::string("Conflict detected, resolve by ") + (preferServerDataOverLocal ? "server" : "local"));
    write = forceWrite || !preferServerDataOverLocal;
    merge = preferServerDataOverLocal;
  } else if (serverChanged) {
    merge = true;
    write = forceWrite;
  } else {
    write = forceWrite || localChanged;
  }

  if (merge) {
    if (lastServerJson == local) {
      doLog("sync from server skip (already identical) " + local);
      // The scene already is the server's state; without this it would count as a local change
      // and be written back, which races with other instances and can cost their edits.
      lastSyncedJsonGuess = local;
    } else {
      doLog("sync from server (unserializeAndMerge) " + lastServerJson);
      unserializeAndMerge(lastServerJson);
      serializeInto(lastSyncedJsonGuess);
    }
  }

  if (write) {
    if (lastVersionInvalid) {
      doLog("sync to server skipped (version invalid, waiting for new reversion)");
    } else if (waitingForWrite) {
      doLog("sync to server skipped (waitingForWrite) " + std::to_string(lastVersion));
    } else if (lastVersion == std::numeric_limits<int>::max()) {
      // A write would need a version past the last one a document can have; the server refuses it.
      doLog("sync to server skipped (version " + std::to_string(lastVersion) + " is the last)");
    } else {
      doLog("sync to server begin " + std::to_string(lastVersion) + " " + local + " (" + lastSyncedJsonGuess + ")");
      startRoutine(lxSync_saveToServer(local, lastVersion));
      if (lastServerJson.empty()) lastServerJson = local;
    }
  }

  serverStuffChanged = false;
}
