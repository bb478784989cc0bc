#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/child_watchdog.hpp"
#include "core/panic.hpp"
#include "core/process_tree.hpp"
#include "core/run_helper.hpp"
#include "core/runtime.hpp"
#include "core/sys_error.hpp"

extern char** environ;

namespace zem {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMarkerName[] = "ZEM_PROCESS_TREE";
constexpr std::string_view kMarkerEntryStart = "ZEM_PROCESS_TREE=";

// Where a child failed before its program ran.
enum Stage : int { kStageGroup = 1, kStageLimit = 2, kStageAttach = 3, kStageStdio = 4, kStageChdir = 5, kStageExec = 6 };
static_assert(kStageExec == run_helper::kStageExec);

std::atomic<int> g_injected_sandbox_fault{0};

// Everything the forked child needs, prepared before the fork so the child
// only makes system calls.
struct Prepared {
  std::vector<std::string> argv_storage, env_storage;
  std::vector<char*> argv, envp;
  std::string cwd;
  int child_fds[3] = {-1, -1, -1};  // -1: keep the app's own descriptor
  int error_fd = -1;                // write end of the error pipe
  bool sandboxed = false;
  bool controlling_terminal = false;
  rlim_t memory_limit = 0;
  bool die_with_app = true;
  pid_t parent_pid = 0;
  int fault = 0;
  std::string marker;  // the child's process-tree marker entry (or empty)
  // The child is a keeper (zemora-run contain): it gets the control socket
  // and the error pipe at their agreed numbers, and no parent-death signal,
  // since it ends the tree itself when the app is gone.
  bool keeper = false;
  int control_fd = -1;
};

[[noreturn]] void child_fail(int error_fd, int stage, int err) {
  int msg[2] = {stage, err};
  ssize_t ignored = ::write(error_fd, msg, sizeof msg);
  (void)ignored;
  ::_exit(127);
}

// Runs in the child between fork and exec: system calls only.
[[noreturn]] void exec_child(const Prepared& p) {
  if (::setsid() < 0) child_fail(p.error_fd, kStageGroup, errno);
  if (p.fault == kStageGroup) child_fail(p.error_fd, kStageGroup, EPERM);

  if (p.die_with_app && !p.keeper) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(p.error_fd, kStageAttach, errno);
    if (::getppid() != p.parent_pid) child_fail(p.error_fd, kStageAttach, ESRCH);
  }
  if (p.fault == kStageAttach) child_fail(p.error_fd, kStageAttach, EPERM);

  if (p.sandboxed) {
    rlimit current{};
    if (::getrlimit(RLIMIT_DATA, &current) != 0) child_fail(p.error_fd, kStageLimit, errno);
    rlim_t lim = p.memory_limit;
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < lim) lim = current.rlim_max;
    rlimit wanted{lim, lim};
    if (::setrlimit(RLIMIT_DATA, &wanted) != 0) child_fail(p.error_fd, kStageLimit, errno);
    if (p.fault == kStageLimit) child_fail(p.error_fd, kStageLimit, EPERM);
  }

  // Move sources that sit on a descriptor a target will take out of the way
  // first, so one dup2 cannot overwrite another's source.
  const int first_free = p.keeper ? run_helper::kErrorFd + 1 : 3;
  int src[3] = {p.child_fds[0], p.child_fds[1], p.child_fds[2]};
  int error_fd = p.error_fd, control_fd = p.control_fd;
  if (error_fd < first_free) {
    error_fd = ::fcntl(error_fd, F_DUPFD_CLOEXEC, first_free);
    if (error_fd < 0) ::_exit(127);
  }
  for (int* fd : {&src[0], &src[1], &src[2], &control_fd}) {
    if (*fd >= 0 && *fd < first_free) {
      *fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, first_free);
      if (*fd < 0) child_fail(error_fd, kStageStdio, errno);
    }
  }
  for (int target = 0; target < 3; ++target) {
    if (src[target] < 0) continue;  // the app's own descriptor stays
    if (::dup2(src[target], target) < 0) child_fail(error_fd, kStageStdio, errno);
  }
  // The new session has no terminal yet: the first one its leader takes.
  if (p.controlling_terminal && ::ioctl(0, TIOCSCTTY, 0) != 0) child_fail(error_fd, kStageStdio, errno);
  // A keeper reports its program's start failure on the same pipe, so it
  // keeps a copy across exec.
  if (p.keeper && (::dup2(control_fd, run_helper::kControlFd) < 0 || ::dup2(error_fd, run_helper::kErrorFd) < 0))
    child_fail(error_fd, kStageStdio, errno);
  // Close everything above those but the error pipe (which closes itself on
  // exec).
  if (::syscall(SYS_close_range, static_cast<unsigned>(first_free), static_cast<unsigned>(error_fd - 1), 0u) != 0 &&
      error_fd > first_free) {
    for (int fd = first_free; fd < error_fd; ++fd) ::close(fd);
  }
  if (::syscall(SYS_close_range, static_cast<unsigned>(error_fd + 1), ~0u, 0u) != 0) {
    for (int fd = error_fd + 1; fd < 65536; ++fd) ::close(fd);
  }
  if (!p.cwd.empty() && ::chdir(p.cwd.c_str()) != 0) child_fail(error_fd, kStageChdir, errno);

  // Default dispositions (ignored signals such as SIGPIPE would otherwise
  // stay ignored across exec) and an empty mask.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(p.argv[0], p.argv.data(), p.envp.data());
  child_fail(error_fd, kStageExec, errno);
}

ExitStatus decode(const siginfo_t& si) {
  ExitStatus s;
  if (si.si_code == CLD_EXITED) {
    s.code = si.si_status;
  } else {
    s.signal = si.si_status;
    s.code = 128 + si.si_status;
  }
  return s;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool free_of_nul(const SpawnOptions& options) {
  for (const auto& a : options.argv)
    if (has_nul(a)) return false;
  for (const auto& e : options.env)
    if (has_nul(e)) return false;
  return !has_nul(options.cwd.native());
}

}  // namespace

struct ChildProcess::Record {
  pid_t pid = -1;
  std::string marker;  // "ZEM_PROCESS_TREE=<instance>.<serial>"
  bool die_with_app = true;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::optional<ExitStatus> status;

  // A contained run: the app's end of its keeper's control socket (open
  // until the record goes, so the keeper sees the app's end as a hangup).
  bool keeper = false;
  int control_fd = -1;
  ~Record() {
    if (control_fd >= 0) ::close(control_fd);
  }

  // Supervisor thread only.
  int pidfd = -1;
  bool released = false;
};

namespace {

using Record = ChildProcess::Record;

// The one thread that forks every child and reaps everything.
class Supervisor {
 public:
  static Supervisor& get() {
    static Supervisor* s = new Supervisor();  // never destroyed: children outlive statics
    return *s;
  }

  const std::string& marker_prefix() const { return marker_prefix_; }
  std::string next_marker() { return marker_prefix_ + std::to_string(++serial_); }

  struct ForkOutcome {
    std::shared_ptr<Record> record;  // null on failure
    SpawnFailure failure;
  };

  // Forks on the supervisor thread; the record is tracked from then on.
  ForkOutcome fork_child(Prepared& p) {
    auto job = std::make_shared<SpawnJob>();
    job->prepared = &p;
    auto future = job->done.get_future();
    post(Request{job, nullptr, {}});
    return future.get();
  }

  void release(std::shared_ptr<Record> record) { post(Request{nullptr, std::move(record), {}}); }
  void adopt(std::vector<pid_t> pids) { post(Request{nullptr, nullptr, std::move(pids)}); }

  std::vector<std::shared_ptr<Record>> live_records() {
    std::lock_guard lock(records_mu_);
    std::vector<std::shared_ptr<Record>> out;
    for (auto& [pid, rec] : records_) out.push_back(rec);
    return out;
  }

  std::size_t tracked() {
    std::lock_guard lock(records_mu_);
    return records_.size();
  }

  pid_t watchdog_pid() const { return watchdog_pid_.load(); }

 private:
  struct SpawnJob {
    Prepared* prepared = nullptr;
    std::promise<ForkOutcome> done;
  };
  struct Request {
    std::shared_ptr<SpawnJob> spawn;
    std::shared_ptr<Record> release;
    std::vector<pid_t> adopt;
  };

  Supervisor() {
    std::random_device rd;
    marker_prefix_ = fmt::format("{}={}-{:08x}{:08x}.", kMarkerName, ::getpid(), rd(), rd());
    // Orphans of our children's trees come back to us instead of init, so
    // they are found, killed with their run and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) panic("child-process supervisor: eventfd failed");
    std::thread([this] { run(); }).detach();
  }

  void post(Request r) {
    {
      std::lock_guard lock(queue_mu_);
      queue_.push_back(std::move(r));
    }
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }

  void run() {
    run_thread_start_hook();
    set_current_thread_name("child-spawner");
    // PR_SET_PDEATHSIG follows the forking thread, and this thread lives as
    // long as the process; blocking everything keeps signal handlers out of
    // the window between vfork and exec.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::vector<pollfd> fds;
    std::vector<Record*> polled;
    while (true) {
      fds.clear();
      polled.clear();
      fds.push_back({wake_fd_, POLLIN, 0});
      bool fallback = false;
      for (auto& [pid, rec] : records_) {
        if (exited(*rec)) continue;
        if (rec->pidfd >= 0) {
          fds.push_back({rec->pidfd, POLLIN, 0});
          polled.push_back(rec.get());
        } else {
          fallback = true;
        }
      }
      int timeout = -1;
      if (fallback) timeout = 20;
      if (sweep_due_) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*sweep_due_ - Clock::now()).count();
        ms = std::max<long long>(ms, 0);
        timeout = timeout < 0 ? static_cast<int>(ms) : std::min<int>(timeout, static_cast<int>(ms));
      }
      int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));

      if (fds[0].revents & POLLIN) {
        std::uint64_t v;
        ssize_t ignored = ::read(wake_fd_, &v, sizeof v);
        (void)ignored;
      }
      std::deque<Request> requests;
      {
        std::lock_guard lock(queue_mu_);
        requests.swap(queue_);
      }
      for (auto& r : requests) handle(r);

      for (std::size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents) check_exit(*polled[i - 1]);
      if (fallback) {
        for (auto& [pid, rec] : records_)
          if (rec->pidfd < 0) check_exit(*rec);
      }
      reap_released();
      if (sweep_due_ && Clock::now() >= *sweep_due_) sweep();
    }
  }

  static bool exited(const Record& rec) {
    std::lock_guard lock(rec.mu);
    return rec.status.has_value();
  }

  void handle(Request& r) {
    if (r.spawn) {
      r.spawn->done.set_value(do_fork(*r.spawn->prepared));
    } else if (r.release) {
      r.release->released = true;
    } else {
      for (pid_t pid : r.adopt) adopted_.insert(pid);
      schedule_sweep_soon();
    }
  }

  ForkOutcome do_fork(Prepared& p) {
    if (p.die_with_app && !watchdog_started_) {
      watchdog_started_ = true;
      detail::Watchdog w;
      if (detail::start_watchdog(marker_prefix_.c_str(), &w)) {
        watchdog_ = w;
        watchdog_pid_.store(w.pid);
        auto rec = std::make_shared<Record>();
        rec->pid = w.pid;
        rec->pidfd = open_pidfd(w.pid);
        rec->released = true;
        rec->die_with_app = false;
        std::lock_guard lock(records_mu_);
        records_[w.pid] = rec;
      }
    }
    if (p.die_with_app && watchdog_.write_fd < 0 && p.sandboxed)
      return {nullptr, {SpawnFailureKind::kSandbox, kSandboxAttachFailed}};

    pid_t pid = ::vfork();
    if (pid == 0) exec_child(p);
    if (pid < 0) return {nullptr, {SpawnFailureKind::kStart, last_os_error_text()}};

    auto rec = std::make_shared<Record>();
    rec->pid = pid;
    rec->marker = p.marker;
    rec->pidfd = open_pidfd(pid);
    rec->die_with_app = p.die_with_app;
    rec->keeper = p.keeper;
    {
      std::lock_guard lock(records_mu_);
      records_[pid] = rec;
    }
    remember_session(pid);
    // A keeper ends its own tree when the app is gone; the watchdog would
    // kill it before it could reach the descendants that left the group.
    if (p.die_with_app && !p.keeper) {
      detail::watchdog_add_group(watchdog_, pid);
      watched_groups_.insert(pid);
    }
    return {rec, {}};
  }

  void remember_session(pid_t sid) {
    if (sessions_.insert(sid).second) {
      session_order_.push_back(sid);
      if (session_order_.size() > 4096) {
        sessions_.erase(session_order_.front());
        session_order_.pop_front();
      }
    }
  }

  // Notes the exit status but leaves the zombie: the pid stays ours until
  // the handle is dropped.
  void check_exit(Record& rec) {
    if (exited(rec)) return;
    siginfo_t si{};
    ExitStatus status;
    if (::waitid(P_PID, static_cast<id_t>(rec.pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (si.si_pid != rec.pid) return;
      status = decode(si);
    } else if (errno == ECHILD) {
      // Someone else reaped it: the status is lost, but waiters must wake.
      status.code = -1;
    } else {
      return;
    }
    {
      std::lock_guard lock(rec.mu);
      rec.status = status;
    }
    rec.cv.notify_all();
    schedule_sweep_soon();
  }

  void reap_released() {
    std::vector<std::shared_ptr<Record>> done;
    {
      std::lock_guard lock(records_mu_);
      for (auto it = records_.begin(); it != records_.end();) {
        if (it->second->released && exited(*it->second)) {
          done.push_back(it->second);
          it = records_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& rec : done) {
      siginfo_t si{};
      ::waitid(P_PID, static_cast<id_t>(rec->pid), &si, WEXITED | WNOHANG);
      if (rec->pidfd >= 0) ::close(rec->pidfd);
      rec->pidfd = -1;
      if (watched_groups_.count(rec->pid)) {
        lingering_.insert(rec->pid);
        check_lingering();
      }
    }
  }

  // Groups whose leader is gone stay watched while members remain.
  void check_lingering() {
    for (auto it = lingering_.begin(); it != lingering_.end();) {
      if (::kill(-*it, 0) != 0 && errno == ESRCH) {
        detail::watchdog_remove_group(watchdog_, *it);
        watched_groups_.erase(*it);
        it = lingering_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void schedule_sweep_soon() {
    sweep_delay_ = std::chrono::milliseconds(200);
    auto due = Clock::now() + sweep_delay_;
    if (!sweep_due_ || *sweep_due_ > due) sweep_due_ = due;
  }

  // Reaps orphans that belong to our runs and notes live ones.
  void sweep() {
    const pid_t self = ::getpid();
    bool pending = false;
    for (const auto& p : list_processes()) {
      if (p.ppid != self) continue;
      {
        std::lock_guard lock(records_mu_);
        if (records_.count(p.pid)) continue;
      }
      bool ours = sessions_.count(p.session) || adopted_.count(p.pid);
      if (p.state == 'Z') {
        if (ours) {
          siginfo_t si{};
          ::waitid(P_PID, static_cast<id_t>(p.pid), &si, WEXITED | WNOHANG);
          adopted_.erase(p.pid);
        }
        continue;
      }
      if (!ours && process_environment_has(p.pid, marker_prefix_, true)) {
        adopted_.insert(p.pid);
        ours = true;
      }
      if (ours) pending = true;
    }
    check_lingering();
    if (!lingering_.empty()) pending = true;
    if (pending) {
      sweep_delay_ = std::min<std::chrono::milliseconds>(sweep_delay_ * 2, std::chrono::seconds(30));
      sweep_due_ = Clock::now() + sweep_delay_;
    } else {
      sweep_due_.reset();
    }
  }

  std::string marker_prefix_;
  std::atomic<std::uint64_t> serial_{0};
  int wake_fd_ = -1;
  std::mutex queue_mu_;
  std::deque<Request> queue_;

  std::mutex records_mu_;
  std::map<pid_t, std::shared_ptr<Record>> records_;

  // Supervisor thread only.
  bool watchdog_started_ = false;
  detail::Watchdog watchdog_;
  std::atomic<pid_t> watchdog_pid_{-1};
  std::unordered_set<pid_t> watched_groups_;
  std::set<pid_t> lingering_;
  std::unordered_set<pid_t> sessions_;
  std::deque<pid_t> session_order_;
  std::unordered_set<pid_t> adopted_;
  std::optional<Clock::time_point> sweep_due_;
  std::chrono::milliseconds sweep_delay_{200};
};

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<UniqueFd> open_null(int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  return UniqueFd(fd);
}

struct KillContext {
  pid_t leader;
  const std::string* marker;
};

bool still_in_run(const ProcessInfo& info, const void* ctx) {
  auto* k = static_cast<const KillContext*>(ctx);
  if (info.state == 'Z') return false;
  return info.pgrp == k->leader || info.session == k->leader ||
         process_environment_has(info.pid, *k->marker);
}

}  // namespace

// ---------------------------------------------------------------------------

ChildProcess::ChildProcess(std::shared_ptr<Record> record, UniqueFd in, UniqueFd out, UniqueFd err,
                           UniqueFd terminal)
    : record_(std::move(record)),
      stdin_(std::move(in)),
      stdout_(std::move(out)),
      stderr_(std::move(err)),
      terminal_(std::move(terminal)) {}

ChildProcess::~ChildProcess() { Supervisor::get().release(std::move(record_)); }

Error SpawnFailure::describe(std::string_view label, std::string_view verb) const {
  if (kind == SpawnFailureKind::kSandbox) return Error(fmt::format("Failed to sandbox {}: {}", label, reason));
  return Error(fmt::format("Failed to {} {}: {}", verb, label, reason));
}

namespace {

// zemora-run beside the running program, else the build folder's copy; the
// empty text when neither can be run.
const std::string& run_helper_path() {
  static const std::string path = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      const std::filesystem::path beside = exe.parent_path() / run_helper::kProgramName;
      if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    if (::access(run_helper::build_folder_copy(), X_OK) == 0) return std::string(run_helper::build_folder_copy());
    return std::string();
  }();
  return path;
}

constexpr char kNoRunHelper[] = "zemora-run, which holds the run, is not installed beside the program";

Result<std::shared_ptr<ChildProcess>> spawn_child(const SpawnOptions& options, SpawnFailure* why,
                                                  UniqueFd stdin_source);

// The copier of one logged stream: its standard input is the stream.
Status start_log_copier(const LogFile& log, UniqueFd stream) {
  if (run_helper_path().empty()) return fail(kNoRunHelper);
  SpawnOptions copier;
  copier.argv = {run_helper_path(), run_helper::kLogRole, log.path.string(),
                 std::to_string(std::max<std::uint64_t>(log.max_bytes, 1))};
  copier.stdout_mode = OutputMode::kNull;
  copier.stderr_mode = OutputMode::kNull;
  // It ends with the stream it copies, which may outlive the app.
  copier.die_with_app = false;
  auto started = spawn_child(copier, nullptr, std::move(stream));
  if (!started) return started.error();
  return ok_status();  // dropping the handle leaves the reaping to the supervisor
}

Result<std::shared_ptr<ChildProcess>> spawn_child(const SpawnOptions& options, SpawnFailure* why,
                                                  UniqueFd stdin_source) {
  auto start_failure = [&](std::string reason) -> Error {
    if (why) *why = SpawnFailure{SpawnFailureKind::kStart, reason};
    return Error(std::move(reason));
  };
  if (options.argv.empty() || options.argv[0].find('/') == std::string::npos)
    return start_failure(os_error_text(ENOENT));
  // exec takes C strings: an argument, variable or folder holding a NUL would
  // reach the child cut short, and the shortened call would look like the
  // one asked for.
  if (!free_of_nul(options)) return start_failure(os_error_text(EINVAL));
  if (options.contain && options.terminal) return start_failure(os_error_text(EINVAL));
  if (options.contain && run_helper_path().empty()) return start_failure(kNoRunHelper);

  auto& sup = Supervisor::get();
  Prepared p;
  p.env_storage.reserve(options.env.size() + 1);
  std::string marker;
  for (const auto& e : options.env)
    if (e.rfind(kMarkerEntryStart, 0) != 0) p.env_storage.push_back(e);
  if (options.die_with_app) marker = sup.next_marker();
  if (options.contain) {
    // The keeper hands the marker on to the program without carrying it.
    p.argv_storage = {run_helper_path(), run_helper::kContainRole,
                      options.die_with_app ? run_helper::kHangupKills : run_helper::kHangupKeeps, marker, "--"};
  } else if (!marker.empty()) {
    p.env_storage.push_back(marker);
  }
  p.argv_storage.insert(p.argv_storage.end(), options.argv.begin(), options.argv.end());
  for (auto& a : p.argv_storage) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  for (auto& e : p.env_storage) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  p.cwd = options.cwd.string();
  p.sandboxed = options.sandbox.has_value();
  p.memory_limit = options.sandbox ? static_cast<rlim_t>(options.sandbox->memory_bytes) : 0;
  p.die_with_app = options.die_with_app;
  p.parent_pid = ::getpid();
  if (p.sandboxed) p.fault = g_injected_sandbox_fault.exchange(0);
  p.marker = marker;
  p.keeper = options.contain;

  // Parent ends are kept; child ends are closed once the child has its copies.
  UniqueFd parent_in, parent_out, parent_err, parent_terminal, parent_control;
  UniqueFd child_in, child_out, child_err, child_control;
  if (options.contain) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return start_failure(last_os_error_text());
    parent_control = UniqueFd(pair[0]);
    child_control = UniqueFd(pair[1]);
  }
  if (options.terminal) {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return start_failure(os_error_text(errno));
    char name[128];
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), name, sizeof name) != 0)
      return start_failure(os_error_text(errno));
    UniqueFd side(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!side) return start_failure(os_error_text(errno));
    winsize ws{};
    ws.ws_col = options.terminal->cols;
    ws.ws_row = options.terminal->rows;
    if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return start_failure(os_error_text(errno));
    parent_in = UniqueFd(::fcntl(master.get(), F_DUPFD_CLOEXEC, 3));
    parent_terminal = UniqueFd(::fcntl(master.get(), F_DUPFD_CLOEXEC, 3));
    if (!parent_in || !parent_terminal) return start_failure(os_error_text(errno));
    parent_out = std::move(master);
    child_in = std::move(side);
    p.controlling_terminal = true;
  } else if (stdin_source) {
    child_in = std::move(stdin_source);
  } else if (options.stdin_mode == StdinMode::kPipe) {
    auto pipe = make_pipe();
    if (!pipe) return start_failure(pipe.message());
    parent_in = std::move(pipe->write);
    child_in = std::move(pipe->read);
  } else {
    auto null = open_null(O_RDONLY);
    if (!null) return start_failure(null.message());
    child_in = std::move(*null);
  }
  auto output = [&](OutputMode mode, const std::optional<LogFile>& log, UniqueFd& parent,
                    UniqueFd& child) -> Status {
    if (mode == OutputMode::kInherit) return ok_status();
    if (mode == OutputMode::kNull || (mode == OutputMode::kLog && !log)) {
      auto null = open_null(O_WRONLY);
      if (!null) return null.error();
      child = std::move(*null);
      return ok_status();
    }
    auto pipe = make_pipe();
    if (!pipe) return pipe.error();
    if (mode == OutputMode::kLog) {
      // Created or emptied here, so a log that cannot be made fails the start.
      UniqueFd file(::open(log->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!file) return fail(last_os_error_text());
      ZEM_CHECK(start_log_copier(*log, std::move(pipe->read)));
    } else {
      parent = std::move(pipe->read);
    }
    child = std::move(pipe->write);
    return ok_status();
  };
  if (!options.terminal) {
    if (auto s = output(options.stdout_mode, options.stdout_log, parent_out, child_out); !s)
      return start_failure(s.message());
    if (auto s = output(options.stderr_mode, options.stderr_log, parent_err, child_err); !s)
      return start_failure(s.message());
  }
  auto error_pipe = make_pipe();
  if (!error_pipe) return start_failure(error_pipe.message());

  p.child_fds[0] = child_in.get();
  p.child_fds[1] = options.terminal ? child_in.get() : child_out.get();
  p.child_fds[2] = options.terminal ? child_in.get() : child_err.get();
  p.error_fd = error_pipe->write.get();
  p.control_fd = child_control.get();

  auto forked = sup.fork_child(p);
  child_in.reset();
  child_out.reset();
  child_err.reset();
  child_control.reset();
  error_pipe->write.reset();
  if (!forked.record) {
    if (why) *why = forked.failure;
    return Error(forked.failure.reason);
  }
  auto record = std::move(forked.record);
  record->control_fd = parent_control.release();

  // The child has exec'd (the pipe closed itself) or reported why it could
  // not; a keeper's program reports on the same pipe, which closes once it
  // has started.
  int msg[2] = {0, 0};
  std::size_t got = 0;
  while (got < sizeof msg) {
    ssize_t n = ::read(error_pipe->read.get(), reinterpret_cast<char*>(msg) + got, sizeof msg - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof msg) {
    auto handle = std::make_shared<ChildProcess>(record, UniqueFd(), UniqueFd(), UniqueFd());
    handle->wait();  // it has exited already; dropping the handle reaps it
    int stage = msg[0], err = msg[1];
    bool sandbox_step = stage == kStageGroup || stage == kStageLimit || stage == kStageAttach;
    if (p.sandboxed && sandbox_step) {
      const char* text = stage == kStageGroup   ? kSandboxGroupFailed
                         : stage == kStageLimit ? kSandboxLimitFailed
                                                : kSandboxAttachFailed;
      if (why) *why = SpawnFailure{SpawnFailureKind::kSandbox, text};
      return Error(text);
    }
    return start_failure(os_error_text(err));
  }
  return std::make_shared<ChildProcess>(std::move(record), std::move(parent_in), std::move(parent_out),
                                        std::move(parent_err), std::move(parent_terminal));
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options, SpawnFailure* why) {
  return spawn_child(options, why, UniqueFd());
}

std::uint32_t ChildProcess::pid() const { return static_cast<std::uint32_t>(record_->pid); }

UniqueFd ChildProcess::take_stdin() { return std::move(stdin_); }
UniqueFd ChildProcess::take_stdout() { return std::move(stdout_); }
UniqueFd ChildProcess::take_stderr() { return std::move(stderr_); }
UniqueFd ChildProcess::take_terminal() { return std::move(terminal_); }

ExitStatus ChildProcess::wait() {
  std::unique_lock lock(record_->mu);
  record_->cv.wait(lock, [&] { return record_->status.has_value(); });
  return *record_->status;
}

std::optional<ExitStatus> ChildProcess::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(record_->mu);
  record_->cv.wait_until(lock, deadline, [&] { return record_->status.has_value(); });
  return record_->status;
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  return wait_until(Clock::now() + timeout);
}

std::optional<ExitStatus> ChildProcess::try_wait() const {
  std::lock_guard lock(record_->mu);
  return record_->status;
}

void ChildProcess::signal_group(int sig) { ::kill(-record_->pid, sig); }

namespace {

// Asks a contained run's keeper to end the whole tree; false when it is
// gone already (or the run is not contained).
bool ask_keeper_to_kill(const Record& record) {
  if (!record.keeper || record.control_fd < 0) return false;
  const char byte = run_helper::kKillNow;
  return ::send(record.control_fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

// How long a keeper gets to kill and reap its tree before the group is
// killed from here: killing is immediate, but a process in an uninterruptible
// wait (a driver call) ends only when that returns.
constexpr std::chrono::seconds kKeeperSweepBound{10};

void kill_record_tree(Record& record, Clock::time_point keeper_deadline) {
  // The keeper reaches what left the group and session; the rest of this is
  // a second line for a keeper that cannot.
  if (ask_keeper_to_kill(record)) {
    std::unique_lock lock(record.mu);
    record.cv.wait_until(lock, keeper_deadline, [&] { return record.status.has_value(); });
  }
  const pid_t leader = record.pid;
  // The leader is not reaped while this handle lives, so the group id still
  // names this run's group.
  ::kill(-leader, SIGKILL);
  if (record.marker.empty()) return;

  const pid_t self = ::getpid();
  const pid_t watchdog = Supervisor::get().watchdog_pid();
  KillContext ctx{leader, &record.marker};
  std::vector<pid_t> adopted;
  for (int round = 0; round < 3; ++round) {
    auto procs = list_processes();
    // Only the app's own subtree can hold this run's marked processes.
    std::unordered_map<pid_t, pid_t> parent;
    for (const auto& p : procs) parent[p.pid] = p.ppid;
    auto in_our_tree = [&](pid_t pid) {
      for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        auto it = parent.find(pid);
        if (it == parent.end()) return false;
        if (it->second == self) return true;
        pid = it->second;
      }
      return false;
    };
    bool killed = false;
    for (const auto& p : procs) {
      if (p.pid == self || p.pid == watchdog || p.state == 'Z') continue;
      bool member = p.pgrp == leader || p.session == leader;
      if (!member && !(in_our_tree(p.pid) && process_environment_has(p.pid, record.marker))) continue;
      if (signal_process_checked(p.pid, SIGKILL, &still_in_run, &ctx)) {
        killed = true;
        if (p.ppid == self) adopted.push_back(p.pid);
      }
    }
    if (!killed) break;
  }
  if (!adopted.empty()) Supervisor::get().adopt(std::move(adopted));
}

}  // namespace

void ChildProcess::kill_tree() { kill_record_tree(*record_, Clock::now() + kKeeperSweepBound); }

// ---------------------------------------------------------------------------

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : changes)
      if (k == name) replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : changes)
    if (v) out.push_back(k + "=" + *v);
  return out;
}

namespace {

// Watches a run's process group for signs of life: bytes read or written,
// or more than a trace of CPU time (an idle poll loop earns a clock tick now
// and then; real work earns many).
class StallWatch {
 public:
  StallWatch(pid_t pgrp, std::chrono::milliseconds quiet)
      : pgrp_(pgrp), quiet_(quiet), busy_ticks_(std::max(1L, ::sysconf(_SC_CLK_TCK) / 10)) {}

  // True once the group has been quiet for the whole bound.
  bool stalled(Clock::time_point now) {
    if (now < next_sample_) return false;
    next_sample_ = now + std::chrono::milliseconds(500);
    GroupActivity a = process_group_activity(pgrp_);
    if (!sampled_ || a.io_bytes != io_ || a.cpu_ticks >= cpu_ + busy_ticks_ || a.cpu_ticks < cpu_) {
      sampled_ = true;
      io_ = a.io_bytes;
      cpu_ = a.cpu_ticks;
      last_activity_ = now;
      return false;
    }
    return now - last_activity_ >= quiet_;
  }

 private:
  pid_t pgrp_;
  std::chrono::milliseconds quiet_;
  unsigned long long busy_ticks_;
  bool sampled_ = false;
  unsigned long long io_ = 0, cpu_ = 0;
  Clock::time_point last_activity_{}, next_sample_{};
};

}  // namespace

DrainedRun drain_child(ChildProcess& child, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool(std::string_view)>& on_out, std::size_t max_err,
                       std::optional<std::chrono::milliseconds> stall) {
  UniqueFd out = child.take_stdout(), err = child.take_stderr();
  // A larger pipe lets a fast writer run ahead instead of waiting on each
  // read (the system may refuse; the default size then stays).
  if (out) ::fcntl(out.get(), F_SETPIPE_SZ, static_cast<int>(kDrainPipeSize));
  DrainedRun run;
  std::optional<StallWatch> watch;
  if (stall) watch.emplace(static_cast<pid_t>(child.pid()), *stall);
  // After the child ends, a descendant holding the pipes gets a short grace.
  std::optional<Clock::time_point> drain_deadline;
  // A whole pipe's worth at a time.
  std::unique_ptr<char[]> buf(new char[kDrainBlock]);
  while (out || err) {
    auto now = Clock::now();
    if (!run.timed_out && now >= deadline) {
      run.timed_out = true;
      child.kill_tree();
      drain_deadline = now + std::chrono::seconds(2);
    }
    if (!drain_deadline && child.try_wait()) drain_deadline = now + std::chrono::seconds(2);
    if (!run.timed_out && !drain_deadline && watch && watch->stalled(now)) {
      run.stalled = run.timed_out = true;
      child.kill_tree();
      drain_deadline = now + std::chrono::seconds(2);
    }
    if (drain_deadline && now >= *drain_deadline) break;
    auto until = drain_deadline ? *drain_deadline : deadline;
    if (!drain_deadline) until = std::min(until, now + std::chrono::milliseconds(100));
    int ms = static_cast<int>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));
    pollfd fds[2];
    int n = 0, out_i = -1, err_i = -1;
    if (out) { fds[n] = {out.get(), POLLIN, 0}; out_i = n++; }
    if (err) { fds[n] = {err.get(), POLLIN, 0}; err_i = n++; }
    if (::poll(fds, n, ms) < 0 && errno != EINTR) break;
    auto drain = [&](int idx, UniqueFd& fd, auto&& take) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(fd.get(), buf.get(), kDrainBlock);
      if (r > 0) take(std::string_view(buf.get(), static_cast<std::size_t>(r)));
      else if (r == 0 || errno != EINTR) fd.reset();
    };
    drain(out_i, out, [&](std::string_view piece) {
      if (run.stopped || on_out(piece)) return;
      // The output's reader went away: the rest is drained and dropped.
      run.stopped = true;
      child.kill_tree();
      if (!drain_deadline) drain_deadline = Clock::now() + std::chrono::seconds(2);
    });
    drain(err_i, err, [&](std::string_view piece) {
      run.err.append(piece.substr(0, run.err.size() < max_err ? max_err - run.err.size() : 0));
    });
  }
  if (run.timed_out || run.stopped) {
    run.status = child.wait();
  } else if (auto s = child.wait_until(deadline)) {
    run.status = *s;
  } else {
    run.timed_out = true;
    child.kill_tree();
    run.status = child.wait();
  }
  return run;
}

namespace {

Result<CapturedRun> run_collecting(SpawnOptions options, std::chrono::milliseconds time_limit,
                                   std::size_t max_output, SpawnFailure* why,
                                   const std::function<void(std::string_view)>* out_sink,
                                   std::optional<std::chrono::milliseconds> stall = std::nullopt) {
  options.stdout_mode = OutputMode::kPipe;
  options.stderr_mode = OutputMode::kPipe;
  auto child = ZEM_TRY(ChildProcess::spawn(options, why));
  if (options.stdin_mode == StdinMode::kPipe) child->take_stdin().reset();
  CapturedRun run;
  DrainedRun drained = drain_child(
      *child, Clock::now() + time_limit,
      [&](std::string_view piece) {
        if (out_sink) (*out_sink)(piece);
        else run.out.append(piece.substr(0, run.out.size() < max_output ? max_output - run.out.size() : 0));
        return true;
      },
      max_output, stall);
  run.status = drained.status;
  run.timed_out = drained.timed_out;
  run.stalled = drained.stalled;
  run.err = std::move(drained.err);
  return run;
}

}  // namespace

Result<CapturedRun> run_captured(SpawnOptions options, std::chrono::milliseconds time_limit,
                                 std::size_t max_output, SpawnFailure* why) {
  return run_collecting(std::move(options), time_limit, max_output, why, nullptr);
}

Result<CapturedRun> run_captured_watched(SpawnOptions options, std::chrono::milliseconds time_limit,
                                         std::chrono::milliseconds stall_bound, std::size_t max_output,
                                         SpawnFailure* why) {
  return run_collecting(std::move(options), time_limit, max_output, why, nullptr, stall_bound);
}

Result<CapturedRun> run_streaming(SpawnOptions options, std::chrono::milliseconds time_limit,
                                  const std::function<void(std::string_view)>& on_stdout,
                                  std::size_t max_stderr, SpawnFailure* why) {
  return run_collecting(std::move(options), time_limit, max_stderr, why, &on_stdout);
}

void kill_all_children() {
  auto records = Supervisor::get().live_records();
  // Every keeper starts at once; then each gets what is left of one bound.
  for (auto& rec : records)
    if (rec->die_with_app) ask_keeper_to_kill(*rec);
  const auto deadline = Clock::now() + kKeeperSweepBound;
  for (auto& rec : records)
    if (rec->die_with_app && !rec->marker.empty()) kill_record_tree(*rec, deadline);
}

std::size_t tracked_child_count() { return Supervisor::get().tracked(); }

namespace testing {
void fail_next_sandbox_step(int step) { g_injected_sandbox_fault.store(step); }
}  // namespace testing

}  // namespace zem
