// The host's notification operations ("plugin:notification|..."): desktop
// notifications through the notification server of the session
// (org.freedesktop.Notifications over D-Bus).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::platform::linux_host {

struct DesktopNotification {
  std::string title;
  std::string body;
  std::string icon;  // an icon name or a file path; may be empty
};

// The server's id for the shown notification; fails with "No notification
// service answers on this desktop" when the session has none.
Result<std::uint32_t> send_desktop_notification(const DesktopNotification& n);

// is_permission_granted -> true; request_permission -> "granted";
// notify {options: {title, body, icon}} (or the same keys at the top level).
// Blocks on D-Bus: call it off the window thread.
Result<Json> notification_operation(std::string_view op, const Json& args);

}  // namespace zem::platform::linux_host
