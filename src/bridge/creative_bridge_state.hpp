// The creative bridge's stores and its running server's slots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zem {

struct ReelJob;
struct PendingPairing;
struct TrustedBrowser;
struct PostJob;

// The running bridge's connection record; JSON form {port, token}.
struct BridgeInfo {
  std::uint16_t port = 0;
  std::string token;
};

struct ReelJobStore {
  std::mutex mu;
  std::vector<std::shared_ptr<ReelJob>> jobs;
};

struct PairingStore {
  std::mutex pending_mu;
  std::vector<std::shared_ptr<PendingPairing>> pending;
  std::mutex trusted_mu;
  std::vector<std::shared_ptr<TrustedBrowser>> trusted;
  std::mutex file_mu;
  std::optional<std::filesystem::path> trusted_file;
};

struct PostJobStore {
  std::mutex jobs_mu;
  std::vector<std::shared_ptr<PostJob>> jobs;
  std::mutex file_mu;
  std::optional<std::filesystem::path> history_file;
};

struct CreativeBridgeState {
  std::shared_ptr<ReelJobStore> reels = std::make_shared<ReelJobStore>();
  std::shared_ptr<PairingStore> pairing = std::make_shared<PairingStore>();
  std::shared_ptr<PostJobStore> posts = std::make_shared<PostJobStore>();
  std::mutex stop_mu;
  std::function<void()> stop;  // the running server's one-shot stop signal
  std::mutex info_mu;
  std::optional<BridgeInfo> info;
};

}  // namespace zem
