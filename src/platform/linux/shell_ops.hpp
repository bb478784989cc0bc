// The shell operations a page may call through its scope: execute a scoped
// program and collect its output, spawn one and talk to it, kill it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/app_handle.hpp"

namespace zem::platform::linux_host {

// execute {program, args, options:{cwd}} -> {code, signal, stdout, stderr}
// spawn   {program, args, options:{cwd, pty:{cols, rows}}, events?} -> pid;
//         the child's output reaches the calling window as
//         "shell://child/<events or pid>" events {event: "Stdout"|"Stderr"|
//         "Terminated", payload}, decoded lossily (U+FFFD). With `pty` the
//         child runs on a pseudo-terminal and its output comes in chunks;
//         with `options.ack` true as well, at most a few chunks are out
//         before the page acknowledges them (stdin_write {pid, ack}).
// spawn   {query: "loginShell"} -> the scope record of the user's login
//         shell ("run-bash", "run-zsh", "run-sh") or null; starts nothing.
// kill {pid}: a child on pipes, its whole process group at once; a terminal,
// SIGHUP to its session first, then everything left is killed.
// stdin_write {pid, buffer} (text or bytes; queued, never waits for the
// child), or {pid, ack: chunks}; resize {pid, cols, rows}
void run_shell_operation(ipc::AppHandle& app, const std::string& window_label, std::string_view op,
                         const Json& args, std::optional<int> scope,
                         std::function<void(Result<Json>)> done);

// The program of a scope record, found on the tool PATH: refuses a name
// outside the scope, and a program that is not installed here (the
// Windows-only records).
Result<std::string> resolve_scoped_program(int scope, std::string_view name);

}  // namespace zem::platform::linux_host
