#include "core/process_table.hpp"

namespace zem {

void ProcessTable::insert(std::string call_id, std::shared_ptr<RunningProcess> process) {
  std::lock_guard lock(mu_);
  runs_.insert_or_assign(std::move(call_id), std::move(process));
}

std::shared_ptr<RunningProcess> ProcessTable::take(std::string_view call_id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(call_id);
  if (it == runs_.end()) return nullptr;
  auto process = std::move(it->second);
  runs_.erase(it);
  return process;
}

bool ProcessTable::remove_if_same(std::string_view call_id, const RunningProcess* process) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(call_id);
  if (it == runs_.end() || it->second.get() != process) return false;
  runs_.erase(it);
  return true;
}

std::optional<std::uint32_t> ProcessTable::pid_of(std::string_view call_id) const {
  std::lock_guard lock(mu_);
  auto it = runs_.find(call_id);
  if (it == runs_.end()) return std::nullopt;
  return it->second->pid();
}

bool ProcessTable::cancel(std::string_view call_id) {
  auto process = take(call_id);
  if (!process) return false;
  process->kill_tree();
  return true;
}

std::size_t ProcessTable::size() const {
  std::lock_guard lock(mu_);
  return runs_.size();
}

}  // namespace zem
