// Where the companion's see-through windows take the mouse. Each served
// window (the screen guide, the popup, the floating taskbar) either has no
// region list (the follower leaves it alone) or a list of rectangles that
// becomes its X input shape: inside one a click reaches the window, outside
// all of them it lands on the window below.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/window_host.hpp"

namespace zem::companion {

inline constexpr char kTaskbarLabel[] = "elvy-taskbar";
inline constexpr std::size_t kMaxInputRegions = 128;

using InputRegion = platform::WindowHost::InputRect;

enum class Served : std::uint8_t { ScreenGuide, Taskbar, Popup };
inline constexpr std::array<Served, 3> kServedOrder = {Served::ScreenGuide, Served::Taskbar, Served::Popup};

// 0: the list has to be applied to the window (new list, or the window's
// click-through was changed by hand); 1: what the window has is the list.
enum : std::uint8_t { kRegionsStale = 0, kRegionsApplied = 1 };

struct RegionSlot {
  std::mutex lock;
  std::optional<std::vector<InputRegion>> regions;
  std::atomic<std::uint8_t> state{kRegionsStale};
};

RegionSlot& region_slot(Served window);
const char* served_label(Served window);
std::optional<Served> served_window(std::string_view label);

// `regions`: null, or an array of {x, y, width, height} objects or
// [x, y, width, height] arrays. nullopt for null.
Result<std::optional<std::vector<InputRegion>>> parse_input_regions(const Json& regions);

Status set_input_regions(platform::WindowHost& host, std::string_view caller, const Json& regions);

// Marks the window's list as to be applied again and wakes the follower.
void mark_regions_stale(Served window);
// Who to wake when a list goes stale (the follower sets itself).
void set_regions_waker(std::function<void()> wake);

// Applies a stale list to its window; false when nothing was to be done.
bool apply_stale_regions(platform::WindowHost& host, Served window);

// Forgets every list (tests; a fresh process starts this way).
void reset_region_slots();

}  // namespace zem::companion
