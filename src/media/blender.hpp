// Blender for model scripts: finding it (PATH and /opt/<folder>/blender),
// refusing scripts that use a short list of Python constructs, writing the
// script into the private temporary root and starting Blender with it
// without waiting. The refusal list is a guard against the obvious, not a
// sandbox: a script Blender runs can still do whatever Python can.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::media {

struct BlenderSearch {
  std::string path_text;                         // the PATH to search
  std::vector<std::filesystem::path> roots = {"/opt"};  // <root>/<folder>/blender
};
// The app's PATH and /opt.
BlenderSearch default_blender_search();

// Executable regular files named "blender", install roots first, then PATH.
std::vector<std::string> blender_candidates(const BlenderSearch& search);
// The candidate whose path sorts last, component by component.
std::optional<std::string> find_blender(const BlenderSearch& search);

std::string blender_missing_message(std::string_view site);

// `blender_status`: {installed, path[, message]}.
Json blender_status(const BlenderSearch& search, std::string_view site);

// The first refused construct the script contains, in list order.
std::optional<std::string_view> refused_script_content(std::string_view script);

// "zemra_elvy_<label>.py" with every character but ASCII letters and digits
// as "_"; "model" when there is no label.
std::string model_script_file_name(const std::optional<std::string>& label);

struct BlenderLaunch {
  BlenderSearch search;
  Folders folders;
  std::string site;
  // No display to open a window on: Blender runs the script in the
  // background instead.
  bool headless = false;
};

// `blender_run_script`: {status "started", blender, script}.
Result<Json> run_blender_script(const std::string& script, const std::optional<std::string>& label,
                                const BlenderLaunch& launch);

}  // namespace zem::media
