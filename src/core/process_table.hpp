// ProcessTable: the running children of one kind of run, keyed by the
// caller's call id. The lock is held only to insert, take or read an entry,
// never while a child runs, so a cancel always reaches the table.
//
// A run takes its place with `reserve` before it starts its child, so a
// cancel that arrives while the run is still starting is kept: `attach`
// then kills the child at once. An ending run `release`s only its own slot,
// so another run under the same call id stays cancellable.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zem {

// A started child as the table sees it: its id and a way to end its whole
// process tree (implemented by the child-process layer).
class RunningProcess {
 public:
  virtual ~RunningProcess() = default;
  virtual std::uint32_t pid() const = 0;
  virtual void kill_tree() = 0;
};

class ProcessTable {
 public:
  class Slot;  // one run's place in the table

  // Takes the run's place before its child exists (replacing an earlier run
  // under the same id, which then cannot be cancelled through the table).
  std::shared_ptr<Slot> reserve(std::string call_id);
  // Records the started child. False when the slot was cancelled meanwhile:
  // the child's tree has been killed then.
  bool attach(const std::shared_ptr<Slot>& slot, std::shared_ptr<RunningProcess> process);
  // Removes the entry only while it is still this slot.
  bool release(const std::shared_ptr<Slot>& slot);
  // True once a cancel reached the slot.
  bool cancelled(const std::shared_ptr<Slot>& slot) const;

  // Records (or replaces) a started child directly.
  void insert(std::string call_id, std::shared_ptr<RunningProcess> process);

  // Removes and returns the entry's child; nullptr when there is none (or
  // the run has not started its child yet).
  std::shared_ptr<RunningProcess> take(std::string_view call_id);

  // Removes the entry only while it still holds `process`, so a run that ends
  // never drops another run's entry under the same call id.
  bool remove_if_same(std::string_view call_id, const RunningProcess* process);

  std::optional<std::uint32_t> pid_of(std::string_view call_id) const;

  // Removes the entry and ends its process tree (or, for a run still
  // starting, marks it so its child is killed on attach). False when the id
  // is not in the table (nothing is touched then).
  bool cancel(std::string_view call_id);

  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> runs_;
};

class ProcessTable::Slot {
 private:
  friend class ProcessTable;
  std::shared_ptr<RunningProcess> process;
  bool cancelled = false;
};

// A run's place in a table for as long as the run lasts: reserved when it is
// made, released when it goes, so a run that fails to start leaves nothing
// behind on any path.
class RunSlot {
 public:
  RunSlot(ProcessTable& table, std::string call_id)
      : table_(table), call_id_(std::move(call_id)), slot_(table.reserve(call_id_)) {}
  ~RunSlot() { table_.release(slot_); }
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;

  const std::string& call_id() const { return call_id_; }
  bool cancelled() const { return table_.cancelled(slot_); }
  // False when a cancel came first (the process tree is killed then).
  bool attach(std::shared_ptr<RunningProcess> process) { return table_.attach(slot_, std::move(process)); }
  // Ends the entry early (the run's output is done); releasing again is harmless.
  void release() { table_.release(slot_); }

 private:
  ProcessTable& table_;
  std::string call_id_;
  std::shared_ptr<ProcessTable::Slot> slot_;
};

}  // namespace zem
