/*
 * Runs a project's files, scripts and tests as child processes and reports their output as events.
 * run_project_command checks the folder, kind and target, locates the program, starts it with a
 * PATH made for it, and waits until the process and both output readers are done. The readers work
 * on the runtime's blocking workers and emit batches under the caller's call id, the same id that
 * cancel_project_command takes. The remaining functions look up run kinds and report which tools
 * are installed.
 */
#include "tools/dev_runner.hpp"

#include <future>

#include "core/child_process.hpp"
#include "core/event_pacer.hpp"
#include "core/line_reader.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_path.hpp"
#include "guard/workspace_guard.hpp"

namespace zem::tools {

namespace {

constexpr char kDevRunActionWords[] = "run a project command";

// Each row holds the kind's id, the program to locate, its fixed arguments and what the target
// means. The table is static, so the pointers find_dev_run_kind returns stay valid.
const std::vector<DevRunKind>& kinds() {
  static const std::vector<DevRunKind> table = {
      {"node", "node", {}, DevRunKind::kFile},
      {"node-debug", "node", {"--inspect-brk=127.0.0.1:9229"}, DevRunKind::kFile},
      {"python", "python", {}, DevRunKind::kFile},
      {"python-debug", "python", {"-m", "pdb"}, DevRunKind::kFile},
      {"npm-script", "npm", {"run"}, DevRunKind::kScriptName},
      {"jest", "npx", {"jest", "--ci"}, DevRunKind::kNone},
      {"vitest", "npx", {"vitest", "run", "--reporter=verbose"}, DevRunKind::kNone},
      {"pytest", "python", {"-m", "pytest", "-v"}, DevRunKind::kNone},
      {"cargo-run", "cargo", {"run"}, DevRunKind::kNone},
      {"cargo-test", "cargo", {"test"}, DevRunKind::kNone},
  };
  return table;
}

// One event per batch of lines: "text" holds them joined with "\n".
Json output_payload(const std::string& call_id, const char* stream, const LineBatch& batch) {
  Json p = Json::object();
  p["callId"] = call_id;
  p["stream"] = stream;
  p["text"] = std::string(batch.text);
  return p;
}

// Streams one pipe as events on a worker; the future ends with the stream.
std::future<void> start_reader(ipc::AppHandle& app, UniqueFd fd, std::string call_id, const char* stream) {
  // The promise and the descriptor can only be moved; holding them by shared_ptr keeps the posted
  // lambda copyable.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  auto holder = std::make_shared<UniqueFd>(std::move(fd));
  // Taken before posting, so the worker holds the sink itself and no reference to app.
  auto sink = app.event_sink();
  app.runtime().blocking().post([done, holder, sink, call_id = std::move(call_id), stream] {
    EventPacer pacer;
    (void)read_paced_line_batches(holder->get(), pacer, [&](const LineBatch& batch) {
      sink->emit("dev-runner-output", output_payload(call_id, stream, batch));
    });
    // The descriptor is let go before the future is completed, so a waiter that wakes up finds the
    // pipe already released.
    holder->reset();
    done->set_value();
  });
  return future;
}

}  // namespace

const DevRunKind* find_dev_run_kind(std::string_view kind) {
  for (const auto& k : kinds())
    if (k.kind == kind) return &k;
  return nullptr;
}

// The target goes last, after the fixed arguments: "python-debug" with app.py gives -m, pdb,
// app.py. Kinds without a target ignore whatever was passed.
std::vector<std::string> dev_run_arguments(const DevRunKind& kind, const std::string& target) {
  std::vector<std::string> args(kind.args.begin(), kind.args.end());
  if (kind.target != DevRunKind::kNone) args.push_back(target);
  return args;
}

std::optional<std::string> dev_runner_tool_folders() {
  std::vector<std::string> folders;
  for (const char* tool : {"node", "python"}) {
    auto path = toolenv::find_executable(tool);
    if (!path) continue;
    std::string folder = utf8_lossy(std::filesystem::path(*path).parent_path().string());
    // When both tools live in /usr/bin, the folder is listed once.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  if (folders.empty()) return std::nullopt;
  std::string joined;
  for (const auto& f : folders) {
    if (!joined.empty()) joined.push_back(':');
    joined += f;
  }
  return joined;
}

Result<Json> run_project_command(ipc::AppHandle& app, DevRunnerState& runs,
                                 const guard::ActiveWorkspaceState& workspace, const std::string& call_id,
                                 const std::string& kind_text, const std::string& cwd,
                                 const std::string& target_text) {
  // All checks come before anything is started, so a refused request leaves no process and emits
  // no events.
  auto folder = ZEM_TRY(guard::resolve_run_folder(workspace, cwd, kDevRunActionWords));
  const DevRunKind* kind = find_dev_run_kind(kind_text);
  if (!kind) return fail("Unsupported run kind: {}", kind_text);

  std::string target(trim_unicode(target_text));
  if (kind->target == DevRunKind::kFile && target.empty()) return fail("Choose a file to run first.");
  // A target is a file or script name, never an option of the program.
  if (kind->target != DevRunKind::kNone && !target.empty() && target.front() == '-')
    return fail("The run target cannot begin with \"-\": {}", target);
  if (kind->target == DevRunKind::kFile) {
    // A relative target is joined to the folder the child will start in, so the guard judges the
    // path the program will resolve. The joined path serves this check only; the program gets the
    // target as typed.
    auto joined = guard::is_absolute_path_text(target) ? std::filesystem::path(target) : folder / target;
    ZEM_TRY(guard::guard_workspace_path(workspace, guard::path_to_text(joined), kDevRunActionWords));
  }

  const std::string program(kind->program);
  auto located = toolenv::find_executable(program);
  if (!located) return fail("{} was not found on this machine. Install it, then try again.", program);

  std::string path = toolenv::tool_path();
  // The folders of the located node and python go in front, so that a program such as npm, which
  // looks up node through PATH, meets the same one first.
  if (auto front = dev_runner_tool_folders()) path = path.empty() ? *front : *front + ":" + path;

  SpawnOptions options;
  options.argv.push_back(*located);
  for (auto& a : dev_run_arguments(*kind, target)) options.argv.push_back(std::move(a));
  options.env = environment_with({{"PATH", path}});
  options.cwd = folder;
  options.sandbox = SandboxLimits{};

  // The call id is registered before the spawn, so a cancel can be noted while the process is
  // still starting.
  RunSlot slot(runs.runs, call_id);
  SpawnFailure why;
  auto spawned = ChildProcess::spawn(options, &why);
  if (!spawned) return why.describe(program);
  auto child = std::move(*spawned);
  slot.attach(child);  // a cancel that came meanwhile has killed it

  // Both readers must run before the wait below: a child that fills an unread pipe would block and
  // never exit.
  auto out = start_reader(app, child->take_stdout(), call_id, "stdout");
  auto err = start_reader(app, child->take_stderr(), call_id, "stderr");
  ExitStatus status = child->wait();
  // A descendant that kept the output open keeps the run open with it.
  out.wait();
  err.wait();
  slot.release();

  // Emitted after both readers have ended, so this event follows the last output of the run.
  Json done = Json::object();
  done["callId"] = call_id;
  done["exitCode"] = status.code;
  done["success"] = status.code == 0;
  app.emit("dev-runner-done", done);
  child->kill_tree();

  // A program that ran and failed is still an ordinary result, with success false and its exit
  // code; errors are kept for runs that could not be started.
  Json result = Json::object();
  result["success"] = status.code == 0;
  result["exitCode"] = status.code;
  return result;
}

void cancel_project_command(DevRunnerState& runs, const std::string& call_id) { runs.runs.cancel(call_id); }

Json detect_dev_runners() {
  struct Row {
    const char* id;
    const char* label;
  };
  static constexpr Row kRows[] = {{"node", "Node.js"}, {"npm", "npm"}, {"python", "Python"}, {"cargo", "Rust / Cargo"}};
  Json rows = Json::array();
  // A missing tool keeps its row, with available false and an empty path, so the result has the
  // same rows in the same order on each machine.
  for (const auto& r : kRows) {
    auto path = toolenv::find_executable(r.id);
    Json row = Json::object();
    row["id"] = r.id;
    row["label"] = r.label;
    row["available"] = path.has_value();
    row["path"] = path ? *path : std::string();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zem::tools
