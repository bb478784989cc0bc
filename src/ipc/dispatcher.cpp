/*
 * Takes calls by name to their bound bodies and turns each result into a reply. dispatch_command
 * looks up the entry and binding on the calling thread, then moves the call into a task on the
 * sync or async executor, where run_entry answers it. invoke adds a failure for unknown names, and
 * invoke_all gathers synchronous calls into one task.
 */
#include "ipc/dispatcher.hpp"

#include <fmt/format.h>

namespace zem::ipc {

namespace {

Reply json_answer_reply(Result<JsonAnswer> result, bool takes_stream) {
  if (!result) return Reply::failure(result.message());
  if (!result->stream) return Reply::success_text(std::move(result->text));
  if (takes_stream) return Reply::success_stream(std::move(result->stream));
  // This call cannot take a stream, so the stream is written out into text here, and an error on
  // the way becomes the failure reply.
  std::string text;
  Status written = append_stream(text, *result->stream);
  return written ? Reply::success_text(std::move(text)) : Reply::failure(written.message());
}

}  // namespace

void run_entry(const CatalogueEntry& entry, const CommandBinding* binding, CommandCall& call) {
  if (!binding) {
    call.answer.answer(
        Reply::failure(fmt::format("{} is not available in this build yet", entry.name)));
    return;
  }
  CommandContext ctx(entry, call);
  if (binding->answer) {
    call.answer.answer(json_answer_reply(binding->answer(ctx), call.takes_streamed_answer));
    return;
  }
  Result<Json> result = binding->value(ctx);
  call.answer.answer(result ? Reply::success(*result) : Reply::failure(result.message()));
}

bool Dispatcher::dispatch_command(CommandCall& call) {
  const CatalogueEntry* entry = find_command(call.name);
  if (!entry) return false;
  const CommandBinding* handler = registry_.handler(*entry);
  Executor& where = entry->execution == Execution::kSync ? sync_ : async_;
  where.post([entry, handler, call = std::move(call)]() mutable {
    run_entry(*entry, handler, call);
  });
  return true;
}

void Dispatcher::invoke_all(std::vector<CommandCall>& calls) {
  struct Bound {
    const CatalogueEntry* entry;
    const CommandBinding* binding;
    CommandCall call;
  };
  std::vector<Bound> in_order;
  in_order.reserve(calls.size());
  for (CommandCall& call : calls) {
    const CatalogueEntry* entry = find_command(call.name);
    if (entry && entry->execution == Execution::kSync) {
      in_order.push_back({entry, registry_.handler(*entry), std::move(call)});
      continue;
    }
    // Asynchronous and unknown calls are passed on during the loop, so they are posted or answered
    // before the synchronous batch is posted.
    invoke(std::move(call));
  }
  calls.clear();
  if (in_order.empty()) return;
  sync_.post([in_order = std::move(in_order)]() mutable {
    for (Bound& b : in_order) run_entry(*b.entry, b.binding, b.call);
  });
}

void Dispatcher::invoke(CommandCall call) {
  // A false return means the call was not moved from, so its name and answer are still usable
  // here.
  if (!dispatch_command(call))
    call.answer.answer(Reply::failure(fmt::format("Command {} not found", call.name)));
}

}  // namespace zem::ipc
