// The bridge's HTTP server on Beast/Asio. This is the only file that sees
// the HTTP library; handlers work on the plain types of bridge_http.hpp.
//
// Connection bounds: a fresh connection must send its request head within
// the header time-out (slow senders are cut off there); a kept-alive one may
// wait the idle time-out for its next request, then the same header
// time-out applies. Heads are limited in size (431), bodies by the route's
// limit, checked from the declared length before anything is read (413), and
// read within the body time-out; only a few large bodies are buffered at
// once (503). The guard runs before a body is read. Connections beyond the
// cap are closed on accept.
#include "bridge/bridge_server.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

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
using Strand = asio::strand<asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 4u << 20;
constexpr std::size_t kFileChunk = 128u << 10;

std::string error_text(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// A body streamed from an open file with pread; a file that shrinks while
// it is sent ends the connection (the declared length cannot be met).
struct FdBody {
  struct value_type {
    UniqueFd fd;
    std::uint64_t size = 0;
  };
  static std::uint64_t size(const value_type& v) { return v.size; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(beast::error_code& ec) {
      buf_ = std::make_unique<char[]>(kFileChunk);
      ec = {};
    }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (offset_ >= body_.size) return boost::none;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, body_.size - offset_));
      ssize_t n;
      do {
        n = ::pread(body_.fd.get(), buf_.get(), want, static_cast<off_t>(offset_));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        ec = n == 0 ? beast::error_code(boost::system::errc::io_error, boost::system::generic_category())
                    : beast::error_code(errno, boost::system::system_category());
        return boost::none;
      }
      offset_ += static_cast<std::uint64_t>(n);
      return std::make_pair(asio::const_buffer(buf_.get(), static_cast<std::size_t>(n)),
                            offset_ < body_.size);
    }

   private:
    value_type& body_;
    std::uint64_t offset_ = 0;
    std::unique_ptr<char[]> buf_;
  };
};

Method method_of(http::verb verb) {
  switch (verb) {
    case http::verb::get: return Method::kGet;
    case http::verb::post: return Method::kPost;
    case http::verb::options: return Method::kOptions;
    default: return Method::kOther;
  }
}

void collect_headers(const http::fields& fields, RequestHeaders& out) {
  out = RequestHeaders();
  out.reserve(16);
  for (const auto& f : fields) {
    auto name = f.name_string();
    auto value = f.value();
    out.add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
}

class Session;

class ServerCore final : public BridgeServer, public std::enable_shared_from_this<ServerCore> {
 public:
  explicit ServerCore(std::shared_ptr<BridgeContext> ctx)
      : ctx_(std::move(ctx)),
        settings_(ctx_->settings),
        ioc_(static_cast<int>(std::max<std::size_t>(1, settings_.io_threads))),
        accept_strand_(asio::make_strand(ioc_)),
        acceptor_(accept_strand_),
        retry_timer_(accept_strand_),
        drain_timer_(accept_strand_) {}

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

  void forget(Session* session);

 private:
  void do_accept();
  void on_accept(const beast::error_code& ec, tcp::socket socket);
  void close_listener();
  void begin_drain();

  std::shared_ptr<BridgeContext> ctx_;
  const BridgeSettings settings_;
  asio::io_context ioc_;
  Strand accept_strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  asio::steady_timer drain_timer_;
  std::uint16_t port_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> large_bodies_{0};

  std::mutex mu_;  // guards sessions_
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
};

class Session final : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<ServerCore> core, tcp::socket socket)
      : core_(std::move(core)), stream_(std::move(socket)) {}
  ~Session() {
    release_large_body();
    core_->forget(this);
  }

  void start() {
    stream_.expires_after(core_->settings().header_timeout);
    read_request();
  }

  // Posted by the server's stop: an idle connection closes now, a busy one
  // after the answer it is working on.
  void on_server_stop() {
    stopping_ = true;
    if (idle_) close_now();
  }
  void force_close() { close_now(); }
  asio::any_io_executor executor() { return stream_.get_executor(); }

 private:
  // -- reading ---------------------------------------------------------------
  void read_request() {
    if (stopping_ || core_->stopping()) return close_now();
    if (buffer_.size() > 0) return read_header();
    idle_ = true;
    stream_.async_read_some(buffer_.prepare(8192),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->on_first_bytes(ec, n);
                            });
  }

  void on_first_bytes(beast::error_code ec, std::size_t n) {
    idle_ = false;
    if (ec) return close_now();
    buffer_.commit(n);
    if (!fresh_) stream_.expires_after(core_->settings().header_timeout);
    read_header();
  }

  void read_header() {
    header_parser_.emplace();
    header_parser_->header_limit(static_cast<std::uint32_t>(core_->settings().max_header_bytes));
    // The route's limit is checked once the route is known.
    header_parser_->body_limit(boost::none);
    http::async_read_header(stream_, buffer_, *header_parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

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
    auto& req = header_parser_->get();
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    body_pending_ = !header_parser_->is_done();
    auto target = req.target();
    path_.assign(target.data(), target.size());
    if (auto q = path_.find('?'); q != std::string::npos) path_.resize(q);
    request_ = BridgeRequest();
    request_.method = method_of(req.method());
    collect_headers(req.base(), request_.headers);
    request_.path = path_;

    if (request_.headers.count("host") > 1) return refuse(400, "Duplicate Host header");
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
    if (json) {
      if (!is_json_content_type(request_.headers)) return send(unsupported_media_type());
      auto declared = header_parser_->content_length();
      if (declared && *declared > route_->body_limit) return send(payload_too_large());
    }
    if (!guard_passes()) {
      return send(BridgeResponse(route_->guard == GuardKind::kToken ? 401 : 403));
    }
    if (!json || !body_pending_) return dispatch();

    auto declared = header_parser_->content_length();
    if (!declared || *declared > core_->settings().large_body_bytes) {
      if (!core_->try_take_large_body())
        return send(text_response(503, "The bridge is busy; try again in a moment"));
      holds_large_body_ = true;
    }
    auto expect = req[http::field::expect];
    if (version_ >= 11 && iequals_ascii(std::string_view(expect.data(), expect.size()), "100-continue")) {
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
    body_parser_.emplace(std::move(*header_parser_));
    header_parser_.reset();
    body_parser_->body_limit(route_->body_limit);
    stream_.expires_after(core_->settings().body_timeout);
    http::async_read(stream_, buffer_, *body_parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_body(ec);
                     });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return send(payload_too_large());
    if (ec) return close_now();
    body_pending_ = false;
    auto& req = body_parser_->get();
    collect_headers(req.base(), request_.headers);
    request_.body = std::move(req.body());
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
    where.post([self = shared_from_this(), work = asio::make_work_guard(executor())]() mutable {
      BridgeResponse response = self->run_handler();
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

  template <class Body>
  void fill(http::response<Body>& res, BridgeResponse& r, bool keep) {
    res.result(r.status);
    res.version(version_ == 10 ? 10 : 11);
    for (auto& [name, value] : r.headers)
      res.insert(beast::string_view(name.data(), name.size()), value);
    res.keep_alive(keep);
  }

  void send(BridgeResponse r) {
    if (r.bridge_headers) add_bridge_headers(core_->context().guard, r, request_.headers);
    const bool keep = keep_alive_ && !body_pending_ && !stopping_ && !core_->stopping();
    const bool bodiless = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
    std::uint64_t size = r.file ? r.file->size : r.body.size();
    // Writes get a deadline that grows with the answer, so a client that
    // stops reading does not hold the connection for ever.
    stream_.expires_after(core_->settings().body_timeout + std::chrono::seconds(size >> 20));
    auto done = [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
      self->on_written(ec, keep);
    };
    if (r.file) {
      file_res_.emplace();
      fill(*file_res_, r, keep);
      file_res_->body().fd = std::move(r.file->fd);
      file_res_->body().size = size;
      file_res_->content_length(size);
      http::async_write(stream_, *file_res_, std::move(done));
    } else {
      text_res_.emplace();
      fill(*text_res_, r, keep);
      text_res_->body() = std::move(r.body);
      if (!bodiless) text_res_->content_length(size);
      http::async_write(stream_, *text_res_, std::move(done));
    }
  }

  void on_written(beast::error_code ec, bool keep) {
    text_res_.reset();
    file_res_.reset();
    header_parser_.reset();
    body_parser_.reset();
    request_ = BridgeRequest();
    route_ = nullptr;
    release_large_body();
    if (ec) return close_now();
    if (!keep) return linger_close();
    fresh_ = false;
    stream_.expires_after(core_->settings().idle_timeout);
    read_request();
  }

  // -- closing ---------------------------------------------------------------
  void close_now() {
    idle_ = false;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // Half-closes, then reads what the client still sends for a moment, so an
  // answer given before its body was read is not lost to a reset.
  void linger_close() {
    idle_ = false;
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
  }

  std::shared_ptr<ServerCore> core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  std::optional<http::request_parser<http::string_body>> body_parser_;
  std::optional<http::response<http::string_body>> text_res_;
  std::optional<http::response<FdBody>> file_res_;
  BridgeRequest request_;
  std::string path_;
  const Route* route_ = nullptr;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool body_pending_ = false;
  bool fresh_ = true;
  bool idle_ = false;
  bool stopping_ = false;
  bool holds_large_body_ = false;
};

Status ServerCore::open() {
  auto fail_open = [](const std::string& why) { return fail("Could not open local bridge: {}", why); };
  beast::error_code ec;
  tcp::resolver resolver(ioc_);
  auto endpoints = resolver.resolve(settings_.host, std::to_string(settings_.port),
                                    tcp::resolver::numeric_service, ec);
  if (ec) return fail_open(error_text(ec));
  beast::error_code last(EADDRNOTAVAIL, boost::system::system_category());
  for (const auto& entry : endpoints) {
    tcp::acceptor candidate(accept_strand_);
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
    acceptor_ = std::move(candidate);
    port_ = acceptor_.local_endpoint(ec).port();
    return ok_status();
  }
  return fail_open(error_text(last));
}

void ServerCore::run() {
  if (running_.exchange(true)) return;
  auto self = shared_from_this();
  asio::post(accept_strand_, [self] { self->do_accept(); });
  for (std::size_t i = 0; i < std::max<std::size_t>(1, settings_.io_threads); ++i) {
    std::thread([self] {
      run_thread_start_hook();
      set_current_thread_name("zem-bridge");
      for (;;) {
        try {
          self->ioc_.run();
          break;
        } catch (const std::exception&) {
          // A handler failed; the connection it served is gone, the rest go on.
        }
      }
    }).detach();
  }
}

void ServerCore::do_accept() {
  if (!acceptor_.is_open()) return;
  acceptor_.async_accept(asio::make_strand(ioc_),
                         [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                           self->on_accept(ec, std::move(socket));
                         });
}

void ServerCore::on_accept(const beast::error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_.is_open() || stopping()) return;
  if (ec) {
    // Out of descriptors or memory: wait a moment instead of spinning.
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory) {
      retry_timer_.expires_after(std::chrono::milliseconds(100));
      retry_timer_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
        if (!wait_ec) self->do_accept();
      });
      return;
    }
    return do_accept();
  }
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mu_);
    if (sessions_.size() < settings_.max_connections) {
      session = std::make_shared<Session>(shared_from_this(), std::move(socket));
      sessions_.emplace(session.get(), session);
    }
  }
  if (session) {
    asio::dispatch(session->executor(), [session] { session->start(); });
  } else {
    socket.close(ignored);  // over the connection cap
  }
  do_accept();
}

void ServerCore::forget(Session* session) {
  std::lock_guard lock(mu_);
  sessions_.erase(session);
  if (sessions_.empty() && stopping()) {
    asio::post(accept_strand_, [self = shared_from_this()] { self->drain_timer_.cancel(); });
  }
}

void ServerCore::close_listener() {
  beast::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
}

void ServerCore::stop() {
  if (stop_requested_.exchange(true)) return;
  stopping_.store(true, std::memory_order_release);
  if (!running_.load()) {
    close_listener();
    return;
  }
  auto closed = std::make_shared<std::promise<void>>();
  auto future = closed->get_future();
  asio::post(accept_strand_, [self = shared_from_this(), closed] {
    self->close_listener();
    closed->set_value();
    self->begin_drain();
  });
  if (accept_strand_.running_in_this_thread()) return;
  // The I/O threads answer at once unless they are gone (server error).
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready && ioc_.stopped())
    close_listener();
}

void ServerCore::begin_drain() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mu_);
    for (auto& [ptr, weak] : sessions_)
      if (auto s = weak.lock()) open.push_back(std::move(s));
  }
  if (open.empty()) return;
  drain_timer_.expires_after(settings_.drain_timeout);
  drain_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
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
