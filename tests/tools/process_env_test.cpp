// Gives this test program a home of its own and a plain system PATH before
// any test (or thread) starts, so the tools it finds are the machine's own:
// python3 with pytest, node, npm, git, and cargo when rustup is installed.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include "support/test_env.hpp"

namespace process_env_test {
namespace {

namespace fs = std::filesystem;

struct ProcessEnvironment {
  ProcessEnvironment() {
    const char* real_home = ::getenv("HOME");
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    if (real_home) {
      fs::path cargo = fs::path(real_home) / ".cargo";
      if (fs::exists(cargo / "bin/cargo")) {
        path += ":" + (cargo / "bin").string();
        if (!::getenv("CARGO_HOME")) ::setenv("CARGO_HOME", cargo.c_str(), 1);
        fs::path rustup = fs::path(real_home) / ".rustup";
        if (!::getenv("RUSTUP_HOME") && fs::exists(rustup)) ::setenv("RUSTUP_HOME", rustup.c_str(), 1);
      }
    }
    fs::path home = zem::test::build_dir() / "test-tmp/tools-home";
    std::error_code ec;
    fs::create_directories(home / ".config", ec);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("NPM_CONFIG_PREFIX");
    ::unsetenv("npm_config_prefix");
    ::unsetenv("PNPM_HOME");
  }
};

const ProcessEnvironment g_environment;

}  // namespace
}  // namespace process_env_test
