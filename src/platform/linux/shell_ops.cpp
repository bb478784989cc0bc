#include "platform/linux/shell_ops.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/child_process.hpp"
#include "core/event_pacer.hpp"
#include "core/line_reader.hpp"
#include "core/process_tree.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"

#include "context/access_tables.hpp"
#include "toolenv/tool_path.hpp"

namespace zem::platform::linux_host {

namespace {

// Bytes a page may have queued for one child's input before a write is
// refused: the writer thread drains the queue at the child's pace.
constexpr std::size_t kMaxQueuedInput = 16u << 20;
// A scoped program run to its end: a generous bound for one that never ends.
constexpr std::chrono::milliseconds kExecuteTimeLimit = std::chrono::minutes(30);
constexpr std::size_t kMaxExecuteOutput = 64u << 20;
// A terminal's output goes out in chunks of at most this much, gathered
// while more is ready at once: a flood becomes a few large events instead
// of one per read.
constexpr std::size_t kTerminalChunk = 64u << 10;
// With flow control the reader stops once this many chunks are out and not
// yet acknowledged, so the child blocks on a full terminal instead of the
// page drowning in events. A page that stops acknowledging (reloaded, gone)
// does not hold the child forever.
constexpr int kMaxUnackedChunks = 4;
constexpr std::chrono::seconds kAckPatience(10);
// A terminal's session gets SIGHUP first, as on a hang-up, so shells save
// their history and editors their swap files; what still runs after this is
// killed.
constexpr std::chrono::milliseconds kHangupGrace(1500);

// A spawned child: the layer's handle, and its input fed by a writer thread
// of its own so a child that stops reading never holds up the caller.
struct ShellChild {
  std::shared_ptr<ChildProcess> process;
  UniqueFd terminal;  // the pseudo-terminal's controlling side, when asked for
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  std::size_t queued = 0;
  bool closed = false;
  std::string write_error;
  // Flow control of a terminal's output (spawned with `ack`).
  bool flow_control = false;
  int unacked = 0;
  bool killed = false;
};

std::mutex g_children_mu;
std::map<std::uint64_t, std::shared_ptr<ShellChild>> g_children;

std::shared_ptr<ShellChild> child_of(std::uint64_t pid) {
  std::lock_guard lock(g_children_mu);
  auto it = g_children.find(pid);
  return it == g_children.end() ? nullptr : it->second;
}

std::optional<std::string> find_on_path(const std::string& cmd) {
  std::string path = toolenv::tool_path();
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t colon = path.find(':', pos);
    std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    pos = colon == std::string::npos ? path.size() + 1 : colon + 1;
    if (dir.empty() || dir.front() != '/') continue;  // never the current folder
    std::string candidate = dir + "/" + cmd;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> argv_of(const Json& args, int scope) {
  if (!args.is_object() || !args.contains("program") || !args["program"].is_string())
    return fail("missing `program`");
  std::vector<std::string> argv{ZEM_TRY(resolve_scoped_program(scope, args["program"].get<std::string>()))};
  if (args.contains("args") && args["args"].is_array())
    for (const auto& a : args["args"]) {
      if (!a.is_string()) return fail("`args` must hold texts");
      argv.push_back(a.get<std::string>());
    }
  return argv;
}

SpawnOptions options_for(std::vector<std::string> argv, const Json& args) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.env = environment_with({{"PATH", toolenv::tool_path()}});
  if (args.contains("options") && args["options"].is_object() && args["options"].contains("cwd") &&
      args["options"]["cwd"].is_string())
    o.cwd = args["options"]["cwd"].get<std::string>();
  return o;
}

Result<TerminalSize> terminal_size(const Json& value) {
  auto dim = [&](const char* key) -> Result<std::uint16_t> {
    if (!value.is_object() || !value.contains(key) || !value[key].is_number_unsigned())
      return fail("`pty` needs whole numbers `cols` and `rows`");
    auto n = value[key].get<std::uint64_t>();
    if (n < 1 || n > 10000) return fail("`pty` {} must be between 1 and 10000", key);
    return static_cast<std::uint16_t>(n);
  };
  return TerminalSize{ZEM_TRY(dim("cols")), ZEM_TRY(dim("rows"))};
}

// Lines of `fd` to the window, decoded lossily: a byte that is not UTF-8
// shows as U+FFFD and the stream goes on to its end.
void stream_lines(ipc::AppHandle* app, const std::string& label, const std::string& event, int fd, const char* kind) {
  LineReaderOptions options;
  options.cr_ends_line = false;
  EventPacer pacer;
  (void)read_lines(fd, [&](std::string_view line, bool) {
    pacer.wait_turn();
    app->emit_to(label, event, Json{{"event", kind}, {"payload", std::string(line)}});
  }, options);
}

// Bytes at the end of `text` that begin a UTF-8 sequence not yet complete.
std::size_t utf8_incomplete_tail(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = utf8_sequence_length(c);
    return need > back ? back : 0;
  }
  return 0;
}

// A terminal's output goes on as it comes, in chunks: a prompt has no line
// end. A chunk never ends inside a UTF-8 sequence.
void stream_terminal(ipc::AppHandle* app, const std::string& label, const std::string& event, int fd,
                     const std::shared_ptr<ShellChild>& child) {
  std::string carry;
  std::string buf(kTerminalChunk, '\0');
  bool ended = false;
  while (!ended) {
    std::size_t have = 0;
    // Blocks for the first bytes, then takes what else is ready at once.
    for (;;) {
      ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {  // EIO once every holder of the terminal is gone
        ended = true;
        break;
      }
      have += static_cast<std::size_t>(n);
      if (have >= buf.size()) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    }
    carry.append(buf.data(), have);
    std::size_t keep = ended ? 0 : utf8_incomplete_tail(carry);
    std::string ready = carry.substr(0, carry.size() - keep);
    carry.erase(0, carry.size() - keep);
    if (ready.empty()) continue;
    if (child->flow_control) {
      std::unique_lock lock(child->mu);
      child->cv.wait_for(lock, kAckPatience, [&] { return child->unacked < kMaxUnackedChunks || child->killed; });
      ++child->unacked;
    }
    app->emit_to(label, event, Json{{"event", "Stdout"}, {"payload", utf8_lossy(ready)}});
  }
}

// SIGHUP to every process of the terminal's session (the shell, and the
// jobs it put in groups of their own), then the whole tree is killed.
void hang_up(const std::shared_ptr<ShellChild>& child) {
  const auto leader = static_cast<pid_t>(child->process->pid());
  ::kill(-leader, SIGHUP);
  for (const auto& p : list_processes())
    if (p.session == leader && p.state != 'Z') ::kill(p.pid, SIGHUP);
  std::thread([child] {
    (void)child->process->wait_for(kHangupGrace);
    // Also after the shell exited: a job that ignored the hang-up.
    child->process->kill_tree();
  }).detach();
}

// The scope-2 record of the user's login shell, when it is one the terminal
// lists and is installed here; null otherwise.
Json login_shell_record() {
  const passwd* pw = ::getpwuid(::getuid());
  std::string shell = pw && pw->pw_shell ? pw->pw_shell : "";
  const std::string base = shell.substr(shell.find_last_of('/') + 1);
  for (const char* name : {"run-bash", "run-zsh", "run-sh"}) {
    auto record = context::scoped_program(context::access_tables(), 2, name);
    if (record && record->cmd == base && find_on_path(record->cmd)) return Json(name);
  }
  return Json(nullptr);
}

void write_input(std::shared_ptr<ShellChild> child, UniqueFd in) {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(child->mu);
      child->cv.wait(lock, [&] { return child->closed || !child->queue.empty(); });
      if (child->queue.empty()) return;
      chunk = std::move(child->queue.front());
      child->queue.pop_front();
    }
    std::size_t at = 0;
    while (at < chunk.size()) {
      ssize_t n = ::write(in.get(), chunk.data() + at, chunk.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::lock_guard lock(child->mu);
        child->write_error = os_error_text(errno);
        child->queue.clear();
        child->queued = 0;
        child->closed = true;
        return;
      }
      at += static_cast<std::size_t>(n);
    }
    std::lock_guard lock(child->mu);
    child->queued -= chunk.size();
  }
}

Result<Json> spawn_child(ipc::AppHandle& app, const std::string& label, std::vector<std::string> argv,
                         const Json& args) {
  SpawnOptions options = options_for(std::move(argv), args);
  std::optional<TerminalSize> pty;
  if (args.contains("options") && args["options"].is_object() && args["options"].contains("pty"))
    pty = ZEM_TRY(terminal_size(args["options"]["pty"]));
  if (args.contains("pty")) pty = ZEM_TRY(terminal_size(args["pty"]));
  options.stdin_mode = StdinMode::kPipe;
  options.terminal = pty;
  // A page that listens before it spawns names the events itself, so not
  // even the first line can come before its listener.
  std::string event_name;
  if (args.contains("events")) {
    if (!args["events"].is_string()) return fail("`events` must be text");
    const std::string id = args["events"].get<std::string>();
    if (id.empty() || id.size() > 64 ||
        !std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
      return fail("`events` must be 1 to 64 letters, digits or '-'");
    event_name = "shell://child/" + id;
  }
  SpawnFailure why;
  auto process = ChildProcess::spawn(options, &why);
  if (!process) return why.describe(options.argv[0]);
  auto child = std::make_shared<ShellChild>();
  child->process = *process;
  const std::uint64_t pid = child->process->pid();
  if (event_name.empty()) event_name = "shell://child/" + std::to_string(pid);
  UniqueFd in = child->process->take_stdin();
  UniqueFd out = child->process->take_stdout();
  UniqueFd err = child->process->take_stderr();
  if (pty) child->terminal = child->process->take_terminal();
  child->flow_control = pty && args.contains("options") && args["options"].is_object() &&
                        args["options"].value("ack", false);
  {
    std::lock_guard lock(g_children_mu);
    g_children[pid] = child;
  }
  std::thread(write_input, child, std::move(in)).detach();
  ipc::AppHandle* a = &app;
  if (err) {
    auto fd = std::make_shared<UniqueFd>(std::move(err));
    std::thread([a, label, event_name, fd] { stream_lines(a, label, event_name, fd->get(), "Stderr"); }).detach();
  }
  auto out_fd = std::make_shared<UniqueFd>(std::move(out));
  const bool terminal = pty.has_value();
  std::thread([a, label, pid, event_name, out_fd, child, terminal] {
    if (terminal) stream_terminal(a, label, event_name, out_fd->get(), child);
    else stream_lines(a, label, event_name, out_fd->get(), "Stdout");
    ExitStatus status = child->process->wait();
    Json payload{{"code", status.signal ? Json(nullptr) : Json(status.code)},
                 {"signal", status.signal ? Json(status.signal) : Json(nullptr)}};
    {
      std::lock_guard lock(child->mu);
      child->closed = true;
    }
    child->cv.notify_all();
    {
      std::lock_guard lock(g_children_mu);
      g_children.erase(pid);
    }
    a->emit_to(label, event_name, Json{{"event", "Terminated"}, {"payload", payload}});
  }).detach();
  return Json(pid);
}

}  // namespace

Result<std::string> resolve_scoped_program(int scope, std::string_view name) {
  auto record = ZEM_TRY(context::scoped_program(context::access_tables(), scope, name));
  if (auto found = find_on_path(record.cmd)) return *found;
  return fail("program not allowed on the configured shell scope: {}", record.cmd);
}

void run_shell_operation(ipc::AppHandle& app, const std::string& label, std::string_view op,
                         const Json& args, std::optional<int> scope,
                         std::function<void(Result<Json>)> done) {
  if (op == "spawn" && args.is_object() && args.contains("query") && !args.contains("program")) {
    if (args["query"] == "loginShell") return done(login_shell_record());
    return done(fail("unknown spawn query"));
  }
  if (op == "execute" || op == "spawn") {
    auto argv = argv_of(args, scope.value_or(0));
    if (!argv) return done(argv.error());
    if (op == "execute") {
      app.runtime().blocking().post([argv = *argv, args, done] {
        SpawnFailure why;
        auto run = run_captured(options_for(argv, args), kExecuteTimeLimit, kMaxExecuteOutput, &why);
        if (!run) return done(why.describe(argv[0]));
        if (run->timed_out)
          return done(fail("{} did not finish within {} minutes and was stopped", argv[0],
                           std::chrono::duration_cast<std::chrono::minutes>(kExecuteTimeLimit).count()));
        done(Json{{"code", run->status.signal ? Json(nullptr) : Json(run->status.code)},
                  {"signal", run->status.signal ? Json(run->status.signal) : Json(nullptr)},
                  {"stdout", utf8_lossy(run->out)},
                  {"stderr", utf8_lossy(run->err)}});
      });
      return;
    }
    return done(spawn_child(app, label, std::move(*argv), args));
  }
  if (op == "kill" || op == "stdin_write" || op == "resize") {
    if (!args.is_object() || !args.contains("pid") || !args["pid"].is_number_unsigned())
      return done(fail("missing `pid`"));
    std::uint64_t pid = args["pid"].get<std::uint64_t>();
    auto child = child_of(pid);
    if (!child) return done(fail("no child process {}", pid));
    if (op == "kill") {
      {
        std::lock_guard lock(child->mu);
        child->killed = true;
      }
      child->cv.notify_all();
      // A terminal hangs up first; a child on pipes goes with its whole
      // group at once.
      if (child->terminal) hang_up(child);
      else child->process->kill_tree();
      return done(Json(nullptr));
    }
    if (op == "resize") {
      auto size = terminal_size(args);
      if (!size) return done(size.error());
      if (!child->terminal) return done(fail("child {} has no terminal", pid));
      winsize ws{};
      ws.ws_col = size->cols;
      ws.ws_row = size->rows;
      if (::ioctl(child->terminal.get(), TIOCSWINSZ, &ws) != 0)
        return done(fail("cannot resize the terminal of child {}: {}", pid, os_error_text(errno)));
      return done(Json(nullptr));
    }
    if (args.contains("ack") && !args.contains("buffer")) {
      // The page has drawn this many more chunks of the terminal's output.
      if (!args["ack"].is_number_unsigned() || args["ack"].get<std::uint64_t>() > 1024)
        return done(fail("`ack` must be a count of chunks"));
      {
        std::lock_guard lock(child->mu);
        child->unacked = std::max<int>(0, child->unacked - static_cast<int>(args["ack"].get<std::uint64_t>()));
      }
      child->cv.notify_all();
      return done(Json(nullptr));
    }
    if (!args.contains("buffer")) return done(fail("missing `buffer`"));
    std::string buffer;
    if (args["buffer"].is_string()) {
      buffer = args["buffer"].get<std::string>();
    } else if (args["buffer"].is_array()) {
      for (const auto& b : args["buffer"]) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return done(fail("`buffer` bytes must be 0 to 255"));
        buffer += static_cast<char>(b.get<std::uint64_t>());
      }
    } else {
      return done(fail("missing `buffer`"));
    }
    {
      std::lock_guard lock(child->mu);
      if (!child->write_error.empty())
        return done(fail("cannot write to child {}: {}", pid, child->write_error));
      if (child->closed) return done(fail("no child process {}", pid));
      if (child->queued + buffer.size() > kMaxQueuedInput)
        return done(fail("cannot write to child {}: it has {} bytes of input still unread", pid, child->queued));
      child->queued += buffer.size();
      child->queue.push_back(std::move(buffer));
    }
    child->cv.notify_all();
    return done(Json(nullptr));
  }
  done(fail("shell operation {} is not supported", op));
}

}  // namespace zem::platform::linux_host
