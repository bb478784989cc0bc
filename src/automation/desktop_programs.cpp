/*
 * Supplies the real functions behind the DesktopPrograms seam. Both ways of starting a child build
 * SpawnOptions from argv and the environment_with({}) environment: start discards the output and
 * returns the pid at once, while run waits and returns what was captured.
 */
#include "automation/desktop_programs.hpp"

#include "toolenv/executable_locator.hpp"

namespace zem::automation {

DesktopPrograms system_programs() {
  DesktopPrograms p;
  p.find = [](std::string_view name) { return toolenv::find_executable(name); };
  p.start = [](const std::vector<std::string>& argv) -> Result<std::uint32_t> {
    SpawnOptions o;
    o.argv = argv;
    o.env = environment_with({});
    o.stdout_mode = OutputMode::kNull;
    o.stderr_mode = OutputMode::kNull;
    // What the user opens is theirs: it stays when the app closes.
    o.die_with_app = false;
    SpawnFailure why;
    auto child = ChildProcess::spawn(o, &why);
    if (!child) return fail("{}", why.reason);
    // Dropping the handle leaves the reaping to the supervisor.
    return (*child)->pid();
  };
  p.run = [](const std::vector<std::string>& argv, std::chrono::milliseconds limit,
             std::size_t cap) -> Result<CapturedRun> {
    SpawnOptions o;
    o.argv = argv;
    o.env = environment_with({});
    SpawnFailure why;
    auto run = run_captured(std::move(o), limit, cap, &why);
    // The reason recorded in `why` comes first; when it is empty, the run's own error message is
    // passed on.
    if (!run) return fail("{}", why.reason.empty() ? run.error().message : why.reason);
    return run;
  };
  return p;
}

std::optional<FoundProgram> first_installed(const DesktopPrograms& programs, const std::vector<std::string>& names) {
  // The order of `names` is the order of preference: with {"a", "b"} both installed, "a" is
  // returned and "b" is not looked up.
  for (const auto& n : names)
    if (auto path = programs.find(n)) return FoundProgram{n, *path};
  return std::nullopt;
}

}  // namespace zem::automation
