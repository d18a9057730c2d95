/*
 * Runs HTTP requests in the background of a frame loop, using libcurl's multi interface.
 * HttpService hands each request to its transport and returns it at once; the caller then watches
 * the shared request for its outcome. CurlTransport moves data only when polled, which the service
 * does at the start of each frame, and matches finished handles to requests through its map of
 * active transfers. Errors are delivered through the request as well.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace engine {

HttpRequest::HttpRequest(HttpMethod method, std::string url, std::vector<HttpFormField> form)
    : method_(method), url_(std::move(url)), form_(std::move(form)) {}

// The first outcome wins, and later calls change nothing. Any HTTP status arrives here, 404
// included, since fail is for transfers that broke. The fields are filled before the request is
// marked done.
void HttpRequest::complete(long status, std::string body) {
  if (isDone()) return;
  status_ = status;
  text_ = std::move(body);
  markDone();
}

void HttpRequest::fail(std::string error) {
  if (isDone()) return;
  // An empty reason is replaced, so a failed request has a text to show.
  error_ = error.empty() ? "transfer failed" : std::move(error);
  markDone();
}

// The base version only sleeps; zero or negative times return at once.
void HttpTransport::wait(int maxMs) {
  if (maxMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(maxMs));
}

// Percent-encodes names and values byte by byte, so the separators = and & cannot be confused with
// data. The field q with the value "a b&c" gives q=a%20b%26c; a space becomes %20, not a plus
// sign.
std::string encodeForm(const std::vector<HttpFormField>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto append = [&out](std::string_view s) {
    // Bytes are taken as unsigned because a negative char would index outside kHex.
    for (unsigned char c : s) {
      bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_' || c == '~';
      if (keep) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back('&');
    append(fields[i].name);
    out.push_back('=');
    append(fields[i].value);
  }
  return out;
}

namespace {

void ensureCurlGlobal() {
  static std::once_flag once;
  // If the initialisation throws, call_once leaves the flag unset, so the next transport tries
  // again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

// libcurl keeps raw pointers to this object, its errorText and its postData, so it must stay at
// one address until the easy handle is cleaned up.
struct Transfer {
  CURL* easy = nullptr;
  std::shared_ptr<HttpRequest> request;
  std::string body;
  std::string postData;
  curl_slist* headers = nullptr;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
  char errorText[CURL_ERROR_SIZE] = {};
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // The cap is tested before appending, so the body never grows past it: with a limit of 10 and 8
  // bytes held, a chunk of 3 is refused whole.
  if (t->body.size() + n > t->maxBytes) {
    t->tooLarge = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, n);
  return n;
}

}  // namespace

struct CurlTransport::Impl {
  CURLM* multi = nullptr;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

  // Takes the transfer out of the map but keeps it alive to the end, since the handle still points
  // into it until the cleanup. The handle leaves the multi handle before it is freed.
  void finish(CURL* easy, CURLcode code) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK) {
      t->request->complete(status, std::move(t->body));
    } else if (t->tooLarge) {
      t->request->fail("response larger than " + std::to_string(t->maxBytes) + " bytes");
    } else {
      std::string why = t->errorText[0] ? t->errorText : curl_easy_strerror(code);
      t->request->fail(why);
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(t->headers);
  }
};

CurlTransport::CurlTransport() : impl_(std::make_unique<Impl>()) {
  ensureCurlGlobal();
  impl_->multi = curl_multi_init();
  if (!impl_->multi) throw std::runtime_error("curl_multi_init failed");
}

CurlTransport::~CurlTransport() {
  // Requests still running end as failed with "cancelled", so nobody holding one waits forever.
  // The easy handles go first, then the Transfer objects they point into, and the multi handle
  // last.
  for (auto& [easy, t] : impl_->active) {
    curl_multi_remove_handle(impl_->multi, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(t->headers);
    t->request->fail("cancelled");
  }
  impl_->active.clear();
  curl_multi_cleanup(impl_->multi);
}

// Only sets the transfer up; data starts to move with poll. A setup failure marks the request as
// failed before this returns.
void CurlTransport::start(std::shared_ptr<HttpRequest> request, const HttpSettings& settings) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->maxBytes = settings.maxResponseBytes;
  CURL* easy = curl_easy_init();
  if (!easy) {
    t->request->fail("curl_easy_init failed");
    return;
  }
  t->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, t->request->url().c_str());
  // Limits the handle to these two schemes, so a file: URL, for example, fails.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops libcurl from using signals for timeouts, which do not mix well with threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorText);
  if (!settings.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str());
  if (!settings.caDirectory.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, settings.caDirectory.c_str());
  if (t->request->method() == HttpMethod::Post) {
    t->postData = encodeForm(t->request->form());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->postData.size()));
    // libcurl does not copy this data, which is why the form text is stored in the Transfer.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->postData.c_str());
    // No "Expect: 100-continue" round trip for larger forms.
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
  }
  CURLMcode rc = curl_multi_add_handle(impl_->multi, easy);
  if (rc != CURLM_OK) {
    curl_slist_free_all(t->headers);
    curl_easy_cleanup(easy);
    t->request->fail(curl_multi_strerror(rc));
    return;
  }
  // Moving the unique_ptr leaves the Transfer where it is, so the pointers given to libcurl stay
  // valid.
  impl_->active.emplace(easy, std::move(t));
}

// Never blocks: it does what can be done now, then settles each finished transfer. finish frees
// the handle, so the message must not be used after that call.
void CurlTransport::poll() {
  if (impl_->active.empty()) return;
  int running = 0;
  curl_multi_perform(impl_->multi, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &left)) {
    if (msg->msg == CURLMSG_DONE) impl_->finish(msg->easy_handle, msg->data.result);
  }
}

// Sleeps until a socket is ready or the time is up, but completes nothing; that takes a poll. With
// no transfers it falls back to a plain sleep.
void CurlTransport::wait(int maxMs) {
  if (maxMs <= 0) return;
  if (impl_->active.empty()) {
    HttpTransport::wait(maxMs);
    return;
  }
  int numfds = 0;
  curl_multi_poll(impl_->multi, nullptr, 0, maxMs, &numfds);
}

std::size_t CurlTransport::activeCount() const { return impl_->active.size(); }

HttpService::HttpService(World&) : transport_(std::make_unique<CurlTransport>()) {}

HttpService::~HttpService() = default;

std::shared_ptr<HttpRequest> HttpService::get(std::string url) {
  return send(std::make_shared<HttpRequest>(HttpMethod::Get, std::move(url)));
}

std::shared_ptr<HttpRequest> HttpService::postForm(std::string url, std::vector<HttpFormField> fields) {
  return send(std::make_shared<HttpRequest>(HttpMethod::Post, std::move(url), std::move(fields)));
}

// The request may already be done on return, if the transport could not start it.
std::shared_ptr<HttpRequest> HttpService::send(std::shared_ptr<HttpRequest> request) {
  transport_->start(request, settings);
  return request;
}

// A null transport throws and leaves the current one in place. Replacing a CurlTransport destroys
// it, which cancels its running requests.
void HttpService::setTransport(std::unique_ptr<HttpTransport> transport) {
  if (!transport) throw std::invalid_argument("HttpService::setTransport needs a transport");
  transport_ = std::move(transport);
}

void HttpService::beginFrame(World&) { transport_->poll(); }

}  // namespace engine
