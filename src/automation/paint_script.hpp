// Starting our own drawing script, which opens an installed paint program
// and draws a picture in it by driving the pointer through XTest. The
// script ships in the resources folder beside the executable and is never
// looked for in the current folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "automation/desktop_programs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::automation {

inline constexpr char kPythonNotFound[] = "Python interpreter not found on system. Please ensure Python is installed.";

// The speed passed to the script: at least 0.1, 1 when none is given, in
// the shortest form that reads back the same ("1", "0.5").
std::string paint_speed_text(std::optional<double> speed);

// resources/automations/paint_draw.py beside the running executable.
std::filesystem::path paint_script_path();

Result<Json> start_paint_drawing(const DesktopPrograms& programs, const std::filesystem::path& script,
                                 std::optional<std::string> subject, std::optional<double> speed);

}  // namespace zem::automation
