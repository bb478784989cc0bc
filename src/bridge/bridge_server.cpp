// The bridge's HTTP server on Beast/Asio. This is the only file that sees
// the HTTP library; handlers work on the plain types of bridge_http.hpp.
//
// Each I/O thread runs its own io_context; a connection lives on one of them
// for its whole life, so its handlers never run at once and need no strand.
//
// Connection bounds: a fresh connection must send its request head within
// the header time-out (slow senders are cut off there); a kept-alive one must
// send its next head within the idle time-out. Heads are limited in size
// (431), bodies by the route's limit, checked from the declared length
// before anything is read (413), and read within the body time-out; only a
// few large bodies are buffered at once, and the bodies of callers without
// the token share one byte budget (503). A Transfer-Encoding other than
// plain "chunked" is answered 501 and the connection closed. The guard runs
// before a body is read. At the connection cap the oldest connection that
// is waiting for a request head makes room for the new one (idle ones
// cannot lock the browser out); only when every place holds a request in
// progress is the new one closed on accept.
#include "bridge/bridge_server.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "bridge/bridge_routes.hpp"
#include "bridge/creative_bridge.hpp"
#include "bridge/json_body.hpp"
#include "core/runtime.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "ipc/app_handle.hpp"

namespace zem::bridge {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 4u << 20;
constexpr std::size_t kFileChunk = 128u << 10;
constexpr char kBusy[] = "The bridge is busy; try again in a moment";

// One Transfer-Encoding field whose only coding is "chunked".
bool plain_chunked(const RequestHeaders& headers) {
  if (headers.count("transfer-encoding") != 1) return false;
  auto value = headers.first("transfer-encoding");
  if (!value) return false;
  std::string_view v = *value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return iequals_ascii(v, "chunked");
}

std::string error_text(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

Method method_of(http::verb verb) {
  switch (verb) {
    case http::verb::get: return Method::kGet;
    case http::verb::post: return Method::kPost;
    case http::verb::options: return Method::kOptions;
    default: return Method::kOther;
  }
}

// Parses one request into storage the session keeps between requests, so a
// request costs no allocation per header field: names and values are copied
// into one text, the body into another.
class RequestReader final : public http::basic_parser<true> {
 public:
  struct Head {
    Method method = Method::kOther;
    std::string target;
    unsigned version = 11;
    std::string fields;  // name and value texts, back to back
    std::vector<std::array<std::uint32_t, 4>> spans;  // name at, name size, value at, value size
    std::string body;

    void clear() {
      target.clear();
      fields.clear();
      spans.clear();
      body.clear();
    }
    void headers_into(RequestHeaders& out) const {
      out.clear();
      for (const auto& [n, nl, v, vl] : spans)
        out.add(std::string_view(fields).substr(n, nl), std::string_view(fields).substr(v, vl));
    }
  };

  explicit RequestReader(Head& head) : head_(head) { head_.clear(); }

  // Asked before each piece of a body of unknown length is kept; a refusal
  // ends the read with buffer_overflow.
  void admit_body_bytes(std::function<bool(std::size_t)> admit) { admit_ = std::move(admit); }

 private:
  void on_request_impl(http::verb verb, beast::string_view, beast::string_view target, int version,
                       beast::error_code&) override {
    head_.method = method_of(verb);
    head_.target.assign(target.data(), target.size());
    head_.version = static_cast<unsigned>(version);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    const auto at = static_cast<std::uint32_t>(head_.fields.size());
    head_.fields.append(name.data(), name.size());
    head_.fields.append(value.data(), value.size());
    head_.spans.push_back({at, static_cast<std::uint32_t>(name.size()),
                           static_cast<std::uint32_t>(at + name.size()), static_cast<std::uint32_t>(value.size())});
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    // Declared lengths were checked against the route's limit before here.
    if (length) head_.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, kReelBodyLimit)));
  }
  std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    if (admit_ && !admit_(body.size())) {
      ec = http::error::buffer_overflow;
      return 0;
    }
    head_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  Head& head_;
  std::function<bool(std::size_t)> admit_;
};

// The head of an answer: status line, headers, length, connection.
void write_head(std::string& out, unsigned version, const BridgeResponse& r, std::uint64_t length,
                bool keep_alive) {
  auto reason = http::obsolete_reason(static_cast<http::status>(r.status));
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : r.headers) {
    out.append(name.data(), name.size());
    out += ": ";
    out += value;
    out += "\r\n";
  }
  const bool bodiless = r.status == 204 || r.status == 304 || r.status < 200;
  if (!bodiless) {
    out += "Content-Length: ";
    out += std::to_string(length);
    out += "\r\n";
  }
  if (!keep_alive && version >= 11) out += "Connection: close\r\n";
  if (keep_alive && version == 10) out += "Connection: keep-alive\r\n";
  out += "\r\n";
}

class Session;
using Stream = beast::basic_stream<tcp, asio::io_context::executor_type, beast::unlimited_rate_policy>;

class ServerCore final : public BridgeServer, public std::enable_shared_from_this<ServerCore> {
 public:
  explicit ServerCore(std::shared_ptr<BridgeContext> ctx)
      : ctx_(std::move(ctx)), settings_(ctx_->settings) {
    const std::size_t n = std::max<std::size_t>(1, settings_.io_threads);
    for (std::size_t i = 0; i < n; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      keep_running_.emplace_back(asio::make_work_guard(*contexts_.back()));
    }
    acceptor_.emplace(*contexts_[0]);
    retry_timer_.emplace(*contexts_[0]);
    drain_timer_.emplace(*contexts_[0]);
  }

  Status open();
  std::uint16_t port() const override { return port_; }
  void run() override;
  void stop() override;

  BridgeContext& context() { return *ctx_; }
  const BridgeSettings& settings() const { return settings_; }
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }

  bool try_take_large_body() {
    if (large_bodies_.fetch_add(1) < settings_.max_large_bodies) return true;
    large_bodies_.fetch_sub(1);
    return false;
  }
  void give_back_large_body() { large_bodies_.fetch_sub(1); }

  // Bytes of bodies from callers without the token, across connections.
  bool try_reserve_unauthenticated(std::size_t bytes) {
    std::size_t held = unauthenticated_bytes_.load();
    do {
      if (bytes > settings_.max_unauthenticated_body_bytes ||
          held > settings_.max_unauthenticated_body_bytes - bytes)
        return false;
    } while (!unauthenticated_bytes_.compare_exchange_weak(held, held + bytes));
    return true;
  }
  void give_back_unauthenticated(std::size_t bytes) { unauthenticated_bytes_.fetch_sub(bytes); }

  void forget(Session* session);
  std::uint64_t next_serial() { return serial_.fetch_add(1); }

  // Runs `task` on `where` once fewer than the allowed number of handlers
  // are running; `task` must call handler_done() when it is over.
  void schedule_handler(Executor& where, Task task) {
    {
      std::lock_guard lock(handlers_mu_);
      if (running_handlers_ >= settings_.max_running_handlers) {
        waiting_handlers_.emplace_back(&where, std::move(task));
        return;
      }
      ++running_handlers_;
    }
    where.post(std::move(task));
  }
  void handler_done() {
    std::pair<Executor*, Task> next;
    {
      std::lock_guard lock(handlers_mu_);
      if (waiting_handlers_.empty()) {
        --running_handlers_;
        return;
      }
      next = std::move(waiting_handlers_.front());
      waiting_handlers_.pop_front();
    }
    next.first->post(std::move(next.second));
  }

 private:
  asio::io_context& accept_context() { return *contexts_[0]; }
  void do_accept();
  void on_accept(const beast::error_code& ec, Stream::socket_type socket);
  void close_listener();
  void begin_drain();
  // Lets every I/O thread end once its connections are gone.
  void release_threads_locked() { keep_running_.clear(); }

  std::shared_ptr<BridgeContext> ctx_;
  const BridgeSettings settings_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::size_t next_context_ = 0;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> retry_timer_;
  std::optional<asio::steady_timer> drain_timer_;
  std::uint16_t port_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> large_bodies_{0};
  std::atomic<std::size_t> unauthenticated_bytes_{0};
  std::atomic<std::uint64_t> serial_{0};
  std::mutex handlers_mu_;  // guards the two below
  std::size_t running_handlers_ = 0;
  std::deque<std::pair<Executor*, Task>> waiting_handlers_;

  std::mutex mu_;  // guards sessions_ and keep_running_
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
};

class Session final : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<ServerCore> core, Stream::socket_type socket)
      : core_(std::move(core)), stream_(std::move(socket)), serial_(core_->next_serial()) {}

  // Read from the accepting thread: the order of arrival, and whether the
  // connection waits for a request head (nothing of a request in hand).
  std::uint64_t serial() const { return serial_; }
  bool awaiting_request() const { return awaiting_.load(std::memory_order_acquire); }
  // Chosen to make room (under the server's lock): not chosen twice.
  bool leaving() const { return leaving_; }
  void mark_leaving() { leaving_ = true; }
  ~Session() {
    release_large_body();
    core_->forget(this);
  }

  void start() {
    // Answers are first written straight away (see send); the socket must
    // say "would block" then instead of blocking the I/O thread.
    beast::error_code ec;
    stream_.socket().non_blocking(true, ec);
    if (ec) return close_now();
    stream_.expires_after(core_->settings().header_timeout);
    read_request();
  }

  // Posted by the server's stop: an idle connection closes now, a busy one
  // after the answer it is working on.
  void on_server_stop() {
    stopping_ = true;
    if (idle()) close_now();
  }
  void force_close() { close_now(); }
  asio::io_context::executor_type executor() { return stream_.get_executor(); }

 private:
  // -- reading ---------------------------------------------------------------
  void read_request() {
    if (stopping_ || core_->stopping()) return close_now();
    reader_.emplace(head_);
    reader_->header_limit(static_cast<std::uint32_t>(core_->settings().max_header_bytes));
    // The route's limit is checked once the route is known.
    reader_->body_limit(boost::none);
    reading_head_ = true;
    awaiting_.store(true, std::memory_order_release);
    http::async_read_header(stream_, buffer_, *reader_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->reading_head_ = false;
                              self->awaiting_.store(false, std::memory_order_release);
                              self->on_header(ec);
                            });
  }

  // Waiting for a request of which no byte has come yet.
  bool idle() const { return reading_head_ && buffer_.size() == 0 && !reader_->got_some(); }

  void on_header(beast::error_code ec) {
    if (!ec) return handle_header();
    if (ec == http::error::header_limit) return refuse(431, "Request header fields too large");
    // A malformed head gets an answer; a closed or timed-out connection none.
    const bool malformed = ec.category() == http::make_error_code(http::error::bad_method).category() &&
                           ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (malformed) return refuse(400, "Bad request");
    close_now();
  }

  void handle_header() {
    keep_alive_ = reader_->keep_alive();
    body_pending_ = !reader_->is_done();
    path_ = std::string_view(head_.target).substr(0, head_.target.find('?'));
    request_.method = head_.method;
    request_.path = path_;
    request_.param = {};
    request_.body.clear();
    head_.headers_into(request_.headers);

    if (request_.headers.count("host") > 1) return refuse(400, "Duplicate Host header");
    // Only plain chunked framing is read. Any other coding ("xchunked",
    // "chunked, identity") would leave the body unread and let its bytes
    // pass for the next request.
    if (request_.headers.count("transfer-encoding") > 0 && !plain_chunked(request_.headers))
      return refuse(501, "Transfer-Encoding not supported");
    RouteMatch match = match_route(request_.method, path_);
    if (!match.path_known) return send(bare(404));
    if (request_.method == Method::kOptions) {
      BridgeResponse preflight = answer_preflight(core_->context().guard, request_.headers);
      preflight.bridge_headers = false;
      return send(std::move(preflight));
    }
    if (!match.route) {
      BridgeResponse r = bare(405);
      r.set("allow", allowed_methods(path_));
      return send(std::move(r));
    }
    route_ = match.route;
    request_.param = match.param;

    const bool json = route_->body == BodyKind::kJson;
    auto declared = reader_->content_length();
    if (json) {
      if (!is_json_content_type(request_.headers)) return send(unsupported_media_type());
      if (declared && *declared > route_->body_limit) return send(payload_too_large());
    }
    if (!guard_passes()) return send(BridgeResponse(route_->guard == GuardKind::kToken ? 401 : 403));
    if (!json || !body_pending_) return dispatch();

    if (!declared || *declared > core_->settings().large_body_bytes) {
      if (!core_->try_take_large_body()) return send(text_response(503, kBusy));
      holds_large_body_ = true;
    }
    // Callers without the token share one budget of buffered body bytes: a
    // declared length is reserved whole, chunks as they come.
    if (route_->guard != GuardKind::kToken) {
      if (declared) {
        if (!reserve_unauthenticated(static_cast<std::size_t>(*declared))) return send(text_response(503, kBusy));
      } else {
        reader_->admit_body_bytes([this](std::size_t n) {
          if (reserve_unauthenticated(n)) return true;
          over_budget_ = true;
          return false;
        });
      }
    }
    auto expect = request_.headers.first("expect");
    if (head_.version >= 11 && expect && iequals_ascii(*expect, "100-continue")) {
      static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(core_->settings().body_timeout);
      asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->close_now();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  bool guard_passes() const {
    const BridgeContext& ctx = core_->context();
    if (route_->guard == GuardKind::kOriginAndHost)
      return check_origin_and_host(ctx.guard, request_.headers);
    return check_bridge_request(ctx.guard, request_.headers, ctx.token);
  }

  void read_body() {
    reader_->body_limit(route_->body_limit);
    stream_.expires_after(core_->settings().body_timeout);
    http::async_read(stream_, buffer_, *reader_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_body(ec);
                     });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return send(payload_too_large());
    if (over_budget_) return send(text_response(503, kBusy));
    if (ec) return close_now();
    body_pending_ = false;
    request_.body = std::move(head_.body);
    dispatch();
  }

  // -- handling --------------------------------------------------------------
  void dispatch() {
    stream_.expires_never();
    std::shared_ptr<ipc::AppHandle> app;
    if (route_->run_on != RunOn::kServer) app = core_->context().app.lock();
    if (!app) return send(run_handler());
    Executor& where =
        route_->run_on == RunOn::kBlocking ? app->runtime().blocking() : app->runtime().workers();
    // The application is held until the handler has run: the pools it runs
    // on belong to it.
    core_->schedule_handler(where, [self = shared_from_this(), app, work = asio::make_work_guard(executor())]() mutable {
      BridgeResponse response = self->run_handler();
      self->core_->handler_done();
      asio::post(self->executor(), [self, response = std::move(response)]() mutable {
        self->send(std::move(response));
      });
      work.reset();
    });
  }

  BridgeResponse run_handler() {
    try {
      return route_->handler(core_->context(), request_);
    } catch (const std::exception&) {
      return text_response(500, "The bridge could not answer this request");
    }
  }

  // -- answering -------------------------------------------------------------
  static BridgeResponse bare(unsigned status) {
    BridgeResponse r(status);
    r.bridge_headers = false;
    return r;
  }

  // An answer after which the connection closes (the request was unusable).
  void refuse(unsigned status, std::string text) {
    keep_alive_ = false;
    BridgeResponse r = text_response(status, std::move(text));
    r.bridge_headers = false;
    send(std::move(r));
  }

  void send(BridgeResponse r) {
    if (r.bridge_headers) add_bridge_headers(core_->context().guard, r, request_.headers);
    const bool keep = keep_alive_ && !body_pending_ && !stopping_ && !core_->stopping();
    const std::uint64_t size = r.file ? r.file->size : r.body.size();
    out_.clear();
    write_head(out_, head_.version == 10 ? 10 : 11, r, size, keep);
    // Writes that wait for the socket get a deadline that grows with the
    // answer, so a client that stops reading does not hold the connection
    // for ever.
    const auto write_deadline = core_->settings().body_timeout + std::chrono::seconds(size >> 20);
    if (r.file) {
      stream_.expires_after(write_deadline);
      file_ = std::move(r.file);
      file_offset_ = 0;
      asio::async_write(stream_, asio::buffer(out_),
                        [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
                          if (ec) return self->on_written(ec, keep);
                          self->write_file_chunk(keep);
                        });
      return;
    }
    const bool bodiless = r.status == 204 || r.status == 304 || r.status < 200;
    if (!bodiless) out_ += r.body;
    // Nearly every answer fits the socket's send buffer. Writing it now
    // and going on to the next request saves a round through the scheduler
    // (a posted completion, a write deadline set and cancelled, and an
    // extra epoll_wait) on each request; only the rest of a partial write
    // waits for the socket.
    beast::error_code ec;
    std::size_t written = stream_.socket().write_some(asio::buffer(out_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      written = 0;
      ec = {};
    }
    if (ec) return on_written(ec, keep);
    if (written == out_.size()) return on_written({}, keep);
    stream_.expires_after(write_deadline);
    asio::async_write(stream_, asio::buffer(out_.data() + written, out_.size() - written),
                      [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
                        self->on_written(ec, keep);
                      });
  }

  // Streams the file with pread; a file that shrinks while it is sent ends
  // the connection (the declared length cannot be met).
  void write_file_chunk(bool keep) {
    if (file_offset_ >= file_->size) return on_written({}, keep);
    if (!chunk_) chunk_ = std::make_unique<char[]>(kFileChunk);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, file_->size - file_offset_));
    ssize_t n;
    do {
      n = ::pread(file_->fd.get(), chunk_.get(), want, static_cast<off_t>(file_offset_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return close_now();
    file_offset_ += static_cast<std::uint64_t>(n);
    asio::async_write(stream_, asio::buffer(chunk_.get(), static_cast<std::size_t>(n)),
                      [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
                        if (ec) return self->on_written(ec, keep);
                        self->write_file_chunk(keep);
                      });
  }

  void on_written(beast::error_code ec, bool keep) {
    file_.reset();
    route_ = nullptr;
    request_.body.clear();
    release_large_body();
    if (out_.capacity() > 65536) std::string().swap(out_);
    if (ec) return close_now();
    if (!keep) return linger_close();
    stream_.expires_after(core_->settings().idle_timeout);
    read_request();
  }

  // -- closing ---------------------------------------------------------------
  void close_now() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // Half-closes, then reads what the client still sends for a moment, so an
  // answer given before its body was read is not lost to a reset.
  void linger_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    buffer_.clear();
    drain_more(0);
  }

  void drain_more(std::size_t total) {
    if (total > kLingerBytes) return close_now();
    stream_.async_read_some(buffer_.prepare(16384),
                            [self = shared_from_this(), total](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close_now();
                              self->buffer_.clear();
                              self->drain_more(total + n);
                            });
  }

  void release_large_body() {
    if (holds_large_body_) core_->give_back_large_body();
    holds_large_body_ = false;
    if (unauthenticated_reserved_ > 0) core_->give_back_unauthenticated(unauthenticated_reserved_);
    unauthenticated_reserved_ = 0;
    over_budget_ = false;
  }

  bool reserve_unauthenticated(std::size_t bytes) {
    if (!core_->try_reserve_unauthenticated(bytes)) return false;
    unauthenticated_reserved_ += bytes;
    return true;
  }

  std::shared_ptr<ServerCore> core_;
  Stream stream_;
  const std::uint64_t serial_;
  // Starts true: a fresh connection has sent nothing yet.
  std::atomic<bool> awaiting_{true};
  bool leaving_ = false;  // guarded by the server's lock
  beast::flat_buffer buffer_;
  RequestReader::Head head_;
  std::optional<RequestReader> reader_;
  BridgeRequest request_;
  std::string_view path_;
  std::string out_;
  std::optional<FileBody> file_;
  std::uint64_t file_offset_ = 0;
  std::unique_ptr<char[]> chunk_;
  const Route* route_ = nullptr;
  bool keep_alive_ = true;
  bool body_pending_ = false;
  bool reading_head_ = false;
  bool stopping_ = false;
  bool holds_large_body_ = false;
  bool over_budget_ = false;
  std::size_t unauthenticated_reserved_ = 0;
};

Status ServerCore::open() {
  auto fail_open = [](const std::string& why) { return fail("Could not open local bridge: {}", why); };
  beast::error_code ec;
  tcp::resolver resolver(accept_context());
  auto endpoints = resolver.resolve(settings_.host, std::to_string(settings_.port),
                                    tcp::resolver::numeric_service, ec);
  if (ec) return fail_open(error_text(ec));
  beast::error_code last(EADDRNOTAVAIL, boost::system::system_category());
  for (const auto& entry : endpoints) {
    tcp::acceptor candidate(accept_context());
    // Reusing the address lets a start right after a stop bind while old
    // connections linger in TIME_WAIT; it never allows a second listener.
    candidate.open(entry.endpoint().protocol(), ec);
    if (!ec) candidate.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) candidate.bind(entry.endpoint(), ec);
    if (!ec) candidate.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last = ec;
      continue;
    }
    *acceptor_ = std::move(candidate);
    port_ = acceptor_->local_endpoint(ec).port();
    return ok_status();
  }
  return fail_open(error_text(last));
}

void ServerCore::run() {
  if (running_.exchange(true)) return;
  auto self = shared_from_this();
  asio::post(accept_context(), [self] { self->do_accept(); });
  for (auto& context : contexts_) {
    asio::io_context* ioc = context.get();
    std::thread([self, ioc] {
      run_thread_start_hook();
      set_current_thread_name("zem-bridge");
      for (;;) {
        try {
          ioc->run();
          break;
        } catch (const std::exception&) {
          // A handler failed; the connection it served is gone, the rest go on.
        }
      }
    }).detach();
  }
}

void ServerCore::do_accept() {
  if (!acceptor_->is_open()) return;
  asio::io_context& target = *contexts_[next_context_++ % contexts_.size()];
  acceptor_->async_accept(target, [self = shared_from_this()](beast::error_code ec, Stream::socket_type socket) {
    self->on_accept(ec, std::move(socket));
  });
}

void ServerCore::on_accept(const beast::error_code& ec, Stream::socket_type socket) {
  if (ec == asio::error::operation_aborted || !acceptor_->is_open() || stopping()) return;
  if (ec) {
    // Out of descriptors or memory: wait a moment instead of spinning.
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory) {
      retry_timer_->expires_after(std::chrono::milliseconds(100));
      retry_timer_->async_wait([self = shared_from_this()](beast::error_code wait_ec) {
        if (!wait_ec) self->do_accept();
      });
      return;
    }
    return do_accept();
  }
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<Session> session, make_room;
  {
    std::lock_guard lock(mu_);
    if (sessions_.size() >= settings_.max_connections) {
      // The oldest connection waiting for a request head goes; it is closed
      // on its own thread and leaves the table a moment later.
      for (auto& [ptr, weak] : sessions_) {
        auto s = weak.lock();
        if (s && s->awaiting_request() && !s->leaving() && (!make_room || s->serial() < make_room->serial()))
          make_room = std::move(s);
      }
      if (make_room) make_room->mark_leaving();
    }
    if (sessions_.size() < settings_.max_connections || make_room) {
      session = std::make_shared<Session>(shared_from_this(), std::move(socket));
      sessions_.emplace(session.get(), session);
    }
  }
  if (make_room) asio::post(make_room->executor(), [make_room] { make_room->force_close(); });
  if (session) {
    asio::post(session->executor(), [session] { session->start(); });
  } else {
    socket.close(ignored);  // over the connection cap, every place busy
  }
  do_accept();
}

void ServerCore::forget(Session* session) {
  std::lock_guard lock(mu_);
  sessions_.erase(session);
  if (sessions_.empty() && stopping()) {
    release_threads_locked();
    // Weak: the first I/O thread may already be on its way out.
    asio::post(accept_context(), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->drain_timer_->cancel();
    });
  }
}

void ServerCore::close_listener() {
  beast::error_code ignored;
  acceptor_->close(ignored);
  retry_timer_->cancel();
}

void ServerCore::stop() {
  if (stop_requested_.exchange(true)) return;
  stopping_.store(true, std::memory_order_release);
  if (!running_.load()) {
    close_listener();
    std::lock_guard lock(mu_);
    release_threads_locked();
    return;
  }
  auto closed = std::make_shared<std::promise<void>>();
  auto future = closed->get_future();
  asio::post(accept_context(), [self = shared_from_this(), closed] {
    self->close_listener();
    closed->set_value();
    self->begin_drain();
  });
  // The first I/O thread answers at once unless it is gone (server error).
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready &&
      accept_context().stopped())
    close_listener();
}

void ServerCore::begin_drain() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mu_);
    for (auto& [ptr, weak] : sessions_)
      if (auto s = weak.lock()) open.push_back(std::move(s));
    if (open.empty()) {
      release_threads_locked();
      return;
    }
  }
  drain_timer_->expires_after(settings_.drain_timeout);
  drain_timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    std::vector<std::shared_ptr<Session>> left;
    {
      std::lock_guard lock(self->mu_);
      for (auto& [ptr, weak] : self->sessions_)
        if (auto s = weak.lock()) left.push_back(std::move(s));
    }
    for (auto& s : left) asio::post(s->executor(), [s] { s->force_close(); });
  });
  for (auto& s : open) asio::post(s->executor(), [s] { s->on_server_stop(); });
}

}  // namespace

Result<std::shared_ptr<BridgeServer>> open_bridge_server(std::shared_ptr<BridgeContext> context) {
  auto core = std::make_shared<ServerCore>(std::move(context));
  ZEM_CHECK(core->open());
  return std::shared_ptr<BridgeServer>(std::move(core));
}

}  // namespace zem::bridge
