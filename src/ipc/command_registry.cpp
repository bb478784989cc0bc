/*
 * Keeps one binding per catalogue entry in a vector indexed by catalogue_index, so a lookup needs
 * no search by name once the entry is known. Both bind functions go through slot, which panics on
 * an unknown or already bound name.
 */
#include "ipc/command_registry.hpp"

#include <string>

#include "core/panic.hpp"

namespace zem::ipc {

CommandRegistry::CommandRegistry() : handlers_(command_catalogue().size()) {}

CommandBinding& CommandRegistry::slot(std::string_view name) {
  const CatalogueEntry* entry = find_command(name);
  if (!entry) panic("binding a command that is not in the catalogue: " + std::string(name));
  auto& binding = handlers_[catalogue_index(*entry)];
  if (binding.value || binding.answer) panic("command bound twice: " + std::string(name));
  return binding;
}

void CommandRegistry::bind(std::string_view name, CommandHandler handler) {
  slot(name).value = std::move(handler);
}

void CommandRegistry::bind_json_answer(std::string_view name, JsonAnswerHandler handler) {
  slot(name).answer = std::move(handler);
}

const CommandBinding* CommandRegistry::handler(const CatalogueEntry& entry) const {
  const auto& binding = handlers_[catalogue_index(entry)];
  // A slot with neither kind set is unbound, and run_entry answers a null binding with a failure.
  return binding.value || binding.answer ? &binding : nullptr;
}

}  // namespace zem::ipc
