// Binds the git commands (status, log, diff, branches, remotes, staging,
// commits, branches, push, pull and clone) into the dispatcher's registry.
#pragma once

#include "ipc/command_registry.hpp"

namespace zem::workspace {

void register_git_commands(ipc::CommandRegistry& registry);

}  // namespace zem::workspace
