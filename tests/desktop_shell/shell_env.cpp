/*
 * Gives the test process a private home under the temp folder and builds applications that talk to
 * a fake window host. The environment is set by a global object's constructor, and its destructor
 * deletes the folder at exit.
 */
#include "app/application.hpp"
#include "shell_env.hpp"

#include <stdlib.h>

#include <fstream>

#include "shell/startup.hpp"
#include "shell/startup_log.hpp"
#include "support/test_env.hpp"

namespace fs = std::filesystem;

namespace zem::test {

namespace {
// Runs before main: the folders are read from these on first use.
struct ProcessHome {
  fs::path root;
  ProcessHome() {
    // The process id keeps test binaries that run at the same time apart.
    root = fs::temp_directory_path() / ("zem-shell-tests-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    // XDG_RUNTIME_DIR must be accessible to its owner only.
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  }
  ~ProcessHome() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};
ProcessHome g_home;
}  // namespace

const fs::path& shell_test_root() { return g_home.root; }

ShellApp::ShellApp(std::optional<fs::path> root) {
  app = app::build_application(events, std::move(root));
  app->services().provide<platform::WindowHost>(host);
}

LogMark::LogMark() {
  std::error_code ec;
  // A log that does not exist yet counts as size 0, so everything written later belongs to the
  // mark.
  size_ = fs::exists(shell::startup_log_path(), ec) ? fs::file_size(shell::startup_log_path()) : 0;
}

std::vector<std::string> LogMark::lines() const {
  std::string all = read_file(shell::startup_log_path());
  // substr throws when the start is past the end; the min turns a log that has shrunk into an
  // empty result.
  return split_lines(all.substr(std::min(size_, all.size())));
}

}  // namespace zem::test
