// The updater's settings. No address and no key is built in: without
// `update_manifest_url` there is nothing to check, and without a real
// `update_public_key` no download is run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/settings.hpp"

namespace zem::updater {

struct UpdateSettings {
  std::optional<std::string> manifest_url;  // update_manifest_url
  std::optional<std::string> public_key;    // update_public_key: Ed25519, base64 (raw or DER)
  std::chrono::seconds check_timeout{15};   // update_check_timeout_secs
  std::chrono::seconds stall_limit{30};     // update_stall_secs: a download this long without data ends
  std::uint64_t max_bytes = 1ull << 30;     // update_max_bytes
  std::chrono::milliseconds handover_delay{800};  // update_handover_delay_ms

  static UpdateSettings from(const Settings& settings);
};

}  // namespace zem::updater
