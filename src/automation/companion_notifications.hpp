// The companion reads the desktop's notifications only after the user said
// yes to a question the desktop itself shows (never the page). The answer
// is kept in the local application folder, where the pages' stores do not
// reach.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/desktop_notifications_watch.hpp"

namespace zem::automation {

inline constexpr char kNotificationAccessFile[] = "notification-access.json";

// "allowed", "denied" or "not_requested".
std::string notification_access(const std::filesystem::path& local_folder);
Status store_notification_access(const std::filesystem::path& local_folder, const std::string& status);

// "windows:{id}:{creation time in 100 ns ticks since 1601}" and the texts.
Json notification_item(const platform::SeenNotification& n);

Result<Json> notifications_get(const std::filesystem::path& local_folder, platform::NotificationWatch* watch);
Status notifications_request(const std::filesystem::path& local_folder, platform::ConsentPrompt* prompt,
                             platform::NotificationWatch* watch, std::chrono::milliseconds limit);

}  // namespace zem::automation
