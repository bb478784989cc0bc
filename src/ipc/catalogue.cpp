/*
 * Builds the command table at compile time by expanding commands.def, then answers lookups on it.
 * Name searches go through a second, sorted list of pointers into that table, so the table keeps
 * its own order and an entry's address also gives its index. Key and state checks scan the entry's
 * space-separated columns word by word.
 */
#include "ipc/catalogue.hpp"

#include <algorithm>
#include <vector>

namespace zem::ipc {

namespace {

constexpr CatalogueEntry kCatalogue[] = {
#define ZEM_COMMAND(name, subsystem, execution, states, keys) \
  {#name, Subsystem::k##subsystem, Execution::k##execution, states, keys},
#include "ipc/commands.def"
#undef ZEM_COMMAND
};

// Entries ordered by (length, bytes): a name is only compared with names of
// its own length.
struct ByLengthThenBytes {
  bool operator()(const CatalogueEntry* a, std::string_view b) const { return less(a->name, b); }
  bool operator()(const CatalogueEntry* a, const CatalogueEntry* b) const {
    return less(a->name, b->name);
  }
  // Length decides first, so "b" sorts before "aa"; bytes break ties. Sorting and searching must
  // share this order, or the binary search misses names.
  static bool less(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
};

const std::vector<const CatalogueEntry*>& sorted_entries() {
  // Built once, on the first call; later calls reuse it.
  static const std::vector<const CatalogueEntry*> sorted = [] {
    std::vector<const CatalogueEntry*> v;
    for (const auto& e : kCatalogue) v.push_back(&e);
    std::sort(v.begin(), v.end(), ByLengthThenBytes{});
    return v;
  }();
  return sorted;
}

}  // namespace

std::span<const CatalogueEntry> command_catalogue() { return kCatalogue; }

std::string_view subsystem_name(Subsystem s) {
  switch (s) {
    case Subsystem::kShell: return "Shell";
    case Subsystem::kTools: return "Tools";
    case Subsystem::kWorkspace: return "Workspace";
    case Subsystem::kAgents: return "Agents";
    case Subsystem::kCompanion: return "Companion";
    case Subsystem::kDesktop: return "Desktop";
    case Subsystem::kLocalAi: return "LocalAi";
    case Subsystem::kMedia: return "Media";
    case Subsystem::kPublishing: return "Publishing";
    case Subsystem::kBridge: return "Bridge";
  }
  return "";
}

KeyUse declared_key(const CatalogueEntry& entry, std::string_view key) {
  KeyUse use = KeyUse::kUndeclared;
  // A key passed with its marker, such as "path?", would equal the raw word and count as required.
  if (key.empty() || key.back() == '?') return use;
  for_each_word(entry.keys, [&](std::string_view word) {
    // With "path?" declared, key "path" has size 4, the word 5, so the marker branch yields
    // optional.
    if (word == key) use = KeyUse::kRequired;
    else if (word.size() == key.size() + 1 && word.back() == '?' && word.substr(0, key.size()) == key)
      use = KeyUse::kOptional;
  });
  return use;
}

bool declares_state(const CatalogueEntry& entry, std::string_view state) {
  bool found = false;
  for_each_word(entry.states, [&](std::string_view word) { found = found || word == state; });
  return found;
}

const CatalogueEntry* find_command(std::string_view name) {
  const auto& sorted = sorted_entries();
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name, ByLengthThenBytes{});
  // The lower bound is merely the first entry not ordered before the name, so equality must still
  // be checked.
  if (it == sorted.end() || (*it)->name != name) return nullptr;
  return *it;
}

std::size_t catalogue_index(const CatalogueEntry& entry) {
  // Pointer subtraction needs a reference into the table itself; a copied entry has no valid
  // index.
  return static_cast<std::size_t>(&entry - kCatalogue);
}

}  // namespace zem::ipc
