// The notifications other programs show on the desktop, as the session's
// notification service receives them, and a consent question asked through
// that same service. Toolkit-free; the backend lives below src/platform/.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zem::platform {

struct SeenNotification {
  std::uint32_t id = 0;          // the id the notification service gave it
  std::int64_t shown_unix_us = 0;  // when we saw it
  std::string app;
  std::string summary;
  std::string body;
};

class NotificationWatch {
 public:
  virtual ~NotificationWatch() = default;
  // Starts watching (again harmless). Errors: the bus refused to let us watch.
  virtual Status start() = 0;
  // The notifications seen and not closed since, oldest first, at most the
  // watch's cap (the oldest give way).
  virtual std::vector<SeenNotification> open_notifications() = 0;
};

enum class ConsentAnswer { Allowed, Denied, NoAnswer };

class ConsentPrompt {
 public:
  virtual ~ConsentPrompt() = default;
  // Asks the user (not the page) a yes/no question; NoAnswer when the
  // question was dismissed or `limit` passed. Errors: it could not be shown.
  virtual Result<ConsentAnswer> ask(const std::string& title, const std::string& text, const std::string& allow_label,
                                    const std::string& deny_label, std::chrono::milliseconds limit) = 0;
};

}  // namespace zem::platform
