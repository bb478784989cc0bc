/*
 * Looks up an executable in a PATH-style list, and runs a program to its end while capturing its
 * standard output, standard error and exit code. The two jobs share no state: run_captured starts
 * exactly the program path it is given, and its path_list only becomes the PATH the child sees. A
 * run builds its pipes and spawn settings, starts the child, closes its own write ends, drains
 * both pipes, then reaps the child, and that order matters.
 */
#include "workspace/search_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"

extern char** environ;

namespace zem::workspace {

namespace fs = std::filesystem;

std::optional<fs::path> find_program_in_path(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t i = 0;
  // With "/a:/b" i goes 0, 3, 6 and stops past the size of 5; an empty list gives one empty entry,
  // which is skipped.
  while (i <= path_list.size()) {
    std::size_t j = path_list.find(':', i);
    if (j == std::string_view::npos) j = path_list.size();
    std::string_view entry = path_list.substr(i, j - i);
    i = j + 1;
    // Empty and relative entries would depend on the current directory, and a NUL would cut the C
    // string short.
    if (entry.empty() || entry.front() != '/' || entry.find('\0') != std::string_view::npos)
      continue;
    std::string candidate(entry);
    if (candidate.back() != '/') candidate += '/';
    candidate.append(name);
    struct stat st;
    // A directory can also pass X_OK, hence the regular-file test; stat follows symbolic links, so
    // a link to a program counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return fs::path(candidate);
  }
  return std::nullopt;
}

namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

std::vector<std::string> child_environment(std::string_view path_list) {
  std::vector<std::string> env;
  // Drops the inherited PATH so the child gets a single one; the "=" in the compared prefix keeps
  // names such as PATHEXT.
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  env.push_back("PATH=" + std::string(path_list));
  return env;
}

// Reads both pipes until both reach end of stream.
void drain(int out_fd, int err_fd, CapturedOutput& result) {
  char buf[65536];
  // Both pipes are watched together, because a child blocked on a full error pipe would never
  // finish the output being waited for.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int k = 0; k < 2; ++k) {
      // At end of stream poll may report POLLHUP without POLLIN, so it must lead to a read as
      // well.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        into[k]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so a finished pipe drops out while the other goes on.
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

Result<CapturedOutput> run_captured(const fs::path& program, const std::vector<std::string>& args,
                                    std::string_view path_list) {
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) return Error(os_error_text(EINVAL));
  if (program.native().find('\0') != std::string::npos ||
      path_list.find('\0') != std::string_view::npos)
    return Error(os_error_text(EINVAL));

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error(last_os_error_text());
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error(last_os_error_text());
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions_, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions_, err_write.get(), 2);
  // Must follow the dup2 steps, whose source descriptors it closes in the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  sigset_t none, all_default;
  sigemptyset(&none);
  sigfillset(&all_default);
  sigdelset(&all_default, SIGKILL);
  sigdelset(&all_default, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  // Ignored signals stay ignored across exec, so they are reset; SIGKILL and SIGSTOP cannot be
  // changed and are left out.
  posix_spawnattr_setsigdefault(&setup.attr_, &all_default);
  posix_spawnattr_setflags(&setup.attr_,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  std::string program_text = program.native();
  argv.push_back(program_text.data());
  // argv needs writable char pointers; these copies must outlive the spawn call.
  std::vector<std::string> arg_copies(args);
  for (std::string& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(path_list);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program_text.c_str(), &setup.actions_, &setup.attr_, argv.data(),
                         envp.data());
  // An open write end here would keep drain from ever seeing end of stream.
  out_write.reset();
  err_write.reset();
  if (rc != 0) return Error(os_error_text(rc));

  CapturedOutput result;
  drain(out_read.get(), err_read.get(), result);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A normal exit keeps its code; death by signal 9 gives 128 + 9 = 137, as shells report it.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace zem::workspace
