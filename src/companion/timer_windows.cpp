/*
 * Opens and closes two small undecorated, always-on-top windows through the window host, and
 * sounds the timer's alarm. A window is found by its label, so opening first looks for an existing
 * one and builds from a spec only when there is none. A new timer is placed from the primary
 * display's work area. The alarm runs on a detached thread, which first obtains a sound function
 * and then calls it three times.
 */
#include "companion/timer_windows.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/child_process.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::companion {

platform::WindowSpec eyes_window_spec() {
  platform::WindowSpec spec;
  spec.label = kEyesLabel;
  spec.url = std::string("index.html?panel=") + kEyesLabel;
  spec.title = "ELVY Eyes";
  spec.width = 230;
  spec.height = 150;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.skip_pager = true;
  spec.resizable = false;
  return spec;
}

platform::WindowSpec timer_window_spec(double x, double y) {
  platform::WindowSpec spec;
  spec.label = kTimerLabel;
  spec.url = std::string("index.html?panel=") + kTimerLabel;
  spec.title = "ELVY Focus Timer";
  spec.width = 250;
  spec.height = 114;
  spec.x = x;
  spec.y = y;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.skip_pager = true;
  spec.resizable = false;
  spec.focus_on_create = false;
  return spec;
}

std::pair<double, double> timer_position(const std::optional<platform::DisplayInfo>& primary) {
  // Written as a negation so that a NaN scale is refused along with zero and negative ones before
  // anything is divided by it.
  if (!primary || !(primary->scale > 0)) return {20, 20};
  const double s = primary->scale;
  // Dividing by the scale turns the work area's physical pixels into logical ones. 266 and 130 are
  // the window's 250 by 114 plus the margin of 16, so a 3840 by 2080 area at scale 2 gives (1654,
  // 910). A new size in `timer_window_spec` needs new numbers here.
  return {(primary->work_x + double(primary->work_width)) / s - 266,
          (primary->work_y + double(primary->work_height)) / s - 130};
}

Status open_eyes_window(platform::WindowHost& host) {
  if (host.has_window(kEyesLabel)) return {};
  return host.create_window(eyes_window_spec());
}

bool eyes_window_is_open(platform::WindowHost& host) { return host.has_window(kEyesLabel); }

Status close_companion_window(platform::WindowHost& host, const char* label) {
  if (!host.has_window(label)) return {};
  return host.close(label);
}

Status open_timer_window(platform::WindowHost& host) {
  if (host.has_window(kTimerLabel)) return host.show(kTimerLabel);
  auto primary = ZEM_TRY(host.primary_display());
  auto [x, y] = timer_position(primary);
  auto made = host.create_window(timer_window_spec(x, y));
  if (made) return {};
  // Another call may have built it between the look-up and the build.
  if (host.has_window(kTimerLabel)) {
    // Success is reported only when the other window is known to be visible; otherwise the error
    // from the failed build is returned.
    auto visible = host.is_visible(kTimerLabel);
    if (visible && *visible) return {};
  }
  return made;
}

namespace {

std::optional<std::string> freedesktop_sound(const char* name) {
  std::vector<std::string> dirs;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) dirs.push_back(home);
  const char* data = std::getenv("XDG_DATA_DIRS");
  std::string list = data && *data ? data : "/usr/local/share:/usr/share";
  // `start` steps past each colon and empty parts are skipped, so "/a::/b" gives "/a" and "/b".
  for (std::size_t start = 0; start <= list.size();) {
    auto end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) dirs.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  for (const auto& dir : dirs) {
    auto path = std::filesystem::path(dir) / "sounds/freedesktop/stereo" / (std::string(name) + ".oga");
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path.string();
  }
  return std::nullopt;
}

void run_and_wait(std::vector<std::string> argv) {
  SpawnOptions options;
  options.argv = std::move(argv);
  options.env = environment_with({});
  options.stdout_mode = OutputMode::kNull;
  options.stderr_mode = OutputMode::kNull;
  auto child = ChildProcess::spawn(options);
  // A sound that cannot start or hangs is skipped; the next one follows.
  if (child && !(*child)->wait_for(std::chrono::seconds(5))) (*child)->kill_tree();
}

}  // namespace

// The search happens here and the returned function holds the paths it found, so repeated sounds
// need no new search. The last resort is a lambda that does nothing, not an empty function, so the
// result can be called without a check.
PlaySound desktop_warning_sound() {
  if (auto player = toolenv::find_executable("canberra-gtk-play"))
    return [player = *player] { run_and_wait({player, "--id=dialog-warning", "--description=Focus timer"}); };
  auto paplay = toolenv::find_executable("paplay");
  auto sound = freedesktop_sound("dialog-warning");
  if (paplay && sound) return [paplay = *paplay, sound = *sound] { run_and_wait({paplay, sound}); };
  return [] {};
}

void start_timer_alarm(std::function<PlaySound()> player, std::chrono::milliseconds gap) {
  try {
    // The thread is detached and may outlive the caller, so it captures what it uses by value.
    std::thread([player = std::move(player), gap] {
      PlaySound play = player ? player() : PlaySound();
      for (int i = 0; i < 3; ++i) {
        // The gap starts when a sound has ended, since `play` returns only then: three one-second
        // sounds 700 ms apart take 4.4 seconds.
        if (i) std::this_thread::sleep_for(gap);
        if (play) play();
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the alarm stays silent, the timer's page still
    // shows that the time is up.
  }
}

}  // namespace zem::companion
