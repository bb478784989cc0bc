/*
 * Reports fatal errors to the startup log and an error box, then ends the process, along two
 * paths. Panics and uncaught exceptions reach panic_hook, which may allocate and format text.
 * Signals reach on_fatal_signal, which works from fixed global buffers and from paths copied
 * beforehand. Both start a separate program to show the box and fall back to standard error when
 * it does not exit with 0. No box can appear until set_error_box_program has stored that program.
 */
#include "shell/panic_hook.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "shell/startup_log.hpp"

extern char** environ;

namespace zem::shell {

namespace {

// What the signal path needs, prepared while it is still safe to allocate.
struct SignalPathData {
  char log_path[4096] = {};
  char box_program[4096] = {};
  // A snapshot for the signal path, taken by refresh_signal_data; show_error_box asks the
  // environment again instead.
  bool have_display = false;
};
SignalPathData g_signal_data;
// True only while box_program holds a complete, non-empty path; both reporting paths check it
// before starting the program.
std::atomic<bool> g_box_ready{false};

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// Copies at most cap - 1 bytes and ends them with a NUL: with cap 4096, a longer path is cut to
// 4095 bytes. cap must be at least 1, or cap - 1 wraps around.
void copy_bounded(char* dst, std::size_t cap, const std::string& src) {
  std::size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// write may take only part of the data, so the loop advances by what was taken. EINTR is retried;
// any other failure drops the rest.
void write_all_fd(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

[[noreturn]] void end_process(int code) {
  // No unwinding, destructors or exit handlers: other threads may hold locks.
  ::_exit(code);
}

// Kept per thread: a second failure inside panic_hook on the same thread is recognised, while a
// failure on another thread still gets its full report.
thread_local bool t_in_hook = false;

// ---- the async-signal-safe path -------------------------------------------

struct FixedText {
  // One byte is kept for the NUL, so at most 8191 characters fit and anything beyond that is
  // dropped silently.
  char buf[8192];
  std::size_t len = 0;
  void add(const char* s) {
    while (*s && len + 1 < sizeof buf) buf[len++] = *s++;
    buf[len] = '\0';
  }
  // Digits come out lowest first into tmp and are then copied in reverse: 26 in base 16 gives 'a',
  // then '1', and is written as "1a". The do loop runs at least once, so 0 is written as "0".
  void add_uint(unsigned long v, int base = 10) {
    char tmp[32];
    int n = 0;
    do {
      int d = static_cast<int>(v % static_cast<unsigned long>(base));
      tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      v /= static_cast<unsigned long>(base);
    } while (v && n < 31);
    while (n > 0 && len + 1 < sizeof buf) buf[len++] = tmp[--n];
    buf[len] = '\0';
  }
};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "fatal signal";
  }
}

// Being globals, these three buffers, over 24 KB together, take no room on the 64 KB signal stack.
// Each is emptied by setting len to 0 before it is filled.
FixedText g_sig_description, g_sig_entry, g_sig_box;

// Builds the description, appends it to the log and then shows the box. The log comes first
// because waiting for the box blocks until its program ends, and the record should exist by then.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
  g_sig_description.len = 0;
  g_sig_description.add("panicked at <signal handler>:\nfatal signal ");
  g_sig_description.add_uint(static_cast<unsigned long>(sig));
  g_sig_description.add(" ");
  g_sig_description.add(signal_name(sig));
  // For these two signals si_addr is the memory address that faulted; a missing info prints as
  // 0x0.
  if (sig == SIGSEGV || sig == SIGBUS) {
    g_sig_description.add(" at address 0x");
    g_sig_description.add_uint(reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr), 16);
  }

  g_sig_entry.len = 0;
  g_sig_entry.add("panic: ");
  g_sig_entry.add(g_sig_description.buf);
  g_sig_entry.add("\n");
  if (g_signal_data.log_path[0]) {
    // O_NOFOLLOW refuses a symbolic link as the log file, and O_NONBLOCK makes the open fail
    // instead of hang if the path is a pipe without a reader.
    int fd = ::open(g_signal_data.log_path,
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd >= 0) {
      write_all_fd(fd, g_sig_entry.buf, g_sig_entry.len);
      ::close(fd);
    }
  }

  g_sig_box.len = 0;
  g_sig_box.add("Zemora encountered an error.\n\n");
  g_sig_box.add(g_sig_description.buf);
  g_sig_box.add("\n\nDiagnostic log:\n");
  g_sig_box.add(g_signal_data.log_path);

  bool shown = false;
  if (g_box_ready.load() && g_signal_data.have_display) {
    char flag[] = "--zemora-error-box";
    char* argv[] = {g_signal_data.box_program, flag, g_sig_box.buf, nullptr};
    // After vfork the child borrows this process's memory until it calls execve, so it must do
    // nothing else. If execve fails, exit code 127 tells the parent that no box was shown.
    pid_t pid = ::vfork();
    if (pid == 0) {
      ::execve(g_signal_data.box_program, argv, environ);
      ::_exit(127);
    }
    if (pid > 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      shown = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  if (!shown) {
    write_all_fd(2, g_sig_box.buf, g_sig_box.len);
    write_all_fd(2, "\n", 1);
  }
  // SA_RESETHAND restored the default action: re-raise so the process ends
  // by this signal (and leaves a core where the system keeps them).
  ::raise(sig);
}

void prepare_signal_stack() {
  // A stack overflow can only be reported from a separate stack.
  constexpr std::size_t kSize = 64 * 1024;
  stack_t current;
  // A thread that already has an alternate stack keeps it, so calling this twice does not allocate
  // again.
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t ss{};
  ss.ss_sp = std::malloc(kSize);  // lives as long as the thread; never freed
  if (!ss.ss_sp) return;
  ss.ss_size = kSize;
  ::sigaltstack(&ss, nullptr);
}

// Turns the exception in flight into text by rethrowing it here; with no active exception the
// default message stays. The text then goes through raise_fatal_error, like a panic.
void on_terminate() {
  std::string message = "terminate called without an active exception";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = fmt::format("uncaught exception: {}", e.what());
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  }
  raise_fatal_error(FatalErrorInfo{"", message});
}

void refresh_signal_data() {
  copy_bounded(g_signal_data.log_path, sizeof g_signal_data.log_path, startup_log_path().string());
  g_signal_data.have_display = display_available();
}

}  // namespace

std::string fatal_error_box_text(std::string_view description) {
  return fmt::format("Zemora encountered an error.\n\n{}\n\nDiagnostic log:\n{}", description,
                     startup_log_path().string());
}

std::string build_failure_box_text(std::string_view error) {
  return fmt::format(
      "Zemora failed to start.\n\n{}\n\nIf this mentions WebKitGTK, install or repair it "
      "(sudo apt install --reinstall libwebkit2gtk-4.1-0).\n\nDiagnostic log:\n{}",
      error, startup_log_path().string());
}

std::string no_display_box_text(std::string_view error) {
  return fmt::format(
      "Zemora failed to start.\n\nNo display is available: {}.\n\nZemora is a desktop application: "
      "start it from a graphical (X11) session, from its menu entry or a terminal there, or set DISPLAY "
      "to a running X server (for example DISPLAY=:0 zemora).\n\nDiagnostic log:\n{}",
      error, startup_log_path().string());
}

// The flag goes down before the path is overwritten and up again after it is complete, so a signal
// in between does not start a half-written path. An empty program leaves the flag down, which
// sends later texts to standard error.
void set_error_box_program(const std::filesystem::path& program) {
  g_box_ready.store(false);
  copy_bounded(g_signal_data.box_program, sizeof g_signal_data.box_program, program.string());
  refresh_signal_data();
  g_box_ready.store(!program.empty());
}

void show_error_box(std::string_view text) {
  // The copy gives the text the closing NUL that argv needs, which a string_view does not promise,
  // and stays alive until the child has been waited for.
  std::string owned(text);
  if (g_box_ready.load() && display_available()) {
    char flag[] = "--zemora-error-box";
    char* argv[] = {g_signal_data.box_program, flag, owned.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, g_signal_data.box_program, nullptr, nullptr, argv, environ) == 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // Only a normal exit with code 0 counts as shown; a crash of the box program or any other
      // code falls through to standard error.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    }
  }
  owned += '\n';
  write_all_fd(2, owned.data(), owned.size());
}

void panic_hook(const FatalErrorInfo& info) {
  std::string description = describe_fatal_error(info);
  if (t_in_hook) {
    // A failure while reporting a failure: say it plainly and stop.
    description += "\n";
    write_all_fd(2, description.data(), description.size());
    end_process(kFatalExitCode);
  }
  t_in_hook = true;
  // This test comes after t_in_hook is set, so a failure while writing the teardown line also ends
  // in the short branch above.
  if (description.find(kTeardownMarker) != std::string::npos) {
    append_startup_log("teardown ignored: " + description);
    end_process(0);
  }
  std::string box = fatal_error_box_text(description);
  append_startup_log("panic: " + description);
  show_error_box(box);
  end_process(kFatalExitCode);
}

// The paths are copied and this thread's signal stack is set up before the handlers go in, so the
// first signal finds both ready. Runtime threads started later get their stack through the thread
// start hook.
void install_panic_hook() {
  refresh_signal_data();
  set_fatal_error_handler(&panic_hook);
  std::set_terminate(&on_terminate);
  prepare_signal_stack();
  set_thread_start_hook(&prepare_signal_stack);
  struct sigaction sa {};
  sa.sa_sigaction = &on_fatal_signal;
  // SA_ONSTACK makes the handler use the separate stack, without which a stack overflow could not
  // be reported. SA_RESETHAND means a second fault of the same kind meets the default action
  // instead of this handler.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace zem::shell
