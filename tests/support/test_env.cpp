/*
 * Gives tests scratch folders, a private environment, file helpers and a runner for child
 * processes. run_program_staged() spawns a program with three pipes, feeds its input in stages
 * from one poll loop that also drains both outputs, and finally reaps it; run_program() is the
 * same with one stage and no deadline. isolated_env() points the home, XDG and temporary folders
 * below a root the caller chooses.
 */
#include "support/test_env.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zem::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  fs::path base = fs::path(ZEM_BUILD_DIR) / "test-tmp";
  fs::create_directories(base);
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = base / ("t" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // Returns false when the name is taken, and the next round draws a new number; the process id
    // keeps test binaries running side by side apart.
    if (fs::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives back owner access to the top folder in case a test removed it, since deleting entries
  // needs it. Errors go to ec because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::map<std::string, std::string> isolated_env(const fs::path& root) {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
  env["LANG"] = "C.UTF-8";
  env["HOME"] = (root / "home").string();
  env["XDG_CONFIG_HOME"] = (root / "home/.config").string();
  env["XDG_DATA_HOME"] = (root / "home/.local/share").string();
  env["XDG_CACHE_HOME"] = (root / "home/.cache").string();
  env["XDG_RUNTIME_DIR"] = (root / "run").string();
  env["TMPDIR"] = (root / "tmp").string();
  fs::create_directories(root / "home");
  fs::create_directories(root / "tmp");
  fs::create_directories(root / "run");
  // Mode 0700, as the XDG rules demand for the runtime folder; programs may reject a wider one.
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  return env;
}

// The state letter follows the last ')', and the search runs from the end because a process name
// may itself contain one: in "12 (a) b) S 1" it finds S. A zombie counts as not running, and so
// does a missing process, whose stat file reads as empty.
bool process_running(int pid) {
  const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

ExecArrays::ExecArrays(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env)
    : args_(argv) {
  // The strings are complete before pointers into them are taken below; growing the vector
  // afterwards could move them and leave the pointers dangling.
  for (const auto& [k, v] : env) envs_.push_back(k + "=" + v);
  for (auto& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (auto& e : envs_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

ProcessOutput run_program(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::string& input) {
  // The maximum time point is the runner's mark for no deadline.
  return run_program_staged(argv, env, {InputStage{input, {}}}, std::chrono::steady_clock::time_point::max());
}

namespace {

// An empty list is satisfied at once, so a stage that awaits nothing does not hold up the next.
bool all_in(const std::string& out, const std::vector<std::string>& texts) {
  for (const auto& t : texts)
    if (out.find(t) == std::string::npos) return false;
  return true;
}

}  // namespace

// argv must not be empty, and argv[0] must be a path, as posix_spawn does not search PATH. Throws
// when the program cannot be started; a failing exit is reported in the result instead.
StagedOutput run_program_staged(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env, std::vector<InputStage> stages,
                                std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  const bool bounded = deadline != Clock::time_point::max();
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // input open and never see its end. The copies made by dup2 stay open.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (bounded) {
    // Its own group, so the deadline takes what it started along.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  ExecArrays arrays(argv, env);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, &attr, arrays.argv(), arrays.envp());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);

  ::signal(SIGPIPE, SIG_IGN);
  StagedOutput result;
  std::string input;
  for (const auto& st : stages) input += st.input;
  // Offsets into the joined input, with stage_end as the limit for writing. For stages of 10 and 5
  // bytes it starts at 10 and becomes 15 once 10 bytes are written and the awaited output is in.
  std::size_t written = 0, stage = 0, stage_end = stages.empty() ? 0 : stages[0].input.size();
  int in_fd = in_pipe[1];
  // Closed straight away, so a child that reads its input sees the end instead of waiting.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  std::string buf(65536, '\0');
  // Ends when both outputs report their end, which needs every holder of the write ends to close
  // them, including programs the child started.
  while (out_open || err_open) {
    // The next stage goes out once the current one's awaited output is in.
    while (stage + 1 < stages.size() && written == stage_end && all_in(result.out, stages[stage].await_output))
      stage_end += stages[++stage].input.size();
    int wait_ms = -1;
    if (bounded) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        // The negative pid below addresses the whole process group; the child is still reaped
        // after the loop.
        result.killed = true;
        ::kill(-pid, SIGKILL);
        break;
      }
      // Capped at one second, so the value fits an int however far off the deadline is.
      wait_ms = static_cast<int>(std::min<long long>(left, 1000));
    }
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
    if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
    // Polled just while the stage has bytes left; an idle pipe is writable, and poll would return
    // at once over and over.
    if (in_fd >= 0 && written < stage_end) { fds[n] = {in_fd, POLLOUT, 0}; in_i = n++; }
    if (::poll(fds, n, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      // A hang-up can arrive with data still in the pipe, so it leads to a read too, and the
      // stream counts as closed when a read returns 0 or fails other than by an interruption.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(fd, buf.data(), buf.size());
      if (r > 0) into.append(buf.data(), static_cast<std::size_t>(r));
      else if (r == 0 || errno != EINTR) open = false;
    };
    drain(out_i, out_pipe[0], result.out, out_open);
    drain(err_i, err_pipe[0], result.err, err_open);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // The pipe is non-blocking, so a large input cannot stall here while the child waits for its
      // output to be drained.
      ssize_t w = ::write(in_fd, input.data() + written, stage_end - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // The child no longer reads: the rest of the input is given up, and the loop goes on
      // collecting output.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peak_rss_kb = usage.ru_maxrss;
  // Death by a signal is reported as a shell does: SIGKILL, number 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

fs::path source_dir() { return fs::path(ZEM_TEST_SOURCE_DIR).parent_path(); }
fs::path test_source_dir() { return fs::path(ZEM_TEST_SOURCE_DIR); }
fs::path build_dir() { return fs::path(ZEM_BUILD_DIR); }

fs::path cli_path() { return fs::path(ZEM_BUILD_DIR) / "zemora-cli"; }
fs::path app_path() { return fs::path(ZEM_BUILD_DIR) / "zemora"; }
fs::path test_program(const std::string& name) { return fs::path(ZEM_TEST_PROGRAM_DIR) / name; }

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace zem::test
