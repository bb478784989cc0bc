// ProcessTable: the running children of one kind of run, keyed by the
// caller's call id. The lock is held only to insert, take or read an entry,
// never while a child runs, so a cancel always reaches the table.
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
  // Records (or replaces) the run's child.
  void insert(std::string call_id, std::shared_ptr<RunningProcess> process);

  // Removes and returns the entry; nullptr when there is none.
  std::shared_ptr<RunningProcess> take(std::string_view call_id);

  // Removes the entry only while it still holds `process`, so a run that ends
  // never drops another run's entry under the same call id.
  bool remove_if_same(std::string_view call_id, const RunningProcess* process);

  std::optional<std::uint32_t> pid_of(std::string_view call_id) const;

  // Takes the entry and ends its process tree; false when the id is not
  // running (no process is touched then).
  bool cancel(std::string_view call_id);

  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<RunningProcess>, std::less<>> runs_;
};

}  // namespace zem
