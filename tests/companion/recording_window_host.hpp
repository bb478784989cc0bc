// A window host that keeps its windows in memory and records every
// operation asked of it, for the companion windows' rules.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/window_host.hpp"

namespace zem::test {

using platform::DisplayInfo;

// The spec stays as it was at creation; later show, hide and resize calls change only the fields
// beside it. Compare the two to tell the first request from the present state.
struct FakeWindow {
  platform::WindowSpec spec;
  bool visible = true;
  double width = 0, height = 0;
};

class RecordingHost final : public platform::WindowHost {
 public:
  // The transparent comparator lets a string_view be looked up without building a string.
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<std::string> calls;
  // By default both display queries succeed with nothing in them. A test that needs a display or a
  // failing query assigns these first.
  Result<std::vector<DisplayInfo>> all_displays = std::vector<DisplayInfo>{};
  Result<std::optional<DisplayInfo>> primary = std::optional<DisplayInfo>{};
  bool refuse_create = false;
  bool refuse_show = false;

  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (auto& [k, v] : windows) out.push_back(k);
    return out;
  }
  bool has_window(std::string_view label) override { return windows.count(label) != 0; }
  // The call is recorded before the refusal, so a refused create still appears in calls while
  // windows stays unchanged. Creating a label a second time replaces its window.
  Status create_window(const platform::WindowSpec& spec) override {
    calls.push_back("create");
    if (refuse_create) return fail("no X display");
    windows[spec.label] = FakeWindow{spec, spec.visible, spec.width, spec.height};
    return {};
  }
  // Returns null for an unknown label. The pointer leads into the map and holds until that window
  // is erased.
  FakeWindow* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
  // Records the name first, so an operation on a missing window is logged too. The label is not
  // logged, so calls cannot tell two windows apart.
  Status op(std::string_view label, const std::string& name) {
    calls.push_back(name);
    if (!find(label)) return fail("window {} not found", label);
    return {};
  }
  Status show(std::string_view label) override {
    // ZEM_CHECK has to leave the method when op fails, because find(label) is dereferenced without
    // a check further down. The other methods that change a window after op depend on the same
    // thing.
    ZEM_CHECK(op(label, "show"));
    if (refuse_show) return fail("the window is being destroyed");
    find(label)->visible = true;
    return {};
  }
  Status hide(std::string_view label) override {
    ZEM_CHECK(op(label, "hide"));
    find(label)->visible = false;
    return {};
  }
  Status unminimize(std::string_view label) override { return op(label, "unminimize"); }
  Status center(std::string_view label) override { return op(label, "center"); }
  Status set_focus(std::string_view label) override { return op(label, "focus"); }
  Status close(std::string_view label) override {
    ZEM_CHECK(op(label, "close"));
    windows.erase(windows.find(label));
    return {};
  }
  // Queries are not added to calls, so tests can compare the list with exactly the changes they
  // expect.
  Result<bool> is_visible(std::string_view label) override {
    if (!find(label)) return fail("window {} not found", label);
    return find(label)->visible;
  }
  // The size is cut to whole numbers. As scale_factor answers 1.0, physical and logical sizes
  // agree.
  Result<platform::PhysicalSize> inner_size(std::string_view label) override {
    if (!find(label)) return fail("window {} not found", label);
    return platform::PhysicalSize{int(find(label)->width), int(find(label)->height)};
  }
  Result<double> scale_factor(std::string_view) override { return 1.0; }
  // Only the fact of the move is kept; the coordinates are dropped.
  Status set_position(std::string_view label, double, double) override { return op(label, "move"); }
  Status set_size(std::string_view label, double w, double h) override {
    ZEM_CHECK(op(label, "resize"));
    find(label)->width = w;
    find(label)->height = h;
    return {};
  }
  Status set_always_on_top(std::string_view label, bool) override { return op(label, "above"); }
  Status set_ignore_cursor(std::string_view label, bool ignore) override {
    return op(label, ignore ? "pass-through" : "take-mouse");
  }
  // The last input shape asked for, per window.
  std::map<std::string, std::vector<InputRect>, std::less<>> shapes;
  // The call is logged with its rectangle count, such as "regions:2", and the rectangles go to
  // shapes. Closing a window does not remove its entry there.
  Status set_input_region(std::string_view label, const std::vector<InputRect>& rects) override {
    ZEM_CHECK(op(label, "regions:" + std::to_string(rects.size())));
    shapes[std::string(label)] = rects;
    return {};
  }
  bool composited = true;
  Result<bool> is_composited() override { return composited; }
  Result<std::vector<DisplayInfo>> displays() override { return all_displays; }
  Result<std::optional<DisplayInfo>> primary_display() override { return primary; }
  void request_exit(int) override {}
  // Runs the work at once on the calling thread, so its effects are in place when this returns.
  void run_on_window_thread(std::function<void()> fn) override { fn(); }
};

// A null name leaves the name field as DisplayInfo sets it. The work area starts as large as the
// display; tests with panels shrink or move it afterwards.
inline DisplayInfo display(const char* name, std::uint32_t w, std::uint32_t h, double scale) {
  DisplayInfo d;
  if (name) d.name = name;
  d.width = w;
  d.height = h;
  d.work_width = w;
  d.work_height = h;
  d.scale = scale;
  return d;
}

}  // namespace zem::test
