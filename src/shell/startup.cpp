/*
 * Runs the ordered steps between process entry and the first window, leaving a trail in the
 * startup log as it goes. `run_startup_steps` yields the initial folder and the context;
 * `build_application_handle` then takes such a folder and builds the shared handle with its
 * states. The context is built on a helper thread, but the caller blocks until that thread ends,
 * so the steps stay strictly sequential.
 */
#include "shell/startup.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include <fmt/format.h>

#include "core/folders.hpp"
#include "core/panic.hpp"
#include "core/sys_error.hpp"
#include "shell/launch_args.hpp"
#include "shell/managed_states.hpp"
#include "shell/panic_hook.hpp"
#include "shell/startup_log.hpp"
#include "toolenv/tool_path.hpp"

namespace zem::shell {

namespace fs = std::filesystem;

std::uint64_t start_time_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // The count is signed: cast unchecked, -5 would wrap to 18446744073709551611.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The setting holds for the whole process, and an ignored signal stays ignored across exec, so
// child programs inherit it unless they reset it.
void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

// Lives in the creator's stack frame: `settings` goes in, `result` comes out, and the join keeps
// the frame alive while the thread uses it.
struct ContextJob {
  const Settings* settings;
  context::AppContext result;
};

void* context_thread_main(void* arg) {
  run_thread_start_hook();
  auto* job = static_cast<ContextJob*>(arg);
  job->result = context::build_app_context(*job->settings);
  return nullptr;
}

}  // namespace

context::AppContext create_context_on_large_stack(const Settings& settings) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  ContextJob job{&settings, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error instead of setting errno. After a failure `thread` is unset,
  // so the join below must not be reached.
  if (rc != 0) panic("unable to create thread with 8MiB stack");
  // Linux allows 16 bytes with the terminator; this name takes 15.
  pthread_setname_np(thread, "context-create");
  pthread_join(thread, nullptr);
  // A member is not moved implicitly on return; without std::move the context would be copied.
  return std::move(job.result);
}

StartupResult run_startup_steps(const std::vector<std::string>& argv, const StartupHooks& hooks) {
  toolenv::refresh_tool_path();
  ignore_broken_pipes();

  append_startup_log(
      fmt::format("[{}] app startup; log={}", start_time_seconds(), startup_log_path().string()));

  install_panic_hook();

  {
    std::error_code ec;
    // Linux adds " (deleted)" to this link's target once the running binary has been removed or
    // replaced on disk.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    append_startup_log(ec ? fmt::format("exe=<unavailable>: {}", os_error_text(ec.value()))
                          : fmt::format("exe={}", exe.string()));
  }
  {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    append_startup_log(ec ? fmt::format("cwd=<unavailable>: {}", os_error_text(ec.value()))
                          : fmt::format("cwd={}", cwd.string()));
  }

  if (hooks.web_runtime_line) append_startup_log(hooks.web_runtime_line());

  StartupResult result;
  // Index 0 is the program itself. The first match wins: with two folders given, the second is
  // never examined.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (auto folder = workspace_arg_folder(argv[i], std::nullopt)) {
      append_startup_log(fmt::format("cli: initial workspace arg = {}", folder->string()));
      result.initial_workspace = std::move(folder);
      break;
    }
  }

  result.context = create_context_on_large_stack(app_settings());
  append_startup_log(context::config_log_line(result.context.config));
  for (const auto& warning : app_settings().warnings()) append_startup_log(warning);
  return result;
}

std::shared_ptr<ipc::AppHandle> build_application_handle(
    std::shared_ptr<ipc::EventSink> events, std::optional<fs::path> initial_workspace) {
  auto settings = std::make_shared<const Settings>(app_settings());
  auto app = std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), std::move(events),
                                              std::move(settings), app_folders());
  // Registered before the handle is returned, so no caller gets it without its states.
  register_managed_states(app->states(), std::move(initial_workspace));
  return app;
}

}  // namespace zem::shell
