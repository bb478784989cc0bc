/*
 * Starts an application from its desktop entry file through GIO.
 */
#pragma once

#include "platform/app_launcher.hpp"

namespace zem::platform::gio {

class GioAppLauncher final : public AppLauncher {
 public:
  Status launch(const std::string& desktop_file) override;
};

}  // namespace zem::platform::gio
