// The screen capturer of X11 desktops. It keeps one connection of its own
// (never the window toolkit's) and one shared-memory segment, both opened on
// first use; captures take turns on them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.hpp"

namespace zem::platform::x11 {

// Where the list of monitors comes from; RandR's active monitors unless a
// test or a caller names them itself.
using MonitorSource = std::function<Result<std::vector<DisplayMonitor>>()>;

struct X11CaptureOptions {
  std::optional<std::string> display_name;  // DISPLAY when empty
  MonitorSource monitors;
  bool use_shared_memory = true;  // false forces the plain GetImage path
};

class X11ScreenCapturer final : public ScreenCapturer {
 public:
  explicit X11ScreenCapturer(X11CaptureOptions options = {});
  ~X11ScreenCapturer() override;

  Result<std::vector<DisplayMonitor>> list_displays() override;
  Result<ScreenImage> capture(const DisplayMonitor& monitor) override;
  // Reads the shared-memory segment in place when the server keeps packed
  // 32-bit BGRX rows there; a copy otherwise.
  Result<void> read_pixels(const DisplayMonitor& monitor, const PixelReader& read) override;

  // Whether the last capture went through shared memory.
  bool last_capture_used_shared_memory() const;

 private:
  struct Connection;
  Result<Connection*> connection();  // with mu_ held
  // Grabs the monitor and hands the XImage (an XImage*) to `use`, with
  // mu_ held, through shared memory where the server allows it.
  Result<void> grab(const DisplayMonitor& monitor, const std::function<void(void* ximage)>& use);

  X11CaptureOptions options_;
  mutable std::mutex mu_;
  std::unique_ptr<Connection> conn_;
  bool last_shm_ = false;
};

}  // namespace zem::platform::x11
