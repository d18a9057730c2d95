/*
 * Keeps versioned documents as keys in etcd, talking JSON over HTTP with libcurl. Reads and writes
 * go through call, which tries the endpoints in turn from preferred_, and callOne, which sorts
 * each failure by whether the request may have taken effect. A write is a read followed by a
 * transaction that holds only if the key is unchanged since. start launches two threads: watchLoop
 * keeps a stream of changes open and wakes waiting watchers, and probeLoop checks the member
 * behind a quiet stream. They coordinate through shared flags such as stop_, inStream_ and
 * abandonWatch_, and shutdown joins both.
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

// Four characters per started group of three bytes: 5 bytes give 4 * (7 / 3) = 8. EVP_EncodeBlock
// also writes a closing zero byte, which lands on the string's own terminator.
std::string base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Gives nullopt for a length that is not a multiple of four or for characters that do not decode;
// empty input gives an empty string.
std::optional<std::string> unbase64(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "TQ==" decodes
  // to 3 bytes, pad is 2, and the single byte "M" remains.
  std::size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// The first key after every key that starts with `prefix`.
std::string prefixEnd(std::string prefix) {
  // "ab" becomes "ac". A trailing 0xFF cannot be raised, so it is dropped and the byte before it
  // raised: "a\xFF" becomes "b".
  while (!prefix.empty()) {
    if (static_cast<unsigned char>(prefix.back()) < 0xFF) {
      prefix.back() = static_cast<char>(prefix.back() + 1);
      return prefix;
    }
    prefix.pop_back();
  }
  // An empty prefix, or one made of 0xFF bytes alone, has no upper neighbour; etcd takes a single
  // zero byte as range_end to mean every key from the start key on.
  return std::string(1, '\0');
}

// Returning fewer bytes than were offered makes libcurl fail the transfer, so an answer that would
// pass 64 MiB ends as an error instead of filling memory.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* s = static_cast<std::string*>(out);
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
  // Thread-local because an easy handle must not be used by two threads at once; its destructor
  // closes the connection when the thread ends. The handle is null if curl_easy_init failed, which
  // callOne checks.
  thread_local Handle handle;
  return handle.h;
}

// From the steady clock, so setting the system time does not disturb the silence measured by
// probeLoop. Only differences between two values mean anything.
std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Global setup has to come before other libcurl use and happen once, however many stores are
// constructed.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Splits at commas and drops trailing slashes, since request paths begin with one. On failure
// `out` may already hold the entries before the bad one.
bool EtcdStore::parseEndpoints(const std::string& text, std::vector<std::string>& out, std::string& error) {
  out.clear();
  std::size_t at = 0;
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

namespace {

std::string allEndpoints(const std::vector<std::string>& endpoints) {
  std::string out;
  for (const std::string& e : endpoints) out += (out.empty() ? "" : ", ") + e;
  return out;
}

// etcd's gateway maps these gRPC codes (invalid argument, unauthenticated, permission denied, not
// found, resource exhausted) to statuses for requests it turned down before proposing them.
bool isRefusal(long status) {
  // Callers take a refusal as proof that nothing was stored, so a status belongs here only if etcd
  // sends it before applying anything. Others, such as 503, end up as Unknown.
  return status == 400 || status == 401 || status == 403 || status == 404 || status == 413 || status == 429;
}

}  // namespace

// Tries the endpoints in order, round after round, until one answers, the wait is over or the
// store is stopped. Even a wait of zero gets one full round, because the deadline is checked after
// it.
bool EtcdStore::start(std::string& error, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // With count_only the answer carries no keys or values, so the probe stays small however much is
  // stored.
  const std::string probe = json{{"key", base64(settings_.prefix)}, {"count_only", true}}.dump();
  for (int attempt = 1;; ++attempt) {
    std::string tried;
    bool answered = false;
    for (std::size_t i = 0; i < settings_.endpoints.size() && !answered; ++i) {
      Answer a = callOne(i, "/v3/kv/range", probe, std::min(1000L, settings_.requestTimeoutMs));
      if (a.failure == CallFailure::None) {
        preferred_ = i;
        answered = true;
      } else {
        tried += (tried.empty() ? "" : "; ") + a.error;
      }
    }
    if (answered) break;
    if (stop_) {
      error = "stopped while waiting for etcd";
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "etcd did not answer at any of the endpoints " + allEndpoints(settings_.endpoints) + " (" + tried + ")";
      return false;
    }
    logWarning("sync_server: waiting for etcd (try " + std::to_string(attempt) + "): " + tried);
    // Up to half a second between rounds, slept in 20 ms slices so that a stop or the deadline is
    // noticed quickly.
    for (int k = 0; k < 25 && !stop_ && std::chrono::steady_clock::now() < deadline; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The threads start only after this check, so a start that fails leaves none running.
  if (!checkDocumentSize(error)) return false;
  watcher_ = std::thread([this] { watchLoop(); });
  prober_ = std::thread([this] { probeLoop(); });
  ready_ = true;
  return true;
}

// A transaction whose comparison always fails, carrying a put as large as the largest document: etcd
// checks a request's size before it looks at the comparison, and a failed comparison stores nothing.
bool EtcdStore::checkDocumentSize(std::string& error) {
  // A limit of 0 skips the check.
  if (settings_.maxDocumentBytes == 0) return true;
  const std::string key = base64(settings_.prefix);
  // A key's version is 0 when it does not exist and higher otherwise, so "less than 0" can never
  // hold.
  json compare = {{"target", "VERSION"}, {"key", key}, {"result", "LESS"}, {"version", "0"}};
  json txn = {{"compare", json::array({compare})},
              {"success", json::array({json{{"request_put",
                                             {{"key", base64(settings_.prefix + std::string(100, 'x') + ".txt")},
                                              {"value", base64(std::string(settings_.maxDocumentBytes, ' '))}}}}})}};
  // Trying another member after an unclear failure is harmless here, as the put can never be
  // carried out.
  Answer a = call("/v3/kv/txn", txn.dump(), true);
  if (a.failure == CallFailure::None) return true;
  if (a.failure == CallFailure::Refused)
    error = "--max-document " + std::to_string(settings_.maxDocumentBytes) +
            " is more than etcd takes in one request (etcd: " + a.refusal +
            "); lower --max-document or raise etcd's --max-request-bytes";
  else
    error = "cannot check the document size with etcd: " + a.error;
  return false;
}

// Sends one POST to one endpoint and classifies the result: None for a 200, NotConnected if the
// request never left, Refused if etcd turned it down, Unknown if it may still take effect. The
// choice of another endpoint is left to the caller.
EtcdStore::Answer EtcdStore::callOne(std::size_t i, const std::string& path, const std::string& body, long timeoutMs) {
  Answer a;
  a.failure = CallFailure::NotConnected;
  CURL* h = threadHandle();
  if (!h) {
    a.error = "curl_easy_init failed";
    return a;
  }
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string url = settings_.endpoints[i] + path;
  // Clears the options of the previous request but keeps the open connections.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(1000L, timeoutMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  // libcurl keeps only the pointer, so `body` has to outlive curl_easy_perform.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // A stopping server does not wait for an etcd that does not answer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(
      h, CURLOPT_XFERINFOFUNCTION, +[](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        // A non-zero return aborts the transfer. That is not a connect error, so the call ends as
        // Unknown.
        return static_cast<EtcdStore*>(p)->stop_ ? 1 : 0;
      });
  const auto began = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  roundTrips_.observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK && status == 200) {
    a.failure = CallFailure::None;
    return a;
  }
  a.error = settings_.endpoints[i] + ": " +
            (rc != CURLE_OK ? std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc))
                            : "HTTP " + std::to_string(status) + " " + printable(a.body, 300));
  // Only these two codes prove that nothing was sent. A connect that runs out of time reports
  // CURLE_OPERATION_TIMEDOUT instead and is treated as Unknown.
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) return a;
  if (rc == CURLE_OK && isRefusal(status)) {
    a.failure = CallFailure::Refused;
    json j = json::parse(a.body, nullptr, false);
    std::string message = j.is_object() ? j.value("message", j.value("error", "")) : "";
    // Cuts the 12 characters of etcd's own prefix: "etcdserver: request is too large" becomes
    // "request is too large".
    if (message.rfind("etcdserver: ", 0) == 0) message.erase(0, 12);
    a.refusal = message.empty() ? "HTTP " + std::to_string(status) : printable(message, 200);
    return a;
  }
  // The request reached etcd: even an error answer ("request timed out") may be applied later.
  a.failure = CallFailure::Unknown;
  return a;
}

// Starts at the preferred endpoint and wraps around: with three endpoints and preferred_ at 2 the
// order is 2, 0, 1. NotConnected always moves on, and a refusal is final. After Unknown it moves
// on only with retryAfterSending, which is for requests that can be repeated without harm.
EtcdStore::Answer EtcdStore::call(const std::string& path, const std::string& body, bool retryAfterSending) {
  const std::size_t n = settings_.endpoints.size();
  const std::size_t first = preferred_.load();
  Answer a;
  std::string errors;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (first + k) % n;
    a = callOne(i, path, body, settings_.requestTimeoutMs);
    if (a.failure == CallFailure::None) {
      preferred_ = i;
      reachable_ = true;
      return a;
    }
    errors += (errors.empty() ? "" : "; ") + a.error;
    a.error = errors;
    if (a.failure == CallFailure::Refused) {
      // A refusal is still an answer, so etcd counts as reachable.
      reachable_ = true;
      return a;
    }
    if (a.failure == CallFailure::Unknown && (!retryAfterSending || stop_)) break;
  }
  reachable_ = false;
  return a;
}

EtcdStore::Stored EtcdStore::read(const std::string& name) {
  Stored s;
  Answer a = call("/v3/kv/range", json{{"key", base64(settings_.prefix + name)}}.dump(), true);
  if (a.failure != CallFailure::None) {
    ++failedReads_;
    s.doc.error = "the store cannot be read";
    logError("sync_server: cannot read " + name + " from etcd: " + a.error);
    return s;
  }
  json j = json::parse(a.body, nullptr, false);
  if (!j.is_object()) {
    ++failedReads_;
    s.doc.error = "the store cannot be read";
    logError("sync_server: etcd answered the read of " + name + " with something that is not JSON");
    return s;
  }
  auto kvs = j.find("kvs");
  // No kvs means the key does not exist. That is not an error: the result has no error text and an
  // empty modRevision, which set takes as "create it".
  if (kvs == j.end() || !kvs->is_array() || kvs->empty()) return s;
  const json& kv = (*kvs)[0];
  std::optional<std::string> value = unbase64(kv.value("value", ""));
  std::optional<int> v = value ? documentVersion(*value) : std::nullopt;
  // A value without a readable version is reported as an error, which also keeps set from
  // overwriting it.
  if (!v) {
    s.doc.error = name + " in the store has no valid version field";
    logError("sync_server: " + s.doc.error);
    return s;
  }
  s.doc.version = *v;
  s.doc.text = std::move(*value);
  // Kept as text, because the gateway writes 64-bit numbers as JSON strings and set sends it back
  // unchanged.
  s.modRevision = kv.value("mod_revision", "");
  return s;
}

SyncStore::Document EtcdStore::get(const std::string& name) { return read(name).doc; }

// Optimistic write: reads the current document, checks the versions, then stores only if the key
// has not changed since the read. With version 4 stored, assertVersion must be 4 and the document
// must carry version 5. A missing assertVersion counts as 0.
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
  // Has to come before the next check, where version + 1 would overflow.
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
  // A create_revision of 0 holds only while the key is absent; otherwise mod_revision must match,
  // and any write to the key changes it. Of two servers that read the same state, only one can
  // succeed.
  json compare = cur.modRevision.empty()
                     ? json{{"target", "CREATE"}, {"key", key}, {"result", "EQUAL"}, {"create_revision", "0"}}
                     : json{{"target", "MOD"}, {"key", key}, {"result", "EQUAL"}, {"mod_revision", cur.modRevision}};
  json txn = {{"compare", json::array({compare})},
              {"success", json::array({json{{"request_put", {{"key", key}, {"value", base64(document)}}}}})}};
  // Not repeated after an unclear failure: if the first try had been applied, the second would
  // fail its comparison and report a mismatch caused by this very write.
  Answer a = call("/v3/kv/txn", txn.dump(), false);
  if (a.failure == CallFailure::Refused) {
    ++refusedWrites_;
    r.outcome = SetOutcome::WriteFailed;
    r.message = "the store refused the document (" + a.refusal + ")";
    logError("sync_server: etcd refused the write of " + name + ": " + a.error);
    return r;
  }
  if (a.failure != CallFailure::None) {
    ++failedWrites_;
    r.outcome = SetOutcome::WriteFailed;
    r.message = a.failure == CallFailure::Unknown ? "the store did not confirm the write (it may have been stored)"
                                                  : "could not store the document";
    logError("sync_server: write of " + name + " to etcd failed: " + a.error);
    return r;
  }
  json j = json::parse(a.body, nullptr, false);
  if (!j.is_object()) {
    ++failedWrites_;
    r.outcome = SetOutcome::WriteFailed;
    r.message = "the store did not confirm the write (it may have been stored)";
    logError("sync_server: etcd answered the write of " + name + " with something that is not JSON");
    return r;
  }
  // A missing "succeeded" field reads as false, meaning the comparison did not hold.
  if (!j.value("succeeded", false)) {
    // Another server stored a version since the read.
    r.outcome = SetOutcome::VersionMismatch;
    return r;
  }
  ++writes_;
  r.outcome = SetOutcome::Stored;
  r.version = *newVersion;
  Document stored{*newVersion, document, {}};
  // Watchers on this server are woken at once instead of waiting for the change to come back
  // through the watch stream.
  std::vector<Watcher> woken = watches_.take(name, stored.version);
  wake(woken, stored);
  return r;
}

// Returns 0 with the answer in `now`, or a non-zero id when the watcher stays registered. A failed
// read is answered at once too, with its error in `now`.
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
  // If remove returns false, `now` stays untouched and the id is returned, so a watcher already
  // taken by a wake is not answered a second time here.
  if ((!doc.ok() || doc.version != knownVersion) && watches_.remove(id)) {
    now = std::move(doc);
    return 0;
  }
  return id;
}

void EtcdStore::shutdown() {
  // Set before the joins: running transfers and both loops poll this flag, and the watch stream
  // would otherwise stay open with the join waiting on it.
  stop_ = true;
  SyncStore::shutdown();
  // A thread cannot join itself, so a shutdown from within one of these threads skips that one.
  // The joinable test lets shutdown run again from the destructor.
  for (std::thread* t : {&watcher_, &prober_})
    if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
}

SyncStore::Stats EtcdStore::stats() {
  Stats s;
  s.watchers = watches_.size();
  s.writes = writes_;
  s.failedReads = failedReads_;
  s.failedWrites = failedWrites_;
  s.refusedWrites = refusedWrites_;
  s.watchReconnects = watchReconnects_;
  // Healthy needs all three: start has finished, the latest call got an answer, and a watch stream
  // is confirmed open.
  s.healthy = ready_ && reachable_ && watching_;
  s.roundTrips = roundTrips_.snapshot();
  return s;
}

// Reads every watched document again and wakes the watchers its version concerns. A document that
// cannot be read is skipped and its watchers keep waiting.
void EtcdStore::catchUp() {
  std::vector<std::pair<std::string, int>> watched = watches_.watched();
  std::vector<std::string> names;
  // Drops only neighbouring repeats, so it counts on watched() listing equal names together: a, a,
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

// Handles one JSON message of the stream, with or without the gateway's "result" wrapper; lines
// that are not a JSON object are ignored. It runs inside the stream's write callback, so the
// stream waits while watchers are woken.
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
    // The header moves the revision on even without events, so a reconnect resumes from a recent
    // point. It never moves back.
    if (rev > lastRevision_) lastRevision_ = rev;
  }
  auto events = result->find("events");
  if (events == result->end() || !events->is_array()) return;
  for (const json& e : *events) {
    // PUT is the default event type and may be left out of the JSON, so a missing type counts as
    // PUT. Deletions wake nobody.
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
    // State of a single connection: `buffer` holds the start of a line whose end has not arrived
    // yet.
    struct Stream {
      EtcdStore* self;
      std::string buffer;
      bool created = false;
      bool canceled = false;
    } stream{this, {}, false, false};
    json req = {
        {"create_request", {{"key", base64(settings_.prefix)}, {"range_end", base64(prefixEnd(settings_.prefix))}}}};
    // Resumes right after the last revision seen, for example 42 after 41. With 0 the field is
    // left out and etcd starts from the present.
    if (lastRevision_ > 0) req["create_request"]["start_revision"] = std::to_string(lastRevision_ + 1);
    const std::string body = req.dump();
    watchEndpoint_ = endpoint % settings_.endpoints.size();
    const std::string url = settings_.endpoints[watchEndpoint_] + "/v3/watch";
    // Reset before inStream_ is set, so the silence of an earlier stream is not held against this
    // one.
    watchLastHeard_ = nowMillis();
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Only connecting has a time limit; the stream itself is meant to stay open indefinitely, with
    // keepalive and probeLoop to notice a dead peer.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 2L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* p) {
          auto* s = static_cast<Stream*>(p);
          s->self->watchLastHeard_ = nowMillis();
          s->buffer.append(data, size * n);
          // Chunks do not follow line ends: one may carry several messages or part of one, so
          // whole lines are handled and the rest waits for more data.
          for (std::size_t nl; (nl = s->buffer.find('\n')) != std::string::npos;) {
            std::string line = s->buffer.substr(0, nl);
            s->buffer.erase(0, nl + 1);
            s->self->onWatchLine(line, s->created, s->canceled);
            if (s->canceled) return std::size_t{0};
          }
          if (s->buffer.size() > (64u << 20)) return std::size_t{0};
          return size * n;
        });
    // Polled several times a second even while idle: ends the stream when the store stops or the
    // member fails its progress check.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(
        h, CURLOPT_XFERINFOFUNCTION, +[](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
          auto* self = static_cast<EtcdStore*>(p);
          return self->stop_ || self->abandonWatch_ ? 1 : 0;
        });
    inStream_ = true;
    curl_easy_perform(h);
    inStream_ = false;
    watching_ = false;
    if (stop_) break;
    ++watchReconnects_;
    // Forgets the revision so that the next watch starts from now; catchUp then covers the gap
    // once that watch is created.
    if (stream.canceled) lastRevision_ = 0;
    // Read and cleared in one step, so the request to abandon this stream does not end the next
    // one as well.
    const bool abandoned = abandonWatch_.exchange(false);
    if (abandoned)
      logWarning("sync_server: the etcd member " + settings_.endpoints[watchEndpoint_] +
                 " did not answer its progress check; moving the watch to the next member");
    else if (stream.created)
      logWarning("sync_server: the etcd watch at " + url + " ended; reconnecting");
    ++endpoint;
    // Waits up to 200 ms before reconnecting, but not after a failed progress check, when the next
    // member is tried at once.
    for (int i = 0; i < 10 && !stop_ && !abandoned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  curl_easy_cleanup(h);
}

// Probes the watched member only when its stream has been silent for a whole interval, since a
// quiet stream looks the same whether nothing changes or the member is stuck.
void EtcdStore::probeLoop() {
  const std::string probe = json{{"key", base64(settings_.prefix)}, {"count_only", true}}.dump();
  while (!stop_) {
    for (long slept = 0; slept < settings_.probeIntervalMs && !stop_; slept += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stop_ || !inStream_ || abandonWatch_) continue;
    if (nowMillis() - watchLastHeard_ < settings_.probeIntervalMs) continue;
    const std::size_t watched = watchEndpoint_;
    // Linearizable: a member cut off from the others cannot answer it either.
    Answer a = callOne(watched, "/v3/kv/range", probe, settings_.probeTimeoutMs);
    // A refusal also shows that the member is alive.
    if (a.failure == CallFailure::None || a.failure == CallFailure::Refused || stop_) continue;
    logWarning("sync_server: etcd progress check failed: " + a.error);
    // Requests go elsewhere too, instead of waiting out their timeout on the same member.
    std::size_t expected = watched;
    // Moves preferred_ only if it still names the failed member, so a choice made meanwhile by
    // another request stands. With three endpoints, 2 is followed by 0.
    preferred_.compare_exchange_strong(expected, (watched + 1) % settings_.endpoints.size());
    // The stream's progress callback sees this flag and ends the transfer; watchLoop then clears
    // it and connects to the next member.
    abandonWatch_ = true;
  }
}

}  // namespace lxsyncserver
