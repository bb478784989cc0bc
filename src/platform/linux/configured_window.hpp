// A window as the app's configuration describes it, in the host's terms.
#pragma once

#include "context/app_config.hpp"
#include "platform/window_host.hpp"

namespace zem::platform::linux_host {

// Label, page, title, size, least size, centring and decorations; what the
// configuration does not say keeps the WindowSpec defaults.
WindowSpec configured_window(const context::WindowConfig& config);

}  // namespace zem::platform::linux_host
