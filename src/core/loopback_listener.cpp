#include "core/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/runtime.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace zem {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  UniqueFd fd;
  std::string bytes;
  // Set once at accept and not extended by arriving bytes, so a peer that sends slowly gets no
  // more time than one that sends nothing.
  Clock::time_point deadline;
  // Answered: what else arrives is read and dropped until the peer closes,
  // so a close with unread input does not reset the answer away.
  bool draining = false;
  // The entry stays in the list until the next turn because serve walks the list in step with its
  // poll array; erasing it mid-turn would shift every later pair.
  bool dropped = false;  // closed to make room; removed at the next turn
};

constexpr std::chrono::milliseconds kDrainTime{1000};
// Connections open at once. A browser opens a few to one host; beyond
// this the oldest that has not brought a request yet is closed, so a flood
// of idle connections never keeps the browser's own request out.
constexpr std::size_t kMaxOpenConnections = 32;

// The oldest connection still waiting for its request, else the oldest
// answered one; nullptr when none is open.
Connection* room_to_make(std::list<Connection>& connections) {
  Connection* answered = nullptr;
  for (auto& c : connections) {
    if (c.dropped) continue;
    // Connections are appended as they are accepted, so list order is age order and the first
    // match is the oldest.
    if (!c.draining) return &c;
    if (!answered) answered = &c;
  }
  return answered;
}

// kIncomplete means wait for more bytes; each of the others settles the request and leads to one
// answer.
enum class Parse { kIncomplete, kComplete, kBad, kTooLarge, kForeign };

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits the head (request line and header lines) into `out`; false when it
// is not a well-formed HTTP/1.x head.
bool parse_head(std::string_view head, LoopbackRequest& out) {
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  out.request_line = std::string(line);
  std::size_t sp1 = line.find(' ');
  // For "GET /cb?code=1 HTTP/1.1" the spaces are at 3 and 14, which gives the target "/cb?code=1"
  // and the path "/cb". A missing first space carries npos over to sp2, so one test covers both.
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  if (line.substr(sp2 + 1).substr(0, 7) != "HTTP/1.") return false;
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  out.path = out.target.substr(0, out.target.find('?'));
  // line_end is the end of the line just handled. It is npos once the last line is done, or from
  // the start when the head has no header lines.
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view field = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    if (field.empty()) continue;
    // Folded continuation lines are obsolete and a smuggling tool.
    if (field.front() == ' ' || field.front() == '\t') return false;
    std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = field.substr(0, colon);
    // This also refuses a blank between the name and the colon, as in "Host : x".
    if (name.find_first_of(" \t") != std::string_view::npos) return false;
    out.headers.emplace_back(std::string(name), std::string(trim_ows(field.substr(colon + 1))));
  }
  return true;
}

// Names are compared without regard to case, so "Host" and "host" together count as two.
std::size_t count_header(const LoopbackRequest& r, std::string_view name) {
  return static_cast<std::size_t>(std::count_if(r.headers.begin(), r.headers.end(), [&](const auto& h) {
    return iequals_ascii(h.first, name);
  }));
}

// Judges what has arrived so far on a connection.
Parse parse_request(std::string_view bytes, std::size_t cap, std::uint16_t port, LoopbackRequest& out) {
  // Each arrival is judged again from the first byte, so no parsing state is kept between reads. A
  // head still unfinished at the cap can never fit and is refused at once.
  std::size_t head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return bytes.size() >= cap ? Parse::kTooLarge : Parse::kIncomplete;
  out = LoopbackRequest{};
  if (!parse_head(bytes.substr(0, head_end), out)) return Parse::kBad;
  // A repeated header would leave it open which value counts. Chunked bodies are not decoded here,
  // so any Transfer-Encoding is refused instead of being misread as a body of length 0.
  if (count_header(out, "Host") != 1 || count_header(out, "Content-Length") > 1 ||
      count_header(out, "Origin") > 1 || count_header(out, "Transfer-Encoding") > 0)
    return Parse::kBad;
  // A browser that reached this port through some other host name sends that name in Host and is
  // turned away. Origin is checked only when present, since plain page loads often carry none.
  if (!is_own_loopback_host(*out.header("Host"), port)) return Parse::kForeign;
  if (auto origin = out.header("Origin"); origin && !is_own_loopback_origin(*origin, port)) return Parse::kForeign;
  std::size_t length = 0;
  if (auto declared = out.header("Content-Length")) {
    const char* first = declared->data();
    const char* last = first + declared->size();
    auto [ptr, ec] = std::from_chars(first, last, length);
    // The whole value must be digits: an empty one, "12abc", "+5" and a number too large for
    // size_t are all refused.
    if (declared->empty() || ec != std::errc() || ptr != last) return Parse::kBad;
  }
  const std::size_t body_start = head_end + 4;
  // length is compared alone first, so the sum cannot overflow. With a cap of 1000 and a body
  // starting at 100, a length of 900 passes and 901 is too large.
  if (length > cap || body_start + length > cap) return Parse::kTooLarge;
  if (bytes.size() < body_start + length) return Parse::kIncomplete;
  // Bytes past the declared length are ignored. Replacing invalid UTF-8 can make the body longer
  // than Content-Length said.
  out.body = utf8_lossy(bytes.substr(body_start, length));
  return Parse::kComplete;
}

// Answers are a few kilobytes at most and the socket's buffer is empty, so
// this rarely waits; a peer that reads nothing gets cut off.
void write_answer(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{fd, POLLOUT, 0};
      // The wait is at most a second at a time; after each one send is tried again and the time
      // left is worked out anew.
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return;
      continue;
    }
    return;
  }
}

}  // namespace

// The first match wins. parse_request has already refused repeats of Host, Origin and
// Content-Length, but other headers may occur more than once.
std::optional<std::string> LoopbackRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, name)) return v;
  return std::nullopt;
}

std::string loopback_page_answer(std::string_view html) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n\r\n{}",
                     html.size(), html);
}

// The marker must include the opening quote: in {"state":"abc"} the marker "state":" is found at 1
// and is 9 long, so the value runs from 10 to the quote at 13. Escapes are not decoded; the first
// quote ends the value.
std::optional<std::string> extract_quoted_value(std::string_view body, std::string_view marker) {
  auto start = body.find(marker);
  if (start == std::string_view::npos) return std::nullopt;
  start += marker.size();
  auto end = body.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(body.substr(start, end - start));
}

Status check_oauth_state_length(std::string_view state) {
  if (state.size() < kMinOAuthStateLength) return fail("OAuth state must be at least {} characters", kMinOAuthStateLength);
  return ok_status();
}

bool same_oauth_state(std::string_view posted, std::string_view expected) {
  // An expected state that is too short matches nothing, so an unset one cannot equal an empty
  // post. The lengths must agree before the compare, which reads expected.size() bytes from both;
  // CRYPTO_memcmp takes the same time wherever they differ.
  if (expected.size() < kMinOAuthStateLength || posted.size() != expected.size()) return false;
  return CRYPTO_memcmp(posted.data(), expected.data(), expected.size()) == 0;
}

// The three texts go in as they are, so the caller must escape whatever is not meant as markup.
// The policy blocks outside resources but allows inline style and script, and connect-src 'self'
// lets the page's script call back to this listener.
std::string loopback_html_page(std::string_view title, std::string_view style, std::string_view body) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "script-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; form-action 'none'\">\n"
      "<title>{}</title>\n<style>\n{}</style>\n</head>\n<body>\n{}</body>\n</html>\n",
      title, style, body);
}

Result<std::uint16_t> CurrentLoopbackListener::restart(LoopbackListenerOptions options,
                                                       LoopbackListener::Handler handler,
                                                       const std::function<Status()>& reset) {
  // start_mu_ is held throughout so that two restarts cannot interleave, while mu_ guards only the
  // pointer. The old listener is stopped before reset runs, so state that reset clears is not
  // refilled by a late request to the old one. If reset or open fails, no listener is current.
  std::lock_guard start_lock(start_mu_);
  stop();
  ZEM_CHECK(reset());
  auto listener = ZEM_TRY(LoopbackListener::open(std::move(options), std::move(handler)));
  std::lock_guard lock(mu_);
  listener_ = listener;
  return listener->port();
}

void CurrentLoopbackListener::stop() {
  std::shared_ptr<LoopbackListener> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(listener_);
  }
  // Outside the lock: stopping waits for the listener's thread.
  if (old) old->stop();
}

bool is_own_loopback_host(std::string_view host, std::uint16_t port) {
  const std::string suffix = fmt::format(":{}", port);
  // The colon is part of the suffix, so for port 8080 "localhost:18080" does not match. A host
  // without a port is refused, and so is a bare ":8080".
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || iequals_ascii(name, "localhost");
}

bool is_own_loopback_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  // Only plain http fits this listener; an https origin or the literal "null" is refused.
  if (origin.size() <= kScheme.size() || !iequals_ascii(origin.substr(0, kScheme.size()), kScheme)) return false;
  return is_own_loopback_host(origin.substr(kScheme.size()), port);
}

// Held by shared_ptr from both the listener and its thread, so it lives until both are done with
// it. The options, handler and port are set before the thread starts; after that listen_fd belongs
// to the thread, the atomics cross between threads and mu guards ended.
struct LoopbackListener::Impl {
  LoopbackListenerOptions options;
  Handler handler;
  std::uint16_t port = 0;
  UniqueFd listen_fd;
  UniqueFd wake_fd;
  std::atomic<bool> stopping{false};
  std::atomic<std::thread::id> thread_id{};
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;

  void serve();
  void finish() {
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  }
};

void LoopbackListener::Impl::serve() {
  std::list<Connection> connections;
  // Requests judged; connections that bring none (idle, cut off, closed to
  // make room) do not count toward the cap.
  std::size_t requests = 0;
  const auto end_of_life = Clock::now() + options.lifetime;
  bool done = false;
  while (!done && !stopping.load()) {
    const auto now = Clock::now();
    if (now >= end_of_life) break;
    if (!listen_fd && connections.empty()) break;

    // Cut off connections past their time without an answer.
    for (auto it = connections.begin(); it != connections.end();)
      it = it->dropped || it->deadline <= now ? connections.erase(it) : std::next(it);

    std::vector<pollfd> fds;
    fds.push_back({wake_fd.get(), POLLIN, 0});
    if (listen_fd) fds.push_back({listen_fd.get(), POLLIN, 0});
    auto wake_at = end_of_life;
    for (auto& c : connections) {
      fds.push_back({c.fd.get(), POLLIN, 0});
      wake_at = std::min(wake_at, c.deadline);
    }
    // The cast rounds down, so 1 ms is added; without it the loop would wake just before a
    // deadline and spin until it passed.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count() + 1;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;  // stop()
    std::size_t i = 1;
    if (listen_fd) {
      if (fds[i].revents & (POLLERR | POLLNVAL)) break;
      if (fds[i].revents & POLLIN) {
        while (listen_fd) {
          int fd = ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          // The loop accepts until the queue is empty. The errors listed here concern one attempt
          // and leave the listener open for later turns.
          if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) break;
            listen_fd.reset();  // accept failed for good: no new connections
            break;
          }
          std::size_t open = 0;
          for (const auto& c : connections) open += c.dropped ? 0 : 1;
          if (open >= kMaxOpenConnections) {
            if (Connection* oldest = room_to_make(connections)) {
              oldest->fd.reset();
              oldest->dropped = true;
            }
          }
          connections.push_back(Connection{UniqueFd(fd), {}, Clock::now() + options.connection_timeout});
        }
      }
      ++i;
    }
    auto it = connections.begin();
    for (; i < fds.size() && !done; ++i) {
      // The iterator moves on before the entry is used, so erasing current leaves it valid.
      // Connections accepted this turn sit at the end of the list without a poll entry and wait
      // for the next turn.
      auto current = it++;
      if (!fds[i].revents || current->dropped) continue;
      Connection& c = *current;
      char buffer[4096];
      if (c.draining) {
        ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) connections.erase(current);
        continue;
      }
      // Room is at least 1, because a recv of zero bytes returns 0 and would look like a closed
      // peer. With a limit of 1000 and 990 bytes held, up to 11 more are read.
      const std::size_t room = options.max_request_bytes + 1 - std::min(c.bytes.size(), options.max_request_bytes);
      ssize_t n = ::recv(c.fd.get(), buffer, std::min(sizeof buffer, room), 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        connections.erase(current);
        continue;
      }
      c.bytes.append(buffer, static_cast<std::size_t>(n));
      LoopbackRequest request;
      std::string_view answer;
      LoopbackReply reply;
      switch (parse_request(c.bytes, options.max_request_bytes, port, request)) {
        // This continue belongs to the for loop: the bytes stay in c and the next connection is
        // looked at.
        case Parse::kIncomplete: continue;
        case Parse::kBad: answer = kLoopbackBadRequest; break;
        case Parse::kTooLarge: answer = kLoopbackTooLarge; break;
        case Parse::kForeign: answer = kLoopbackForbidden; break;
        case Parse::kComplete:
          reply = handler(request);
          answer = reply.bytes;
          done = reply.finish;
          // Closed before the answer goes out: whoever read the answer finds
          // the port closed.
          if (done) listen_fd.reset();
          break;
      }
      // The last allowed request closes the port before its answer goes out,
      // so whoever read that answer finds the next connection refused by the
      // system instead of waiting unserved, and no request still on its way
      // is judged past the cap.
      if (++requests >= options.max_connections && listen_fd) {
        listen_fd.reset();
        for (auto& other : connections)
          if (&other != &c && !other.draining && !other.dropped) {
            other.fd.reset();
            other.dropped = true;
          }
      }
      write_answer(c.fd.get(), answer, c.deadline);
      ::shutdown(c.fd.get(), SHUT_WR);
      c.bytes.clear();
      c.bytes.shrink_to_fit();
      c.draining = true;
      // Draining may shorten the time left but never extends it past the original deadline.
      c.deadline = std::min(c.deadline, Clock::now() + kDrainTime);
    }
  }
  listen_fd.reset();
  connections.clear();
}

Result<std::shared_ptr<LoopbackListener>> LoopbackListener::open(LoopbackListenerOptions options,
                                                                 Handler handler) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail("{}{}", options.bind_failed_prefix, last_os_error_text());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0)
    return fail("{}{}", options.bind_failed_prefix, last_os_error_text());
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(options.port_failed_text);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail("{}{}", options.bind_failed_prefix, last_os_error_text());

  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->handler = std::move(handler);
  impl->port = ntohs(addr.sin_port);
  impl->listen_fd = std::move(fd);
  impl->wake_fd = std::move(wake);

  std::shared_ptr<LoopbackListener> listener(new LoopbackListener());
  listener->port_ = impl->port;
  listener->impl_ = impl;
  // The thread holds impl and not the listener, so dropping the last listener pointer still runs
  // the destructor, which stops the thread.
  std::thread thread([impl] {
    impl->thread_id.store(std::this_thread::get_id());
    run_thread_start_hook();
    set_current_thread_name("loopback-listen");
    impl->serve();
    impl->finish();
  });
  thread.detach();
  return listener;
}

void LoopbackListener::stop() {
  if (!impl_) return;
  impl_->stopping.store(true);
  // Any nonzero count makes the eventfd readable. It is never read back, so a wake sent before the
  // loop reaches poll is still seen there.
  std::uint64_t one = 1;
  (void)!::write(impl_->wake_fd.get(), &one, sizeof one);
  // A handler that stops its own listener runs on the serving thread, where waiting would block
  // forever. It returns at once, and the loop ends when it next tests stopping.
  if (std::this_thread::get_id() == impl_->thread_id.load()) return;
  std::unique_lock lock(impl_->mu);
  // ended is tested under mu, so stopping again, or after the lifetime has run out, returns
  // without waiting.
  impl_->cv.wait(lock, [&] { return impl_->ended; });
}

bool LoopbackListener::running() const {
  std::lock_guard lock(impl_->mu);
  return !impl_->ended;
}

LoopbackListener::~LoopbackListener() { stop(); }

}  // namespace zem
