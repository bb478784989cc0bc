// get_shortcut_diagnostics and quit_zemora.
#pragma once

#include "core/json.hpp"
#include "ipc/app_handle.hpp"

namespace zem::shell {

// Keys in ascending order; only the two flags vary between calls.
JsonMap shortcut_diagnostics();

// Raises quit_requested and asks the event loop to exit with code 0. Without
// a window host (the harness) there is no loop to end.
void quit_zemora(ipc::AppHandle& app);

}  // namespace zem::shell
