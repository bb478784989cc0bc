/*
 * Reads process facts from /proc and sends signals through pidfds. The stat parser feeds the
 * process listing, which the group totals filter by group id, and it also confirms the target on
 * the signalling path. Processes may vanish between any two steps: an unreadable stat file drops
 * the process from a listing, while an unreadable io file leaves out only its byte counts.
 */
#include "core/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/unique_fd.hpp"

namespace zem {

namespace {

bool read_small_file(const char* path, std::string& out) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[1024];
  out.clear();
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Only a clean end of file counts as success; a read error fails even when some text has
    // already arrived.
    if (n <= 0) return n == 0;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > 8192) return true;  // stat lines are short; never loop on odd files
  }
}

bool parse_int(std::string_view text, std::size_t& pos, long& value) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const char* begin = text.data() + pos;
  // `from_chars` does not skip blanks, hence the loop above. It accepts a minus sign, which fields
  // such as tpgid can carry, and reports a value too large for `long` as an error.
  auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  pos += static_cast<std::size_t>(ptr - begin);
  return true;
}

}  // namespace

std::optional<ProcessInfo> read_process_info(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::string text;
  if (!read_small_file(path, text)) return std::nullopt;
  // "pid (comm) S ppid pgrp session ..."; comm may hold spaces and ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  // In "12 (a) b) S 1 12 12" the last ')' is at index 8, so the state letter is at 10. `pos` then
  // rests on the blank after it, which `parse_int` skips.
  std::size_t pos = close + 2;
  info.state = text[pos++];
  long ppid = 0, pgrp = 0, session = 0;
  if (!parse_int(text, pos, ppid) || !parse_int(text, pos, pgrp) || !parse_int(text, pos, session))
    return std::nullopt;
  info.ppid = static_cast<pid_t>(ppid);
  info.pgrp = static_cast<pid_t>(pgrp);
  info.session = static_cast<pid_t>(session);
  // tty_nr tpgid flags minflt cminflt majflt cmajflt, then utime stime.
  long skipped = 0, utime = 0, stime = 0;
  // Seven fields lie between session and utime. A record that ends early still yields the state
  // and the ids, just without CPU ticks.
  for (int i = 0; i < 7; ++i)
    if (!parse_int(text, pos, skipped)) return info;
  if (parse_int(text, pos, utime) && parse_int(text, pos, stime) && utime >= 0 && stime >= 0)
    info.cpu_ticks = static_cast<unsigned long long>(utime) + static_cast<unsigned long long>(stime);
  return info;
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    long pid = 0;
    auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), pid);
    // The whole name must be a number, so "12x" is rejected although its leading digits parse.
    if (ec != std::errc() || *ptr != '\0') continue;
    // A process that exited after `readdir` returned its name gives no info and is left out.
    if (auto info = read_process_info(static_cast<pid_t>(pid))) out.push_back(*info);
  }
  ::closedir(dir);
  return out;
}

GroupActivity process_group_activity(pid_t pgrp) {
  GroupActivity activity;
  for (const ProcessInfo& p : list_processes()) {
    // A zombie keeps its stat entry until it is reaped but runs no more code, so counting it would
    // make a finished group look alive.
    if (p.pgrp != pgrp || p.state == 'Z') continue;
    ++activity.processes;
    // The sum covers only members present now. When one exits, its ticks leave with it, so a later
    // total can be lower than an earlier one.
    activity.cpu_ticks += p.cpu_ticks;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(p.pid));
    std::string text;
    // The process has already been counted with its ticks, so a denied or vanished io file costs
    // only the bytes.
    if (!read_small_file(path, text)) continue;
    for (std::string_view key : {"rchar:", "wchar:"}) {
      auto at = text.find(key);
      if (at == std::string::npos) continue;
      std::size_t pos = at + key.size();
      long value = 0;
      if (parse_int(text, pos, value) && value > 0) activity.io_bytes += static_cast<unsigned long long>(value);
    }
  }
  return activity;
}

bool process_environment_has(pid_t pid, std::string_view entry, bool prefix) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  // Entries are NUL-terminated; compare each whole entry, streaming so a
  // large environment needs no large buffer.
  char buf[4096];
  // Both variables live outside the read loop because an entry may straddle two buffers.
  std::size_t matched = 0;  // bytes of `entry` matched in the current entry
  bool mismatch = false;
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == '\0') {
        if (!mismatch && matched == entry.size()) return true;
        matched = 0;
        mismatch = false;
      } else if (!mismatch) {
        // For the entry "A=1" and the text "A=12", the first three characters match. With `prefix`
        // that is enough; without it, the "2" finds `matched` already at full size and marks a
        // mismatch, so the NUL does not accept it.
        if (matched < entry.size() && entry[matched] == c) {
          if (++matched == entry.size() && prefix) return true;
        } else {
          mismatch = true;
        }
      }
    }
  }
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  // Mimics a failed system call, so callers handle a build without the call number like a kernel
  // that refuses it.
  errno = ENOSYS;
  return -1;
#endif
}

bool pidfd_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
#else
  (void)pidfd;
  (void)sig;
  return false;
#endif
}

bool signal_process_checked(pid_t pid, int sig, bool (*still_matches)(const ProcessInfo&, const void*),
                            const void* context) {
  UniqueFd pidfd(open_pidfd(pid));
  // There is no fallback to a plain `kill` by number, since that could hit a process that has
  // since reused the pid.
  if (!pidfd) return false;
  // The pidfd pins the process that had `pid` when it was opened; if the
  // number was reused before that, the fresh read below sees the new owner.
  auto info = read_process_info(pid);
  if (!info || !still_matches(*info, context)) return false;
  // If the checked process exits before this call, the signal fails instead of reaching a new
  // owner of the number.
  return pidfd_signal(pidfd.get(), sig);
}

}  // namespace zem
