// Binds catalogue names to their command bodies. A body reads its arguments
// through the CommandContext, in declaration order, and returns its value or
// its failure message; the dispatcher answers the call with it.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/catalogue.hpp"
#include "ipc/command_context.hpp"

namespace zem::ipc {

using CommandHandler = std::function<Result<Json>(CommandContext&)>;

class CommandRegistry {
 public:
  CommandRegistry();

  // Binding a name that is not in the catalogue, or binding one twice, is a
  // broken invariant.
  void bind(std::string_view name, CommandHandler handler);

  // nullptr while the owning subsystem has not bound the command.
  const CommandHandler* handler(const CatalogueEntry& entry) const;

 private:
  std::vector<CommandHandler> handlers_;
};

}  // namespace zem::ipc
