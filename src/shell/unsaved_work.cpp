/*
 * Keeps a table from window label to unsaved count, guarded by one mutex. Only positive counts are
 * stored, so a label's presence alone means unsaved work.
 */
#include "shell/unsaved_work.hpp"

#include <map>
#include <mutex>

#include "ipc/window_labels.hpp"

namespace zem::shell {

namespace {

std::mutex mu;
// Callers must hold `mu`. The transparent comparison allows lookups by string_view without
// building a string.
std::map<std::string, int, std::less<>>& counts() {
  static std::map<std::string, int, std::less<>> table;
  return table;
}

}  // namespace

void set_unsaved_work(std::string_view window, int count) {
  std::lock_guard lock(mu);
  if (count > 0) counts()[std::string(window)] = count;
  else if (auto it = counts().find(window); it != counts().end()) counts().erase(it);
}

int unsaved_work_in(std::string_view window) {
  std::lock_guard lock(mu);
  auto it = counts().find(window);
  return it == counts().end() ? 0 : it->second;
}

int unsaved_work_total() {
  std::lock_guard lock(mu);
  int total = 0;
  for (const auto& [window, count] : counts()) total += count;
  return total;
}

std::optional<std::string> window_with_unsaved_work(std::string_view except) {
  std::lock_guard lock(mu);
  if (except != ipc::kMainWindowLabel && counts().count(ipc::kMainWindowLabel))
    return std::string(ipc::kMainWindowLabel);
  // The map is sorted, so after "main" the lowest label wins: "a" before "b".
  for (const auto& [window, count] : counts())
    if (window != except) return window;
  return std::nullopt;
}

// Takes `mu` through `set_unsaved_work`, so it must not be called with the lock held.
void forget_unsaved_work(std::string_view window) { set_unsaved_work(window, 0); }

}  // namespace zem::shell
