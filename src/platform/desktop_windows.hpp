// Other programs' top-level windows as the window manager lists them:
// reading the list and the active window, and asking the window manager to
// focus, close, minimise or maximise one. Toolkit-free; the X11 backend
// (EWMH) lives in platform/x11_windows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zem::platform {

struct DesktopWindow {
  std::uint64_t id = 0;    // the display server's window id
  std::string title;       // the window manager's title, UTF-8 (may be empty)
  std::string wm_class;    // the class part of WM_CLASS ("Gnome-terminal")
  std::string wm_instance; // the instance part of WM_CLASS ("gnome-terminal-server")
  std::int64_t pid = 0;    // the owning process, 0 when the window does not say
  std::int64_t desktop = -1;  // virtual desktop, -1 when shown on all of them
  bool skip_taskbar = false;
  bool transient = false;  // a dialog or tool window of another window
  bool minimized = false;
  bool maximized = false;
  std::int32_t x = 0, y = 0;  // frame origin on the root window, physical pixels
  std::uint32_t width = 0, height = 0;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // In the window manager's mapping order (oldest first).
  virtual Result<std::vector<DesktopWindow>> list() = 0;
  // Topmost first, as the window manager stacks them. A backend that cannot
  // tell the stacking order gives the newest mapped window first.
  virtual Result<std::vector<DesktopWindow>> list_stacked() {
    auto windows = list();
    if (windows) std::reverse(windows->begin(), windows->end());
    return windows;
  }
  // The window with the input focus; nullopt when none has it.
  virtual Result<std::optional<DesktopWindow>> active() = 0;
  virtual Result<std::int64_t> current_desktop() = 0;
  // Requests to the window manager; they succeed once the request is sent
  // and fail when the window no longer exists.
  virtual Status activate(std::uint64_t id) = 0;
  virtual Status close(std::uint64_t id) = 0;
  virtual Status minimize(std::uint64_t id) = 0;
  virtual Status maximize(std::uint64_t id) = 0;
  // Takes the window out of the maximised and minimised states and raises it.
  virtual Status restore(std::uint64_t) { return fail("this window manager cannot restore windows"); }
  // Fills the left or right half of the work area (the screen less panels).
  enum class Side { kLeft, kRight };
  virtual Status snap(std::uint64_t, Side) { return fail("this window manager cannot place windows"); }
  // Whether the window manager shows the desktop with every window hidden,
  // and asking it to (or to bring the windows back).
  virtual Result<bool> showing_desktop() { return fail("this window manager cannot show the desktop"); }
  virtual Status set_showing_desktop(bool) { return fail("this window manager cannot show the desktop"); }
};

}  // namespace zem::platform
