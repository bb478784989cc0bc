// The harness's platform services that speak to the desktop session: the
// sound server, the session and system buses, the X server. Their client
// libraries (and the dozens of libraries those bring) are not linked into
// zemora-cli but live in a module beside it, opened when a command first
// uses one of the services. Loading and relocating them at every start cost
// a short-lived process (one `invoke`) more than most commands do, and most
// runs never touch them.
#pragma once

#include <cstddef>
#include <memory>

#include "ipc/app_handle.hpp"

// The module's file name; it is looked for beside the executable.
#define ZEM_CLI_DESKTOP_MODULE "zemora-cli-desktop.so"

namespace zem::cli {

// Provides the lazily opened services on `app`, in the same roles the
// desktop program fills with the same backends.
void provide_desktop_backends(ipc::AppHandle& app, std::size_t notification_list_cap);

}  // namespace zem::cli
