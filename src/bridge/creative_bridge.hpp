// The creative bridge: a loopback HTTP server through which the paired
// browser application hands work to the desktop. This header holds the
// server session's shared context, its start and stop, the background
// listener of the application's start and the bridge's settings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/creative_bridge_state.hpp"
#include "bridge/pairing.hpp"
#include "bridge/request_checks.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace zem {
class Settings;
struct Folders;
namespace ipc {
class AppHandle;
}
}  // namespace zem

namespace zem::bridge {

inline constexpr char kPortFileName[] = "corvanta-background-port";
inline constexpr std::uint16_t kDefaultBridgePort = 49761;
inline constexpr std::size_t kDefaultBodyLimit = 12'599'296;  // 12 MiB + 16 KiB
inline constexpr std::size_t kReelBodyLimit = 19'000'000;

// Every fixed address, port, limit and time-out of the bridge, from the
// application's settings (`bridge_*`, environment ZEMORA_BRIDGE_*).
struct BridgeSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = kDefaultBridgePort;  // 0: the system picks one (tests)
  std::vector<std::string> allowed_origins;
  std::uint16_t managed_image_port = 7860;  // the desktop's own image engine
  std::chrono::milliseconds health_probe_timeout{3'000};
  std::chrono::milliseconds image_timeout{300'000};

  // Connection bounds of the server.
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds body_timeout{60'000};
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds drain_timeout{30'000};
  std::size_t max_header_bytes = 16'384;
  std::size_t max_connections = 512;
  std::size_t max_large_bodies = 4;
  std::size_t large_body_bytes = 1'048'576;
  // Body bytes buffered at once for callers without the token, summed over
  // every connection.
  std::size_t max_unauthenticated_body_bytes = 16'777'216;
  std::size_t io_threads = 2;
  // Route handlers running at once on the runtime's pools; the rest wait in
  // arrival order. A handler may wait for the image engine or the account
  // service, and the pools grow a thread for every task that waits, so a
  // flood of requests would otherwise take hundreds of threads. Sixteen
  // leave room for the few long waits that run at once (one image, four
  // account checks) and keep everything else moving.
  std::size_t max_running_handlers = 16;
  // Account checks of the pairing route running at once.
  std::size_t max_pair_checks = 4;

  static BridgeSettings from(const Settings& settings);
};

// One image generation at a time per server session; taken without waiting.
class ImagePermit {
 public:
  bool try_acquire() { return !busy_.exchange(true, std::memory_order_acquire); }
  void release() { busy_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> busy_{false};
};

// Shared by every request of one server session; made anew by each start,
// so a restarted bridge has a new token, a free permit and no account.
struct BridgeContext {
  std::weak_ptr<ipc::AppHandle> app;  // events, states, runtime
  BridgeSettings settings;
  GuardConfig guard;
  std::string token;
  std::uint16_t image_port = 0;
  std::string image_engine_url;  // http://127.0.0.1:{image_port}
  ImagePermit image_permit;
  std::shared_ptr<ReelJobStore> reel_jobs;
  std::shared_ptr<PostJobStore> post_jobs;
  std::shared_ptr<PairingStore> pairing;
  std::filesystem::path videos_folder;  // the user's Videos folder
  AccountCheck account_check;
  std::atomic<std::size_t> pair_checks{0};

  std::mutex account_mu;
  std::optional<std::string> connected_account;
  std::optional<std::string> connected_account_copy() {
    std::lock_guard lock(account_mu);
    return connected_account;
  }
};

Json bridge_info_json(const BridgeInfo& info);

// 24 bytes from the system's secure generator as 48 lowercase hex digits.
std::string make_session_token();
// A bridge id: 128 random bits as 32 lowercase hex digits.
std::string make_bridge_id();

// Starts a server session, or returns the one already recorded.
Result<BridgeInfo> start_bridge(const std::shared_ptr<ipc::AppHandle>& app,
                                CreativeBridgeState& state, std::uint16_t image_port);

// Sends the stop signal of the recorded server and forgets its record; the
// port file is left alone (the stop command deletes it first, a revoke keeps
// it). The listening socket is closed when this returns.
void stop_bridge_server(CreativeBridgeState& state);

// "creative_bridge_stop": deletes the port file, stops the server, ends the
// open reel work.
Status stop_bridge(ipc::AppHandle& app, CreativeBridgeState& state);

// The background listener the setup hook starts when the port file holds a
// port: starts the bridge with it as the image port; a failure goes to
// standard error as "Corvanta background listener unavailable: {}".
void run_bridge_background_listener(const std::shared_ptr<ipc::AppHandle>& app,
                                    std::uint16_t image_port);

}  // namespace zem::bridge
