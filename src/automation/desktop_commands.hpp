// Binds the desktop commands: synthetic input, text insertion and window
// commands.
#pragma once

#include "ipc/app_handle.hpp"
#include "ipc/command_registry.hpp"

namespace zem::automation {

class InputExecutor;

// The process's input executor over the app's synthetic-input backend;
// nullptr when this build has none.
InputExecutor* input_executor(ipc::AppHandle& app);

void bind_desktop_commands(ipc::CommandRegistry& registry);

}  // namespace zem::automation
