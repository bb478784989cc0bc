/*
 * Reads the bridge's limits from the settings and starts, records and stops the one server session
 * kept in CreativeBridgeState. A start holds stop_mu throughout: it loads the saved pairing and
 * post data, binds the listener, fills in the context values that depend on the bound port, writes
 * the port file, records the session and only then serves. A stop takes the sender out of the
 * state, fires it and clears the connection record. The job, pairing and post stores belong to the
 * state, so they outlive a session.
 */
#include "bridge/creative_bridge.hpp"


#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bridge/bridge_server.hpp"
#include "bridge/creative_reel_jobs.hpp"
#include "bridge/post_jobs.hpp"
#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/hex.hpp"
#include "core/panic.hpp"
#include "core/settings.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "ipc/app_handle.hpp"

namespace zem::bridge {

namespace fs = std::filesystem;

namespace {

// Zero and negative values fall back, so a setting of 0 does not switch a time-out off: 0 for the
// idle time-out leaves it at 30,000 ms.
std::chrono::milliseconds millis(const Settings& s, std::string_view key,
                                 std::chrono::milliseconds fallback) {
  auto v = s.integer(key, fallback.count());
  return std::chrono::milliseconds(v > 0 ? v : fallback.count());
}

// The value is tested while still signed; casting -1 first would turn it into a huge limit.
std::size_t count(const Settings& s, std::string_view key, std::size_t fallback) {
  auto v = s.integer(key, static_cast<std::int64_t>(fallback));
  return v > 0 ? static_cast<std::size_t>(v) : fallback;
}

// Unlike the helpers above, 0 is accepted here, as it asks the system to pick a port. 65536 gives
// the fallback instead of wrapping round to 0.
std::uint16_t port_setting(const Settings& s, std::string_view key, std::uint16_t fallback) {
  auto v = s.integer(key, fallback);
  return v >= 0 && v <= 65535 ? static_cast<std::uint16_t>(v) : fallback;
}


fs::path port_file_path(const Folders& folders) { return folders.local / kPortFileName; }

// The file holds the image engine's port as decimal text, not the port of the bridge itself.
Status write_port_file(const Folders& folders, std::uint16_t image_port) {
  if (folders.local.empty()) return fail("The local application data folder is unavailable");
  std::error_code ec;
  fs::create_directories(folders.local, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return write_file_atomic(port_file_path(folders), std::to_string(image_port));
}

}  // namespace

// Each fallback is the member's own initializer, read from `b` just before it is overwritten, so
// the defaults are kept in one place, the struct.
BridgeSettings BridgeSettings::from(const Settings& s) {
  BridgeSettings b;
  b.host = s.text("bridge_host", b.host);
  b.port = port_setting(s, "bridge_port", b.port);
  b.allowed_origins = s.list("bridge_allowed_origins", {});
  b.managed_image_port = port_setting(s, "image_engine_port", b.managed_image_port);
  b.health_probe_timeout = millis(s, "bridge_health_probe_timeout_ms", b.health_probe_timeout);
  b.image_timeout = millis(s, "bridge_image_timeout_ms", b.image_timeout);
  b.header_timeout = millis(s, "bridge_header_timeout_ms", b.header_timeout);
  b.body_timeout = millis(s, "bridge_body_timeout_ms", b.body_timeout);
  b.idle_timeout = millis(s, "bridge_idle_timeout_ms", b.idle_timeout);
  b.drain_timeout = millis(s, "bridge_drain_timeout_ms", b.drain_timeout);
  b.max_header_bytes = count(s, "bridge_max_header_bytes", b.max_header_bytes);
  b.max_connections = count(s, "bridge_max_connections", b.max_connections);
  b.max_large_bodies = count(s, "bridge_max_large_bodies", b.max_large_bodies);
  b.max_unauthenticated_body_bytes =
      count(s, "bridge_max_unauthenticated_body_bytes", b.max_unauthenticated_body_bytes);
  b.io_threads = count(s, "bridge_threads", b.io_threads);
  // With no handler allowed to run, waiting requests would never start, so the floor of 1 holds
  // even if the default were changed to 0.
  b.max_running_handlers = std::max<std::size_t>(1, count(s, "bridge_max_running_handlers", b.max_running_handlers));
  b.max_pair_checks = count(s, "bridge_max_pair_checks", b.max_pair_checks);
  return b;
}

Json bridge_info_json(const BridgeInfo& info) {
  Json out = Json::object();
  out["port"] = info.port;
  out["token"] = info.token;
  return out;
}

std::string make_session_token() { return random_hex(24); }
std::string make_bridge_id() { return random_hex(16); }

Result<BridgeInfo> start_bridge(const std::shared_ptr<ipc::AppHandle>& app,
                                CreativeBridgeState& state, std::uint16_t image_port) {
  BridgeSettings settings = BridgeSettings::from(app->settings());
  // The image engine cannot share the bridge's fixed port. When the settings hold 0, the bridge's
  // port is not known yet and only the zero check applies.
  if (image_port == 0 || (settings.port != 0 && image_port == settings.port))
    return fail("Invalid local image engine port");

  // Held until the return, so two starts cannot both find the slot empty and open a listener each.
  std::lock_guard server_lock(state.stop_mu);
  // A repeated start hands back the first session's port and token; the image port passed this
  // time is not applied.
  if (state.stop) {
    std::lock_guard info_lock(state.info_mu);
    if (!state.info) return fail("Bridge is starting");
    return *state.info;
  }

  // Both loads come before the bind, so a failure here returns with no listener opened and no
  // session recorded.
  ZEM_CHECK(load_trusted_browsers(*state.pairing, app->folders().local));
  ZEM_CHECK(load_post_history(*state.posts, app->folders().roaming));

  auto ctx = std::make_shared<BridgeContext>();
  ctx->account_check = AccountCheck::from(app->settings());
  ctx->app = app;
  ctx->guard.allowed_origins = settings.allowed_origins;
  // `settings` is empty of use after this move; later lines must read ctx->settings.
  ctx->settings = std::move(settings);
  ctx->reel_jobs = state.reels;
  ctx->post_jobs = state.posts;
  ctx->pairing = state.pairing;
  ctx->videos_folder = app->folders().videos;

  // The listener is bound but not serving yet, so the fields below can still be set without a
  // request seeing them half filled. If the system picks the port, expected_host cannot be built
  // any earlier.
  auto server = ZEM_TRY(open_bridge_server(ctx));
  const std::uint16_t port = server->port();
  ctx->guard.expected_host = fmt::format("{}:{}", ctx->settings.host, port);
  ctx->token = make_session_token();
  ctx->image_port = image_port;
  ctx->image_engine_url = fmt::format("http://127.0.0.1:{}", image_port);

  ZEM_CHECK(write_port_file(app->folders(), image_port));
  BridgeInfo info{port, ctx->token};
  {
    std::lock_guard info_lock(state.info_mu);
    state.info = info;
  }
  // The lambda's shared pointer keeps the server alive for as long as the sender is recorded and
  // unsent.
  state.stop = std::make_unique<BridgeStopSender>([server] { server->stop(); });
  // Serving starts last, once the token, the guard and the state's record are all in place.
  server->run();
  return info;
}

void stop_bridge_server(CreativeBridgeState& state) {
  std::unique_ptr<BridgeStopSender> sender;
  {
    std::lock_guard lock(state.stop_mu);
    sender = std::move(state.stop);
    // Sent while stop_mu is held, so a waiting start cannot try to bind the same port before the
    // old listener is closed. A second stop finds no sender and skips this.
    if (sender) sender->send();
  }
  std::lock_guard lock(state.info_mu);
  state.info.reset();
}

Status stop_bridge(ipc::AppHandle& app, CreativeBridgeState& state) {
  const Folders& folders = app.folders();
  // Both the missing folder and a failed removal return early, with the server still running and
  // recorded.
  if (folders.local.empty()) return fail("The local application data folder is unavailable");
  const fs::path port_file = port_file_path(folders);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone is still found and
  // removed. A port file that does not exist is no error.
  if (fs::symlink_status(port_file, ec).type() != fs::file_type::not_found && !ec) {
    if (!fs::remove(port_file, ec) && ec) return fail(os_error_text(ec.value()));
  }
  stop_bridge_server(state);
  close_bridge_jobs(*state.reels);
  return ok_status();
}

void run_bridge_background_listener(const std::shared_ptr<ipc::AppHandle>& app,
                                    std::uint16_t image_port) {
  auto state = app->states().get<CreativeBridgeState>();
  // An unregistered state is a programming error and ends in a panic, while a failed start is only
  // reported and the application carries on.
  if (!state) panic("state not managed: CreativeBridgeState");
  auto started = start_bridge(app, *state, image_port);
  if (!started) {
    std::string line = fmt::format("Corvanta background listener unavailable: {}\n", started.message());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace zem::bridge
