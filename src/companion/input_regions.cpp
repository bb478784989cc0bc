/*
 * Keeps one rectangle list for each served window and hands it to the window host as the input
 * shape. set_input_regions turns the page's JSON into a list, stores it in the window's slot,
 * marks the slot stale and tries to apply it at once; what stays stale waits for a later
 * apply_stale_regions. A slot's lock guards its list, while the atomic state tells whether the
 * host still has to be told. The host is called with no slot lock held.
 */
#include "companion/input_regions.hpp"

#include <cmath>

#include "companion/popup_window.hpp"
#include "companion/screen_guide.hpp"
#include "core/process_flags.hpp"

namespace zem::companion {

namespace {
constexpr double kMaxRegionSide = 20000;

std::array<RegionSlot, 3>& slots() {
  static std::array<RegionSlot, 3> all;
  return all;
}

std::optional<double> number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Any other shape, such as an array of three, leaves all four values empty and gives nullopt. The
// keys are tested before they are read, so an object without one ends the same way.
std::optional<InputRegion> region_of(const Json& item) {
  std::optional<double> x, y, w, h;
  if (item.is_object()) {
    for (const char* key : {"x", "y", "width", "height"})
      if (!item.contains(key)) return std::nullopt;
    x = number(item["x"]), y = number(item["y"]), w = number(item["width"]), h = number(item["height"]);
  } else if (item.is_array() && item.size() == 4) {
    x = number(item[0]), y = number(item[1]), w = number(item[2]), h = number(item[3]);
  }
  if (!x || !y || !w || !h) return std::nullopt;
  return InputRegion{*x, *y, *w, *h};
}

// x and y may be negative; the sides run from 0 to 20000 inclusive, so a width of 20001 is
// refused.
bool acceptable(const InputRegion& r) {
  for (double v : {r.x, r.y, r.width, r.height})
    if (!std::isfinite(v)) return false;
  return r.width >= 0 && r.width <= kMaxRegionSide && r.height >= 0 && r.height <= kMaxRegionSide;
}
}  // namespace

namespace {
std::mutex& waker_lock() {
  static std::mutex lock;
  return lock;
}
std::function<void()>& waker() {
  static std::function<void()> wake;
  return wake;
}
}  // namespace

void set_regions_waker(std::function<void()> wake) {
  std::lock_guard guard(waker_lock());
  waker() = std::move(wake);
}

void mark_regions_stale(Served window) {
  region_slot(window).state.store(kRegionsStale);
  std::lock_guard guard(waker_lock());
  // The callback runs with the waker lock held, so it must not call this function or
  // set_regions_waker: one thread cannot lock a std::mutex twice.
  if (waker()) waker()();
}

RegionSlot& region_slot(Served window) { return slots()[static_cast<std::size_t>(window)]; }

const char* served_label(Served window) {
  switch (window) {
    case Served::ScreenGuide: return kScreenGuideLabel;
    case Served::Taskbar: return kTaskbarLabel;
    case Served::Popup: return kPopupLabel;
  }
  return "";
}

std::optional<Served> served_window(std::string_view label) {
  for (Served w : {Served::Taskbar, Served::Popup, Served::ScreenGuide})
    if (label == served_label(w)) return w;
  return std::nullopt;
}

Result<std::optional<std::vector<InputRegion>>> parse_input_regions(const Json& regions) {
  if (regions.is_null()) return std::optional<std::vector<InputRegion>>();
  if (!regions.is_array()) return fail("Invalid overlay input regions");
  // An empty array is a list without rectangles, not the same as null; one bad entry below fails
  // the whole call.
  if (regions.size() > kMaxInputRegions) return fail("Invalid overlay input regions");
  std::vector<InputRegion> out;
  out.reserve(regions.size());
  for (const auto& item : regions) {
    auto r = region_of(item);
    if (!r || !acceptable(*r)) return fail("Invalid overlay input regions");
    out.push_back(*r);
  }
  return std::optional<std::vector<InputRegion>>(std::move(out));
}

Status set_input_regions(platform::WindowHost& host, std::string_view caller, const Json& regions) {
  auto window = served_window(caller);
  if (!window) return fail("This window cannot register input regions");
  auto parsed = ZEM_TRY(parse_input_regions(regions));
  RegionSlot& slot = region_slot(*window);
  const bool managed = parsed.has_value();
  {
    std::lock_guard guard(slot.lock);
    slot.regions = std::move(parsed);
  }
  mark_regions_stale(*window);
  // apply_stale_regions skips a slot without a list, so null gives the window its mouse back here.
  if (!managed) return host.set_ignore_cursor(caller, false);
  // Applied now rather than on the follower's next pass: a click right after
  // the page drew its button must already land on it.
  (void)apply_stale_regions(host, *window);
  return {};
}

bool apply_stale_regions(platform::WindowHost& host, Served window) {
  RegionSlot& slot = region_slot(window);
  if (slot.state.load() != kRegionsStale) return false;
  // While the user marks the screen the guide keeps the whole mouse.
  if (window == Served::ScreenGuide && marking_input_active.load()) return false;
  std::vector<InputRegion> rects;
  {
    std::lock_guard guard(slot.lock);
    if (!slot.regions) return false;
    rects = *slot.regions;
  }
  // Two threads may both get this far; the exchange lets the one that finds the stale mark go on.
  if (slot.state.exchange(kRegionsApplied) != kRegionsStale) return false;
  const char* label = served_label(window);
  if (!host.has_window(label)) {
    // The mark goes back so that a later pass can apply the list once the window exists.
    slot.state.store(kRegionsStale);
    return false;
  }
  (void)host.set_input_region(label, rects);
  return true;
}

void reset_region_slots() {
  for (Served w : kServedOrder) {
    RegionSlot& slot = region_slot(w);
    std::lock_guard guard(slot.lock);
    slot.regions.reset();
    slot.state.store(kRegionsStale);
  }
}

}  // namespace zem::companion
