// The desktop host over GTK 3 and WebKitGTK: windows with web views that
// share one web context and persistent storage, the app origin
// ("zemora://app") served from the asset table, the invoke bridge, events,
// and the framework's built-in operations behind the access tables. All of
// its GTK work happens on the thread that created it (the main thread).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "context/app_config.hpp"
#include "context/asset_table.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command_registry.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/event_sink.hpp"
#include "platform/window_host.hpp"

namespace zem::platform::linux_host {

inline constexpr char kAppScheme[] = "zemora";
inline constexpr char kAppOrigin[] = "zemora://app";
inline constexpr char kIpcScheme[] = "zemora-ipc";

struct HostHooks {
  std::function<bool(const std::string& label, const platform::WindowEvent&)> window_event;
  std::function<void(const std::string& label, platform::PageLoadEvent, const std::string& url)> page_load;
  // The web process of a window's page went away; `reloading` says whether
  // the page is being loaded again.
  std::function<void(const std::string& label, const std::string& reason, bool reloading)>
      web_process_terminated;
  // For ExitRequested: true to prevent; for Exit: the exit work.
  std::function<bool(const platform::RunEvent&)> run_event;
  // A line for the startup log.
  std::function<void(const std::string& line)> log;
};

struct HostOptions {
  // The windows may be driven through WebDriver (the driver starts the
  // program with "--automation"). Off, no remote inspector is started,
  // whatever the environment asks.
  bool automation = false;
};

// Call first in main, before any other thread: without automation it
// removes the environment that would start WebKit's remote inspector.
void prepare_web_runtime_environment(const HostOptions& options);

class DesktopHost final : public platform::WindowHost, public ipc::EventSink {
 public:
  // Needs an initialised GTK on the calling thread.
  // Calls of the pages go to `commands`, which must outlive the host.
  DesktopHost(std::shared_ptr<ipc::AppHandle> app, const ipc::CommandRegistry& commands,
              context::AppContext context, context::AssetTable assets, HostHooks hooks,
              HostOptions options = {});
  ~DesktopHost() override;

  // Runs the event loop until an exit passes the run-event hook; then the
  // exit work runs and the process ends with code 0.
  [[noreturn]] void run();

  // platform::WindowHost
  std::vector<std::string> window_labels() override;
  bool has_window(std::string_view label) override;
  Status create_window(const platform::WindowSpec& spec) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status minimize(std::string_view label) override;
  Status center(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status close(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<platform::PhysicalSize> inner_size(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;
  Status set_position(std::string_view label, double x, double y) override;
  Status set_size(std::string_view label, double width, double height) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_ignore_cursor(std::string_view label, bool ignore) override;
  Status set_input_region(std::string_view label, const std::vector<InputRect>& rects) override;
  Result<bool> is_composited() override;
  Result<std::vector<platform::DisplayInfo>> displays() override;
  Result<std::optional<platform::DisplayInfo>> primary_display() override;
  void request_exit(int code) override;
  void run_on_window_thread(std::function<void()> fn) override;

  // ipc::EventSink: safe from any thread.
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The WebKitGTK version the process runs with: "webkitgtk-runtime=2.50.6".
std::string web_runtime_line();

}  // namespace zem::platform::linux_host
