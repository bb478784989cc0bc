// The creative bridge's stores and its running server's slots.
#pragma once

#include <string_view>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/reel_job.hpp"

namespace zem::bridge {

struct PendingPairing;
struct TrustedBrowser;
struct PostJob;

// The running bridge's connection record; JSON form {port, token}.
struct BridgeInfo {
  std::uint16_t port = 0;
  std::string token;
};

// Reel jobs in creation order (oldest first); in memory only.
struct ReelJobStore {
  std::mutex mu;
  std::vector<ReelJob> jobs;
};

struct PairingStore {
  std::mutex pending_mu;
  std::vector<std::shared_ptr<PendingPairing>> pending;
  std::mutex trusted_mu;
  std::vector<std::shared_ptr<TrustedBrowser>> trusted;
  std::mutex file_mu;
  std::optional<std::filesystem::path> trusted_file;
  // The monotonic clock the requests' ages are read from (tests move it).
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

struct PostJobStore {
  std::mutex jobs_mu;
  std::vector<std::shared_ptr<PostJob>> jobs;
  std::mutex file_mu;
  std::optional<std::filesystem::path> history_file;
};

// One-shot stop signal of a running server: sending it, or dropping the
// sender unsent, stops the server.
class BridgeStopSender {
 public:
  explicit BridgeStopSender(std::function<void()> fire) : fire_(std::move(fire)) {}
  ~BridgeStopSender() { send(); }
  BridgeStopSender(const BridgeStopSender&) = delete;
  BridgeStopSender& operator=(const BridgeStopSender&) = delete;

  void send() {
    if (auto fire = std::exchange(fire_, nullptr)) fire();
  }

 private:
  std::function<void()> fire_;
};

// Lock order: stop_mu before info_mu.
struct CreativeBridgeState {
  static constexpr std::string_view kStateName = "CreativeBridgeState";
  std::shared_ptr<ReelJobStore> reels = std::make_shared<ReelJobStore>();
  std::shared_ptr<PairingStore> pairing = std::make_shared<PairingStore>();
  std::shared_ptr<PostJobStore> posts = std::make_shared<PostJobStore>();
  std::mutex stop_mu;
  std::unique_ptr<BridgeStopSender> stop;  // set while a server is recorded
  std::mutex info_mu;
  std::optional<BridgeInfo> info;
};

}  // namespace zem::bridge
