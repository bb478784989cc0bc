#include "companion/python_discovery.hpp"

#include <tuple>
#include <vector>

#include "toolenv/executable_locator.hpp"

namespace zem::companion {

namespace {

// "Python312-32" -> (3, 12); names without digits sort below every version.
std::tuple<int, long, std::string> version_key(const std::string& name) {
  std::size_t i = 0;
  while (i < name.size() && !(name[i] >= '0' && name[i] <= '9')) ++i;
  std::size_t j = i;
  while (j < name.size() && name[j] >= '0' && name[j] <= '9' && j - i < 9) ++j;
  if (i == j) return {-1, -1, name};
  const int major = name[i] - '0';
  const long minor = j - i > 1 ? std::stol(name.substr(i + 1, j - i - 1)) : -1;
  return {major, minor, name};
}

}  // namespace

std::optional<std::string> newest_python_in(const std::filesystem::path& versions_folder, std::string_view program) {
  std::error_code ec;
  std::filesystem::directory_iterator it(versions_folder, ec), end;
  if (ec) return std::nullopt;
  std::optional<std::tuple<int, long, std::string>> best_key;
  std::optional<std::filesystem::path> best;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto candidate = it->path() / std::string(program);
    std::error_code fe;
    if (!std::filesystem::is_regular_file(candidate, fe)) continue;
    auto key = version_key(it->path().filename().string());
    if (!best_key || key > *best_key) {
      best_key = std::move(key);
      best = candidate;
    }
  }
  if (!best) return std::nullopt;
  return best->string();
}

std::optional<std::string> find_python() {
  for (const char* name : {"python3", "python"})
    if (auto found = toolenv::find_executable(name)) return found;
  return std::nullopt;
}

}  // namespace zem::companion
