#include "companion/screen_guide.hpp"

#include <mutex>

#include "companion/input_regions.hpp"
#include "companion/screen_vision.hpp"
#include "core/process_flags.hpp"

namespace zem::companion {

namespace {
// Whether the guide's window was built see-through (it is built once, while
// the desktop either had a compositing manager or had none).
std::atomic<bool> built_see_through{false};

struct Frozen {
  std::mutex lock;
  std::optional<Json> frame;
};
Frozen& frozen() {
  static Frozen f;
  return f;
}
void set_frozen(std::optional<Json> frame) {
  std::lock_guard guard(frozen().lock);
  frozen().frame = std::move(frame);
}

// Makes what the guide is about to show right: nothing to do when it is
// drawn see-through; otherwise the display as it is now, unless the guide
// already shows its picture.
Status prepare_for_showing(platform::WindowHost& host, platform::ScreenCapturer* capturer) {
  auto composited = host.is_composited();
  if (built_see_through.load() && composited && *composited) {
    set_frozen(std::nullopt);
    return {};
  }
  if (screen_guide_is_visible(host) && frozen_screen_frame()) return {};
  if (!capturer) return fail("this program cannot capture the screen");
  auto frame = capture_screen(*capturer, std::nullopt, true);
  if (!frame) return std::move(frame).error();
  set_frozen(std::move(*frame));
  return {};
}
}  // namespace

std::optional<Json> frozen_screen_frame() {
  std::lock_guard guard(frozen().lock);
  return frozen().frame;
}

platform::WindowSpec screen_guide_spec(const Result<std::vector<platform::DisplayInfo>>& displays) {
  platform::WindowSpec spec;
  spec.label = kScreenGuideLabel;
  spec.url = std::string("index.html?panel=") + kScreenGuideLabel;
  spec.title = "Zoda Ri DO Screen Guide";
  spec.width = 1920;
  spec.height = 1080;
  if (displays)
    for (const auto& d : *displays)
      if (d.name && d.scale > 0) {
        spec.width = d.width / d.scale;
        spec.height = d.height / d.scale;
        break;
      }
  spec.x = 0;
  spec.y = 0;
  spec.visible = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.skip_pager = true;
  spec.resizable = false;
  spec.focus_on_create = false;
  return spec;
}

Status create_screen_guide(platform::WindowHost& host) {
  if (host.has_window(kScreenGuideLabel)) return {};
  // The host draws a transparent window see-through only over a composited
  // desktop, and asks the same question.
  auto composited = host.is_composited();
  auto made = host.create_window(screen_guide_spec(host.displays()));
  if (!made) return fail("Failed to create screen guide overlay window: {}", made.message());
  built_see_through.store(composited && *composited);
  (void)host.set_always_on_top(kScreenGuideLabel, true);
  (void)host.set_ignore_cursor(kScreenGuideLabel, true);
  return {};
}

Status open_screen_guide(platform::WindowHost& host, platform::ScreenCapturer* capturer) {
  if (host.has_window(kScreenGuideLabel)) {
    ZEM_CHECK(prepare_for_showing(host, capturer));
    ZEM_CHECK(host.show(kScreenGuideLabel));
    (void)host.set_always_on_top(kScreenGuideLabel, true);
    return {};
  }
  ZEM_CHECK(create_screen_guide(host));
  if (host.has_window(kScreenGuideLabel)) {
    ZEM_CHECK(prepare_for_showing(host, capturer));
    (void)host.show(kScreenGuideLabel);
    (void)host.set_always_on_top(kScreenGuideLabel, true);
  }
  return {};
}

void hide_screen_guide(platform::WindowHost& host) {
  RegionSlot& slot = region_slot(Served::ScreenGuide);
  {
    std::lock_guard guard(slot.lock);
    slot.regions.reset();
  }
  mark_regions_stale(Served::ScreenGuide);
  marking_input_active.store(false);
  if (!host.has_window(kScreenGuideLabel)) return;
  (void)host.set_ignore_cursor(kScreenGuideLabel, true);
  (void)host.hide(kScreenGuideLabel);
}

bool screen_guide_is_visible(platform::WindowHost& host) {
  if (!host.has_window(kScreenGuideLabel)) return false;
  auto visible = host.is_visible(kScreenGuideLabel);
  return visible && *visible;
}

Result<bool> toggle_screen_guide(platform::WindowHost& host, platform::ScreenCapturer* capturer) {
  if (!host.has_window(kScreenGuideLabel)) {
    ZEM_CHECK(open_screen_guide(host, capturer));
    return true;
  }
  auto visible = host.is_visible(kScreenGuideLabel);
  if (visible && *visible) {
    ZEM_CHECK(host.hide(kScreenGuideLabel));
    (void)host.set_ignore_cursor(kScreenGuideLabel, true);
    return false;
  }
  // Showing by toggle covers the desktop just as opening does.
  ZEM_CHECK(prepare_for_showing(host, capturer));
  ZEM_CHECK(host.show(kScreenGuideLabel));
  (void)host.set_always_on_top(kScreenGuideLabel, true);
  (void)host.set_ignore_cursor(kScreenGuideLabel, true);
  // Clickable parts the page registered come back on the follower's next pass.
  mark_regions_stale(Served::ScreenGuide);
  return true;
}

Status set_screen_guide_click_through(platform::WindowHost& host, bool ignore) {
  // With a region list the follower puts the list back on its next pass.
  mark_regions_stale(Served::ScreenGuide);
  // While the user marks during a hold the mouse stays with the guide.
  if (ignore && marking_input_active.load() && hold_it_active.load()) return {};
  if (!host.has_window(kScreenGuideLabel)) return {};
  return host.set_ignore_cursor(kScreenGuideLabel, ignore);
}

Status set_screen_guide_visual_bounds(platform::WindowHost& host, bool visual, bool hold_session) {
  marking_input_active.store(hold_session && !visual && hold_it_active.load());
  if (!host.has_window(kScreenGuideLabel)) return {};
  auto primary = ZEM_TRY(host.primary_display());
  if (!primary) return {};
  const double scale = primary->scale > 0 ? primary->scale : 1.0;
  ZEM_CHECK(host.set_size(kScreenGuideLabel, primary->width / scale, primary->height / scale));
  ZEM_CHECK(host.set_position(kScreenGuideLabel, primary->x / scale, primary->y / scale));
  if (visual) {
    ZEM_CHECK(host.set_focus(kScreenGuideLabel));
    ZEM_CHECK(host.set_ignore_cursor(kScreenGuideLabel, true));
  }
  return {};
}

}  // namespace zem::companion
