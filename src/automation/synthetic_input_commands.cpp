#include "automation/synthetic_input_commands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "automation/companion_media.hpp"
#include "core/utf8.hpp"

namespace zem::automation {

namespace ks = platform::keysym;
namespace pb = platform::pointer_button;
using std::chrono::milliseconds;

namespace {

std::uint32_t named_key(const std::string& name) {
  static const std::vector<std::pair<std::vector<const char*>, std::uint32_t>> table = {
      {{"a"}, 'a'}, {{"c"}, 'c'}, {{"d"}, 'd'}, {{"n"}, 'n'}, {{"s"}, 's'},
      {{"t"}, 't'}, {{"v"}, 'v'}, {{"w"}, 'w'}, {{"y"}, 'y'}, {{"z"}, 'z'},
      {{"up"}, ks::kUp}, {{"down"}, ks::kDown}, {{"left"}, ks::kLeft}, {{"right"}, ks::kRight},
      {{"f4"}, ks::kF4}, {{"f5"}, ks::kF5},
      {{"ctrl", "control"}, ks::kControlL}, {{"alt"}, ks::kAltL}, {{"shift"}, ks::kShiftL},
      {{"win", "cmd", "meta"}, ks::kSuperL},
      {{"esc", "escape"}, ks::kEscape}, {{"tab"}, ks::kTab}, {{"enter", "return"}, ks::kReturn},
      {{"space"}, ks::kSpace}, {{"del", "delete"}, ks::kDelete}, {{"backspace"}, ks::kBackSpace},
  };
  for (const auto& [names, sym] : table)
    for (const char* n : names)
      if (name == n) return sym;
  return 0;
}

// Presses `syms` in order, waits, releases them in reverse; a key that was
// pressed is released even when a later press failed.
Status chord(InputSteps& steps, const std::vector<std::uint32_t>& syms, milliseconds hold) {
  std::vector<std::uint32_t> pressed;
  Status result;
  for (auto sym : syms) {
    result = steps.input().key(sym, true);
    if (!result) break;
    pressed.push_back(sym);
  }
  if (result) steps.wait(hold);
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
    Status up = steps.input().key(*it, false);
    if (result && !up) result = up;
  }
  return result;
}


Status click(InputSteps& steps, unsigned button) {
  ZEM_CHECK(steps.input().button(button, true));
  steps.wait(milliseconds(30));
  return steps.input().button(button, false);
}

std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::vector<std::uint32_t> hotkey_keysyms(std::string_view keys) {
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = keys.find('+', start);
    const std::string_view piece = keys.substr(start, plus == std::string_view::npos ? keys.npos : plus - start);
    if (auto sym = named_key(to_lower_ascii(trim_unicode(piece)))) out.push_back(sym);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return out;
}

std::uint32_t keysym_for_character(char32_t c) {
  if (c == '\n' || c == '\r') return ks::kReturn;
  if (c == '\t') return ks::kTab;
  if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  if (c < 0x100) return static_cast<std::uint32_t>(c);  // Latin-1 symbols are the code points
  return 0x01000000u | static_cast<std::uint32_t>(c);
}

Status press_hotkey(InputSteps& steps, std::string_view keys) {
  return chord(steps, hotkey_keysyms(keys), milliseconds(30));
}

Status press_key(InputSteps& steps, std::uint32_t keysym, milliseconds hold) { return chord(steps, {keysym}, hold); }

Status type_text(InputSteps& steps, std::string_view text) {
  const std::string valid = utf8_lossy(text);
  for (std::size_t i = 0; i < valid.size(); i += utf8_sequence_length(static_cast<unsigned char>(valid[i]))) {
    const std::uint32_t sym = keysym_for_character(utf8_decode_at(valid, i));
    if (!sym) continue;
    ZEM_CHECK(steps.input().character_key(sym, true));
    steps.wait(milliseconds(15));
    ZEM_CHECK(steps.input().character_key(sym, false));
    steps.wait(milliseconds(15));
  }
  return {};
}

Status mouse_move(InputSteps& steps, std::int32_t x, std::int32_t y) {
  if (!steps.input().move_pointer(x, y)) return fail(kCursorFailed);
  return {};
}

Status mouse_click(InputSteps& steps, std::int32_t x, std::int32_t y, const std::optional<std::string>& button,
                   bool double_click) {
  ZEM_CHECK(mouse_move(steps, x, y));
  if (button && iequals_ascii(*button, "right")) return click(steps, pb::kRight);
  ZEM_CHECK(click(steps, pb::kLeft));
  if (!double_click) return {};
  steps.wait(milliseconds(90));
  return click(steps, pb::kLeft);
}

Status mouse_drag(InputSteps& steps, std::int32_t start_x, std::int32_t start_y, std::int32_t end_x,
                  std::int32_t end_y, std::optional<std::uint32_t> step_count) {
  ZEM_CHECK(mouse_move(steps, start_x, start_y));
  ZEM_CHECK(steps.input().button(pb::kLeft, true));
  const std::uint32_t n = std::max<std::uint32_t>(step_count.value_or(20), 1);
  // Differences in 64 bits: the far corners of the coordinate range do not
  // wrap around.
  const double dx = static_cast<double>(static_cast<std::int64_t>(end_x) - start_x);
  const double dy = static_cast<double>(static_cast<std::int64_t>(end_y) - start_y);
  for (std::uint32_t i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const std::int32_t x = i == n ? end_x : saturate(t * dx + start_x);
    const std::int32_t y = i == n ? end_y : saturate(t * dy + start_y);
    (void)steps.input().move_pointer(x, y);
    steps.wait(milliseconds(15));
  }
  return steps.input().button(pb::kLeft, false);
}

Status scroll_wheel(InputSteps& steps, std::int32_t delta_y) {
  const unsigned button = delta_y > 0 ? pb::kWheelUp : pb::kWheelDown;
  const std::int64_t notches = std::min<std::int64_t>(std::abs(static_cast<std::int64_t>(delta_y)), 100);
  for (std::int64_t i = 0; i < notches; ++i) {
    ZEM_CHECK(steps.input().button(button, true));
    ZEM_CHECK(steps.input().button(button, false));
  }
  return {};
}

Status system_control(const SystemControlEnv& env, std::string_view action) {
  // The three volume steps of the keyboard's volume keys, about 2 % each.
  constexpr double kVolumeStep = 0.02;
  if (action == "mute" || action == "unmute") {
    if (!env.audio) return fail("the sound server cannot be reached");
    return env.audio->set_default_mute(action == "mute");
  }
  if (action == "volume_up" || action == "volume_down") {
    if (!env.audio) return fail("the sound server cannot be reached");
    auto now = ZEM_TRY(env.audio->read_default_output());
    const double change = (action == "volume_up" ? 3 : -3) * kVolumeStep;
    double level = now.level + change;
    // Raising never lowers a level the user amplified past full.
    if (change > 0) level = std::max(now.level, std::min(level, 1.0));
    return env.audio->set_default_volume(std::clamp(level, 0.0, std::max(now.level, 1.0)));
  }
  if (action == "media_next" || action == "media_prev" || action == "media_play_pause") {
    if (!env.media) return fail(kNoMediaSession);
    return media_action(*env.media, action == "media_next" ? "next" : action == "media_prev" ? "previous" : "playPause");
  }
  if (action == "lock_pc") {
    if (!env.lock_session) return fail("the session cannot be locked here");
    return env.lock_session();
  }
  if (action == "screenshot")
    return env.executor->run([](InputSteps& steps) { return press_key(steps, ks::kPrint, milliseconds(0)); });
  if (action == "show_desktop")
    return env.executor->run([](InputSteps& steps) { return steps.input().show_desktop(); });
  return fail("Unknown system control action: {}", action);
}

}  // namespace zem::automation
