// Everything the watchdog runs after fork() is plain system calls on static
// or stack memory: the app may have had other threads holding locks.
#include "core/child_watchdog.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zem::detail {

namespace {

// One fixed-size record on the pipe from the app. Both ends come from the same program through
// fork, so the raw struct bytes need no encoding.
struct Message {
  std::int32_t op;  // 1 add, 2 remove
  std::int32_t pgid;
};

// Static storage, since the watchdog may not allocate after fork. The groups are filled in only in
// its own copy, from the messages it reads.
constexpr int kMaxGroups = 8192;
int g_groups[kMaxGroups];
int g_group_count = 0;
char g_marker[256];
std::size_t g_marker_len = 0;

bool in_groups(long id) {
  for (int i = 0; i < g_group_count; ++i)
    if (g_groups[i] == id) return true;
  return false;
}

void add_group(int id) {
  if (in_groups(id) || g_group_count >= kMaxGroups) return;
  g_groups[g_group_count++] = id;
}

// An id left in the table is killed when the app ends, so a group must be removed before its
// number can be reused.
void remove_group(int id) {
  for (int i = 0; i < g_group_count; ++i) {
    if (g_groups[i] == id) {
      // Order doesn't matter, so the last entry fills the gap.
      g_groups[i] = g_groups[--g_group_count];
      return;
    }
  }
}

void fmt_proc_path(char* out, long pid, const char* leaf) {
  char digits[24];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse: 407 is stored as 7, 0, 4 and
  // gives "/proc/407/stat".
  do {
    digits[n++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid > 0);
  char* p = out;
  for (const char* s = "/proc/"; *s; ++s) *p++ = *s;
  while (n > 0) *p++ = digits[--n];
  *p++ = '/';
  for (const char* s = leaf; *s; ++s) *p++ = *s;
  *p = '\0';
}

// pgrp and session from /proc/<pid>/stat.
bool read_stat(long pid, long* pgrp, long* session) {
  char path[64];
  fmt_proc_path(path, pid, "stat");
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  char* close = nullptr;
  // The command name may itself hold spaces and parentheses, so only the last ')' ends it. In "412
  // (a) b) S 400 412 398", the fields after the name start at S.
  for (char* p = buf; *p; ++p)
    if (*p == ')') close = p;
  if (!close) return false;
  char* p = close + 2;
  if (!*p) return false;
  ++p;  // state
  // Parent pid, process group and session, in that order; the parent is parsed only to get past
  // it.
  long fields[3] = {0, 0, 0};
  for (long& f : fields) {
    while (*p == ' ') ++p;
    bool neg = *p == '-';
    if (neg) ++p;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') f = f * 10 + (*p++ - '0');
    if (neg) f = -f;
  }
  *pgrp = fields[1];
  *session = fields[2];
  return true;
}

// Matches the marker only at the start of an environment entry. The match state outlives each
// read, so a marker split between two blocks is still found.
bool has_marker(long pid) {
  char path[64];
  fmt_proc_path(path, pid, "environ");
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  std::size_t matched = 0;
  bool at_start = true, failed = false, found = false;
  while (!found) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      char c = buf[i];
      if (c == '\0') {
        matched = 0;
        failed = false;
        at_start = true;
        continue;
      }
      if (at_start && !failed) {
        if (c == g_marker[matched]) {
          if (++matched == g_marker_len) found = true;
        } else {
          failed = true;
        }
      }
    }
  }
  ::close(fd);
  return found;
}

bool belongs(long pid) {
  long pgrp = 0, session = 0;
  if (!read_stat(pid, &pgrp, &session)) return false;
  return in_groups(pgrp) || in_groups(session) || has_marker(pid);
}

void kill_checked(long pid) {
#ifdef SYS_pidfd_open
  // The pidfd is opened before the check, so it stays tied to the process that is checked. Were
  // the pid reused in between, the signal could not reach the newcomer.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    if (belongs(pid)) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    ::close(pidfd);
    return;
  }
#endif
  if (belongs(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The record layout SYS_getdents64 fills in; the name runs on past the declared single character,
// up to d_reclen.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// One pass over /proc; true when something was killed.
bool sweep_once(long self) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buf[8192];
  bool killed = false;
  while (true) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* e = reinterpret_cast<LinuxDirent64*>(buf + off);
      // Advance before the tests below, because their `continue` would otherwise read the same
      // entry forever.
      off += e->d_reclen;
      long pid = 0;
      const char* s = e->d_name;
      if (*s < '1' || *s > '9') continue;
      for (; *s >= '0' && *s <= '9'; ++s) pid = pid * 10 + (*s - '0');
      if (*s != '\0' || pid == self) continue;
      if (belongs(pid)) {
        kill_checked(pid);
        killed = true;
      }
    }
  }
  ::close(dir);
  return killed;
}

[[noreturn]] void watchdog_main(int read_fd) {
  // Leave the app's session (a Ctrl+C in its terminal must not take the
  // watchdog down before it has done its work) and its descriptors.
  ::setsid();
  // With the pipe at 3, one close_range from 4 upwards drops every other inherited descriptor.
  if (read_fd != 3) {
    ::dup2(read_fd, 3);
    read_fd = 3;
  }
  // Nor its standard streams: a reader of the app's output would otherwise
  // wait for the end of the watchdog's work after the app has ended.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0)
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  if (::chdir("/") != 0) {
  }
  long self = static_cast<long>(::getpid());

  Message m;
  std::size_t have = 0;
  auto* bytes = reinterpret_cast<char*>(&m);
  while (true) {
    ssize_t n = ::read(read_fd, bytes + have, sizeof m - have);
    if (n < 0 && errno == EINTR) continue;
    // End of file means that no write end is open any more, which happens however the app ends;
    // the killing below starts then.
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    // A read may return part of a record, so bytes gather until all eight are there.
    if (have < sizeof m) continue;
    have = 0;
    if (m.op == 1) add_group(m.pgid);
    else if (m.op == 2) remove_group(m.pgid);
  }
  // A negative pid signals a whole group. The sweeps then look for processes that left their
  // group.
  for (int i = 0; i < g_group_count; ++i) ::kill(-g_groups[i], SIGKILL);
  // A process can fork while /proc is being read, so a pass that found something is repeated. The
  // cap matters because a killed process stays listed until it is reaped.
  for (int round = 0; round < 3; ++round)
    if (!sweep_once(self)) break;
  ::_exit(0);
}

bool send(const Watchdog& w, std::int32_t op, pid_t pgid) {
  if (w.write_fd < 0) return false;
  Message m{op, static_cast<std::int32_t>(pgid)};
  while (true) {
    ssize_t n = ::write(w.write_fd, &m, sizeof m);  // below PIPE_BUF: all or nothing
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof m);
  }
}

}  // namespace

bool start_watchdog(const char* marker_prefix, Watchdog* out) {
  std::size_t len = std::strlen(marker_prefix);
  // The longest marker is 255 characters, leaving room for the terminating NUL.
  if (len == 0 || len >= sizeof g_marker) return false;
  // Must be set before fork, as the child works from its inherited copy.
  std::memcpy(g_marker, marker_prefix, len + 1);
  g_marker_len = len;
  int fds[2];
  // Close-on-exec keeps programs started later from holding the write end open, which would delay
  // the end of file the watchdog waits for.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::close(fds[1]);
    watchdog_main(fds[0]);
  }
  ::close(fds[0]);
  out->pid = pid;
  // The caller now holds the write end; closing it sets off the kill of all groups still
  // registered.
  out->write_fd = fds[1];
  return true;
}

bool watchdog_add_group(const Watchdog& w, pid_t pgid) { return send(w, 1, pgid); }
bool watchdog_remove_group(const Watchdog& w, pid_t pgid) { return send(w, 2, pgid); }

}  // namespace zem::detail
