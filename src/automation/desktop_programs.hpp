// The programs the desktop actions start, behind one seam: found by name on
// the tool PATH (never in the current folder), started from argv (never
// through a shell), either left to run on their own or run to their end
// with a time limit and capped output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/result.hpp"

namespace zem::automation {

struct DesktopPrograms {
  // The full path of an installed program; nullopt when none is installed.
  std::function<std::optional<std::string>(std::string_view name)> find;
  // Starts argv (argv[0] a full path) to outlive the app, without waiting;
  // the process id. Errors: the system's reason it did not start.
  std::function<Result<std::uint32_t>(const std::vector<std::string>& argv)> start;
  // Runs argv to its end, both streams captured up to `cap` bytes each;
  // the whole process group is killed when `limit` passes.
  std::function<Result<CapturedRun>(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                    std::size_t cap)>
      run;
};

// The real programs of this system.
DesktopPrograms system_programs();

// The first of `names` that is installed, with its path.
struct FoundProgram {
  std::string name;
  std::string path;
};
std::optional<FoundProgram> first_installed(const DesktopPrograms& programs, const std::vector<std::string>& names);

}  // namespace zem::automation
