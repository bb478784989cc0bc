/*
 * Fetches the update manifest and returns it as parsed JSON, without looking at its fields. The
 * configured address is checked first and then gets a time stamp; each step that can fail ends the
 * fetch with a message of its own.
 */
#include "updater/update_manifest.hpp"

#include "updater/update_http.hpp"

namespace zem::updater {

namespace {
// 1 MiB, or 1,048,576 bytes, given to update_get as the limit for the body.
constexpr std::size_t kMaxManifestBytes = 1u << 20;
}

std::string update_user_agent() { return "Zemora/" ZEM_VERSION; }

std::string manifest_request_url(const std::string& manifest_url, std::chrono::system_clock::time_point now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // An address that already has a query keeps it.
  const char joiner = manifest_url.find('?') == std::string::npos ? '?' : '&';
  // With the clock at 100 s, "m.json" becomes "m.json?t=100" and "m.json?c=1" becomes
  // "m.json?c=1&t=100".
  return fmt::format("{}{}t={}", manifest_url, joiner, secs < 0 ? 0 : secs);
}

Result<Json> fetch_update_manifest(const UpdateSettings& settings, std::chrono::system_clock::time_point now) {
  if (!settings.manifest_url || settings.manifest_url->empty())
    return fail("Could not start the update check: no update manifest address is set (setting update_manifest_url)");
  // Judges the address as configured, before the time stamp is added and the request goes out.
  if (auto why = refuse_update_address(*settings.manifest_url))
    return fail("Could not start the update check: {}", *why);

  UpdateGet get;
  get.url = manifest_request_url(*settings.manifest_url, now);
  get.headers = {{"User-Agent", update_user_agent()}, {"Cache-Control", "no-cache"}};
  get.timeout = settings.check_timeout;
  get.max_body_bytes = kMaxManifestBytes;
  auto got = update_get(get);
  using Failure = UpdateGetResult::Failure;
  if (got.failure != Failure::kNone) return fail("Update check failed: {}", got.message);

  auto manifest = parse_json(got.body);
  if (!manifest) return fail("Update manifest is not valid JSON: {}", manifest.message());
  return std::move(*manifest);
}

}  // namespace zem::updater
