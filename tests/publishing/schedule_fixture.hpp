// What the schedule suites share: a protection with a fixed key that can
// be told to refuse, and a sample entry carrying the sentinel token.
#pragma once

#include "core/sealed_value.hpp"
#include "publishing/publish_fixture.hpp"
#include "publishing/schedule_store.hpp"
#include "secrets/data_protection.hpp"

namespace zem::test {

// Seals with a fixed key; `refuse` makes every sealing fail, as a keyring
// that went away would.
class FixedKeyProtection final : public secrets::DataProtection {
 public:
  Result<std::string> protect(std::string_view plain) override {
    if (refuse) return fail("The keyring refused");
    return seal_text(key_, plain);
  }
  Result<std::optional<std::string>> unprotect(std::string_view sealed) override {
    auto plain = open_sealed_text(key_, sealed);
    if (!plain) return std::optional<std::string>();
    return std::optional<std::string>(*plain);
  }
  bool refuse = false;

 private:
  MasterKey key_{1, 2, 3};
};

inline publishing::ScheduledPost sample(std::string access = kSentinel, std::int64_t at = 1000) {
  publishing::ScheduledPost p;
  p.video_path = "/videos/a.mp4";
  p.caption = "caption";
  p.access_token = std::move(access);
  p.ig_user_id = "178";
  p.ig_username = "someone";
  p.zem_token = std::string("zem-") + kSentinel;
  p.scheduled_at_ms = at;
  return p;
}

}  // namespace zem::test
