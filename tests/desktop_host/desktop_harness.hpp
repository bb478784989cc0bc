// What the real-window tests share: the X desktop (started once per test
// binary through tests/desktop-env), a loopback server the fixture pages
// report to, the fixture front end packed into an asset table, and the app
// run as a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "support/test_env.hpp"

namespace zem::test {

// DISPLAY and DBUS_SESSION_BUS_ADDRESS of the running test desktop.
const std::map<std::string, std::string>& desktop_env();

struct Report {
  std::string path;  // "/report/<label>/<name>"
  Json body;
};

// Loopback HTTP server: records every POST to /report/..., serves the
// foreign iframe page at /frame.html and a script at /x.js. Without `cors`
// it answers with no CORS headers, as a local engine does. While it lives,
// `app_env` admits its origin as a provider address the user added.
class ReportServer {
 public:
  explicit ReportServer(bool cors = true, bool admitted = true);
  ~ReportServer();
  int port() const { return port_; }
  // Waits for a report at `path` that `pred` accepts; nullopt on time-out.
  std::optional<Json> wait_for(const std::string& path, std::chrono::milliseconds timeout,
                               const std::function<bool(const Json&)>& pred = {});
  std::vector<Report> reports();
  // "METHOD /path" of every request.
  std::vector<std::string> requests();

 private:
  void serve();
  int listener_ = -1;
  int port_ = 0;
  bool cors_ = true;
  bool admitted_ = true;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
  std::vector<std::string> requests_;
  bool stopping_ = false;
};

// A copy of the built front end with `script` loaded as a module before the
// entry, and `extra` files added (relative name → content), packed.
std::filesystem::path pack_frontend_with(const std::filesystem::path& dir, const std::string& script,
                                         const std::vector<std::pair<std::string, std::string>>& extra = {});

// Packs tests/desktop_host/fixture with `config` as window.FIXTURE.
std::filesystem::path pack_fixture(const std::filesystem::path& dir, const Json& config);

// A program started in its own process group, killed with it at the end.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& cwd = {});
  ~Child();
  // The exit code, or nullopt while it runs past `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }
  const std::filesystem::path& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

// The app's environment: isolated folders under `root`, the test desktop,
// and the packed fixture table.
std::map<std::string, std::string> app_env(const std::filesystem::path& root,
                                           const std::filesystem::path& assets);

std::filesystem::path startup_log(const std::filesystem::path& root);
std::vector<std::string> log_lines(const std::filesystem::path& root);
bool wait_for_log_line(const std::filesystem::path& root, const std::string& line,
                       std::chrono::milliseconds timeout);

// Visible top-level windows titled exactly `title` (xdotool).
std::vector<std::string> visible_windows(const std::string& title);
void xdotool(const std::vector<std::string>& args);
// The ICCCM state of every managed window titled exactly `title`, mapped or
// not: "normal", "iconic" (minimised) or "withdrawn" (hidden).
std::vector<std::string> window_states(const std::string& title);
// `gdbus call --session ARGS...` on the test desktop's bus.
ProcessOutput gdbus(const std::vector<std::string>& args);
// The session-bus name the process `pid` owns.
std::string bus_name_of(pid_t pid);
// Clicks item `id` of the app's tray menu over the bus, as a tray host does.
void click_tray_item(const std::string& bus_name, int id);

// Whether a system tray owns the screen's XEmbed tray selection.
bool system_tray_present();
// Asks a window to close as a window manager's close button does
// (WM_DELETE_WINDOW).
void request_close(const std::string& window_id);

// Distinct colours in a screen rectangle; also writes it as PNG to `png`.
std::size_t distinct_colours(int x, int y, int width, int height, const std::filesystem::path& png);

}  // namespace zem::test
