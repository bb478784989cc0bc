/*
 * Reads the updater's settings into a plain struct, raising numbers that are too small to a floor.
 */
#include "updater/update_settings.hpp"

#include <algorithm>

namespace zem::updater {

UpdateSettings UpdateSettings::from(const Settings& s) {
  UpdateSettings u;
  u.manifest_url = s.text_opt("update_manifest_url");
  u.public_key = s.text_opt("update_public_key");
  u.check_timeout = std::chrono::seconds(std::max<std::int64_t>(1, s.integer("update_check_timeout_secs", 15)));
  u.stall_limit = std::chrono::seconds(std::max<std::int64_t>(1, s.integer("update_stall_secs", 30)));
  // The floor comes before the cast: -1 becomes 1, where a bare cast would give 2^64 - 1 and lift
  // the cap.
  u.max_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(1, s.integer("update_max_bytes", 1ll << 30)));
  u.handover_delay = std::chrono::milliseconds(std::max<std::int64_t>(0, s.integer("update_handover_delay_ms", 800)));
  return u;
}

}  // namespace zem::updater
