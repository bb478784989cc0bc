// dispatch_command: finds a call's entry by exact name and runs it —
// synchronous commands on the command executor (one at a time, in order),
// asynchronous ones as tasks on the workers. Every accepted call is answered
// exactly once.
#pragma once

#include "core/runtime.hpp"
#include "ipc/command_call.hpp"
#include "ipc/command_registry.hpp"

namespace zem::ipc {

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, Executor& sync_executor, Executor& async_executor)
      : registry_(registry), sync_(sync_executor), async_(async_executor) {}

  // True when an entry took the call (it is then answered, now or later);
  // false when no command has the name: the call is left untouched.
  bool dispatch_command(CommandCall& call);

  // dispatch_command, answering "Command {} not found" for unknown names.
  void invoke(CommandCall call);

 private:
  const CommandRegistry& registry_;
  Executor& sync_;
  Executor& async_;
};

// Runs an entry's body on the current thread and answers the call.
void run_entry(const CatalogueEntry& entry, const CommandBinding* binding, CommandCall& call);

}  // namespace zem::ipc
