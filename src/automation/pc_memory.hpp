// The PC's memory: physical memory, the NVIDIA card's memory and the user's
// applications that hold the most; clean-up through the user's cgroups; and
// ending the applications the user names.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::automation {

// ASCII letters lowered, then one trailing ".exe" removed.
std::string normalize_process_name(std::string_view name);
bool is_protected_process(std::string_view name);

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;                // the executable's file name; empty for kernel threads
  std::optional<std::uint32_t> uid;  // the real user id; nullopt when unreadable
  std::uint64_t memory_bytes = 0;  // resident set
  std::uint64_t start_ticks = 0;   // start time, tells a reused pid apart
};

struct MemorySnapshot {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::vector<ProcessEntry> processes;
};

// Who "we" are: the processes of this uid are the user's; this pid is ours.
struct Self {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> uid;
};
Self current_self();

// Reads meminfo and every numeric entry of a proc tree.
MemorySnapshot take_snapshot(const std::filesystem::path& proc_root);
std::optional<ProcessEntry> read_process(const std::filesystem::path& proc_root, std::uint32_t pid);

// Not ours, same user, named, not protected; in snapshot order.
std::vector<ProcessEntry> list_user_processes(const MemorySnapshot& snapshot, const Self& self);

struct GpuMemoryInfo {
  std::string name;
  std::uint64_t total_mb = 0, used_mb = 0;
};
// The first line of nvidia-smi's csv answer; nullopt when it is not one.
std::optional<GpuMemoryInfo> parse_nvidia_smi(std::string_view output);
// Runs nvidia-smi when it is installed, for at most `limit`.
std::optional<GpuMemoryInfo> query_nvidia_gpu(std::chrono::milliseconds limit);

Json memory_report(const MemorySnapshot& snapshot, const Self& self, const std::optional<GpuMemoryInfo>& gpu);

struct TrimPlan {
  // cgroup folders (absolute) in which every process is a trimmable user
  // process, with how many processes each holds.
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> groups;
};
TrimPlan plan_trim(const std::filesystem::path& proc_root, const std::filesystem::path& cgroup_root,
                   const MemorySnapshot& snapshot, const Self& self);
// Asks the kernel to reclaim the groups' memory; the number of processes in
// the groups where it did (this program's own process is never one).
std::uint64_t carry_out_trim(const TrimPlan& plan);

Json memory_trim(const std::filesystem::path& proc_root, const std::filesystem::path& cgroup_root,
                 std::chrono::milliseconds settle);

// Refuses a set holding a protected name; otherwise ends the user's
// processes of those names (SIGTERM, then SIGKILL after `grace`) and answers
// how many ended.
Result<std::uint64_t> close_apps(const std::vector<std::string>& names, const std::filesystem::path& proc_root,
                                 std::chrono::milliseconds grace);

}  // namespace zem::automation
