// Program start-up up to the point where a host builds its windows:
//  1. rebuild the tool PATH (before anything else, the log included)
//  2. "[{seconds}] app startup; log={path}"
//  3. install the fatal-error hook
//  4. "exe={}" / "exe=<unavailable>: {}"
//  5. "cwd={}" / "cwd=<unavailable>: {}"
//  6. the host's web-runtime line, when the host has one
//  7. the first launch argument naming a folder becomes the initial
//     workspace: "cli: initial workspace arg = {}"
//  8. the application context, built on its own thread with an 8 MiB stack
//  9. "config: product={} version={} frontend_dist={} dev_url={}"
// Step 10, registering the managed states, is `build_application_handle`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_config.hpp"
#include "ipc/app_handle.hpp"

namespace zem::shell {

struct StartupHooks {
  // Step 6: returns the whole log line (the desktop host reports its web
  // runtime's version); unset for hosts without web views.
  std::function<std::string()> web_runtime_line;
};

struct StartupResult {
  std::optional<std::filesystem::path> initial_workspace;
  context::AppContext context;
};

StartupResult run_startup_steps(const std::vector<std::string>& argv, const StartupHooks& hooks);

// Writes to a closed pipe fail with EPIPE instead of ending the process.
void ignore_broken_pipes();

// Whole seconds since 1970 from the system clock; 0 for a clock before 1970.
std::uint64_t start_time_seconds();

// Runs `fn` on a thread with an 8 MiB stack and waits for it.
context::AppContext create_context_on_large_stack(const Settings& settings);

// The runtime, settings, folders and the twelve managed states.
std::shared_ptr<ipc::AppHandle> build_application_handle(
    std::shared_ptr<ipc::EventSink> events, std::optional<std::filesystem::path> initial_workspace);

}  // namespace zem::shell
