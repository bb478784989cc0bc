/*
 * Keeps the user's answer about reading notifications in a small JSON file and lets that answer
 * decide each read. A request asks through the desktop prompt, stores a yes or no and, on yes,
 * starts the watch. A get reads the stored answer first and touches the watch only when it is
 * "allowed".
 */
#include "automation/companion_notifications.hpp"

#include <fstream>

#include "core/atomic_file.hpp"

namespace zem::automation {

namespace fs = std::filesystem;

namespace {

// 1601-01-01 to 1970-01-01 in 100 ns ticks.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

}  // namespace

std::string notification_access(const fs::path& local_folder) {
  std::ifstream in(local_folder / kNotificationAccessFile);
  if (!in) return "not_requested";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object. A
  // record cut off at 4096 bytes therefore also reads as not_requested.
  JsonMap parsed = JsonMap::parse(text.substr(0, 4096), nullptr, false);
  if (!parsed.is_object()) return "not_requested";
  const auto status = parsed.value("status", std::string());
  if (status == "allowed" || status == "denied") return status;
  return "not_requested";
}

Status store_notification_access(const fs::path& local_folder, const std::string& status) {
  std::error_code ec;
  fs::create_directories(local_folder, ec);
  JsonMap record = {{"status", status}};
  return write_private_file_atomic(local_folder / kNotificationAccessFile, record.dump());
}

Json notification_item(const platform::SeenNotification& n) {
  Json item = Json::object();
  // One second after the Unix epoch, 1000000 us, becomes 10000000 + 116444736000000000 =
  // 116444736010000000.
  item["id"] = "windows:" + std::to_string(n.id) + ":" + std::to_string(n.shown_unix_us * 10 + kUnixEpochTicks);
  item["app"] = n.app;
  item["title"] = n.summary;
  item["body"] = n.body;
  return item;
}

Result<Json> notifications_get(const fs::path& local_folder, platform::NotificationWatch* watch) {
  Json out = Json::object();
  const std::string status = notification_access(local_folder);
  out["status"] = status;
  out["notifications"] = Json::array();
  if (status != "allowed") return out;
  if (!watch) return fail("No notification support in this build");
  // Runs on each allowed get, even after a request has started the watch, so start() must accept
  // repeated calls.
  ZEM_CHECK(watch->start());
  for (const auto& n : watch->open_notifications()) out["notifications"].push_back(notification_item(n));
  return out;
}

Status notifications_request(const fs::path& local_folder, platform::ConsentPrompt* prompt,
                             platform::NotificationWatch* watch, std::chrono::milliseconds limit) {
  if (!prompt) return fail("No notification support in this build");
  auto answer = ZEM_TRY(prompt->ask("Zemora", "Let Zemora's companion read the notifications that apps show on this desktop?",
                                    "Allow", "Don't allow", limit));
  // Nothing is stored here, so an earlier answer stays in force.
  if (answer == platform::ConsentAnswer::NoAnswer) return {};
  const bool allowed = answer == platform::ConsentAnswer::Allowed;
  // Stored before the watch starts: if the start fails, the answer is kept and the next get tries
  // again.
  ZEM_CHECK(store_notification_access(local_folder, allowed ? "allowed" : "denied"));
  if (allowed && watch) ZEM_CHECK(watch->start());
  return {};
}

}  // namespace zem::automation
