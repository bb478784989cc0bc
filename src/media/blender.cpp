/*
 * Finds a Blender executable and starts it on a Python script handed in as text. The search
 * collects candidates from the install roots and PATH, and the path that sorts last in version
 * order wins; the status answer and the launch both use that search. A launch refuses empty
 * scripts and listed constructs first, then writes the script to a private temporary folder and
 * spawns Blender. It returns at once, so its answer says that Blender started, not that the script
 * worked.
 */
#include "media/blender.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/child_process.hpp"
#include "core/environment.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"

namespace zem::media {

namespace fs = std::filesystem;

namespace {

// Matched as plain text anywhere in the script, comments and longer names included: "my_eval(" is
// refused because it contains "eval(".
constexpr std::array<std::string_view, 7> kRefused = {"import os",     "import subprocess", "import shutil",
                                                      "import socket", "__import__",        "eval(",
                                                      "exec("};

void add_if_blender(std::vector<std::string>& out, const fs::path& file) {
  if (toolenv::is_executable_file(file.string())) out.push_back(file.string());
}

// Paths in version order: runs of digits compare by value, so
// "Blender 4.10" comes after "Blender 4.9"; everything else byte by byte.
bool version_order_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Leading zeros are skipped so that "04" and "4" count as equal and the comparison moves on
      // past both runs.
      std::size_t ie = i, je = j;
      while (ie < a.size() && a[ie] == '0') ++ie;
      while (je < b.size() && b[je] == '0') ++je;
      std::size_t ae = ie, be = je;
      while (ae < a.size() && digit(a[ae])) ++ae;
      while (be < b.size() && digit(b[be])) ++be;
      // Without leading zeros the longer run is the larger number: for "4.10" and "4.9" it is two
      // digits against one. Nothing is converted, so a very long run cannot overflow.
      if (ae - ie != be - je) return ae - ie < be - je;
      if (const int c = a.substr(ie, ae - ie).compare(b.substr(je, be - je)); c != 0) return c < 0;
      i = ae;
      j = be;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // Reached when one path is used up; the one with nothing left sorts first, and two equal paths
  // are not less either way, as max_element needs.
  return a.size() - i < b.size() - j;
}

}  // namespace

BlenderSearch default_blender_search() {
  BlenderSearch s;
  s.path_text = process_env()("PATH").value_or("");
  return s;
}

std::vector<std::string> blender_candidates(const BlenderSearch& search) {
  std::vector<std::string> out;
  for (const auto& root : search.roots) {
    std::error_code ec;
    std::vector<fs::path> folders;
    // A root that is missing or cannot be read sets ec and ends its own listing without an
    // exception; the other roots and PATH are still searched.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) folders.push_back(it->path());
    for (const auto& folder : folders) add_if_blender(out, folder / "blender");
  }
  std::size_t start = 0;
  const std::string& path = search.path_text;
  // The bound includes the size itself, and the last entry moves start one past it. For
  // "/usr/bin:/bin", 13 characters long, start goes 0, 9, 14 and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string entry = path.substr(start, end - start);
    // The current folder and relative entries are never searched.
    if (!entry.empty() && entry.front() == '/') add_if_blender(out, fs::path(entry) / "blender");
    start = end + 1;
  }
  return out;
}

std::optional<std::string> find_blender(const BlenderSearch& search) {
  const auto all = blender_candidates(search);
  if (all.empty()) return std::nullopt;
  return *std::max_element(all.begin(), all.end(), [](const std::string& a, const std::string& b) { return version_order_less(a, b); });
}

std::string blender_missing_message(std::string_view site) {
  return "Blender is not installed on this computer. Install it from " + std::string(site) + " and ask again.";
}

Json blender_status(const BlenderSearch& search, std::string_view site) {
  Json out = Json::object();
  auto found = find_blender(search);
  out["installed"] = found.has_value();
  out["path"] = found.value_or("");
  if (!found) out["message"] = blender_missing_message(site);
  return out;
}

std::optional<std::string_view> refused_script_content(std::string_view script) {
  for (std::string_view refused : kRefused)
    if (script.find(refused) != std::string_view::npos) return refused;
  return std::nullopt;
}

std::string model_script_file_name(const std::optional<std::string>& label) {
  const std::string text = utf8_lossy(label.value_or("model"));
  std::string clean;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    clean.push_back(keep ? c : '_');
    // Moves by a whole character, so a multibyte letter gives a single "_": the label "Café 2"
    // becomes "zemra_elvy_Caf__2.py". Labels that clean to the same text share one file name.
    i += utf8_sequence_length(static_cast<unsigned char>(c));
  }
  return "zemra_elvy_" + clean + ".py";
}

Result<Json> run_blender_script(const std::string& script, const std::optional<std::string>& label,
                                const BlenderLaunch& launch) {
  if (trim_unicode(script).empty()) return fail("No script to run");
  if (auto refused = refused_script_content(script))
    return fail("Refusing to run a model script containing `{}`", *refused);
  auto blender = find_blender(launch.search);
  if (!blender) return fail(blender_missing_message(launch.site));

  auto root = launch.folders.ensure_temp_root();
  if (!root) return fail("Could not write the model script: {}", root.message());
  const fs::path file = *root / model_script_file_name(label);
  if (auto written = write_private_file_atomic(file, script); !written)
    return fail("Could not write the model script: {}", written.message());

  SpawnOptions options = toolenv::build_tool_command(*blender);
  // Scripts stored inside a .blend file never run on their own.
  options.argv.push_back("--disable-autoexec");
  // Blender handles its arguments in order, so the options that shape the session must stand
  // before --python.
  if (launch.headless) options.argv.push_back("--background");
  options.argv.insert(options.argv.end(), {"--python", file.string()});
  // Nobody reads Blender's output after this function returns, and a pipe left unread could fill
  // and block it.
  options.stdout_mode = OutputMode::kNull;
  options.stderr_mode = OutputMode::kNull;
  // Blender is the user's own window from here on: it outlives the app, and
  // dropping the handle leaves the reaping to the supervisor.
  options.die_with_app = false;
  auto started = ChildProcess::spawn(options);
  if (!started) return fail("Could not start Blender: {}", started.message());

  Json out = Json::object();
  out["status"] = "started";
  out["blender"] = *blender;
  out["script"] = file.string();
  return out;
}

}  // namespace zem::media
