/*
 * Builds a complete application around a temporary folder and talks to its bridge over plain
 * loopback sockets. BridgeApp merges the settings, creates the handle and registers the bridge
 * state with it, so commands and tests work on the same object. On the client side,
 * http_request_text produces the bytes, RawConnection sends them, and read_reply parses answers
 * out of a buffer that fill tops up from the socket. That buffer outlives a single reply, so
 * several exchanges can share one connection.
 */
#include "bridge/bridge_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "core/utf8.hpp"

using namespace zem::bridge;

namespace zem::test {

namespace fs = std::filesystem;

void RecordingEventSink::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mu_);
  events_.emplace_back(std::string(event), payload);
}

// The target is dropped, so events() does not tell a targeted event from a broadcast one.
void RecordingEventSink::emit_to(std::string_view, std::string_view event, const Json& payload) {
  emit(event, payload);
}

// Returns a copy made under the lock, so a test can go through it while other threads keep
// emitting.
std::vector<std::pair<std::string, Json>> RecordingEventSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

BridgeApp::BridgeApp(JsonMap extra) {
  ::signal(SIGPIPE, SIG_IGN);
  JsonMap settings = {
      {"bridge_port", 0},
      {"bridge_allowed_origins", {kAppOrigin, kSiteOrigin}},
      {"bridge_drain_timeout_ms", 3000},
  };
  // Settings passed by a test replace the defaults key by key: {"bridge_port", 8123} overrides the
  // 0 and leaves the origins and the drain time as they are.
  for (auto it = extra.begin(); it != extra.end(); ++it) settings[it.key()] = it.value();
  Folders folders;
  folders.home = root() / "home";
  folders.roaming = root() / "roaming";
  folders.local = root() / "local";
  folders.cache = root() / "cache";
  folders.videos = root() / "Videos";
  folders.temp_root = root() / "tmp";
  fs::create_directories(folders.videos);
  events_ = std::make_shared<RecordingEventSink>();
  app_ = std::make_shared<ipc::AppHandle>(
      std::make_shared<Runtime>(), events_,
      std::make_shared<const Settings>(Settings::from(settings, fixed_env({}))), folders);
  state_ = std::make_shared<bridge::CreativeBridgeState>();
  // Registers the very object that state() returns, so what a command changes is visible to the
  // test directly.
  app_->states().manage(state_);
}

// The bridge is stopped first, while the runtime is still up. This also runs for tests that never
// started it or have already stopped it.
BridgeApp::~BridgeApp() {
  bridge::stop_bridge_server(*state_);
  app_->runtime().shutdown();
}

BridgeInfo BridgeApp::start(std::uint16_t image_port) {
  // Calls start_bridge directly, without the dispatcher. EXPECT_TRUE does not end the test, so
  // after a failure the caller goes on with a default BridgeInfo.
  auto info = bridge::start_bridge(app_, *state_, image_port);
  EXPECT_TRUE(info) << (info ? "" : info.message());
  return info ? *info : BridgeInfo{};
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals_ascii(n, name)) return v;
  return std::nullopt;
}

// Counts repeated headers, which header() hides by returning the first match.
std::size_t HttpReply::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& h : headers)
    if (iequals_ascii(h.first, name)) ++n;
  return n;
}

std::string http_request_text(const std::string& method, const std::string& target,
                              const HeaderList& headers, const std::string& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  bool has_length = false;
  for (const auto& [n, v] : headers) {
    out += n + ": " + v + "\r\n";
    // A length or transfer encoding given by the caller suppresses the automatic one, so a test
    // can announce a length that differs from the body.
    if (iequals_ascii(n, "content-length") || iequals_ascii(n, "transfer-encoding")) has_length = true;
  }
  // A POST without a body gets "Content-Length: 0", while a GET without one gets no length header.
  if (!has_length && (!body.empty() || method == "POST"))
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  return out + body;
}

HeaderList good_headers(const BridgeInfo& info, std::uint16_t port) {
  return {{"Host", "127.0.0.1:" + std::to_string(port)},
          {"Origin", kAppOrigin},
          {"x-zemra-bridge-token", info.token}};
}

HeaderList json_headers(const BridgeInfo& info, std::uint16_t port) {
  HeaderList h = good_headers(info, port);
  h.emplace_back("Content-Type", "application/json");
  return h;
}

RawConnection::RawConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection resets fd_ to -1, which is how connected() reports it.
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
  if (fd_ >= 0) {
    // Without TCP_NODELAY the system could hold back a small second piece of a request, which
    // would blur tests that send one in parts.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

RawConnection::~RawConnection() { close(); }

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
RawConnection::RawConnection(RawConnection&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), buffered_(std::move(o.buffered_)), eof_(o.eof_) {}

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits for one batch of bytes and appends it to buffered_. False means either that time ran out
// or that the stream ended; eof_ tells the two apart, and closed_by_peer relies on that.
bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0 || eof_) return false;
  for (;;) {
    // Recomputed on each pass, so an interrupted poll does not extend the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A receive error such as a reset counts as the end of the stream, just like an orderly close.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<HttpReply> RawConnection::read_reply(std::chrono::milliseconds timeout) {
  // One deadline covers head and body together, so a reply that trickles in cannot stretch the
  // timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t head_end;
  while ((head_end = buffered_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(deadline)) return std::nullopt;
  std::string head = buffered_.substr(0, head_end);
  // Only the head and its 4-byte terminator are removed; bytes that arrived with it stay buffered
  // for the body or the next reply.
  buffered_.erase(0, head_end + 4);
  HttpReply reply;
  auto line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  if (status_line.size() < 12) return std::nullopt;
  // In "HTTP/1.1 202 Accepted" the code occupies offsets 9 to 11, which is why a status line
  // shorter than 12 characters is rejected above.
  std::from_chars(status_line.data() + 9, status_line.data() + 12, reply.status);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = end + 2;
  }
  // These statuses never carry a body; without this return, one lacking a length would wait for
  // the peer to close.
  if (reply.status < 200 || reply.status == 204 || reply.status == 304) return reply;
  if (auto length = reply.header("content-length")) {
    std::size_t n = std::stoull(*length);
    while (buffered_.size() < n)
      if (!fill(deadline)) return std::nullopt;
    reply.body = buffered_.substr(0, n);
    buffered_.erase(0, n);
  } else {
    // With no Content-Length the body runs until the peer closes or the deadline passes, and
    // whatever has arrived by then is returned.
    while (fill(deadline)) {
    }
    reply.body = std::move(buffered_);
    buffered_.clear();
  }
  return reply;
}

bool RawConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    // fill also returns false when it has just seen the end of the stream, so eof_ is checked
    // again before this counts as a timeout. Bytes that arrive meanwhile stay in the buffer.
    if (!fill(deadline) && !eof_) return false;
  }
  return true;
}

std::optional<HttpReply> http_exchange(std::uint16_t port, const std::string& request_text) {
  RawConnection c(port);
  if (!c.connected() || !c.send(request_text)) return std::nullopt;
  return c.read_reply();
}

// Binding to port 0 lets the system choose, and getsockname reads the choice back. The socket
// never listens or connects, so closing it leaves the port free for the caller to bind.
std::uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

void raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    // Only the soft limit changes, which needs no privileges up to the hard limit. With 1024 soft
    // and 1048576 hard it becomes 65536; with 4096 hard it becomes 4096.
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace zem::test
