/*
 * Declares the call that adds the sign-in commands to a registry.
 */
#pragma once

#include "ipc/command_registry.hpp"

namespace zem::signin {

void register_commands(ipc::CommandRegistry& registry);

}  // namespace zem::signin
