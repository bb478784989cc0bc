// The child-process layer: every program the app starts goes through here.
//
// Every child
//  * is started from argv and a complete environment given by the caller:
//    no PATH search, no shell, no `setenv` in this process;
//  * reads /dev/null unless the caller feeds its standard input;
//  * runs in its own session and process group (no controlling terminal),
//    with every descriptor but its three standard streams closed;
//  * is forked by one long-lived supervisor thread, which also reaps it (and
//    every orphan of its tree that the app adopts as child subreaper);
//  * dies with the app unless told otherwise: PR_SET_PDEATHSIG on the child
//    itself, and a small watchdog process that kills the remaining process
//    groups and marked descendants when the app is gone, crash included.
//
// A sandboxed child (tool commands, project-script runs, agent runs, renders)
// also gets a per-process data limit (RLIMIT_DATA, 8 GiB by default); the
// steps that make the sandbox fail with their own texts, and a child whose
// sandbox cannot be made never runs its program.
//
// After the child exits it stays a zombie until its handle is dropped, so
// its pid and process group id cannot be reused while anyone can still
// signal it: `kill_tree` after exit still reaches the group's stragglers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process_table.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace zem {

inline constexpr std::uint64_t kSandboxMemoryLimit = 8ull << 30;  // 8 GiB

enum class StdinMode { kNull, kPipe };
enum class OutputMode { kPipe, kNull, kInherit, kLog };

// Where a stream in OutputMode::kLog goes: the file is created (mode 0600)
// or emptied at the start; once it holds `max_bytes` it becomes
// "<path>.1" (replacing the older one, and the one an earlier start left)
// and a new file begins, cut after a line end where one fits. A small copier
// (zemora-run log) started beside the child does this and ends with the
// stream, so the cap holds for as long as anything writes to it, after the
// app has gone too.
inline constexpr std::uint64_t kDefaultLogFileBytes = 8u << 20;  // the last few thousand lines
struct LogFile {
  std::filesystem::path path;
  std::uint64_t max_bytes = kDefaultLogFileBytes;
};

struct SandboxLimits {
  std::uint64_t memory_bytes = kSandboxMemoryLimit;  // RLIMIT_DATA, per process
};

struct TerminalSize {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct SpawnOptions {
  // argv[0] is the program: a path, used as given (a bare name is refused,
  // so nothing is ever looked up in the current folder).
  std::vector<std::string> argv;
  // The whole environment, "NAME=value" each (see `environment_with`).
  std::vector<std::string> env;
  std::filesystem::path cwd;  // empty: the app's current folder
  StdinMode stdin_mode = StdinMode::kNull;
  OutputMode stdout_mode = OutputMode::kPipe;
  OutputMode stderr_mode = OutputMode::kPipe;
  std::optional<SandboxLimits> sandbox;
  // Killed (with its process group and marked descendants) when the app
  // ends; false only for programs the user launches to outlive the app.
  bool die_with_app = true;
  // A pseudo-terminal of this size instead of pipes: its other side is the
  // child's three standard streams and its controlling terminal. The app
  // reads the output from `take_stdout`, writes input to `take_stdin` and
  // resizes through `take_terminal` (all the same terminal).
  std::optional<TerminalSize> terminal;
  // The run's whole tree is held by a keeper (zemora-run contain) that is
  // the child subreaper of everything the program starts: a descendant that
  // leaves the process group and session and clears its environment still
  // ends with the run. The run ends when the program ends (what it left is
  // killed first, so `wait` returns only when the whole tree is gone and its
  // pipes are closed); `kill_tree` ends the whole tree; when the app is gone
  // the tree ends with it unless `die_with_app` is false. `pid` is then the
  // keeper's, the leader of the run's session and process group, which the
  // program shares. Not with a terminal.
  bool contain = false;
  // The files of the streams in OutputMode::kLog.
  std::optional<LogFile> stdout_log, stderr_log;
};

enum class SpawnFailureKind {
  kStart,    // the program could not be started: reason is the OS error text
  kSandbox,  // a sandbox step failed: reason is one of the texts below
};

struct SpawnFailure {
  SpawnFailureKind kind = SpawnFailureKind::kStart;
  std::string reason;

  // "Failed to sandbox {label}: {reason}", or "Failed to {verb} {label}:
  // {reason}" when the program could not be started.
  Error describe(std::string_view label, std::string_view verb = "start") const;
};

// The sandbox failure texts (the steps: own session and process group; the
// memory limit; the parent-death signal and the watchdog).
inline constexpr char kSandboxGroupFailed[] = "Failed to create Job Object";
inline constexpr char kSandboxLimitFailed[] = "Failed to configure Job Object limits";
inline constexpr char kSandboxAttachFailed[] = "Failed to assign process to Job Object";

struct ExitStatus {
  int code = 0;    // the exit code, or 128 + the signal number (137 for SIGKILL)
  int signal = 0;  // the terminating signal; 0 when the child exited itself
  bool success() const { return code == 0 && signal == 0; }
};

class ChildProcess final : public RunningProcess {
 public:
  struct Record;  // shared with the supervisor thread

  // Starts a child. On failure `why` (when given) says whether starting or
  // sandboxing failed; the message is the reason alone, so callers word
  // "Failed to start {}: {}" or "Failed to sandbox {}: {}" themselves.
  // An argument, environment entry or folder holding a NUL byte is refused
  // with "Invalid argument (os error 22)" (a start failure) before anything
  // runs.
  static Result<std::shared_ptr<ChildProcess>> spawn(const SpawnOptions& options,
                                                     SpawnFailure* why = nullptr);

  // Dropping the handle lets the supervisor reap the child; it does not kill.
  ~ChildProcess() override;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::uint32_t pid() const override;

  // The parent's ends of the pipes asked for (an empty fd otherwise); each
  // can be taken once.
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();
  UniqueFd take_terminal();

  ExitStatus wait();
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline);
  std::optional<ExitStatus> try_wait() const;

  // SIGKILL to the child's process group and session, then a sweep of its
  // descendants that left them (found by the process-tree marker each child
  // inherits). Safe at any time, also after the child exited.
  void kill_tree() override;

  // Sends `sig` to the child's process group (e.g. SIGTERM); no-op when the
  // group is gone.
  void signal_group(int sig);

  explicit ChildProcess(std::shared_ptr<Record> record, UniqueFd in, UniqueFd out, UniqueFd err,
                        UniqueFd terminal = UniqueFd());

 private:
  std::shared_ptr<Record> record_;
  UniqueFd stdin_, stdout_, stderr_, terminal_;
};

// The app's environment with some variables replaced or added (a value of
// nullopt removes the variable). Reads the environment as it was at start-up;
// the process environment is never changed.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// Runs a child to completion with its output gathered (both streams capped
// at `max_output` bytes each, the rest drained and dropped). When the time
// limit passes the whole tree is killed and `timed_out` is set.
struct CapturedRun {
  ExitStatus status;
  bool timed_out = false;
  bool stalled = false;  // ended by the stall bound (timed_out is set too)
  std::string out;
  std::string err;
};
Result<CapturedRun> run_captured(SpawnOptions options, std::chrono::milliseconds time_limit,
                                 std::size_t max_output = 4u << 20, SpawnFailure* why = nullptr);

// run_captured with a stall bound as well: when no process of the child's
// group reads or writes a byte or uses more than a trace of CPU time for
// `stall_bound`, the tree is killed and `stalled` (and `timed_out`) set. For
// runs that wait on a remote peer which may never answer.
Result<CapturedRun> run_captured_watched(SpawnOptions options, std::chrono::milliseconds time_limit,
                                         std::chrono::milliseconds stall_bound,
                                         std::size_t max_output = 4u << 20, SpawnFailure* why = nullptr);

// The same with standard output handed to `on_stdout` as it arrives (in
// the caller's thread; `out` stays empty), for output that is bounded by
// what the caller keeps rather than by a byte count.
Result<CapturedRun> run_streaming(SpawnOptions options, std::chrono::milliseconds time_limit,
                                  const std::function<void(std::string_view)>& on_stdout,
                                  std::size_t max_stderr = 64u << 10, SpawnFailure* why = nullptr);

// Reads a started child's output to its end (the pipes taken from it):
// standard output handed to `on_out` piece by piece as it arrives, so a long
// output need not be held whole; standard error gathered up to `max_err`.
// When the deadline passes the whole tree is killed and `timed_out` set;
// when `on_out` answers false the tree is killed, `stopped` set and the rest
// drained and dropped. With a stall bound, a group that reads, writes and
// computes nothing for that long is killed too (`stalled` and `timed_out`).
struct DrainedRun {
  ExitStatus status;
  bool timed_out = false;
  bool stopped = false;
  bool stalled = false;
  std::string err;
};
inline constexpr std::size_t kDrainBlock = 64u << 10;
inline constexpr std::size_t kDrainPipeSize = 1u << 20;
DrainedRun drain_child(ChildProcess& child, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool(std::string_view)>& on_out, std::size_t max_err,
                       std::optional<std::chrono::milliseconds> stall = std::nullopt);

// Kills every live child that dies with the app (their groups and marked
// descendants). For the app's orderly exit; the watchdog does the same when
// the app ends any other way.
void kill_all_children();

// Number of children the supervisor tracks (started and not yet reaped).
std::size_t tracked_child_count();

namespace testing {
// Makes the sandbox step of the next sandboxed spawn fail (1: group,
// 2: limit, 3: attach), as if the system had refused it.
void fail_next_sandbox_step(int step);
}  // namespace testing

}  // namespace zem
