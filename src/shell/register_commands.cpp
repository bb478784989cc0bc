// Binds this subsystem's commands into the dispatcher's registry. Commands
// that are not bound here answer that they are not available in this build.
#include "shell/register_commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "companion/popup_window.hpp"
#include "platform/window_host.hpp"
#include "shell/startup_log.hpp"

#include "core/process_flags.hpp"
#include "ipc/window_labels.hpp"
#include "shell/shortcut_diagnostics.hpp"
#include "shell/tray_menu.hpp"
#include "shell/unsaved_work.hpp"

namespace zem::shell {

using ipc::AppHandle;
using ipc::CommandContext;
using ipc::CommandRegistry;

namespace {

// The window a call came from; the harness, which has none, speaks for the
// main window.
std::string calling_window(CommandContext& ctx) {
  auto caller = ctx.window();
  return caller ? caller->window_label : std::string(ipc::kMainWindowLabel);
}

constexpr std::array<std::string_view, 10> kCompanionWidgets = {
    "agents", "chat", "apps", "tradedesk", "workspace", "controls", "flow", "terminal", "prompter", "studio"};

// The widget the popup shows when it next asks; handed over once.
struct PendingWidget {
  std::mutex lock;
  std::optional<std::string> id;
};
PendingWidget& pending_widget() {
  static PendingWidget pending;
  return pending;
}

// One open after another, so that the two events of one open are never
// interleaved with another's.
std::mutex& companion_open_lock() {
  static std::mutex lock;
  return lock;
}

Result<Json> companion_feature_open(AppHandle& app, const std::string& widget) {
  if (std::find(kCompanionWidgets.begin(), kCompanionWidgets.end(), widget) == kCompanionWidgets.end())
    return fail("Unknown Companion widget");
  std::lock_guard serial(companion_open_lock());
  {
    PendingWidget& pending = pending_widget();
    std::lock_guard guard(pending.lock);
    pending.id = widget;
  }
  auto host = app.services().get<platform::WindowHost>();
  if (!host) return fail("Companion did not open");
  ZEM_CHECK(companion::create_companion_popup(*host));
  if (!host->has_window(companion::kPopupLabel)) return fail("Companion did not open");
  ZEM_CHECK(host->set_focus(companion::kPopupLabel));
  app.emit("elvy:bottom-companion:open", Json(nullptr));
  app.emit("companion:feature:select", Json(widget));
  append_startup_log(fmt::format("companion-modal: selected {}", widget));
  return Json(nullptr);
}

void register_companion_feature_commands(ipc::CommandRegistry& registry) {
  registry.bind("companion_feature_open", [](CommandContext& ctx) -> Result<Json> {
    auto widget = ZEM_TRY(ctx.arg<std::string>("widgetId"));
    return companion_feature_open(ctx.app(), widget);
  });
  registry.bind("companion_feature_current", [](CommandContext&) -> Result<Json> {
    PendingWidget& pending = pending_widget();
    std::lock_guard guard(pending.lock);
    Json taken = pending.id ? Json(*pending.id) : Json(nullptr);
    pending.id.reset();
    return taken;
  });
  registry.bind("companion_feature_hide", [](CommandContext&) -> Result<Json> {
    PendingWidget& pending = pending_widget();
    std::lock_guard guard(pending.lock);
    pending.id.reset();
    return Json(nullptr);
  });
}

}  // namespace

void register_commands(ipc::CommandRegistry& registry) {
  register_companion_feature_commands(registry);
  registry.bind("get_shortcut_diagnostics",
                [](CommandContext&) -> Result<Json> { return Json(shell::shortcut_diagnostics()); });
  registry.bind("quit_zemora", [](CommandContext& ctx) -> Result<Json> {
    // The page quits once its own tabs are saved or discarded; another main
    // window that still holds unsaved tabs is asked next.
    if (ask_window_with_unsaved_work(ctx.call().app, calling_window(ctx), "quit")) return Json(nullptr);
    shell::quit_zemora(ctx.app());
    return Json(nullptr);
  });
  registry.bind("set_unsaved_changes", [](CommandContext& ctx) -> Result<Json> {
    auto count = ZEM_TRY(ctx.arg<std::uint32_t>("count"));
    set_unsaved_work(calling_window(ctx), static_cast<int>(std::min<std::uint32_t>(count, 1'000'000)));
    return Json(nullptr);
  });
}

}  // namespace zem::shell
