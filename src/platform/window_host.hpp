// The windows of the desktop host, as features and the shell use them. Every
// operation may be called from any thread: the host carries it out on its
// window thread and waits. Operations on a label that names no window fail
// with "window {label} not found".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zem::platform {

struct WindowSpec {
  std::string label;
  std::string url = "index.html";  // a page of the app's own origin
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;
  bool center = false;
  bool decorations = true;
  bool visible = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool skip_pager = false;
  bool resizable = true;
  bool focus = true;
  // false: the window is mapped without taking the focus, yet may be
  // focused later (a companion window appearing must not steal typing).
  bool focus_on_create = true;
};

// One display as the window system reports it; physical pixels throughout,
// a physical value divided by `scale` is the logical value.
struct DisplayInfo {
  std::optional<std::string> name;  // the connector ("HDMI-1"), when known
  std::uint32_t width = 0, height = 0;
  std::int32_t x = 0, y = 0;
  std::int32_t work_x = 0, work_y = 0;
  std::uint32_t work_width = 0, work_height = 0;
  double scale = 1.0;
};

// What a host reports of its windows and its event loop.
struct WindowEvent {
  enum class Kind { Focused, CloseRequested, Destroyed, Other } kind = Kind::Other;
  bool focused = false;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, Other } kind = Kind::Other;
  std::optional<int> code;
};

enum class PageLoadEvent { Started, Finished };

// An exit with this code starts the program again.
inline constexpr int kRestartExitCode = 2147483647;

struct PhysicalSize {
  int width = 0, height = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Labels of the windows that exist now, in creation order.
  virtual std::vector<std::string> window_labels() = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Status create_window(const WindowSpec& spec) = 0;

  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status minimize(std::string_view label) { return fail("window {} cannot be minimized", label); }
  virtual Status center(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual Status close(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  // Logical pixels; the position is the window's top-left corner.
  virtual Status set_position(std::string_view label, double x, double y) {
    (void)x, (void)y;
    return fail("window {} cannot be moved", label);
  }
  virtual Status set_size(std::string_view label, double width, double height) {
    (void)width, (void)height;
    return fail("window {} cannot be resized", label);
  }
  virtual Status set_always_on_top(std::string_view label, bool on_top) {
    (void)on_top;
    return fail("window {} cannot be kept above", label);
  }

  // true: mouse input passes through the window to what lies below it.
  virtual Status set_ignore_cursor(std::string_view label, bool ignore) {
    (void)ignore;
    return fail("window {} cannot pass the mouse through", label);
  }
  // Mouse input reaches the window only inside these rectangles (logical
  // pixels relative to the client area, edges included) and passes through
  // everywhere else; an empty list passes it through everywhere.
  struct InputRect {
    double x = 0, y = 0, width = 0, height = 0;
  };
  virtual Status set_input_region(std::string_view label, const std::vector<InputRect>& rects) {
    (void)rects;
    return fail("window {} cannot pass the mouse through", label);
  }
  // Whether a compositing manager draws the desktop (without one a
  // transparent window shows as an opaque one).
  virtual Result<bool> is_composited() { return fail("no display information"); }

  // Every display, and the one the desktop calls primary (nullopt: none).
  virtual Result<std::vector<DisplayInfo>> displays() { return fail("no display information"); }
  virtual Result<std::optional<DisplayInfo>> primary_display() { return fail("no display information"); }

  // Asks the event loop to end with `code`; the exit policy decides.
  virtual void request_exit(int code) = 0;

  // Runs `fn` on the window thread and returns when it has run.
  virtual void run_on_window_thread(std::function<void()> fn) = 0;
};

// show, restore, centre and focus, each failure ignored (a second launch and
// the setup bring the main window forward this way).
inline void bring_forward(WindowHost& host, std::string_view label, bool recenter) {
  (void)host.show(label);
  (void)host.unminimize(label);
  if (recenter) (void)host.center(label);
  (void)host.set_focus(label);
}

}  // namespace zem::platform
