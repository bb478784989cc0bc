// The per-user services the automation commands talk to, started for a test
// and stopped with it: a D-Bus session bus and a PulseAudio server whose
// only output is a null sink. Both live in the test's own folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/child_process.hpp"
#include "support/test_env.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::test {

inline std::string program_path(const char* name) {
  auto found = toolenv::find_executable(name);
  return found ? *found : std::string("/usr/bin/") + name;
}

// Waits up to `limit` for `path` to appear (a socket the service opens).
inline bool wait_for_path(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class SessionServices {
 public:
  explicit SessionServices(const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(root_ / "services");
  }
  ~SessionServices() {
    for (auto& child : children_) {
      child->kill_tree();
      child->wait_for(std::chrono::seconds(5));
    }
  }
  SessionServices(const SessionServices&) = delete;
  SessionServices& operator=(const SessionServices&) = delete;

  // Starts a session bus; its address goes into env().
  ::testing::AssertionResult start_bus() { return start_bus_as("DBUS_SESSION_BUS_ADDRESS", "bus"); }
  // A second bus daemon that the clients take for the system bus.
  ::testing::AssertionResult start_system_bus() { return start_bus_as("DBUS_SYSTEM_BUS_ADDRESS", "system-bus"); }

  ::testing::AssertionResult start_bus_as(const std::string& variable, const std::string& socket_name) {
    const auto socket = root_ / "services" / socket_name;
    const std::string address = "unix:path=" + socket.string();
    auto started = start({program_path("dbus-daemon"), "--session", "--nofork", "--nopidfile",
                          "--address=" + address});
    if (!started) return started;
    if (!wait_for_path(socket, std::chrono::seconds(10)))
      return ::testing::AssertionFailure() << "the session bus did not open " << socket;
    env_[variable] = address;
    return ::testing::AssertionSuccess();
  }

  // Starts a sound server with one null sink (the default output).
  ::testing::AssertionResult start_sound_server() {
    const auto run = root_ / "services/pulse";
    std::filesystem::create_directories(run / "home");
    const auto socket = run / "native";
    auto started = start({program_path("pulseaudio"), "--daemonize=no", "-n", "--exit-idle-time=-1",
                          "--use-pid-file=no", "--disable-shm=yes",
                          "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string(),
                          "--load=module-null-sink sink_name=zem_null"},
                         {{"HOME", (run / "home").string()},
                          {"XDG_RUNTIME_DIR", run.string()},
                          {"PULSE_RUNTIME_PATH", run.string()}});
    if (!started) return started;
    if (!wait_for_path(socket, std::chrono::seconds(10)))
      return ::testing::AssertionFailure() << "the sound server did not open " << socket;
    env_["PULSE_SERVER"] = "unix:" + socket.string();
    return ::testing::AssertionSuccess();
  }

  // What a client of these services needs in its environment.
  const std::map<std::string, std::string>& env() const { return env_; }

  // Runs a program with the services' environment over `base`.
  ProcessOutput run(const std::vector<std::string>& argv, std::map<std::string, std::string> base,
                    const std::string& input = {}) const {
    for (const auto& [k, v] : env_) base[k] = v;
    return run_program(argv, base, input);
  }

 private:
  ::testing::AssertionResult start(std::vector<std::string> argv, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = isolated_env(root_ / "services");
    for (const auto& [k, v] : extra) env[k] = v;
    SpawnOptions options;
    options.argv = std::move(argv);
    for (const auto& [k, v] : env) options.env.push_back(k + "=" + v);
    options.stdout_mode = OutputMode::kNull;
    options.stderr_mode = OutputMode::kNull;
    auto child = ChildProcess::spawn(options);
    if (!child) return ::testing::AssertionFailure() << options.argv[0] << ": " << child.error().message;
    children_.push_back(*child);
    return ::testing::AssertionSuccess();
  }

  std::filesystem::path root_;
  std::map<std::string, std::string> env_;
  std::vector<std::shared_ptr<ChildProcess>> children_;
};

// A test with a session bus of its own and a harness environment that
// points at it.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(services_.start_bus());
    env_ = isolated_env(dir_.path());
    for (const auto& [k, v] : services_.env()) env_[k] = v;
  }

  // Starts a helper program with the test's environment and waits until it
  // writes `ready_text` (not at all when that is empty).
  std::shared_ptr<ChildProcess> start_helper(std::vector<std::string> argv, const std::string& ready_text) {
    SpawnOptions options;
    options.argv = std::move(argv);
    for (const auto& [k, v] : env_) options.env.push_back(k + "=" + v);
    options.stderr_mode = OutputMode::kNull;
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child) << child.error().message;
    if (!child) return nullptr;
    helpers_.push_back(*child);
    UniqueFd out = (*child)->take_stdout();
    std::string seen;
    char buf[256];
    while (!ready_text.empty() && seen.find(ready_text) == std::string::npos) {
      const auto n = ::read(out.get(), buf, sizeof buf);
      if (n <= 0) {
        ADD_FAILURE() << options.argv[0] << " ended before it was ready";
        break;
      }
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return *child;
  }
  void stop_helper(const std::shared_ptr<ChildProcess>& child) {
    child->kill_tree();
    child->wait_for(std::chrono::seconds(5));
  }
  void TearDown() override {
    for (auto& c : helpers_) stop_helper(c);
  }

  TempDir dir_;
  SessionServices services_{dir_.path()};
  std::map<std::string, std::string> env_;
  std::vector<std::shared_ptr<ChildProcess>> helpers_;
};

}  // namespace zem::test
