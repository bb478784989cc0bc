// The watchdog: a small process forked from the app that outlives it just
// long enough to kill what the app left running. The app tells it which
// process groups are live; when the app's end of the pipe closes (exit,
// crash, SIGKILL) it kills those groups, their sessions and every process
// whose environment carries the app's process-tree marker, then exits.
// PR_SET_PDEATHSIG alone would only reach the direct children.
#pragma once

#include <sys/types.h>

namespace zem::detail {

struct Watchdog {
  pid_t pid = -1;
  int write_fd = -1;  // close-on-exec; closing it makes the watchdog act
};

// Forks the watchdog. `marker_prefix` ("NAME=value-prefix") selects the
// marked processes. Call from the supervisor thread (signals blocked).
bool start_watchdog(const char* marker_prefix, Watchdog* out);

// Adds or removes a live process group (its leader's pid).
bool watchdog_add_group(const Watchdog& w, pid_t pgid);
bool watchdog_remove_group(const Watchdog& w, pid_t pgid);

}  // namespace zem::detail
