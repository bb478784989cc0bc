// The application handle as a program uses it: the shell's runtime,
// settings, folders and managed states, with the platform services that
// need no window toolkit (the desktop and the headless harness share them).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "ipc/app_handle.hpp"
#include "ipc/event_sink.hpp"

namespace zem::app {

std::shared_ptr<ipc::AppHandle> build_application(std::shared_ptr<ipc::EventSink> events,
                                                  std::optional<std::filesystem::path> initial_workspace);

}  // namespace zem::app
