// What the agent tests share: a process-wide isolated environment whose tool
// PATH starts with a bin folder of fake tools (claude, codex, gemini, npm),
// the records those fakes leave, and an app with the real dispatcher, the
// managed states and an event recorder.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agents/agent_run_states.hpp"
#include "core/environment.hpp"
#include "core/folders.hpp"
#include "ipc/dispatcher.hpp"
#include "support/test_env.hpp"
#include "tools/tools_harness.hpp"
#include "guard/workspace_state.hpp"

namespace zem::test {

namespace fs = std::filesystem;

// Values the app's own environment holds, to see what reaches the tools.
inline const std::map<std::string, std::string> kInheritedSecrets = {
    {"ANTHROPIC_API_KEY", "app-env-anthropic-key"},
    {"GEMINI_API_KEY", "app-env-gemini-key"},
    {"GOOGLE_API_KEY", "app-env-google-key"},
    {"GOOGLE_GENAI_USE_VERTEXAI", "true"},
    {"GOOGLE_GENAI_USE_GCA", "true"},
};

inline fs::path fake_source() { return zem::test::test_source_dir() / "agents/fakes/fake_tool"; }

// The root of this process's isolated folders.
inline fs::path& agent_root_slot() {
  static fs::path root;
  return root;
}
inline const fs::path& agent_root() { return agent_root_slot(); }
inline fs::path fake_dir() { return agent_root() / "fake"; }
inline fs::path fake_bin() { return agent_root() / "npm-prefix/bin"; }
inline fs::path home_dir() { return agent_root() / "home"; }

inline void install_fake(const fs::path& bin, const std::string& name) {
  fs::create_directories(bin);
  fs::copy_file(fake_source(), bin / name, fs::copy_options::overwrite_existing);
  fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Set up once per test process, before any thread starts (the environment is
// never changed afterwards).
class AgentTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    agent_root_slot() = fs::canonical(dir_->path());
    auto env = isolated_env(agent_root());
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    for (const auto& [k, v] : kInheritedSecrets) ::setenv(k.c_str(), v.c_str(), 1);
    for (const char* name : {"npm_config_prefix", "CODEX_HOME", "TERMINAL", "PNPM_HOME", "ZEM_PROCESS_TREE"})
      ::unsetenv(name);
    ::setenv("NPM_CONFIG_PREFIX", (agent_root() / "npm-prefix").c_str(), 1);
    ::setenv("FAKE_AGENT_DIR", fake_dir().c_str(), 1);
    fs::create_directories(fake_dir() / "calls");
    for (const char* name : {"claude", "codex", "gemini"}) install_fake(fake_bin(), name);
    ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<TempDir> dir_;
};

inline ::testing::Environment* const kAgentEnvironment =
    ::testing::AddGlobalTestEnvironment(new AgentTestEnvironment);

// The script a fake plays next time it runs (bash, sourced).
inline void set_scenario(const std::string& name, const std::string& script) {
  write_file(fake_dir() / (name + ".sh"), script);
}

inline void reset_fakes() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fake_dir()))
    if (e.path().extension() == ".sh") fs::remove(e.path(), ec);
  fs::remove_all(fake_dir() / "calls", ec);
  fs::create_directories(fake_dir() / "calls");
}

struct FakeCall {
  fs::path dir;
  std::vector<std::string> argv;  // without the program
  std::map<std::string, std::string> env;
  std::string cwd;
  std::string stdin_text;
  std::string file(const std::string& name) const { return read_file(dir / name); }
  bool has_env(const std::string& k) const { return env.count(k) != 0; }
  std::string env_or(const std::string& k, const std::string& fallback = "<unset>") const {
    auto it = env.find(k);
    return it == env.end() ? fallback : it->second;
  }
};

inline std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Every recorded start of the fake `name`, oldest first.
inline std::vector<FakeCall> fake_calls(const std::string& name) {
  std::vector<std::pair<fs::file_time_type, fs::path>> dirs;
  for (const auto& e : fs::directory_iterator(fake_dir() / "calls"))
    if (e.path().filename().string().rfind(name + ".", 0) == 0) dirs.emplace_back(fs::last_write_time(e.path() / "argv"), e.path());
  std::sort(dirs.begin(), dirs.end());
  std::vector<FakeCall> calls;
  for (const auto& [t, d] : dirs) {
    FakeCall c;
    c.dir = d;
    c.argv = split_nul(read_file(d / "argv"));
    for (const auto& entry : split_nul(read_file(d / "env"))) {
      auto eq = entry.find('=');
      if (eq != std::string::npos) c.env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    c.cwd = read_file(d / "cwd");
    if (!c.cwd.empty() && c.cwd.back() == '\n') c.cwd.pop_back();
    c.stdin_text = read_file(d / "stdin");
    calls.push_back(std::move(c));
  }
  return calls;
}

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Waits until `count` starts of the fake have read their input.
inline bool wait_for_started(const std::string& name, std::size_t count = 1) {
  return wait_until([&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(fake_dir() / "calls"))
      if (e.path().filename().string().rfind(name + ".", 0) == 0 && fs::exists(e.path() / "started")) ++n;
    return n >= count;
  });
}

// The pid a fake's scenario wrote into its record ("echo $! > $rec/NAME").
inline pid_t recorded_pid(const FakeCall& call, const std::string& name) {
  pid_t pid = 0;
  wait_until([&] {
    std::string text = call.file(name);
    if (text.empty() || text.back() != '\n') return false;
    pid = static_cast<pid_t>(std::stol(text));
    return true;
  });
  return pid;
}

inline bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The app as commands see it: the real dispatcher and managed states, its
// folders those of the isolated environment.
class AgentApp : public ToolsHarness {
 public:
  explicit AgentApp(JsonMap settings = JsonMap::object())
      : ToolsHarness(std::move(settings), Folders::from_env(process_env())) {}
  template <typename T>
  T& state() {
    return *app().states().get<T>();
  }
};

}  // namespace zem::test
