#include "support/hostile_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace zem::test {

namespace {

using Clock = std::chrono::steady_clock;

// Like run_program, but with a deadline after which the harness is killed.
// A piece of input, and the ids whose answers must be out before the next
// piece is written.
struct Stage {
  std::string input;
  std::vector<std::string> await_ids;
};

bool answered_in(const std::string& out, const std::vector<std::string>& ids) {
  for (const auto& id : ids)
    if (out.find("{\"id\":" + id + ",") == std::string::npos) return false;
  return true;
}

ProcessOutput run_with_deadline(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env, std::vector<Stage> stages,
                                Clock::time_point deadline, bool& killed, long& peak_rss_kb) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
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
  ProcessOutput result;
  std::size_t written = 0, stage = 0;
  int in_fd = in_pipe[1];
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  std::string input;
  for (const auto& st : stages) input += st.input;
  // Where the current stage's input ends.
  auto stage_end = [&] {
    std::size_t end = 0;
    for (std::size_t i = 0; i <= stage && i < stages.size(); ++i) end += stages[i].input.size();
    return end;
  };
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  std::string buf(1 << 16, '\0');
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      killed = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0, out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
    if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
    // The next stage waits for the answers the current one awaits.
    while (stage + 1 < stages.size() && written == stage_end() && answered_in(result.out, stages[stage].await_ids))
      ++stage;
    const bool may_write = in_fd >= 0 && written < stage_end();
    if (may_write) { fds[n] = {in_fd, POLLOUT, 0}; in_i = n++; }
    if (::poll(fds, n, static_cast<int>(std::min<long long>(left, 1000))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(fd, buf.data(), buf.size());
      if (r > 0) into.append(buf.data(), static_cast<std::size_t>(r));
      else if (r == 0 || errno != EINTR) open = false;
    };
    drain(out_i, out_pipe[0], result.out, out_open);
    drain(err_i, err_pipe[0], result.err, err_open);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in_fd, input.data() + written, stage_end() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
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
  peak_rss_kb = usage.ru_maxrss;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

bool SessionRun::ok(const Json& id) const {
  auto it = answers.find(to_json_text(id));
  return it != answers.end() && it->second.value("ok", false);
}

std::string SessionRun::error(const Json& id) const {
  auto it = answers.find(to_json_text(id));
  if (it == answers.end()) return "<no answer>";
  if (it->second.value("ok", false)) return "<ok: " + to_json_text(it->second["value"]) + ">";
  const Json& e = it->second["error"];
  return e.is_string() ? e.get<std::string>() : to_json_text(e);
}

Json SessionRun::value(const Json& id) const {
  auto it = answers.find(to_json_text(id));
  if (it == answers.end() || !it->second.value("ok", false)) return Json();
  return it->second["value"];
}

SessionRun run_session(const std::vector<Json>& requests, const std::filesystem::path& env_root,
                       const std::map<std::string, std::string>& extra_env, std::chrono::seconds deadline,
                       const std::vector<std::string>& wrapper, std::size_t settle_first) {
  auto env = isolated_env(env_root);
  for (const auto& [k, v] : extra_env) env[k] = v;
  std::vector<Stage> stages(2);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    Stage& st = stages[i < settle_first ? 0 : 1];
    st.input += to_json_text(requests[i]) + "\n";
    if (i < settle_first) st.await_ids.push_back(to_json_text(requests[i]["id"]));
  }
  stages[1].input += to_json_text(request(kAfterId, "get_home_dir", Json::object())) + "\n";
  std::vector<std::string> argv = wrapper;
  argv.push_back(cli_path().native());
  argv.push_back("session");

  SessionRun run;
  const auto start = Clock::now();
  run.raw = run_with_deadline(argv, env, std::move(stages), start + deadline, run.killed, run.peak_rss_kb);
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  for (const std::string& line : split_lines(run.raw.out)) {
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) {
      run.unparsed.push_back(line);
    } else if (parsed->contains("event")) {
      run.events.push_back(std::move(*parsed));
    } else {
      // The key first: the assignment moves its right side before its left.
      std::string key = parsed->contains("id") ? to_json_text((*parsed)["id"]) : "null";
      run.answers[key] = std::move(*parsed);
    }
  }
  return run;
}

}  // namespace zem::test
