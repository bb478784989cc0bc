// zemora-run: started by the child-process layer (core/run_helper.hpp), never
// by hand.
//
//   zemora-run contain kill|keep MARKER -- PROGRAM ARGS...
//     The keeper of a contained run. It starts PROGRAM as its only child and
//     is the child subreaper of the program's whole tree, so a descendant
//     that leaves the process group and session and clears its environment
//     still comes back here when its parent ends: nothing the program starts
//     can get out of reach. The run ends when the program ends; then every
//     descendant still there is killed and reaped, and the keeper ends the
//     way the program did (its exit code, or its signal). A byte on the
//     control socket kills the whole tree at once; the socket's end (the app
//     is gone) does the same with "kill" and nothing with "keep". MARKER, an
//     environment entry, is added to the program's environment only.
//
//   zemora-run log PATH MAX_BYTES
//     Copies standard input to PATH. When PATH holds MAX_BYTES it becomes
//     PATH.1 (replacing the older one) and a new PATH begins, so the stream
//     never takes more than twice the cap on disk; files are cut after a
//     line end where one fits. It never stops reading before the end of the
//     stream (a write that fails drops the bytes), so the writer never
//     blocks on it, and it ends with the stream.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_helper.hpp"

extern char** environ;

namespace {

namespace rh = zem::run_helper;

[[noreturn]] void start_failed(int err) {
  int msg[2] = {rh::kStageExec, err};
  ssize_t ignored = ::write(rh::kErrorFd, msg, sizeof msg);
  (void)ignored;
  ::_exit(127);
}

// The live children of this process, read from /proc (each one's parent
// field): descendants whose own parent ended are among them, since this
// process is their subreaper.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    pid_t pid = 0;
    const char* name = e->d_name;
    auto [end, ec] = std::from_chars(name, name + std::strlen(name), pid);
    if (ec != std::errc() || *end != '\0' || pid <= 0) continue;
    char path[64], buf[512];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] == '\0' || close[2] == '\0') continue;
    // ") S PPID ..."
    pid_t ppid = 0;
    const char* p = close + 4;
    std::from_chars(p, buf + n, ppid);
    if (ppid == self) out.push_back(pid);
  }
  ::closedir(dir);
  return out;
}

// Kills and reaps everything under this process; notes the program's status
// when it is reaped here.
void sweep(pid_t program, std::optional<int>& status) {
  for (;;) {
    for (pid_t child : own_children()) ::kill(child, SIGKILL);
    int st = 0;
    pid_t w = ::waitpid(-1, &st, 0);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // ECHILD: nothing is left
    }
    if (w == program) status = st;
    while ((w = ::waitpid(-1, &st, WNOHANG)) > 0)
      if (w == program) status = st;
  }
}

// Ends this process the way the program ended.
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

int contain(bool hangup_kills, const char* marker, char** program) {
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::string marker_entry(marker);
  if (!marker_entry.empty()) env.push_back(marker_entry.data());
  env.push_back(nullptr);

  // Signals meant for the run's process group (a SIGTERM that asks the
  // program to stop) reach the program; the keeper stays until the end.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  const int sigfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sigfd < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) start_failed(errno);
  ::fcntl(rh::kControlFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(rh::kErrorFd, F_SETFD, FD_CLOEXEC);

  const pid_t self = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) start_failed(errno);
  if (pid == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != self) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program[0], program, env.data());
    start_failed(errno);
  }
  // Only the program's copy of the error pipe is left (it closes when the
  // program starts), and the keeper holds none of the run's streams.
  ::close(rh::kErrorFd);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0)
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);

  int control = rh::kControlFd;
  std::optional<int> status;
  for (;;) {
    pollfd fds[2] = {{sigfd, POLLIN, 0}, {control, POLLIN, 0}};
    if (::poll(fds, control >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      signalfd_siginfo info;
      while (::read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      int st = 0;
      pid_t w;
      while ((w = ::waitpid(-1, &st, WNOHANG)) > 0)
        if (w == pid) status = st;
      if (status) break;  // the program ended: so does the run
    }
    if (control >= 0 && fds[1].revents) {
      char byte;
      const ssize_t n = ::read(control, &byte, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n == 1) break;  // killed from the app
      ::close(control);
      control = -1;
      if (hangup_kills) break;
    }
  }
  sweep(pid, status);
  end_like(status.value_or(SIGKILL));
}

class RotatingLog {
 public:
  RotatingLog(std::string path, std::uint64_t max) : path_(std::move(path)), old_(path_ + ".1"), max_(max) {
    ::unlink(old_.c_str());  // the previous start's
    open(false);
  }

  void write(std::string_view piece) {
    while (!piece.empty()) {
      const std::uint64_t room = size_ < max_ ? max_ - size_ : 0;
      if (piece.size() <= room) {
        put(piece);
        return;
      }
      std::size_t take = 0;
      const auto nl = piece.substr(0, room).rfind('\n');
      if (nl != std::string_view::npos) take = nl + 1;
      else if (size_ == 0) take = room;  // one line longer than the cap
      put(piece.substr(0, take));
      piece.remove_prefix(take);
      rotate();
    }
  }

 private:
  void open(bool empty) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (empty ? O_TRUNC : 0),
                 0600);
    struct stat st{};
    size_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  void rotate() {
    if (fd_ >= 0) ::close(fd_);
    ::rename(path_.c_str(), old_.c_str());
    open(true);
  }
  void put(std::string_view bytes) {
    // Counted as written even when the write fails, so the cap holds and
    // the stream goes on being drained.
    size_ += bytes.size();
    while (fd_ >= 0 && !bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::string path_, old_;
  std::uint64_t max_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

int copy_to_log(const char* path, const char* max_text) {
  std::uint64_t max = 0;
  auto [end, ec] = std::from_chars(max_text, max_text + std::strlen(max_text), max);
  if (ec != std::errc() || *end != '\0' || max == 0) return 2;
  RotatingLog log(path, max);
  std::vector<char> buf(64u << 10);
  for (;;) {
    const ssize_t n = ::read(0, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    log.write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view role = argc > 1 ? argv[1] : "";
  if (role == rh::kContainRole && argc > 5 && std::string_view(argv[4]) == "--")
    return contain(std::string_view(argv[2]) == rh::kHangupKills, argv[3], argv + 5);
  if (role == rh::kLogRole && argc == 4) return copy_to_log(argv[2], argv[3]);
  return 2;
}
