/*
 * Offers two ways to sign an agent tool in. One picks a script by tool and direction, opens a
 * terminal on it and returns without waiting for the sign-in to finish. The other runs codex as a
 * child: a pool task feeds it the key while the calling thread waits for the exit, and on failure
 * the collected output, with the key masked, becomes the message.
 */
#include "agents/agent_sign_in.hpp"

#include <cerrno>
#include <future>

#include "agents/agent_run_supervision.hpp"
#include "agents/terminal_launcher.hpp"
#include "core/child_process.hpp"
#include "core/output_collector.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"
#include "toolenv/tool_path.hpp"

namespace zem::agents {

namespace {

// Like the console the user would open by hand, the terminal stays open
// after the tool ends.
constexpr char kKeepOpen[] = "; exec \"${SHELL:-/bin/sh}\"";

// The search resumes 8 characters on, just past the inserted "[hidden]", so a secret that occurs
// in the marker itself, such as "hid", is not replaced again without end. Marker and step must
// change together. An empty secret would match everywhere, hence the early return.
std::string redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
    text.replace(at, secret.size(), "[hidden]");
  return text;
}

// A pipe may take only part of the bytes, so `done` carries the offset into the next round; an
// interrupted call is simply repeated.
Status write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    done += static_cast<std::size_t>(n);
  }
  return ok_status();
}

}  // namespace

Result<SignInCommand> sign_in_command(std::string_view tool, bool sign_out) {
  if (tool == "codex" && !sign_out) return SignInCommand{"codex", "codex login"};
  if (tool == "claude-code" && !sign_out) return SignInCommand{"claude", "claude auth login"};
  if (tool == "gemini" && !sign_out)
    return SignInCommand{"gemini",
                         "echo '[Zemora] In Gemini CLI, type /auth to sign in with Google or switch login.'; gemini"};
  if (tool == "gemini" && sign_out)
    return SignInCommand{
        "gemini", "echo '[Zemora] In Gemini CLI, type /auth signout. For older Gemini CLI versions use /logout.'; gemini"};
  return fail("This CLI uses the API-key connection form.");
}

Status open_sign_in_console(std::string_view tool, bool sign_out, const std::filesystem::path& profile_folder) {
  auto command = ZEM_TRY(sign_in_command(tool, sign_out));
  toolenv::refresh_tool_path();
  // The terminal finds the tool through the tool PATH it inherits.
  if (!toolenv::find_executable(command.executable)) return fail("Install {} CLI first, then recheck.", command.executable);
  TerminalRequest request;
  // For codex this gives `codex login; exec "${SHELL:-/bin/sh}"`. The ";" lets the shell follow
  // even when the tool fails, so its error stays readable.
  request.script = std::string(command.script) + kKeepOpen;
  request.cwd = profile_folder;
  request.env = toolenv::tool_environment();
  if (auto opened = open_terminal(request, process_env()); !opened)
    return fail("Could not open the {} terminal: {}", command.executable, opened.message());
  return ok_status();
}

Status codex_login_with_key(ipc::AppHandle& app, std::string_view key_text, std::chrono::milliseconds limit) {
  // Trimmed once here, so the text that is sent is also the text `redact` looks for.
  const std::string key(trim_unicode(key_text));
  if (key.empty()) return fail("API key is required");
  auto path = toolenv::find_executable("codex");
  if (!path) return fail("codex CLI not found. Install it first.");

  SpawnOptions options = toolenv::build_tool_command(*path);
  options.argv.insert(options.argv.end(), {"login", "--with-api-key"});
  options.stdin_mode = StdinMode::kPipe;
  auto spawned = ChildProcess::spawn(options);
  if (!spawned) return fail("Failed to run codex login: {}", spawned.message());
  std::shared_ptr<ChildProcess> child = std::move(*spawned);
  const auto deadline = std::chrono::steady_clock::now() + limit;

  auto out = OutputCollector::start(app.runtime().blocking(), child->take_stdout(), 1u << 20);
  auto err = OutputCollector::start(app.runtime().blocking(), child->take_stderr(), 1u << 20);
  // The write runs beside the wait, so a tool that never reads cannot hold
  // the command past its limit.
  auto input = std::make_shared<UniqueFd>(child->take_stdin());
  // Closing the pipe after the line gives the tool its end of input. The shared holder keeps the
  // descriptor open for as long as the task needs it.
  auto written = app.runtime().spawn_blocking([input, line = key + "\n"]() -> Status {
    Status s = write_all(input->get(), line);
    input->reset();
    return s;
  });

  auto status = child->wait_until(deadline);
  if (!status) {
    // The kill must precede the wait: a write blocked on a full pipe returns only once the reading
    // side is gone.
    child->kill_tree();
    written.wait();
    return fail("codex login did not finish within {} and was stopped.", limit_text(limit));
  }
  child->kill_tree();  // nothing of the login outlives the command
  // A failed write is reported before the exit code is looked at, so even exit code 0 does not
  // count as success then.
  if (Status sent = written.get(); !sent) return fail("Failed to send API key to codex login: {}", sent.message());
  (void)out->wait_for(std::chrono::seconds(3));
  (void)err->wait_for(std::chrono::seconds(3));
  if (status->code == 0) return ok_status();
  // Standard error is preferred; standard output is used only when the former is blank, and the
  // fixed text when both are.
  std::string err_text(trim_unicode(utf8_lossy(err->snapshot())));
  if (!err_text.empty()) return fail(redact(err_text, key));
  std::string out_text(trim_unicode(utf8_lossy(out->snapshot())));
  if (!out_text.empty()) return fail(redact(out_text, key));
  return fail("codex login failed");
}

}  // namespace zem::agents
