// The command catalogue: every command name the dispatcher accepts, with its
// owning subsystem, where it runs, the managed states its entry takes and the
// argument keys it reads. The table itself is commands.def.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zem::ipc {

enum class Execution { kSync, kAsync };

enum class Subsystem {
  kShell = 1,
  kTools = 3,
  kWorkspace = 4,
  kAgents = 5,
  kCompanion = 6,
  kDesktop = 7,
  kLocalAi = 8,
  kMedia = 9,
  kPublishing = 10,
  kBridge = 11,
};

std::string_view subsystem_name(Subsystem s);

struct CatalogueEntry {
  std::string_view name;
  Subsystem subsystem;
  Execution execution;
  std::string_view states;  // managed-state type names, space-separated
  std::string_view keys;    // argument keys, space-separated; "key?" is optional
};

// A declared argument key of a command.
enum class KeyUse { kUndeclared, kRequired, kOptional };

// Calls `fn(word)` for each space-separated word of a declaration column.
template <typename Fn>
constexpr void for_each_word(std::string_view column, Fn&& fn) {
  while (!column.empty()) {
    const auto space = column.find(' ');
    const auto word = column.substr(0, space);
    if (!word.empty()) fn(word);
    if (space == std::string_view::npos) break;
    column.remove_prefix(space + 1);
  }
}

// How `entry` declares `key`. Allocates nothing.
KeyUse declared_key(const CatalogueEntry& entry, std::string_view key);

// Whether `entry` declares the managed state named `state`.
bool declares_state(const CatalogueEntry& entry, std::string_view state);

// All entries, in subsystem order.
std::span<const CatalogueEntry> command_catalogue();

// Exact, whole-name, case-sensitive lookup; nullptr for any other name
// (the empty name included). Allocates nothing.
const CatalogueEntry* find_command(std::string_view name);

// Index of an entry within command_catalogue().
std::size_t catalogue_index(const CatalogueEntry& entry);

}  // namespace zem::ipc
