// The desktop's notifications as they pass the session bus: a monitor
// connection (org.freedesktop.DBus.Monitoring) sees each Notify call, the
// id in its reply and each NotificationClosed signal. Nothing it sees is
// logged. The consent question is itself a notification with two actions.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/desktop_notifications_watch.hpp"

namespace zem::platform::gdbus {

class BusNotificationWatch final : public NotificationWatch {
 public:
  explicit BusNotificationWatch(std::size_t cap = 50);
  ~BusNotificationWatch() override;
  Status start() override;
  std::vector<SeenNotification> open_notifications() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class NotificationConsentPrompt final : public ConsentPrompt {
 public:
  Result<ConsentAnswer> ask(const std::string& title, const std::string& text, const std::string& allow_label,
                            const std::string& deny_label, std::chrono::milliseconds limit) override;
};

}  // namespace zem::platform::gdbus
