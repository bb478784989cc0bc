/*
 * Builds, shows, places and hides the popup through the window host, which holds the window's
 * state; nothing is kept here between calls. initial_popup_x and popup_placement only calculate,
 * and place_companion_popup gathers the host's readings for the latter and carries out its result.
 * Placing or closing a popup that does not exist succeeds without effect, while toggling builds
 * it.
 */
#include "companion/popup_window.hpp"

#include <algorithm>
#include <cmath>

namespace zem::companion {

namespace {
constexpr double kBarWidth = 480, kBarHeight = 52;
constexpr double kPanelHeight = 400;
}  // namespace

// The width is divided by the scale before centring: 2560 at scale 1 gives (2560 - 480) / 2 =
// 1040, and 3840 at scale 2 gives (1920 - 480) / 2 = 720.
double initial_popup_x(const Result<std::vector<platform::DisplayInfo>>& displays) {
  if (!displays) return 720;
  for (const auto& d : *displays)
    if (d.name && d.scale > 0) return (d.width / d.scale - kBarWidth) * 0.5;
  return 720;
}

platform::WindowSpec popup_window_spec(double x) {
  platform::WindowSpec spec;
  spec.label = kPopupLabel;
  spec.url = std::string("index.html?panel=") + kPopupLabel;
  spec.title = "Zemora Studio Dynamic Notch";
  spec.width = kBarWidth;
  spec.height = kBarHeight;
  spec.x = x;
  spec.y = 0;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.skip_pager = true;
  spec.resizable = true;
  spec.focus_on_create = false;
  spec.visible = true;
  return spec;
}

Status create_companion_popup(platform::WindowHost& host) {
  if (host.has_window(kPopupLabel)) return host.show(kPopupLabel);
  auto made = host.create_window(popup_window_spec(initial_popup_x(host.displays())));
  if (!made) return fail("Failed to create companion popup window: {}", made.message());
  (void)host.set_always_on_top(kPopupLabel, true);
  return {};
}

Result<bool> toggle_companion_popup(platform::WindowHost& host, const Broadcast& broadcast) {
  if (!host.has_window(kPopupLabel)) {
    // A popup built by this call is created visible, so no toggle event goes out for it.
    ZEM_CHECK(create_companion_popup(host));
    return true;
  }
  auto visible = host.is_visible(kPopupLabel);
  if (!visible || !*visible) {
    (void)host.show(kPopupLabel);
    (void)host.set_focus(kPopupLabel);
  }
  // The front end decides what toggling means for its panel; the window
  // itself is never hidden here.
  if (broadcast) broadcast(kPopupToggleEvent, Json(nullptr));
  return true;
}

// Without a usable work area, 1920 x 1064 logical pixels are assumed. The width is held between
// 120 and the work width less 16, the height between 32 and the work height less 16. A request of
// 600 x 500 on an unscaled 1920 x 1080 area gives x = (1920 - 600) / 2 = 660 and keeps its size.
Result<PopupPlacement> popup_placement(double width, double height,
                                       const std::optional<platform::DisplayInfo>& work,
                                       std::optional<double> current_height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return fail("Invalid Companion dimensions");
  double left = 0, top = 0, work_width = 1920, max_height = 1064;
  if (work && work->scale > 0) {
    const double s = work->scale;
    left = work->work_x / s;
    top = work->work_y / s;
    work_width = work->work_width / s;
    max_height = std::max(work->work_height / s - 16, 32.0);
  }
  // Focus is taken only when the popup grows from under 400 to 400 or more: 52 to 500 takes it,
  // 500 to 600 does not. An unreadable height counts as small.
  const bool was_small = !current_height || *current_height < kPanelHeight;
  PopupPlacement p;
  p.width = std::min(std::max(width, 120.0), std::max(work_width - 16, 120.0));
  p.height = std::min(std::max(height, 32.0), max_height);
  p.x = left + (work_width - p.width) * 0.5;
  p.y = top;
  p.focus = p.height >= kPanelHeight && was_small;
  return p;
}

Status place_companion_popup(platform::WindowHost& host, double width, double height) {
  if (!host.has_window(kPopupLabel)) return {};
  std::optional<platform::DisplayInfo> work;
  if (auto primary = host.primary_display()) work = *primary;
  std::optional<double> current;
  auto size = host.inner_size(kPopupLabel);
  auto scale = host.scale_factor(kPopupLabel);
  // Brought to logical pixels for popup_placement: 800 at scale 2 counts as 400.
  if (size && scale && *scale > 0) current = size->height / *scale;
  auto p = ZEM_TRY(popup_placement(width, height, work, current));
  // The popup may vanish half-way; each step stands on its own.
  (void)host.set_position(kPopupLabel, p.x, p.y);
  (void)host.set_size(kPopupLabel, p.width, p.height);
  (void)host.set_always_on_top(kPopupLabel, true);
  (void)host.show(kPopupLabel);
  if (p.focus) (void)host.set_focus(kPopupLabel);
  return {};
}

Status close_companion_popup(platform::WindowHost& host) {
  if (!host.has_window(kPopupLabel)) return {};
  return host.hide(kPopupLabel);
}

bool companion_popup_is_open(platform::WindowHost& host) {
  if (!host.has_window(kPopupLabel)) return false;
  auto visible = host.is_visible(kPopupLabel);
  return visible && *visible;
}

}  // namespace zem::companion
