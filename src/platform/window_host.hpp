// The windows of the desktop host, as features and the shell use them. Every
// operation may be called from any thread: the host carries it out on its
// window thread and waits. Operations on a label that names no window fail
// with "window {label} not found".
#pragma once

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
  bool resizable = true;
  bool focus = true;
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
  virtual Status center(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual Status close(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;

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
