/*
 * Keeps versioned documents as etcd keys and turns changes to them into wake-ups for held listens.
 * Requests go through call, which picks an endpoint and sorts failures into those where nothing
 * was sent and those where the outcome is open; read builds on it, and set follows a read with a
 * conditional put. One background thread, begun by start, runs watchLoop, which feeds the lines of
 * the stream to onWatchLine. Callers and that thread share the atomics and watches_. Shutdown sets
 * stop_, which aborts running transfers, and then joins the thread.
 */
#include "etcd_store.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <climits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "server_log.h"

namespace lxsyncserver {
namespace {

using nlohmann::json;

// EVP_EncodeBlock writes four characters for each started group of three bytes, then a NUL. The
// buffer is sized for the characters alone, as the NUL falls on the string's own terminator: 4
// bytes need 4 * ((4 + 2) / 3) = 8 characters.
std::string base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// EVP_DecodeBlock counts padding as decoded zero bytes, so the result is cut by the number of
// trailing '=' signs: "YQ==" decodes to 3 bytes, pad is 2, and the single byte "a" is left.
std::optional<std::string> unbase64(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// The first key after every key that starts with `prefix`.
std::string prefixEnd(std::string prefix) {
  while (!prefix.empty()) {
    // The last byte is raised by one, so "/lxsync/" becomes "/lxsync0". A byte of 0xFF cannot be
    // raised and is dropped, which moves the increment to the byte before it.
    if (static_cast<unsigned char>(prefix.back()) < 0xFF) {
      prefix.back() = static_cast<char>(prefix.back() + 1);
      return prefix;
    }
    prefix.pop_back();
  }
  return std::string(1, '\0');
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* s = static_cast<std::string*>(out);
  // Returning less than was offered makes curl abort the transfer, which limits an answer to 64
  // MiB.
  if (s->size() + size * n > (64u << 20)) return 0;
  s->append(data, size * n);
  return size * n;
}

// One easy handle per thread, reused so that its connection stays open.
CURL* threadHandle() {
  struct Handle {
    CURL* h = curl_easy_init();
    ~Handle() {
      if (h) curl_easy_cleanup(h);
    }
  };
  thread_local Handle handle;
  return handle.h;
}

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool EtcdStore::parseEndpoints(const std::string& text, std::vector<std::string>& out, std::string& error) {
  out.clear();
  std::size_t at = 0;
  // The <= lets an empty last entry be looked at: for a text ending in a comma, `at` equals the
  // size, the entry is empty and fails the scheme check. Empty text fails the same way.
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    std::string e = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    while (!e.empty() && e.back() == '/') e.pop_back();
    if (e.rfind("http://", 0) != 0 && e.rfind("https://", 0) != 0) {
      error = "--etcd-endpoints: \"" + printable(e) + "\" is not an http:// or https:// address";
      return false;
    }
    out.push_back(e);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return !out.empty();
}

EtcdStore::EtcdStore(Settings settings) : settings_(std::move(settings)) { initCurl(); }

EtcdStore::~EtcdStore() { shutdown(); }

bool EtcdStore::start(std::string& error) {
  CallFailure failure = CallFailure::None;
  // Asks for a key count without contents. The thread starts after this succeeds, so a failed
  // start leaves nothing to join.
  std::string answer =
      call("/v3/kv/range", json{{"key", base64(settings_.prefix)}, {"count_only", true}}.dump(), true, failure, error);
  if (failure != CallFailure::None) {
    error = "etcd does not answer at any of the endpoints (" + error + ")";
    return false;
  }
  watcher_ = std::thread([this] { watchLoop(); });
  return true;
}

// Starts at the endpoint that last answered and wraps around: with three endpoints and preferred_
// at 2 the order is 2, 0, 1. With retryAfterSending false, the loop ends at the first failure that
// may have reached etcd. Once `failure` is Unknown it stays so even if a later endpoint refuses
// the connection, while `error` describes the last endpoint tried.
std::string EtcdStore::call(const std::string& path, const std::string& body, bool retryAfterSending,
                            CallFailure& failure, std::string& error) {
  CURL* h = threadHandle();
  failure = CallFailure::NotConnected;
  if (!h) {
    error = "curl_easy_init failed";
    return "";
  }
  const std::size_t n = settings_.endpoints.size();
  const std::size_t first = preferred_.load();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (first + k) % n;
    std::string answer;
    char errbuf[CURL_ERROR_SIZE] = {};
    const std::string url = settings_.endpoints[i] + path;
    // Clears the options of the previous request but keeps open connections, so every option must
    // be set again here.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(1000L, settings_.requestTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, settings_.requestTimeoutMs);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // A stopping server does not wait for an etcd that does not answer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(
        h, CURLOPT_XFERINFOFUNCTION, +[](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
          return static_cast<EtcdStore*>(p)->stop_ ? 1 : 0;
        });
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK && status == 200) {
      preferred_ = i;
      reachable_ = true;
      failure = CallFailure::None;
      return answer;
    }
    error = settings_.endpoints[i] + ": " +
            (rc != CURLE_OK ? std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc))
                            : "HTTP " + std::to_string(status) + " " + printable(answer));
    // With these two codes the request was not sent, so trying elsewhere cannot apply a write
    // twice.
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) continue;
    // The request reached etcd: even an error answer ("request timed out") may be applied later.
    failure = CallFailure::Unknown;
    if (!retryAfterSending || stop_) break;
  }
  reachable_ = false;
  return "";
}

EtcdStore::Stored EtcdStore::read(const std::string& name) {
  Stored s;
  CallFailure failure = CallFailure::None;
  std::string error;
  std::string answer =
      call("/v3/kv/range", json{{"key", base64(settings_.prefix + name)}}.dump(), true, failure, error);
  if (failure != CallFailure::None) {
    ++failedReads_;
    s.doc.error = "cannot read " + name + " from etcd: " + error;
    logError("sync_server: " + s.doc.error);
    return s;
  }
  json j = json::parse(answer, nullptr, false);
  if (!j.is_object()) {
    s.doc.error = "etcd answered something that is not JSON";
    return s;
  }
  auto kvs = j.find("kvs");
  // etcd leaves kvs out when the key does not exist. That is no error: the default document goes
  // back, with modRevision empty to tell set to create the key.
  if (kvs == j.end() || !kvs->is_array() || kvs->empty()) return s;
  const json& kv = (*kvs)[0];
  std::optional<std::string> value = unbase64(kv.value("value", ""));
  std::optional<int> v = value ? documentVersion(*value) : std::nullopt;
  if (!v) {
    s.doc.error = name + " in etcd has no valid version field";
    logError("sync_server: " + s.doc.error);
    return s;
  }
  s.doc.version = *v;
  s.doc.text = std::move(*value);
  // The gateway sends 64-bit numbers as JSON strings, so the revision is kept as text and goes
  // back unchanged in the compare of set.
  s.modRevision = kv.value("mod_revision", "");
  return s;
}

SyncStore::Document EtcdStore::get(const std::string& name) { return read(name).doc; }

// The version check on the read alone would leave a gap, which the transaction closes. Say the
// read finds version 4 and the caller asserts 4: the document must carry 5, and if another server
// stores its own 5 first, the mod_revision differs and the put is not made. Without assertVersion
// the caller is taken to expect version 0.
SyncStore::SetResult EtcdStore::set(const std::string& name, std::optional<int> assertVersion,
                                    const std::string& document) {
  SetResult r;
  Stored cur = read(name);
  if (!cur.doc.ok()) {
    ++failedWrites_;
    r.outcome = SetOutcome::WriteFailed;
    r.message = cur.doc.error;
    return r;
  }
  r.version = cur.doc.version;
  if (cur.doc.version != assertVersion.value_or(0)) {
    r.outcome = SetOutcome::VersionMismatch;
    return r;
  }
  // Checked before the + 1 below, which would overflow.
  if (cur.doc.version == INT_MAX) {
    r.outcome = SetOutcome::Invalid;
    r.message = "version " + std::to_string(INT_MAX) + " is the last one; this document cannot be written again";
    return r;
  }
  std::optional<int> newVersion = documentVersion(document);
  if (!newVersion || *newVersion != cur.doc.version + 1) {
    r.outcome = SetOutcome::Invalid;
    r.message = "data must start with the version field " + std::to_string(cur.doc.version + 1);
    return r;
  }
  const std::string key = base64(settings_.prefix + name);
  json compare = cur.modRevision.empty()
                     ? json{{"target", "CREATE"}, {"key", key}, {"result", "EQUAL"}, {"create_revision", "0"}}
                     : json{{"target", "MOD"}, {"key", key}, {"result", "EQUAL"}, {"mod_revision", cur.modRevision}};
  json txn = {{"compare", json::array({compare})},
              {"success", json::array({json{{"request_put", {{"key", key}, {"value", base64(document)}}}}})}};
  CallFailure failure = CallFailure::None;
  std::string error;
  // Not retried after sending: if the first attempt had been applied, the second would fail its
  // compare and report a mismatch for a write that was stored.
  std::string answer = call("/v3/kv/txn", txn.dump(), false, failure, error);
  if (failure != CallFailure::None) {
    ++failedWrites_;
    r.outcome = SetOutcome::WriteFailed;
    r.message = failure == CallFailure::Unknown ? "etcd did not confirm the write (it may have been stored)"
                                                : "could not store the document";
    logError("sync_server: write of " + name + " to etcd failed: " + error);
    return r;
  }
  json j = json::parse(answer, nullptr, false);
  if (!j.is_object()) {
    ++failedWrites_;
    r.outcome = SetOutcome::WriteFailed;
    r.message = "etcd answered something that is not JSON";
    return r;
  }
  // The JSON form omits false fields, so a missing succeeded counts as a failed compare.
  if (!j.value("succeeded", false)) {
    // Another server stored a version since the read.
    r.outcome = SetOutcome::VersionMismatch;
    return r;
  }
  ++writes_;
  r.outcome = SetOutcome::Stored;
  r.version = *newVersion;
  Document stored{*newVersion, document, {}};
  std::vector<Watcher> woken = watches_.take(name, stored.version);
  wake(woken, stored);
  return r;
}

std::uint64_t EtcdStore::watch(const std::string& name, int knownVersion, Watcher watcher, Document& now) {
  {
    std::lock_guard stop(stopMutex_);
    if (stopping_) {
      now = get(name);
      return 0;
    }
  }
  // Registered before the read, so a change between the two is not missed.
  std::uint64_t id = watches_.add(name, knownVersion, std::move(watcher));
  Document doc = get(name);
  // If remove finds the entry gone, another thread has taken it and answers through the watcher,
  // so the id is returned and `now` stays unset; filling it too would answer twice.
  if ((!doc.ok() || doc.version != knownVersion) && watches_.remove(id)) {
    now = std::move(doc);
    return 0;
  }
  return id;
}

// stop_ comes first, since it makes the progress callbacks abort running transfers; otherwise the
// join could wait on an open stream. The thread does not join itself when a watcher it wakes calls
// shutdown, and after a first join joinable is false, so the destructor can follow an explicit
// call.
void EtcdStore::shutdown() {
  stop_ = true;
  SyncStore::shutdown();
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
}

SyncStore::Stats EtcdStore::stats() {
  Stats s;
  s.watchers = watches_.size();
  s.writes = writes_;
  s.failedReads = failedReads_;
  s.failedWrites = failedWrites_;
  s.healthy = reachable_ && watching_;
  return s;
}

void EtcdStore::catchUp() {
  std::vector<std::pair<std::string, int>> watched = watches_.watched();
  std::vector<std::string> names;
  // Drops repeats that stand next to each other, so a name with many listeners is read once: a, a,
  // b gives a, b.
  for (auto& [name, known] : watched)
    if (names.empty() || names.back() != name) names.push_back(name);
  for (const std::string& name : names) {
    Document doc = get(name);
    if (!doc.ok()) continue;
    std::vector<Watcher> woken = watches_.take(name, doc.version);
    wake(woken, doc);
  }
}

void EtcdStore::onWatchLine(const std::string& line, bool& created, bool& canceled) {
  json j = json::parse(line, nullptr, false);
  if (!j.is_object()) return;
  const json* result = j.contains("result") ? &j["result"] : &j;
  if (!result->is_object()) return;
  if (result->value("canceled", false)) {
    // Usually a start revision that was compacted away: start over from now, then catch up.
    logWarning("sync_server: the etcd watch was cancelled: " + printable(result->value("cancel_reason", "")));
    canceled = true;
    return;
  }
  if (result->value("created", false) && !created) {
    created = true;
    watching_ = true;
    // Whatever happened while no watch was open.
    catchUp();
  }
  if (auto h = result->find("header"); h != result->end() && h->is_object()) {
    long long rev = std::atoll(h->value("revision", "0").c_str());
    if (rev > lastRevision_) lastRevision_ = rev;
  }
  auto events = result->find("events");
  if (events == result->end() || !events->is_array()) return;
  for (const json& e : *events) {
    // PUT is the default value and so is left out of the JSON; deletions are skipped and wake
    // nobody.
    if (!e.is_object() || e.value("type", "PUT") != "PUT" || !e.contains("kv")) continue;
    const json& kv = e["kv"];
    std::optional<std::string> key = unbase64(kv.value("key", ""));
    std::optional<std::string> value = unbase64(kv.value("value", ""));
    if (!key || !value || key->rfind(settings_.prefix, 0) != 0) continue;
    std::optional<int> v = documentVersion(*value);
    if (!v) continue;
    long long rev = std::atoll(kv.value("mod_revision", "0").c_str());
    if (rev > lastRevision_) lastRevision_ = rev;
    const std::string name = key->substr(settings_.prefix.size());
    Document doc{*v, std::move(*value), {}};
    std::vector<Watcher> woken = watches_.take(name, doc.version);
    wake(woken, doc);
  }
}

void EtcdStore::watchLoop() {
  // Its own handle: catching up reads through the thread's handle while the stream is open.
  CURL* h = curl_easy_init();
  if (!h) return;
  std::size_t endpoint = preferred_.load();
  while (!stop_) {
    struct Stream {
      EtcdStore* self;
      std::string buffer;
      bool created = false;
      bool canceled = false;
    } stream{this, {}, false, false};
    json req = {
        {"create_request", {{"key", base64(settings_.prefix)}, {"range_end", base64(prefixEnd(settings_.prefix))}}}};
    // Resumes right after the last revision seen: after 41 the watch starts at 42, so puts made
    // while disconnected are replayed. At 0 the field is left out and the watch starts from now.
    if (lastRevision_ > 0) req["create_request"]["start_revision"] = std::to_string(lastRevision_ + 1);
    const std::string body = req.dump();
    const std::string url = settings_.endpoints[endpoint % settings_.endpoints.size()] + "/v3/watch";
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The stream has no overall timeout, as it may be idle for long; keepalive probes, begun after
    // 2 idle seconds, are what reveals a dead peer.
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 2L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* p) {
          auto* s = static_cast<Stream*>(p);
          s->buffer.append(data, size * n);
          // A chunk may hold several lines or end inside one; the unfinished rest waits in buffer
          // for the next chunk.
          for (std::size_t nl; (nl = s->buffer.find('\n')) != std::string::npos;) {
            std::string line = s->buffer.substr(0, nl);
            s->buffer.erase(0, nl + 1);
            s->self->onWatchLine(line, s->created, s->canceled);
            if (s->canceled) return std::size_t{0};
          }
          if (s->buffer.size() > (64u << 20)) return std::size_t{0};
          return size * n;
        });
    // Polled several times a second even while idle: ends the stream when the store stops.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(
        h, CURLOPT_XFERINFOFUNCTION, +[](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
          return static_cast<EtcdStore*>(p)->stop_ ? 1 : 0;
        });
    curl_easy_perform(h);
    watching_ = false;
    if (stop_) break;
    // The old revision would be cancelled again, so the next watch starts from now and catchUp
    // covers the gap.
    if (stream.canceled) lastRevision_ = 0;
    if (stream.created) logWarning("sync_server: the etcd watch at " + url + " ended; reconnecting");
    ++endpoint;
    // Waits about 200 ms before the next endpoint, in steps of 20 ms so that shutdown is not held
    // up.
    for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  curl_easy_cleanup(h);
}

}  // namespace lxsyncserver
