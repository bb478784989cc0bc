// Reading the system's process list (/proc) and signalling processes found
// there without racing pid reuse. Used by the child-process layer to find a
// run's descendants that left its process group.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace zem {

struct ProcessInfo {
  pid_t pid = 0;
  char state = '?';  // 'R', 'S', 'Z', ...
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  unsigned long long cpu_ticks = 0;  // user and system time, in clock ticks
};

// /proc/<pid>/stat of one process; nullopt when it is gone or unreadable.
std::optional<ProcessInfo> read_process_info(pid_t pid);

// Every process the system lists, in /proc order.
std::vector<ProcessInfo> list_processes();

// What the live processes of one process group have done so far: bytes
// read and written (any file, pipe or socket) and CPU time. Two samples
// that differ show the group is doing something.
struct GroupActivity {
  unsigned long long io_bytes = 0;
  unsigned long long cpu_ticks = 0;
  std::size_t processes = 0;
};
GroupActivity process_group_activity(pid_t pgrp);

// True when an entry of the process's environment equals `entry`
// ("NAME=value"), or only begins with it when `prefix` is set. Processes of
// other users and zombies have no readable environment.
bool process_environment_has(pid_t pid, std::string_view entry, bool prefix = false);

// Opens a pidfd, then re-checks `still_matches` against the process the
// pidfd pins before signalling through it, so a reused pid is never hit.
// True when the signal was sent.
bool signal_process_checked(pid_t pid, int sig, bool (*still_matches)(const ProcessInfo&, const void*),
                            const void* context);

// pidfd helpers (-1 / false when the kernel lacks them or the process is gone).
int open_pidfd(pid_t pid);
bool pidfd_signal(int pidfd, int sig);

}  // namespace zem
