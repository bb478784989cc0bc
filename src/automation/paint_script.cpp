/*
 * Finds a Python interpreter and the drawing script, starts the script without waiting for it and
 * reports its pid. A missing interpreter, a missing script and a failed start each give their own
 * error.
 */
#include "automation/paint_script.hpp"

#include <cmath>

namespace zem::automation {

namespace fs = std::filesystem;

std::string paint_speed_text(std::optional<double> speed) {
  double v = speed.value_or(1.0);
  // Must come before the clamp, since std::max would let a NaN through. Infinity becomes 1, and -3
  // becomes 0.1.
  if (!std::isfinite(v)) v = 1.0;
  v = std::max(v, 0.1);
  return fmt::format("{}", v);
}

fs::path paint_script_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // The empty path makes start_paint_drawing fail at its script check.
  if (ec) return {};
  return exe.parent_path() / "resources" / "automations" / "paint_draw.py";
}

Result<Json> start_paint_drawing(const DesktopPrograms& programs, const fs::path& script,
                                 std::optional<std::string> subject, std::optional<double> speed) {
  auto python = programs.find("python3");
  if (!python) python = programs.find("python");
  if (!python) return fail(kPythonNotFound);
  std::error_code ec;
  if (script.empty() || !fs::is_regular_file(script, ec)) return fail("Could not locate paint_draw.py at {}", script.string());
  auto pid = programs.start({*python, script.string(), "--speed", paint_speed_text(speed)});
  if (!pid) return fail("Failed to spawn paint automation: {}", pid.error().message);
  // The subject is only echoed here; the script does not receive it.
  return Json{{"status", "ok"},
              {"action", "PAINT_GANESH_AUTOMATION_SPAWNED"},
              {"pid", *pid},
              {"subject", subject.value_or("ganesh")}};
}

}  // namespace zem::automation
