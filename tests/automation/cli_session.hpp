// A harness session driven one call at a time, so a test can change the
// world between two calls of the same running program.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "support/test_env.hpp"

namespace zem::test {

class CliSession {
 public:
  explicit CliSession(const std::map<std::string, std::string>& env, const std::filesystem::path& cwd = {}) {
    SpawnOptions options;
    options.argv = {cli_path().string(), "session"};
    options.cwd = cwd;
    for (const auto& [k, v] : env) options.env.push_back(k + "=" + v);
    options.stdin_mode = StdinMode::kPipe;
    options.stderr_mode = OutputMode::kNull;
    auto child = ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error().message);
    child_ = *child;
    in_ = child_->take_stdin();
    out_ = child_->take_stdout();
  }
  ~CliSession() {
    in_.reset();
    if (!child_->wait_for(std::chrono::seconds(5))) child_->kill_tree();
  }

  // The answer line of one call ({"ok":..,"value"|"error":..}); a null
  // Json when none came within `limit`. `window` names the calling window
  // (the harness takes "main" without it).
  Json call(const std::string& cmd, const Json& args, std::chrono::milliseconds limit = std::chrono::seconds(20),
            const std::string& window = {}) {
    const int id = ++next_id_;
    Json request{{"id", id}, {"cmd", cmd}, {"args", args}};
    if (!window.empty()) request["window"] = window;
    const std::string line = request.dump() + "\n";
    if (::write(in_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return Json();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        Json a = Json::parse(buffer_.substr(0, nl), nullptr, false);
        buffer_.erase(0, nl + 1);
        if (a.is_object() && a.value("id", 0) == id) return a;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Json();
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return Json();
      char chunk[4096];
      const auto n = ::read(out_.get(), chunk, sizeof chunk);
      if (n <= 0) return Json();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::shared_ptr<ChildProcess> child_;
  UniqueFd in_, out_;
  std::string buffer_;
  int next_id_ = 0;
};

}  // namespace zem::test
