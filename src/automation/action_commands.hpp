// Binds the assistant's action executor, the application launcher, the
// settings pages, the guarded shell command and the drawing script.
#pragma once

#include "ipc/command_registry.hpp"

namespace zem::automation {

void bind_action_commands(ipc::CommandRegistry& registry);

}  // namespace zem::automation
