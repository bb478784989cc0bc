#include "ipc/command_registry.hpp"

#include <string>

#include "core/panic.hpp"

namespace zem::ipc {

CommandRegistry::CommandRegistry() : handlers_(command_catalogue().size()) {}

void CommandRegistry::bind(std::string_view name, CommandHandler handler) {
  const CatalogueEntry* entry = find_command(name);
  if (!entry) panic("binding a command that is not in the catalogue: " + std::string(name));
  auto& slot = handlers_[catalogue_index(*entry)];
  if (slot) panic("command bound twice: " + std::string(name));
  slot = std::move(handler);
}

const CommandHandler* CommandRegistry::handler(const CatalogueEntry& entry) const {
  const auto& slot = handlers_[catalogue_index(entry)];
  return slot ? &slot : nullptr;
}

}  // namespace zem::ipc
