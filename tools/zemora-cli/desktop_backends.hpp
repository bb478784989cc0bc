// The harness's platform services that speak to the desktop session: the
// sound server, the session and system buses, the X server. Their client
// libraries (and the dozens of libraries those bring) are not linked into
// zemora-cli but live in a module beside it, opened the first time a command
// asks for a service nobody provided. Loading and relocating them at every
// start cost a short-lived process (one `invoke`) more than most commands
// do, and most runs never touch them.
#pragma once

#include <cstddef>

#include "ipc/app_handle.hpp"

// The module's file name; it is looked for beside the executable.
#define ZEM_CLI_DESKTOP_MODULE "zemora-cli-desktop.so"
// Its one entry: provides the desktop program's session services
// (app/session_services) on a registry.
#define ZEM_CLI_DESKTOP_ENTRY "zem_cli_provide_session_services"

namespace zem::cli {

// Arranges for the module to be opened and its services provided on `app`
// when first needed. Without the module (or when it cannot be opened) those
// services stay absent and the commands that need them say so; the reason
// goes to standard error once.
void provide_desktop_backends_late(ipc::AppHandle& app, std::size_t notification_list_cap);

}  // namespace zem::cli
