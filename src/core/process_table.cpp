/*
 * Maps call ids to shared slots so that a cancel and a starting run can meet in either order. The
 * run and the map each hold the slot, so its cancelled flag stays readable after the entry is
 * gone. One mutex guards the map and the slots' contents, and trees are killed after it is
 * released.
 */
#include "core/process_table.hpp"

namespace zem {

std::shared_ptr<ProcessTable::Slot> ProcessTable::reserve(std::string call_id) {
  auto slot = std::make_shared<Slot>();
  std::lock_guard lock(mu_);
  runs_.insert_or_assign(std::move(call_id), slot);
  return slot;
}

bool ProcessTable::attach(const std::shared_ptr<Slot>& slot, std::shared_ptr<RunningProcess> process) {
  {
    std::lock_guard lock(mu_);
    // The test and the store share one lock with `cancel`: either the flag is already set here, or
    // the cancel finds the process in the slot.
    if (!slot->cancelled) {
      slot->process = std::move(process);
      return true;
    }
  }
  // `process` was not moved on this path, so it is still valid.
  process->kill_tree();
  return false;
}

bool ProcessTable::release(const std::shared_ptr<Slot>& slot) {
  std::lock_guard lock(mu_);
  for (auto it = runs_.begin(); it != runs_.end(); ++it) {
    // Compares slots rather than ids: after a replacement under the same id, the older run finds
    // nothing and returns false.
    if (it->second == slot) {
      runs_.erase(it);
      return true;
    }
  }
  return false;
}

bool ProcessTable::cancelled(const std::shared_ptr<Slot>& slot) const {
  std::lock_guard lock(mu_);
  return slot->cancelled;
}

void ProcessTable::insert(std::string call_id, std::shared_ptr<RunningProcess> process) {
  auto slot = std::make_shared<Slot>();
  slot->process = std::move(process);
  std::lock_guard lock(mu_);
  runs_.insert_or_assign(std::move(call_id), std::move(slot));
}

std::shared_ptr<RunningProcess> ProcessTable::take(std::string_view call_id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(call_id);
  // A reserved entry without a child stays in the map, so a later cancel can still mark it.
  if (it == runs_.end() || !it->second->process) return nullptr;
  auto process = std::move(it->second->process);
  runs_.erase(it);
  return process;
}

bool ProcessTable::remove_if_same(std::string_view call_id, const RunningProcess* process) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(call_id);
  if (it == runs_.end() || it->second->process.get() != process) return false;
  runs_.erase(it);
  return true;
}

std::optional<std::uint32_t> ProcessTable::pid_of(std::string_view call_id) const {
  std::lock_guard lock(mu_);
  auto it = runs_.find(call_id);
  if (it == runs_.end() || !it->second->process) return std::nullopt;
  return it->second->process->pid();
}

bool ProcessTable::cancel(std::string_view call_id) {
  std::shared_ptr<RunningProcess> process;
  {
    std::lock_guard lock(mu_);
    auto it = runs_.find(call_id);
    if (it == runs_.end()) return false;
    it->second->cancelled = true;
    process = it->second->process;
    runs_.erase(it);
  }
  if (process) process->kill_tree();
  return true;
}

std::size_t ProcessTable::size() const {
  std::lock_guard lock(mu_);
  return runs_.size();
}

}  // namespace zem
