// Whether a live (not zombie) process has an argument among its arguments:
// how the tests see that no server was left behind.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_env.hpp"

namespace zem::test {

inline bool process_with_argument(const std::string& arg) {
  namespace fs = std::filesystem;
  const std::string needle = std::string(1, '\0') + arg + std::string(1, '\0');
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    if (read_file(e.path() / "cmdline").find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zem::test
