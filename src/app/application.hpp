// The application handle as a program uses it: the shell's runtime,
// settings, folders and managed states, with the platform services that
// need no window toolkit (the desktop and the headless harness share them).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "ipc/app_handle.hpp"
#include "ipc/event_sink.hpp"

namespace zem::app {

// With every platform service, the desktop-session ones included.
std::shared_ptr<ipc::AppHandle> build_application(std::shared_ptr<ipc::EventSink> events,
                                                  std::optional<std::filesystem::path> initial_workspace);

// Without the desktop-session services (app/session_services): a host that
// opens those later provides them itself.
std::shared_ptr<ipc::AppHandle> build_headless_application(std::shared_ptr<ipc::EventSink> events,
                                                           std::optional<std::filesystem::path> initial_workspace);

std::size_t notification_list_cap(ipc::AppHandle& app);

}  // namespace zem::app
