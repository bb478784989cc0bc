// The companion popup: a slim borderless bar at the top centre of the
// primary display that the front end grows into a panel and back. It is
// built once and then only shown, hidden and moved; it lives until the
// program ends.
#pragma once

#include <functional>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/window_host.hpp"

namespace zem::companion {

inline constexpr char kPopupLabel[] = "elvy-companion-popup";
inline constexpr char kPopupToggleEvent[] = "elvy:bottom-companion:toggle";

// Sends an event to every web view.
using Broadcast = std::function<void(const char* event, const Json& payload)>;

// The bar's left edge when first built: centred on the width of the first
// named display (its own left coordinate not added), 720 without one.
double initial_popup_x(const Result<std::vector<platform::DisplayInfo>>& displays);

platform::WindowSpec popup_window_spec(double x);

Status create_companion_popup(platform::WindowHost& host);
Result<bool> toggle_companion_popup(platform::WindowHost& host, const Broadcast& broadcast);

// Where a placement puts the popup, in logical pixels.
struct PopupPlacement {
  double x = 0, y = 0, width = 0, height = 0;
  bool focus = false;
};
// `work`: the primary display (nullopt: none or unreadable); `current_height`
// the popup's logical height now (nullopt: unreadable).
Result<PopupPlacement> popup_placement(double width, double height,
                                       const std::optional<platform::DisplayInfo>& work,
                                       std::optional<double> current_height);
Status place_companion_popup(platform::WindowHost& host, double width, double height);

Status close_companion_popup(platform::WindowHost& host);
bool companion_popup_is_open(platform::WindowHost& host);

}  // namespace zem::companion
