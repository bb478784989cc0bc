// dispatch_command: finds a call's entry by exact name and runs it —
// synchronous commands on the command executor (one at a time, in order),
// asynchronous ones as tasks on the workers. Every accepted call is answered
// exactly once.
#pragma once

#include <vector>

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

  // invoke for calls that arrived together (lines already read): the
  // synchronous ones go to the command executor as one task that runs them
  // in order, so a burst of calls wakes it once instead of once per call.
  void invoke_all(std::vector<CommandCall>& calls);

 private:
  const CommandRegistry& registry_;
  Executor& sync_;
  Executor& async_;
};

// Runs an entry's body on the current thread and answers the call.
void run_entry(const CatalogueEntry& entry, const CommandBinding* binding, CommandCall& call);

}  // namespace zem::ipc
