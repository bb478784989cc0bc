#include "ipc/dispatcher.hpp"

#include <fmt/format.h>

namespace zem::ipc {

void run_entry(const CatalogueEntry& entry, const CommandHandler* handler, CommandCall& call) {
  if (!handler) {
    call.answer.answer(
        Reply::failure(fmt::format("{} is not available in this build yet", entry.name)));
    return;
  }
  CommandContext ctx(entry, call);
  Result<Json> result = (*handler)(ctx);
  call.answer.answer(result ? Reply::success(*result) : Reply::failure(result.message()));
}

bool Dispatcher::dispatch_command(CommandCall& call) {
  const CatalogueEntry* entry = find_command(call.name);
  if (!entry) return false;
  const CommandHandler* handler = registry_.handler(*entry);
  Executor& where = entry->execution == Execution::kSync ? sync_ : async_;
  where.post([entry, handler, call = std::move(call)]() mutable {
    run_entry(*entry, handler, call);
  });
  return true;
}

void Dispatcher::invoke(CommandCall call) {
  if (!dispatch_command(call))
    call.answer.answer(Reply::failure(fmt::format("Command {} not found", call.name)));
}

}  // namespace zem::ipc
