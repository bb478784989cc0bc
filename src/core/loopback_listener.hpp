// A short-lived HTTP listener on 127.0.0.1 that waits for a browser to hand
// something back (a sign-in code). It is reached by pages we serve ourselves,
// so it trusts nothing else:
//
//  * the Host header must name this listener (127.0.0.1:<port> or
//    localhost:<port>), which defeats DNS-rebinding pages;
//  * an Origin header, when present, must be this listener's own origin;
//  * a request is the head plus its Content-Length body, at most
//    `max_request_bytes`, read within `connection_timeout`; connections are
//    served side by side, so an idle speculative connection of the browser
//    delays nobody;
//  * it judges at most `max_connections` requests, then closes its port;
//    connections that bring no request count for nothing, and at most 32
//    are open at once (the oldest without a request makes room), so idle
//    connections can neither use the listener up nor crowd the browser
//    out; it ends when the handler says so, when `lifetime` has passed, or
//    on stop().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace zem {

struct LoopbackRequest {
  std::string request_line;  // without its line end
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // the target up to '?'
  std::string body;    // UTF-8, invalid sequences replaced
  std::optional<std::string> header(std::string_view name) const;  // ASCII case-insensitive
  std::vector<std::pair<std::string, std::string>> headers;
};

struct LoopbackReply {
  std::string bytes;  // written as they are; the connection is closed after them
  bool finish = false;  // the listener ends after this answer
};

struct LoopbackListenerOptions {
  std::size_t max_connections = 60;  // requests judged, not connections accepted
  std::size_t max_request_bytes = 16 * 1024;
  std::chrono::milliseconds connection_timeout{5000};
  std::chrono::milliseconds lifetime{std::chrono::minutes(5)};
  // Failure texts of open(): "{prefix}{system's text}" and the port lookup.
  std::string bind_failed_prefix = "Loopback listener bind failed: ";
  std::string port_failed_text = "Cannot get loopback listener port";
};

// Answers of the listener itself, for requests that never reach the handler.
inline constexpr std::string_view kLoopbackBadRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";
inline constexpr std::string_view kLoopbackForbidden = "HTTP/1.1 403 Forbidden\r\n\r\n";
inline constexpr std::string_view kLoopbackTooLarge = "HTTP/1.1 413 Payload Too Large\r\n\r\n";

// Answers the hand-off handlers share. None carries a wildcard CORS header:
// the served page posts to its own origin, and other origins never get this
// far.
inline constexpr std::string_view kLoopbackPreflight =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Methods: POST,GET,OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n\r\n";
// Ended by the close of the connection.
inline constexpr std::string_view kLoopbackJsonOk =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ok\":true}";
// The page answer, with the page's length in bytes.
std::string loopback_page_answer(std::string_view html);

// The text after `marker` up to the next double quote, as written (no
// unescaping); nothing when the marker or the closing quote is missing.
std::optional<std::string> extract_quoted_value(std::string_view body, std::string_view marker);

// The state a hand-off's page posts back is the only thing that ties an
// answer to the sign-in the app started: every answer that ends a hand-off
// must carry it. A shorter one is refused when the listener starts.
inline constexpr std::size_t kMinOAuthStateLength = 16;
// "OAuth state must be at least 16 characters" for a shorter one.
Status check_oauth_state_length(std::string_view state);
// Whether `posted` is `expected` (compared in constant time); never for an
// expected state that is too short.
bool same_oauth_state(std::string_view posted, std::string_view expected);

class LoopbackListener {
 public:
  using Handler = std::function<LoopbackReply(const LoopbackRequest&)>;
  // Binds 127.0.0.1 on a port the system picks and starts serving.
  static Result<std::shared_ptr<LoopbackListener>> open(LoopbackListenerOptions options,
                                                        Handler handler);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Closes the port and every open connection; returns once the listener's
  // thread has let go of them (at once when called from the handler).
  void stop();
  bool running() const;

  struct Impl;

 private:
  LoopbackListener() = default;
  std::uint16_t port_ = 0;
  std::shared_ptr<Impl> impl_;
};

// The one listener of a hand-off in progress: a new start stops the old
// listener (its port closes) before anything else happens.
class CurrentLoopbackListener {
 public:
  ~CurrentLoopbackListener() { stop(); }
  // Stops the listener held so far, runs `reset` (which clears what the
  // old one filled; its failure is the answer) and opens a new listener.
  Result<std::uint16_t> restart(LoopbackListenerOptions options, LoopbackListener::Handler handler,
                                const std::function<Status()>& reset);
  void stop();

 private:
  std::mutex start_mu_;  // one restart at a time
  std::mutex mu_;
  std::shared_ptr<LoopbackListener> listener_;
};

// A hand-off page: the document with the head every such page carries (no
// referrer, a policy that lets it reach only its own listener), `title`,
// `style` and `body` (the markup, scripts included).
std::string loopback_html_page(std::string_view title, std::string_view style, std::string_view body);

// Whether `origin` (an Origin header's value) is the listener's own.
bool is_own_loopback_origin(std::string_view origin, std::uint16_t port);
// Whether `host` (a Host header's value) names the listener.
bool is_own_loopback_host(std::string_view host, std::uint16_t port);

}  // namespace zem
