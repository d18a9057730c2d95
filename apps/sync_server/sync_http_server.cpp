/*
 * Serves sync jobs over HTTP or HTTPS on several single-threaded event loops, with a separate pool
 * for store calls that may block. Accepted sockets are dealt out to the loops in turn, and a
 * session object then reads a request, routes it, answers it and starts on the next. A listen with
 * nothing new is held until a store change, the end of the hold or the client's departure settles
 * it. Session state is touched only on its own loop, so results from other threads are posted back
 * there. The caller must open() successfully before run(), which blocks until shutdown.
 */
#include "sync_http_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "request_fields.h"
#include "server_log.h"

namespace lxsyncserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Cheap scan that spares dispatch() a second parse. "a%20b" gives false, since '2' starts an ASCII
// escape that both decoders read alike; "%E4" gives true, being the code unit U+00E4 in one
// reading and the lone byte E4 in the other. True only means the readings may differ; dispatch()
// still compares the parsed fields.
bool readingsMayDiffer(std::string_view query) {
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (query[i] == '+') return true;
    if (query[i] == '%' && i + 1 < query.size()) {
      const char c = query[i + 1];
      if (c == 'u' || c == 'U' || (c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        return true;
    }
  }
  return false;
}

std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the current second: a count of 1700000000123 leaves 123, printed as
  // ".123Z".
  long ms =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  // gmtime_r fills the caller's struct; gmtime would share one static buffer among the loop
  // threads that log at the same time.
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

}  // namespace

// State shared by the sessions, the accept loop and the store pool. Declaration order matters:
// members are built top to bottom, so config must precede the loops that read its thread count,
// and are destroyed bottom to top.
struct SyncHttpServer::Impl {
  Impl(JobHandler& h, HttpServerConfig c) : handler(h), config(std::move(c)) {}

  // Held by reference and used by session destructors, which may run as late as the destruction of
  // the loops, so the handler must outlive the server object.
  JobHandler& handler;
  HttpServerConfig config;
  std::string endpoint;

  // Connection bookkeeping outlives the io_context below: sessions destroyed with it still count down.
  std::mutex countMutex;
  // Open connections by address text, without the port. Guarded by countMutex; an address whose
  // count falls to zero is erased, so the map does not grow with every client ever seen.
  std::unordered_map<std::string, std::size_t> perAddress;
  // Changed under countMutex, but atomic so that health(), metrics() and connectionCount() can
  // read it without the lock.
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopping{false};

  // Empty means plain HTTP. Filled in open(), before any session exists, and consulted by
  // onAccept() to choose the stream type.
  std::optional<net::ssl::context> tls;
  // One event loop per thread, each connection on one of them: a connection's handlers never wait
  // for, or wake, another thread.
  std::vector<std::unique_ptr<net::io_context>> loops = [this] {
    std::vector<std::unique_ptr<net::io_context>> out;
    // A configured thread count of 0 still yields one loop, because ioc below refers to loops[0].
    for (std::size_t i = 0; i < std::max<std::size_t>(1, config.threads); ++i)
      out.push_back(std::make_unique<net::io_context>(1));
    return out;
  }();
  net::io_context& ioc = *loops[0];
  // A guard keeps its loop's run() from returning when no work is pending. The guards are not
  // released at shutdown; the loops end through stop().
  std::vector<net::executor_work_guard<net::io_context::executor_type>> busy = [this] {
    std::vector<net::executor_work_guard<net::io_context::executor_type>> out;
    for (auto& l : loops) out.push_back(net::make_work_guard(*l));
    return out;
  }();
  std::size_t nextLoop = 0;  // on the control strand
  // A short repeating timer on every loop stays the loop's earliest deadline, so that the deadlines
  // of requests (seconds away) do not reprogram the kernel's timer on every read and write.
  std::vector<std::unique_ptr<net::steady_timer>> ticks;
  // Rearms itself from its own handler until shutdown. The captured reference stays valid when
  // ticks grows, because the vector moves the unique_ptrs and not the timers they own.
  void tick(net::steady_timer& t) {
    t.expires_after(std::chrono::milliseconds(50));
    t.async_wait([this, &t](beast::error_code ec) {
      if (!ec && !stopping) tick(t);
    });
  }
  // Accepting, stopping and signals share one strand: stop() may come from any thread.
  net::strand<net::io_context::executor_type> control{net::make_strand(ioc)};
  tcp::acceptor acceptor{control};
  net::steady_timer acceptRetry{control};
  // Store calls, off the connection threads; destroyed first, while everything above still stands.
  net::thread_pool storePool{config.storeThreads};
  int boundPort = 0;

  // Counts a connection in, or refuses it at either limit. With a per-address limit of 2000, the
  // 2000th connection finds n = 1999 and passes, the next finds 2000 and is refused. Each success
  // must be matched by one release(), which the session's destructor does.
  bool admit(const std::string& address) {
    std::lock_guard lock(countMutex);
    std::size_t& n = perAddress[address];
    if (connections.load() >= config.maxConnections || n >= config.maxConnectionsPerAddress) {
      // The lookup above created a zero entry for an address not seen before; a refusal must not
      // leave it behind.
      if (n == 0) perAddress.erase(address);
      return false;
    }
    ++n;
    ++connections;
    return true;
  }
  void release(const std::string& address) {
    std::lock_guard lock(countMutex);
    auto it = perAddress.find(address);
    if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
    --connections;
  }

  void accept();
  void onAccept(beast::error_code ec, tcp::socket socket, net::io_context& loop);
  // Runs on the control strand. The exchange makes a second call, such as a signal after stop(),
  // do nothing. The store is shut down before the loops stop; handlers still queued by then do not
  // run, and the sessions they own go when the loops are destroyed.
  void shutdownNow() {
    if (stopping.exchange(true)) return;
    beast::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    handler.store().shutdown();
    for (auto& l : loops) l->stop();
  }
  std::string health();
  std::string metrics();
  RequestMetrics requests;
};

namespace {

// One connection. Runs on one event loop's thread; nothing in it is touched from elsewhere except
// through posts to that loop.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // The trailing arguments build the stream: a socket for plain HTTP, a socket and the TLS context
  // for HTTPS. The hold timer takes the stream's executor, so stream_ must be declared before
  // holdTimer_.
  template <class... Args>
  Session(SyncHttpServer::Impl& srv, net::io_context& loop, std::string address, Args&&... args)
      : srv_(srv),
        loop_(loop),
        address_(std::move(address)),
        stream_(std::forward<Args>(args)...),
        holdTimer_(stream_.get_executor()) {}
  // Runs when the last handler holding the session is gone. The store keeps only a weak reference
  // through the watcher, so a watch still registered has to be removed here.
  ~Session() {
    if (watchId_) srv_.handler.store().unwatch(watchId_);
    srv_.release(address_);
  }

  // onAccept() runs on the control strand, perhaps on another thread than this connection's loop,
  // so the first step is moved to that loop. As in the later handlers, the captured shared_ptr
  // keeps the session alive.
  void run() {
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
  }

 private:
  auto& lowest() { return beast::get_lowest_layer(stream_); }

  void begin() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      beast::error_code ignored;
      // respond() writes straight to the socket; without non-blocking mode a full send buffer
      // would stall every connection on this loop.
      lowest().socket().non_blocking(true, ignored);
      readHeader();
    } else {
      lowest().expires_after(srv_.config.headerTimeout);
      stream_.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->close();
        // Keeps the handshake's deadline running, so a client cannot gain a fresh header timeout
        // by finishing the handshake late.
        self->readHeader(true);
      });
    }
  }

  void readHeader(bool keepDeadline = false) {
    // A parser handles one message, so each request gets a new one. buffer_ is deliberately not
    // cleared: it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_.config.maxHeader));
    parser_->body_limit(srv_.config.maxBody);
    if (!keepDeadline) lowest().expires_after(srv_.config.headerTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    // Timing starts once the header is in, so idle time on a kept-alive connection does not count
    // towards the request's duration.
    started_ = Clock::now();
    if (ec) return onReadError(ec);
    const auto& req = parser_->get();
    summary_ = {};
    method_ = std::string(req.method_string());
    target_ = std::string(req.target());
    // Beast takes a repeated Content-Length with the same value; a proxy in front may not.
    if (req.count(http::field::content_length) > 1 ||
        req[http::field::content_length].find(',') != std::string_view::npos) {
      keepAlive_ = false;
      return respond(400, "error: bad request (more than one Content-Length)");
    }
    // Nothing more to read, as with a GET without a body or a POST with Content-Length 0.
    if (parser_->is_done()) return dispatch();
    if (req.method() == http::verb::post) {
      std::string_view type = req[http::field::content_type];
      // rfind at position 0 is a prefix test, so a trailing "; charset=UTF-8" is accepted.
      // Refusing here avoids reading a body of up to maxBody bytes, at the price of closing the
      // connection.
      if (type.rfind("application/x-www-form-urlencoded", 0) != 0) {
        keepAlive_ = false;
        return respond(415, "error: the body must be application/x-www-form-urlencoded");
      }
    }
    lowest().expires_after(srv_.config.bodyTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code e, std::size_t) {
      if (e) return self->onReadError(e);
      self->dispatch();
    });
  }

  // Sorts read failures into those closed silently, because the client left, ran out of time or
  // sent nothing, and those answered with a status. After an answered failure the position in the
  // byte stream is unknown, so the connection is not reused.
  void onReadError(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
        ec == net::error::connection_reset || ec == net::error::eof || !parser_ || !parser_->got_some()) {
      if (ec == beast::error::timeout && parser_ && parser_->got_some())
        logWarning("sync_server: " + address_ + " too slow sending its request; closed");
      return close();
    }
    keepAlive_ = false;
    if (started_ == Clock::time_point()) started_ = Clock::now();
    if (ec == http::error::header_limit) {
      // A request line that never ended within the limit is a long address; otherwise the headers.
      auto data = buffer_.cdata();
      std::string_view seen(static_cast<const char*>(data.data()), data.size());
      return respond(seen.find("\r\n") == std::string_view::npos ? 414 : 431, "error: request header too large");
    }
    if (ec == http::error::body_limit) return respond(413, "error: request body too large");
    return respond(400, "error: bad request (" + ec.message() + ")");
  }

  // Routes a complete request. For "/lxSync/server_job.php?a=1" the '?' is at 22, giving the path
  // before it and the query "a=1"; without a '?' the whole target is the path. A POST to /health
  // or /metrics falls through to the 404.
  void dispatch() {
    const auto& req = parser_->get();
    keepAlive_ = req.keep_alive();
    std::string_view target = req.target();
    std::size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    if (path == "/health" && req.method() == http::verb::get) {
      summary_.kind = "health";
      return respond(200, srv_.health(), "application/json");
    }
    if (path == "/metrics" && req.method() == http::verb::get) {
      summary_.kind = "metrics";
      return respond(200, srv_.metrics(), "text/plain; version=0.0.4; charset=utf-8");
    }
    if (path != srv_.endpoint) return respond(404, "error: not found");
    Fields fields, standard;
    if (req.method() == http::verb::get) {
      fields = parseFields(query, &decodeEscaped);
      // Both readings agree unless the query has "+", "%u" or an escaped byte of 0x80 and above.
      standard = readingsMayDiffer(query) ? parseFields(query, &decodeForm) : fields;
    } else if (req.method() == http::verb::post) {
      std::string_view type = req[http::field::content_type];
      // A POST without a body skipped the check in onHeader(). No unread bytes remain here, so
      // keepAlive_ can stay as the client asked.
      if (type.rfind("application/x-www-form-urlencoded", 0) != 0)
        return respond(415, "error: the body must be application/x-www-form-urlencoded");
      fields = parseFields(req.body(), &decodeForm);
    } else {
      return respond(405, "error: only GET and POST");
    }
    // Small enough to live inside the std::function: nothing allocated for a request that is no listen.
    SyncStore::Watcher onChange =
        [weak = std::weak_ptr<Session>(this->shared_from_this())](const SyncStore::Document& doc) {
          // The store may call this on any of its threads, hence the post to the session's loop.
          // The weak pointer lets a closed session die while its watcher is still registered, and
          // the document is copied for the later call.
          if (auto self = weak.lock()) net::post(self->loop_, [self, doc] { self->onChange(doc); });
        };
    const bool useStandard = req.method() == http::verb::get && standard != fields;
    // The store may block (fsync, etcd); it runs on its own threads so these stay free for
    // connections, timers and signals.
    starting_ = true;
    earlyChange_.reset();
    // First attempt on the loop's own thread, which saves two thread hops when no blocking is
    // needed. A deferred result means that the job has to be started again on the store pool.
    JobHandler::Start quick = srv_.handler.start(fields, onChange, useStandard ? &standard : nullptr, false);
    if (!quick.deferred) return onStarted(std::move(quick));
    net::post(srv_.storePool, [self = this->shared_from_this(), fields = std::move(fields),
                               standard = std::move(standard), useStandard, onChange = std::move(onChange)]() mutable {
      // fields and standard were moved into this closure, so the pointer passed here stays valid
      // for the whole call.
      JobHandler::Start s = self->srv_.handler.start(fields, onChange, useStandard ? &standard : nullptr);
      net::post(self->loop_, [self, s = std::move(s)]() mutable { self->onStarted(std::move(s)); });
    });
  }

  // Settles a started job in one of three ways: an answer that is ready goes out, a change that
  // arrived early answers the listen, or the listen is held. Only the last sets watchId_; after an
  // early change the watch has already fired.
  void onStarted(JobHandler::Start s) {
    starting_ = false;
    summary_ = s.summary;
    if (s.answer) return respond(200, *s.answer);
    if (earlyChange_) return respond(200, srv_.handler.answerListen(*earlyChange_));
    watchId_ = s.watchId;
    holdPath_ = s.relPath;
    // The deadline left over from reading the request would otherwise cut off the read that
    // peekWhileHeld() opens. From here the hold timer limits the wait.
    lowest().expires_never();
    holdTimer_.expires_after(srv_.handler.config().hold);
    holdTimer_.async_wait([self = this->shared_from_this()](beast::error_code ec) { self->onHoldEnd(ec); });
    peekWhileHeld();
  }

  // A held listen keeps a read open, so that a client that goes away releases its listen at once
  // instead of at the end of the hold. Bytes that arrive meanwhile (a pipelined request) are kept
  // for the next header read, and end the watching: that client is there.
  void peekWhileHeld() {
    if (peeking_ || buffer_.size() > 0) return;
    peeking_ = true;
    stream_.async_read_some(buffer_.prepare(4096), [self = this->shared_from_this()](
                                                       beast::error_code ec, std::size_t n) { self->onPeek(ec, n); });
  }

  void onPeek(beast::error_code ec, std::size_t n) {
    peeking_ = false;
    if (ec) {
      gone_ = true;
      // If unwatch() returns false, a change is already on its way, so watchId_ stays set and
      // onChange() still completes the request; onWritten() then closes because of gone_.
      if (watchId_ && srv_.handler.store().unwatch(watchId_)) watchId_ = 0;
      return close();
    }
    buffer_.commit(n);
    // The answer went out while this read was open, and onWritten() left the next header read to
    // this point. The bytes just committed are its beginning.
    if (resumeAfterPeek_) {
      resumeAfterPeek_ = false;
      holdTimer_.cancel();
      readHeader();
    }
  }

  // Answers a held listen with the new document. A watchId_ of 0 means the listen has been settled
  // already, so the change is dropped and no second answer is sent.
  void onChange(const SyncStore::Document& doc) {
    // The change can overtake the news that the listen is held.
    if (starting_) {
      earlyChange_ = doc;
      return;
    }
    if (!watchId_) return;
    watchId_ = 0;
    holdTimer_.cancel();
    respond(200, srv_.handler.answerListen(doc));
  }

  // Answers a listen whose hold ran out. unwatch() decides the race with a change: whoever takes
  // the watch out of the store's list sends the answer, so there is exactly one.
  void onHoldEnd(beast::error_code ec) {
    if (ec || !watchId_) return;
    // When the store no longer knows the watch, a change is on its way to onChange.
    if (!srv_.handler.store().unwatch(watchId_)) return;
    watchId_ = 0;
    // Building the timeout answer may read the store, so it stays on this thread only when such
    // reads do not block.
    if (!srv_.handler.store().readsMayBlock()) return respond(200, srv_.handler.answerListenTimeout(holdPath_));
    net::post(srv_.storePool, [self = this->shared_from_this(), path = holdPath_] {
      std::string answer = self->srv_.handler.answerListenTimeout(path);
      net::post(self->loop_, [self, answer = std::move(answer)]() mutable { self->respond(200, std::move(answer)); });
    });
  }

  // Builds the whole answer in out_ and sends it. body_ and out_ are members because an
  // asynchronous write needs its buffer until it completes and onWritten() still records the body.
  void respond(int status, std::string body, const char* type = "text/plain; charset=utf-8") {
    if (summary_.result.empty() || summary_.result == "held")
      summary_.result = body.substr(0, body.rfind("success:", 0) == 0 ? 19 : 120);
    status_ = status;
    // Decided once, so that the Connection header sent and what onWritten() does agree even if
    // shutdown starts in between.
    keepAliveAnswer_ = keepAlive_ && !srv_.stopping;
    body_ = std::move(body);
    out_.clear();
    out_.append("HTTP/1.1 ").append(std::to_string(status)).append(" ");
    out_.append(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status))));
    out_.append("\r\nContent-Type: ").append(type).append("\r\nServer: sync_server\r\nContent-Length: ");
    out_.append(std::to_string(body_.size())).append(keepAliveAnswer_ ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
    out_.append(body_);
    std::size_t written = 0;
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      // An answer nearly always fits the socket's send buffer: written at once, without a round
      // through the event loop.
      beast::error_code ec;
      written = lowest().socket().write_some(net::buffer(out_), ec);
      if (!ec && written == out_.size()) return onWritten({});
      if (ec && ec != net::error::would_block && ec != net::error::try_again) return onWritten(ec);
      // A full send buffer is no failure; everything is left to the asynchronous write. After a
      // partial write, say 3000 of 5000 bytes, that write sends the remaining 2000 from offset
      // 3000.
      if (ec) written = 0;
    }
    lowest().expires_after(srv_.config.writeTimeout);
    net::async_write(stream_, net::buffer(out_.data() + written, out_.size() - written),
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onWritten(ec); });
  }

  // Ends every answered request: records and logs it, then closes, waits for the open peek or
  // reads the next header. The log line shows the target only up to the '?', so job data in a
  // query stays out of it.
  void onWritten(beast::error_code ec) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    srv_.requests.record(summary_.kind, body_, status_, seconds);
    if (srv_.config.logRequests) {
      double ms = seconds * 1000.0;
      char dur[32];
      std::snprintf(dur, sizeof dur, "%.1f ms", ms);
      logInfo(utcNow() + " " + address_ + " " + printable(method_, 8) + " " +
              printable(target_.substr(0, target_.find('?')), 60) + " " +
              (summary_.kind.empty() ? "-" : summary_.kind) + " " +
              (summary_.name.empty() ? "-" : printable(summary_.name)) + " " + std::to_string(status_) + " " +
              printable(summary_.result) + " " + dur + (ec ? " (not delivered: " + ec.message() + ")" : ""));
    }
    if (ec || !keepAliveAnswer_ || gone_) return close();
    // A stream allows one outstanding read at a time, so a header read must not start beside the
    // peek.
    if (peeking_) {
      // The next request's header read starts when the open read completes; until then the
      // header deadline is kept by the hold timer.
      resumeAfterPeek_ = true;
      holdTimer_.expires_after(srv_.config.headerTimeout);
      holdTimer_.async_wait([self = this->shared_from_this()](beast::error_code e) {
        // The timer may have expired just before onPeek() cancelled it, in which case ec is clear;
        // the flag shows whether the wait still matters.
        if (!e && self->resumeAfterPeek_) self->close();
      });
      return;
    }
    readHeader();
  }

  // Can be called more than once, as errors are ignored. Closing ends the pending operations, and
  // cancelling the timer lets go of the reference its handler holds; otherwise a dead connection
  // would count against the limits until the hold ran out.
  void close() {
    beast::error_code ignored;
    holdTimer_.cancel();
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
  }

  SyncHttpServer::Impl& srv_;
  net::io_context& loop_;  // the event loop of this connection's socket
  std::string address_;
  Stream stream_;
  net::steady_timer holdTimer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  int status_ = 0;
  bool keepAliveAnswer_ = false;
  std::string body_, out_;  // the answer's body, and the whole answer as sent
  bool keepAlive_ = false;
  // The held listen's id in the store, or 0 for none; the store's list numbers its watches from 1.
  std::uint64_t watchId_ = 0;
  bool starting_ = false;
  bool peeking_ = false;
  bool resumeAfterPeek_ = false;
  bool gone_ = false;
  // A change that arrived while starting_ was set; cleared before each start so that an earlier
  // request's document cannot answer this one.
  std::optional<SyncStore::Document> earlyChange_;
  std::string holdPath_;
  Clock::time_point started_{};
  std::string method_, target_;
  JobHandler::Summary summary_;
};

}  // namespace

// Starts a single accept; onAccept() starts the next. With two loops the sockets go to loops 0, 1,
// 0, 1 and so on. The socket belongs to the chosen loop, while the handler runs on the control
// strand, which is why nextLoop needs no lock.
void SyncHttpServer::Impl::accept() {
  net::io_context& loop = *loops[nextLoop++ % loops.size()];
  acceptor.async_accept(
      loop, [this, &loop](beast::error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket), loop); });
}

void SyncHttpServer::Impl::onAccept(beast::error_code ec, tcp::socket socket, net::io_context& loop) {
  if (stopping || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors: wait for connections to end instead of spinning.
    logWarning("sync_server: accept failed: " + ec.message());
    acceptRetry.expires_after(std::chrono::milliseconds(50));
    acceptRetry.async_wait([this](beast::error_code e) {
      if (!e) accept();
    });
    return;
  }
  beast::error_code aec;
  std::string address = socket.remote_endpoint(aec).address().to_string();
  // remote_endpoint() fails when the client has already gone. That is tested first, so admit()
  // counts only connections that get a session to release them.
  if (aec || !admit(address)) {
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    // Small answers go out at once instead of waiting for earlier data to be acknowledged. A
    // failure only costs speed and is ignored.
    socket.set_option(tcp::no_delay(true), aec);
    if (tls) {
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(*this, loop, address, std::move(socket), *tls)
          ->run();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(*this, loop, address, std::move(socket))->run();
    }
  }
  accept();
}

// Takes one snapshot of the store's counters and writes it as JSON. A degraded store still gets
// status 200, so a monitor has to read the status and ready fields.
std::string SyncHttpServer::Impl::health() {
  SyncStore::Stats s = handler.store().stats();
  std::string out = "{\"status\":\"" + std::string(s.healthy ? "ok" : "degraded") + "\"";
  out += ",\"ready\":" + std::string(handler.store().ready() ? "true" : "false");
  out += ",\"version\":\"" + config.versionText + "\"";
  out += ",\"store\":\"" + std::string(handler.store().kind()) + "\"";
  out += ",\"cached_documents\":" + std::to_string(s.cachedDocuments);
  out += ",\"cached_bytes\":" + std::to_string(s.cachedBytes);
  out += ",\"held_listens\":" + std::to_string(s.watchers);
  out += ",\"writes\":" + std::to_string(s.writes);
  out += ",\"failed_reads\":" + std::to_string(s.failedReads);
  out += ",\"failed_writes\":" + std::to_string(s.failedWrites);
  out += ",\"connections\":" + std::to_string(connections.load());
  return out + "}";
}

// Writes the Prometheus text format: a HELP line, a TYPE line and the sample for each metric.
std::string SyncHttpServer::Impl::metrics() {
  SyncStore::Stats s = handler.store().stats();
  std::string out;
  auto one = [&out](const char* name, const char* type, const char* help, double value) {
    char v[32];
    // Seventeen significant digits keep large counters exact; plain %g would print 1234567 as
    // 1.23457e+06.
    std::snprintf(v, sizeof v, "%.17g", value);
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " + v + "\n";
  };
  requests.write(out);
  one("lxsync_held_listens", "gauge", "Listen requests held open, waiting for a change.",
      static_cast<double>(s.watchers));
  one("lxsync_connections", "gauge", "Open client connections.", static_cast<double>(connections.load()));
  one("lxsync_ready", "gauge", "1 once the store can be used.", handler.store().ready() ? 1 : 0);
  one("lxsync_healthy", "gauge", "1 while the store is reachable and writable.", s.healthy ? 1 : 0);
  one("lxsync_store_writes_total", "counter", "Documents stored.", static_cast<double>(s.writes));
  one("lxsync_store_failed_reads_total", "counter", "Store reads that failed.", static_cast<double>(s.failedReads));
  one("lxsync_store_failed_writes_total", "counter", "Store writes that failed or were not confirmed.",
      static_cast<double>(s.failedWrites));
  one("lxsync_store_refused_writes_total", "counter", "Store writes the store refused; nothing was stored.",
      static_cast<double>(s.refusedWrites));
  one("lxsync_cached_documents", "gauge", "Documents kept in memory.", static_cast<double>(s.cachedDocuments));
  // Present only with a remote store, so a file store does not show etcd metrics that stay at
  // zero.
  if (s.roundTrips) {
    one("lxsync_etcd_watch_reconnects_total", "counter", "etcd watch streams that ended or were moved.",
        static_cast<double>(s.watchReconnects));
    out += "# HELP lxsync_etcd_request_duration_seconds Round trips to etcd (reads, writes, checks).\n";
    out += "# TYPE lxsync_etcd_request_duration_seconds histogram\n";
    writeHistogram(out, "lxsync_etcd_request_duration_seconds", "", *s.roundTrips);
  }
  return out;
}

SyncHttpServer::SyncHttpServer(JobHandler& handler, HttpServerConfig config)
    : impl_(std::make_unique<Impl>(handler, std::move(config))) {
  // Reads basePath from the stored copy, since the parameter has been moved from. "/lxSync" gives
  // "/lxSync/server_job.php", which dispatch() compares exactly.
  impl_->endpoint = impl_->config.basePath + "/server_job.php";
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
SyncHttpServer::~SyncHttpServer() = default;

bool SyncHttpServer::open(std::string& error) {
  Impl& m = *impl_;
  beast::error_code ec;
  // Either file name turns TLS on, so a half-filled configuration does not quietly serve plain
  // HTTP. The options below leave TLS 1.2 and newer.
  if (!m.config.tlsCertFile.empty() || !m.config.tlsKeyFile.empty()) {
    m.tls.emplace(net::ssl::context::tls_server);
    m.tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
    m.tls->use_certificate_chain_file(m.config.tlsCertFile, ec);
    if (ec) {
      error = "cannot use the certificate " + m.config.tlsCertFile + ": " + ec.message();
      return false;
    }
    m.tls->use_private_key_file(m.config.tlsKeyFile, net::ssl::context::pem, ec);
    if (ec) {
      error = "cannot use the key " + m.config.tlsKeyFile + ": " + ec.message();
      return false;
    }
  }
  auto address = net::ip::make_address(m.config.bind, ec);
  if (ec) {
    error = "--bind " + m.config.bind + " is not an IP address";
    return false;
  }
  tcp::endpoint ep(address, static_cast<unsigned short>(m.config.port));
  // The steps up to listen() share one error code: the first failure skips the rest and is
  // reported below.
  m.acceptor.open(ep.protocol(), ec);
  // SO_REUSEADDR only lets a restarted server bind past connections in TIME_WAIT; unlike
  // SO_REUSEPORT it never lets two servers listen on one port.
  if (!ec) m.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) m.acceptor.bind(ep, ec);
  if (!ec) m.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + m.config.bind + ":" + std::to_string(m.config.port) + ": " + ec.message();
    return false;
  }
  // Read back from the socket, because with port 0 the system picks the number.
  m.boundPort = m.acceptor.local_endpoint().port();
  return true;
}

int SyncHttpServer::port() const { return impl_->boundPort; }

std::size_t SyncHttpServer::connectionCount() const { return impl_->connections.load(); }

// The calling thread drives loop 0 and one thread is started for each further loop. This works
// once per object: afterwards the acceptor is closed, the loops are stopped and stopping stays
// set.
void SyncHttpServer::run(bool stopOnSignals) {
  Impl& m = *impl_;
  std::optional<net::signal_set> signals;
  if (stopOnSignals) {
    signals.emplace(m.control, SIGINT, SIGTERM);
    signals->async_wait([&m](beast::error_code ec, int) {
      if (!ec) m.shutdownNow();
    });
  }
  // Posted so that accepting begins on the control strand, which guards the acceptor and nextLoop.
  net::post(m.control, [&m] { m.accept(); });
  for (auto& l : m.loops) {
    m.ticks.push_back(std::make_unique<net::steady_timer>(*l));
    m.tick(*m.ticks.back());
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < m.loops.size(); ++i) threads.emplace_back([&m, i] { m.loops[i]->run(); });
  m.ioc.run();
  for (auto& t : threads) t.join();
  // Comes after the loops have ended. Store jobs not yet begun are dropped and running ones are
  // waited for; the results they post to the stopped loops are not delivered.
  m.storePool.stop();
  m.storePool.join();
}

// Only queues the shutdown and returns at once; the server has finished when run() returns.
void SyncHttpServer::stop() {
  Impl& m = *impl_;
  net::post(m.control, [&m] { m.shutdownNow(); });
}

}  // namespace lxsyncserver
