// The command catalogue: every command name the dispatcher accepts, with its
// owning subsystem, where it runs and the managed states its entry takes.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace zem::ipc {

enum class Execution { kSync, kAsync };

struct CatalogueEntry {
  std::string_view name;
  int subsystem;  // 1 shell, 3 tools, 4 workspace, 5 agents, 6 companion, 7 desktop,
                  // 8 local AI, 9 media, 10 publishing, 11 bridge
  Execution execution;
  std::array<std::string_view, 2> states;  // type names, empty when unused
};

// All entries, in subsystem order.
std::span<const CatalogueEntry> command_catalogue();

// Exact, whole-name, case-sensitive lookup; nullptr for any other name
// (the empty name included). Allocates nothing.
const CatalogueEntry* find_command(std::string_view name);

// Index of an entry within command_catalogue().
std::size_t catalogue_index(const CatalogueEntry& entry);

}  // namespace zem::ipc
