// Fixtures of the git tests: a private git environment for this process,
// repositories built with the real git, and a smart-HTTP server on
// 127.0.0.1 (plain or TLS with a test CA) that records what it was sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "support/test_env.hpp"
#include "guard/workspace_state.hpp"

extern char** environ;

namespace zem::test {

namespace fs = std::filesystem;

// HOME, XDG folders and git's global configuration under one folder of this
// process, set before anything reads them; GIT_SSL_CAINFO names the test CA
// that the TLS servers share.
inline const fs::path& git_test_home() {
  static TempDir dir;
  static const fs::path home = [] {
    fs::path h = fs::canonical(dir.path());
    for (const char* sub : {"home", "home/.config", "home/.cache", "home/.local/share", "run", "tmp"})
      fs::create_directories(h / sub);
    fs::permissions(h / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", (h / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (h / "home/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (h / "home/.cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (h / "home/.local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (h / "run").c_str(), 1);
    ::setenv("TMPDIR", (h / "tmp").c_str(), 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_PARAMETERS",
                             "GIT_CONFIG_COUNT", "GIT_ASKPASS", "SSH_ASKPASS"})
      ::unsetenv(name);
    // The test folders live inside the source checkout: git must never find
    // that repository when a test's folder is none.
    ::setenv("GIT_CEILING_DIRECTORIES", h.parent_path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", (h / "home/.gitconfig").c_str(), 1);
    write_file(h / "home/.gitconfig",
               "[user]\n\tname = Zem Tester\n\temail = tester@example.invalid\n"
               "[init]\n\tdefaultBranch = main\n"
               "[advice]\n\tdetachedHead = false\n"
               "[protocol \"file\"]\n\tallow = always\n");
    ::setenv("GIT_SSL_CAINFO", (h / "tls/ca.pem").c_str(), 1);
    return h;
  }();
  return home;
}

inline std::string git_http_server_script() {
  return zem::test::test_source_dir().string() + "/workspace/git_http_server.py";
}

std::map<std::string, std::string> current_env();

// The test CA and the servers' certificate (for localhost and 127.0.0.1),
// made once per process; GIT_SSL_CAINFO names the CA.
inline const fs::path& test_tls_folder() {
  static const fs::path folder = [] {
    fs::path f = git_test_home() / "tls";
    auto made = run_program({"/usr/bin/python3", git_http_server_script(), "--make-ca", f.string()}, current_env());
    if (made.exit_code != 0) throw std::runtime_error("cannot make the test CA: " + made.err);
    return f;
  }();
  return folder;
}

inline std::map<std::string, std::string> current_env() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

// The real git, for building fixtures.
inline ProcessOutput run_real_git(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/git", "-C", folder.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, current_env());
}

// Runs git and expects success; answers its standard output.
inline std::string git_ok(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = run_real_git(folder, args);
  EXPECT_EQ(out.exit_code, 0) << "git " << ::testing::PrintToString(args) << ": " << out.err;
  return out.out;
}

inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A canonical folder with the workspace root "ws" (the state's root) and a
// sibling "outside".
class GitTest : public ::testing::Test {
 protected:
  GitTest() {
    git_test_home();
    top_ = fs::canonical(tmp_.path());
    fs::create_directories(ws());
    fs::create_directories(outside());
    state_.set_root(ws());
  }
  fs::path ws() const { return top_ / "ws"; }
  fs::path outside() const { return top_ / "outside"; }

  // A repository with one commit holding README.md.
  fs::path make_repo(const fs::path& folder) {
    fs::create_directories(folder);
    git_ok(folder, {"init", "-q"});
    write_file(folder / "README.md", "hello\n");
    git_ok(folder, {"add", "README.md"});
    git_ok(folder, {"commit", "-q", "-m", "first"});
    return folder;
  }
  fs::path make_repo() { return make_repo(ws() / "repo"); }

  void commit_file(const fs::path& repo, const std::string& name, const std::string& content,
                   const std::string& message) {
    write_file(repo / name, content);
    git_ok(repo, {"add", "--", name});
    git_ok(repo, {"commit", "-q", "-m", message});
  }

  TempDir tmp_;
  fs::path top_;
  guard::ActiveWorkspaceState state_;
};

// One request as the test server recorded it.
struct RecordedRequest {
  std::string method, path, host, authorization;
  bool argv_leak = false;
  bool remote_helper_seen = false;
};

class GitHttpServer {
 public:
  struct Options {
    bool tls = true;
    std::string require_token;        // paths under /private/ need it as Basic password
    std::vector<std::string> watch;   // texts that must never be in a process's argv
  };

  // Serves the bare repositories below `repos`.
  GitHttpServer(const fs::path& repos, const fs::path& log, Options options)
      : log_(log), scheme_(options.tls ? "https://" : "http://") {
    SpawnOptions o;
    o.argv = {"/usr/bin/python3", git_http_server_script(), "--root", repos.string(), "--log", log.string()};
    if (options.tls) o.argv.insert(o.argv.end(), {"--tls", test_tls_folder().string()});
    std::string watch;
    for (const auto& w : options.watch) watch += w + "\n";
    // Secrets reach the server in its environment, never in its argv.
    std::optional<std::string> token;
    if (!options.require_token.empty()) token = options.require_token;
    o.env = environment_with({{"GIT_TEST_WATCH", watch}, {"GIT_TEST_REQUIRE_TOKEN", token}});
    o.stderr_mode = OutputMode::kInherit;
    auto child = ChildProcess::spawn(o);
    if (!child) throw std::runtime_error("cannot start the git test server: " + child.message());
    child_ = std::move(*child);
    UniqueFd out = child_->take_stdout();
    std::string line;
    pollfd p{out.get(), POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the git test server did not report its port");
  }
  ~GitHttpServer() {
    child_->kill_tree();
    child_->wait();
  }

  int port() const { return port_; }
  std::string url(const std::string& host, const std::string& path) const {
    return scheme_ + host + ":" + std::to_string(port_) + path;
  }
  std::string url(const std::string& path) const { return url("127.0.0.1", path); }

  std::vector<RecordedRequest> requests() const {
    std::vector<RecordedRequest> out;
    std::error_code ec;
    if (!fs::exists(log_, ec)) return out;
    for (const auto& line : split_lines(read_file(log_))) {
      auto j = parse_json(line);
      if (!j) continue;
      out.push_back({(*j)["method"].get<std::string>(), (*j)["path"].get<std::string>(),
                     (*j)["host"].get<std::string>(), (*j)["authorization"].get<std::string>(),
                     (*j)["argv_leak"].get<bool>(), (*j)["remote_helper_seen"].get<bool>()});
    }
    return out;
  }
 private:
  fs::path log_;
  std::shared_ptr<ChildProcess> child_;
  int port_ = 0;
  std::string scheme_;
};

// A TCP listener that never accepts: a client's connection completes in the
// backlog and then waits forever for the server's first byte.
class StalledListener {
 public:
  StalledListener() {
    fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_.get(), 64) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
  }
  int port() const { return port_; }
  // True when the waiting client has gone (its end was closed) within `wait`.
  bool client_closed_within(std::chrono::milliseconds wait) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    UniqueFd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    pollfd c{conn.get(), POLLIN, 0};
    if (::poll(&c, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(conn.get(), buf, sizeof buf)) > 0) {  // the TLS hello, then the end
      if (::poll(&c, 1, static_cast<int>(wait.count())) <= 0) return false;
    }
    return true;
  }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

// Lets a loopback name past the private-address check of remote URLs for
// one test, as a user lets a git server of their own network.
class AllowedPrivateHost {
 public:
  explicit AllowedPrivateHost(const char* host) { ::setenv("ZEMORA_GIT_ALLOWED_PRIVATE_HOSTS", host, 1); }
  ~AllowedPrivateHost() { ::unsetenv("ZEMORA_GIT_ALLOWED_PRIVATE_HOSTS"); }
  AllowedPrivateHost(const AllowedPrivateHost&) = delete;
  AllowedPrivateHost& operator=(const AllowedPrivateHost&) = delete;
};

}  // namespace zem::test
