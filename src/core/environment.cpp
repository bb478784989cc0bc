/*
 * Turns environment variables into lookup functions that treat empty values as unset, and splits
 * the kernel's record of the command line into arguments.
 */
#include "core/environment.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zem {

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
}

EnvLookup fixed_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::vector<std::string> argv;
  std::string all = s.str(), cur;
  for (char c : all) {
    // Each NUL ends an argument, so empty ones are kept: "a\0\0b\0" gives "a", "" and "b".
    if (c == '\0') {
      argv.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) argv.push_back(cur);
  return argv;
}

}  // namespace zem
