#include "companion/screen_guide.hpp"

#include "companion/input_regions.hpp"
#include "core/process_flags.hpp"

namespace zem::companion {

namespace {
Status require_compositor(platform::WindowHost& host) {
  auto composited = ZEM_TRY(host.is_composited());
  if (!composited) return fail("{}", kNoCompositorMessage);
  return {};
}
}  // namespace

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
  auto made = host.create_window(screen_guide_spec(host.displays()));
  if (!made) return fail("Failed to create screen guide overlay window: {}", made.message());
  (void)host.set_always_on_top(kScreenGuideLabel, true);
  (void)host.set_ignore_cursor(kScreenGuideLabel, true);
  return {};
}

Status open_screen_guide(platform::WindowHost& host) {
  ZEM_CHECK(require_compositor(host));
  if (host.has_window(kScreenGuideLabel)) {
    ZEM_CHECK(host.show(kScreenGuideLabel));
    (void)host.set_always_on_top(kScreenGuideLabel, true);
    return {};
  }
  ZEM_CHECK(create_screen_guide(host));
  if (host.has_window(kScreenGuideLabel)) {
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

Result<bool> toggle_screen_guide(platform::WindowHost& host) {
  if (!host.has_window(kScreenGuideLabel)) {
    ZEM_CHECK(open_screen_guide(host));
    return true;
  }
  auto visible = host.is_visible(kScreenGuideLabel);
  if (visible && *visible) {
    ZEM_CHECK(host.hide(kScreenGuideLabel));
    (void)host.set_ignore_cursor(kScreenGuideLabel, true);
    return false;
  }
  // Showing by toggle covers the desktop just as opening does.
  ZEM_CHECK(require_compositor(host));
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
