#pragma once
// HTTP requests for behaviours: GET and urlencoded form POST, the body returned as text.
//
// Requests are asynchronous operations. The world's HttpService drives its transport once per frame
// from beginFrame, on the main thread, so a request completes between frames and a routine awaiting
// it (`co_await request;`) resumes after the updates of that frame. A transfer that fails (refused
// connection, timeout, oversized answer, cancellation) still completes, with error() set, so no
// routine waits forever. Tests swap the transport (setTransport) to script the answers.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/world.h"

namespace engine {

enum class HttpMethod { Get, Post };

struct HttpFormField {
  std::string name;
  std::string value;
  bool operator==(const HttpFormField&) const = default;
};

struct HttpSettings {
  long connectTimeoutMs = 5000;
  // Whole transfer, including a server that holds the request open (long polling).
  long totalTimeoutMs = 60000;
  // Larger answers fail the transfer instead of growing without bound.
  std::size_t maxResponseBytes = 8u << 20;
  // PEM file of the certificate authorities trusted for https, instead of the system's; empty: the
  // system's.
  std::string caFile;
  // Directory of PEM certificate authorities trusted for https as well, prepared with `openssl
  // rehash` (files named by subject hash); empty: none beyond caFile or the system's.
  std::string caDirectory;
};

class HttpRequest : public AsyncOperation {
 public:
  HttpRequest(HttpMethod method, std::string url, std::vector<HttpFormField> form = {});

  HttpMethod method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::vector<HttpFormField>& form() const { return form_; }

  // Valid once isDone(). A failed transfer has a non-empty error(), status 0 and no text.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  long status() const { return status_; }
  const std::string& text() const { return text_; }
  // Done with a 2xx answer.
  bool succeeded() const { return isDone() && !failed() && status_ >= 200 && status_ < 300; }

  // For transports, on the main thread; the first completion wins, later ones are ignored.
  void complete(long status, std::string body);
  void fail(std::string error);

 private:
  HttpMethod method_;
  std::string url_;
  std::vector<HttpFormField> form_;
  long status_ = 0;
  std::string text_;
  std::string error_;
};

// Carries requests to a server. Replaceable so tests can answer requests themselves.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Takes over `request`; it completes later, during poll().
  virtual void start(std::shared_ptr<HttpRequest> request, const HttpSettings& settings) = 0;
  // Moves transfers along and completes the finished ones. Main thread, once per frame.
  virtual void poll() = 0;
  // Blocks for at most maxMs or until there is network activity; hosts call it between frames.
  virtual void wait(int maxMs);
  virtual std::size_t activeCount() const = 0;
};

// libcurl's multi interface: every transfer progresses inside poll(), nothing runs on other threads.
class CurlTransport final : public HttpTransport {
 public:
  CurlTransport();
  // Outstanding transfers complete as failed ("cancelled").
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  void start(std::shared_ptr<HttpRequest> request, const HttpSettings& settings) override;
  void poll() override;
  void wait(int maxMs) override;
  std::size_t activeCount() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class HttpService : public Service {
 public:
  explicit HttpService(World& world);
  ~HttpService() override;

  std::shared_ptr<HttpRequest> get(std::string url);
  std::shared_ptr<HttpRequest> postForm(std::string url, std::vector<HttpFormField> fields);
  // Hands a prepared request to the transport and returns it.
  std::shared_ptr<HttpRequest> send(std::shared_ptr<HttpRequest> request);

  void setTransport(std::unique_ptr<HttpTransport> transport);
  HttpTransport& transport() { return *transport_; }
  void wait(int maxMs) { transport_->wait(maxMs); }

  void beginFrame(World&) override;

  // Applies to requests sent after a change.
  HttpSettings settings;

 private:
  std::unique_ptr<HttpTransport> transport_;
};

// application/x-www-form-urlencoded text of `fields`: letters, digits and - . _ ~ kept, every other
// byte as %XX.
std::string encodeForm(const std::vector<HttpFormField>& fields);

}  // namespace engine
