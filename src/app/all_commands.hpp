// The registry of every subsystem's commands: the one place that knows all
// the features, so the dispatcher below them knows none.
#pragma once

#include "ipc/command_registry.hpp"

namespace zem::app {

ipc::CommandRegistry& all_commands();

}  // namespace zem::app
