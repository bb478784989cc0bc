/*
 * Hands paths to the desktop's own tools. Opening spawns xdg-open and returns at once; revealing
 * turns the path into a file URI, runs gdbus with a time limit and falls back to opening the
 * parent folder.
 */
#include "platform/xdg/desktop_open.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"

namespace zem::platform::xdg {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    if (is_unreserved(c) || c == '/') uri.push_back(static_cast<char>(c));
    else uri += fmt::format("%{:02X}", c);
  }
  return uri;
}

Status open_with_default_app(const std::string& path) {
  auto opener = toolenv::find_executable("xdg-open");
  if (!opener) return fail("xdg-open is not installed");
  SpawnOptions options = toolenv::build_tool_command(*opener);
  options.argv.push_back(path);
  options.stdout_mode = OutputMode::kNull;
  options.stderr_mode = OutputMode::kNull;
  // The player it starts belongs to the user, not to the app.
  options.die_with_app = false;
  // Only a failure to start is reported; what xdg-open itself makes of the path is not seen here.
  auto child = ChildProcess::spawn(options);
  if (!child) return std::move(child).error();
  return {};  // dropping the handle leaves the reaping to the supervisor
}

Status reveal_in_file_manager(const std::string& path, std::chrono::milliseconds limit) {
  if (auto gdbus = toolenv::find_executable("gdbus")) {
    SpawnOptions options = toolenv::build_tool_command(*gdbus);
    // The URI holds no quote or backslash, so the GVariant text is safe.
    options.argv.insert(options.argv.end(),
                        {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                         "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                         fmt::format("['{}']", file_uri(path)), "''"});
    // A timeout, a failed start and a non-zero exit all lead to the folder, just like a missing
    // gdbus.
    auto run = run_captured(std::move(options), limit, 64u << 10);
    if (run && !run->timed_out && run->status.success()) return {};
  }
  return open_with_default_app(std::filesystem::path(path).parent_path().string());
}

}  // namespace zem::platform::xdg
