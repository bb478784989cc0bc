// Other programs' windows through the window manager's EWMH properties and
// client messages, on a connection of its own.
#pragma once

#include <memory>
#include <mutex>

#include "platform/desktop_windows.hpp"

namespace zem::platform::x11 {

class X11DesktopWindows final : public DesktopWindows {
 public:
  X11DesktopWindows();
  ~X11DesktopWindows() override;

  Result<std::vector<DesktopWindow>> list() override;
  Result<std::vector<DesktopWindow>> list_stacked() override;
  Result<std::optional<DesktopWindow>> active() override;
  Result<std::int64_t> current_desktop() override;
  Status activate(std::uint64_t id) override;
  Status close(std::uint64_t id) override;
  Status minimize(std::uint64_t id) override;
  Status maximize(std::uint64_t id) override;
  Status restore(std::uint64_t id) override;
  Status snap(std::uint64_t id, Side side) override;
  Result<bool> showing_desktop() override;
  Status set_showing_desktop(bool show) override;

  struct Connection;

 private:
  Result<Connection*> connection();
  std::mutex lock_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace zem::platform::x11
