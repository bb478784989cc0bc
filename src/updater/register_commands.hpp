// Binds the updater's two commands into the dispatcher's registry.
#pragma once

#include "ipc/command_registry.hpp"

namespace zem::updater {

void register_commands(ipc::CommandRegistry& registry);

}  // namespace zem::updater
