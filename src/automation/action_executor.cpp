/*
 * Carries out the assistant's named actions. execute_action() parses the data text into a JSON
 * object, picks the branch for the action's name, and answers with a short sentence or an error.
 * Parameter readers replace missing or mistyped values with defaults and keep numbers in range;
 * small tables turn words into keys, player calls or programs. Effects go through the pointers and
 * callbacks of ExecutorEnv, where a null service means that the desktop lacks it. Key and button
 * sequences are sent inside one input->run() call, as a single batch of steps.
 */
#include "automation/action_executor.hpp"

#include <algorithm>
#include <cmath>

#include "automation/companion_media.hpp"
#include "automation/synthetic_input_commands.hpp"
#include "automation/text_insertion.hpp"
#include "automation/window_commands.hpp"
#include "core/utf8.hpp"

namespace zem::automation {

namespace ks = platform::keysym;
namespace pb = platform::pointer_button;
using std::chrono::milliseconds;

namespace {

// X11 keysyms. The function keys are consecutive, so kF1 is enough to compute the others.
constexpr std::uint32_t kHome = 0xff50, kEnd = 0xff57, kPrior = 0xff55, kNext = 0xff56, kInsert = 0xff63,
                        kF1 = 0xffbe, kMenu = 0xff67, kCapsLock = 0xffe5;

constexpr char kNoInput[] = "Synthetic input is not available on this desktop";
constexpr char kNoWindows[] = "Window commands are not available on this desktop";
constexpr char kNoSound[] = "the sound server cannot be reached";

// Looks a lower-case key name up in three stages: the alias table, then f1 to f24, then a single
// printable character. Callers must lower the name first, because the comparisons are exact.
std::optional<std::uint32_t> named_combo_key(const std::string& name) {
  static const std::vector<std::pair<std::vector<const char*>, std::uint32_t>> table = {
      {{"ctrl", "control", "ctl"}, ks::kControlL},
      {{"alt", "option"}, ks::kAltL},
      {{"shift"}, ks::kShiftL},
      {{"win", "super", "meta", "cmd", "windows", "start"}, ks::kSuperL},
      {{"tab"}, ks::kTab},
      {{"enter", "return"}, ks::kReturn},
      {{"esc", "escape"}, ks::kEscape},
      {{"space", "spacebar"}, ks::kSpace},
      {{"backspace", "bksp"}, ks::kBackSpace},
      {{"delete", "del"}, ks::kDelete},
      {{"insert", "ins"}, kInsert},
      {{"home"}, kHome},
      {{"end"}, kEnd},
      {{"pageup", "pgup", "page_up"}, kPrior},
      {{"pagedown", "pgdn", "page_down"}, kNext},
      {{"up", "arrowup"}, ks::kUp},
      {{"down", "arrowdown"}, ks::kDown},
      {{"left", "arrowleft"}, ks::kLeft},
      {{"right", "arrowright"}, ks::kRight},
      {{"printscreen", "print", "prtsc"}, ks::kPrint},
      {{"menu", "apps"}, kMenu},
      {{"capslock"}, kCapsLock},
      {{"plus"}, '+'},
  };
  for (const auto& [names, sym] : table)
    for (const char* n : names)
      if (name == n) return sym;
  // At most two digits get through, so std::stoi cannot overflow or throw. For example "f5" gives
  // 0xffbe + 4 = 0xffc2, while "f0" and "f25" match nothing here and end as unknown keys.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return kF1 + static_cast<std::uint32_t>(n - 1);
  }
  // One printable character is the key that types it.
  const std::string valid = utf8_lossy(name);
  // The first character's length must equal the whole text's, which accepts exactly one character:
  // a two-byte "é" passes, "ab" has length 1 against size 2 and fails.
  if (!valid.empty() && utf8_sequence_length(static_cast<unsigned char>(valid[0])) == valid.size()) {
    const char32_t c = utf8_decode_at(valid, 0);
    // Control characters, the blank and DEL are left out; the blank has to be written as "space".
    if (c > 0x20 && c != 0x7f) return keysym_for_character(c);
  }
  return std::nullopt;
}

// Presses the keys in the given order, holds them for 30 ms and releases them in reverse, as a
// hand would: Ctrl, C down, then C, Ctrl up. If a press fails, the remaining keys are not pressed.
Status chord(InputSteps& steps, const std::vector<std::uint32_t>& syms) {
  std::vector<std::uint32_t> pressed;
  Status result;
  for (auto sym : syms) {
    result = steps.input().key(sym, true);
    if (!result) break;
    pressed.push_back(sym);
  }
  if (result) steps.wait(milliseconds(30));
  // Runs after a failed press too, so that no modifier stays held down on the user's desktop. The
  // first error is the one reported; a failed release does not stop the others.
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
    Status up = steps.input().key(*it, false);
    if (result && !up) result = up;
  }
  return result;
}

// If the press fails, no release is sent, since nothing is held.
Status click(InputSteps& steps, unsigned button, milliseconds hold) {
  ZEM_CHECK(steps.input().button(button, true));
  steps.wait(hold);
  return steps.input().button(button, false);
}

// Turns a missing executor into an error message, so that callers can use the pointer without a
// null test. The pointer is borrowed from the environment.
Result<InputExecutor*> input_of(const ExecutorEnv& env) {
  if (!env.input) return fail(kNoInput);
  return env.input;
}

WindowEnv window_env(const ExecutorEnv& env) {
  WindowEnv w;
  w.windows = env.windows;
  w.self_pid = env.self_pid;
  return w;
}

// Searches for browser names anywhere in the lowered class and instance, so "Google-chrome"
// matches through "chrome". The instance is included because Firefox windows can carry "Navigator"
// there.
bool is_browser_window(const platform::DesktopWindow& w) {
  const std::string cls = to_lower_ascii(w.wm_class) + " " + to_lower_ascii(w.wm_instance);
  for (const char* n : {"firefox", "chromium", "chrome", "brave", "vivaldi", "opera", "epiphany", "microsoft-edge",
                        "librewolf", "navigator", "falkon", "qutebrowser"})
    if (cls.find(n) != std::string::npos) return true;
  return false;
}

// Leaves out panels, dialogs, untitled windows and this program's own, so that switching does not
// land on the assistant itself.
bool is_app_window(const platform::DesktopWindow& w, std::int64_t self_pid) {
  return !w.skip_taskbar && !w.transient && w.pid != self_pid && !w.title.empty();
}

Result<std::string> window_control(const ExecutorEnv& env, const std::string& action) {
  if (!env.windows) return fail(kNoWindows);
  const WindowEnv wenv = window_env(env);
  if (action == "minimizeAll") {
    // This action is a toggle: a second minimizeAll leaves the show-desktop state again.
    const bool showing = ZEM_TRY(env.windows->showing_desktop());
    ZEM_CHECK(env.windows->set_showing_desktop(!showing));
    return fmt::format("Window {} done", action);
  }
  if (action == "switchApp") {
    // The window behind the one in front, as Alt+Tab would pick it.
    auto stacked = ZEM_TRY(env.windows->list_stacked());
    auto active = ZEM_TRY(env.windows->active());
    std::vector<platform::DesktopWindow> apps;
    for (const auto& w : stacked)
      if (is_app_window(w, env.self_pid)) apps.push_back(w);
    // The first application window that is not active wins, so the order of list_stacked()
    // decides. When no window is active, the first one in the list is taken.
    const platform::DesktopWindow* next = nullptr;
    for (const auto& w : apps)
      if (!active || w.id != active->id) {
        next = &w;
        break;
      }
    if (!next) return fail("No other window to switch to");
    ZEM_CHECK(env.windows->activate(next->id));
    return fmt::format("Window {} done", action);
  }
  // The remaining actions work on one window chosen by find_target_window(). Finding none is an
  // error, unlike a failed lookup, which ZEM_TRY passes on.
  auto target = ZEM_TRY(find_target_window(wenv));
  if (!target) return fail("No window found to {}", action == "close" ? "close" : "act on");
  const auto id = target->id;
  if (action == "close") ZEM_CHECK(env.windows->close(id));
  else if (action == "maximize") ZEM_CHECK(env.windows->maximize(id));
  else if (action == "restore") ZEM_CHECK(env.windows->restore(id));
  else if (action == "snapLeft") ZEM_CHECK(env.windows->snap(id, platform::DesktopWindows::Side::kLeft));
  else if (action == "snapRight") ZEM_CHECK(env.windows->snap(id, platform::DesktopWindows::Side::kRight));
  else ZEM_CHECK(env.windows->minimize(id));  // "minimize" and any other word
  // The message repeats the word as it was given: "hide" minimizes the window and reports "Window
  // hide done".
  return fmt::format("Window {} done", action);
}

// Sends the short action names through system:windowControl, so both spellings share one
// implementation. This ends after one step because window_control() does not call back into the
// dispatcher.
Result<std::string> alias(const ExecutorEnv& env, const char* word) {
  return execute_action(env, "system:windowControl", Json{{"action", word}}.dump());
}

// The command is looked up before any window is touched, so an unknown word changes neither focus
// nor keys.
Result<std::string> browser_control(const ExecutorEnv& env, const Json& data) {
  const std::string command(trim_unicode(text_param(data, "command").value_or("")));
  auto keys = browser_keys(command, browser_amount_param(data));
  if (!keys) return fail("Unknown browser control: {}", command);
  auto* input = ZEM_TRY(input_of(env));
  // Raising a browser is a best effort: without a window service, a listing or a match, the keys
  // go to whatever window has the focus.
  if (env.windows) {
    // The browser window opened last gets the keys.
    auto windows = env.windows->list();
    if (windows) {
      for (auto it = windows->rbegin(); it != windows->rend(); ++it)
        if (is_browser_window(*it) && it->pid != env.self_pid) {
          (void)env.windows->activate(it->id);
          // Activation is a request to the window manager; the pause gives the focus time to move
          // before the first key.
          env.sleep(milliseconds(120));
          break;
        }
    }
  }
  ZEM_CHECK(input->run([&](InputSteps& s) -> Status {
    // Each press is a complete chord followed by 35 ms, so that repeated seeks arrive as separate
    // key strokes. The first failure ends the loop.
    for (int i = 0; i < keys->presses; ++i) {
      ZEM_CHECK(chord(s, keys->chord));
      s.wait(milliseconds(35));
    }
    return {};
  }));
  return fmt::format("Browser control {} sent", command);
}

Result<std::string> media_key_action(const ExecutorEnv& env, const Json& data) {
  const std::string key(trim_unicode(text_param(data, "key").value_or("")));
  auto mk = media_key(key);
  if (!mk) return fail("Unknown media key: {}", key);
  // Track keys go to a media player over its bus name, sound keys to the default output. Each
  // route checks its own service, so volume works with no player running.
  if (mk->via == MediaKey::Via::kPlayer) {
    if (!env.media) return fail(kNoMediaSession);
    auto players = ZEM_TRY(env.media->players());
    const platform::MediaPlayer* p = current_player(players);
    if (!p) return fail(kNoMediaSession);
    ZEM_CHECK(env.media->transport(p->bus_name, std::string(mk->what)));
  } else {
    if (!env.audio) return fail(kNoSound);
    // The current state is needed first, because mute flips it and both volume keys are relative
    // to it.
    auto now = ZEM_TRY(env.audio->read_default_output());
    if (mk->what == "mute") {
      ZEM_CHECK(env.audio->set_default_mute(!now.muted));
    } else {
      // One press of a keyboard's volume key: 6 %, never past full by
      // raising, never lowering an amplified level by raising.
      const double level = mk->what == "up" ? std::max(now.level, std::min(now.level + 0.06, 1.0))
                                            : std::max(now.level - 0.06, 0.0);
      // Raising from 0.98 stops at 1.0, raising from 1.2 stays at 1.2, and lowering from 0.04
      // stops at 0.
      ZEM_CHECK(env.audio->set_default_volume(level));
    }
  }
  return fmt::format("Media key {} sent", key);
}

// Looks the program up, then starts it with the found path as its first argument. Success means
// only that it started: its exit status is not read, and the empty string is a placeholder that
// callers replace with their own text.
Result<std::string> start_found(const ExecutorEnv& env, const std::string& program,
                                 const std::vector<std::string>& args) {
  auto path = env.programs.find(program);
  if (!path) return fail("{} is not installed", program);
  std::vector<std::string> argv{*path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = env.programs.start(argv);
  if (!pid) return fail("{} could not be started: {}", program, pid.error().message);
  return std::string();
}

Result<std::string> screenshot(const ExecutorEnv& env) {
  static const std::vector<std::vector<std::string>> tools = {
      {"gnome-screenshot", "--interactive"}, {"spectacle"}, {"xfce4-screenshooter"}, {"flameshot", "gui"}, {"ksnip"},
      {"mate-screenshot", "--interactive"}};
  // The order of the table is the order of preference. The first installed tool decides the
  // outcome: if it cannot be started, its error is returned and no other is tried.
  for (const auto& t : tools)
    if (env.programs.find(t.front())) {
      ZEM_TRY(start_found(env, t.front(), std::vector<std::string>(t.begin() + 1, t.end())));
      return std::string("Screenshot initiated");
    }
  return fail("No screenshot tool is installed (gnome-screenshot, spectacle, xfce4-screenshooter, flameshot or ksnip)");
}

Result<std::string> clipboard(const ExecutorEnv& env, const Json& data) {
  const auto op = text_param(data, "op");
  // Only "write" changes the clipboard; a missing or different op reads it. Writing without a text
  // stages an empty string.
  if (op && *op == "write") {
    ZEM_CHECK(stage_with_xclip(text_param(data, "text").value_or("")));
    return std::string("Copied to clipboard");
  }
  auto xclip = env.programs.find("xclip");
  if (!xclip) return fail("xclip is not installed (Debian package xclip), so the clipboard cannot be read");
  // Reading is limited to ten seconds and 4 MiB, as the clipboard's owner is another program that
  // may answer slowly or with a lot of data.
  auto run = env.programs.run({*xclip, "-selection", "clipboard", "-out"}, std::chrono::seconds(10), 4u << 20);
  if (!run) return fail("{}", run.error().message);
  // An empty clipboard has nothing to give: xclip says so and fails.
  if (!run->status.success()) return std::string();
  return std::string(trim_unicode(utf8_lossy(run->out)));
}

// A desktop without window access gives an empty list, not an error.
Result<std::string> list_apps(const ExecutorEnv& env) {
  if (!env.windows) return std::string();
  auto windows = env.windows->list();
  if (!windows) return std::string();
  std::string out;
  int n = 0;
  for (const auto& w : *windows) {
    if (w.title.empty() || w.skip_taskbar || w.transient) continue;
    // The counter covers only the windows that passed the filter, so the 21st such window ends the
    // loop and at most 20 titles are returned.
    if (n++ == 20) break;
    if (!out.empty()) out += '\n';
    out += utf8_lossy(w.title);
  }
  return out;
}

}  // namespace

// Broken JSON and values other than an object become an empty object, so actions with defaults
// still run and the others report the missing parameter themselves.
Json parse_action_data(std::string_view data) {
  auto parsed = parse_json(data, JsonParseOptions{64, false});
  if (!parsed || !parsed->is_object()) return Json::object();
  return *parsed;
}

// Other types are not converted: {"text": 5} counts as missing, just like an absent key.
std::optional<std::string> text_param(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

namespace {
std::optional<std::int64_t> integer_param(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
  // The unsigned case goes first and is capped at INT64_MAX; a plain cast of a larger value would
  // turn negative and be taken for a bad parameter. Fractions such as 50.0 fall through and count
  // as missing.
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}
std::optional<bool> bool_param(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}
}  // namespace

// The result is within 0 to 100: 150 becomes 100, while -1, like a missing level, becomes the
// middle value 50.
int level_param(const Json& data) {
  auto v = integer_param(data, "level");
  if (!v || *v < 0) return 50;
  return static_cast<int>(std::min<std::int64_t>(*v, 100));
}

// Gives 1 to 30 wheel steps: 4 when missing, 1 for zero or a negative number, 30 for 50.
int scroll_amount_param(const Json& data) {
  auto v = integer_param(data, "amount");
  if (!v) return 4;
  if (*v < 0) return 1;
  return static_cast<int>(std::clamp<std::int64_t>(*v, 1, 30));
}

// Zero is kept here and becomes one press in seek_presses(). The upper limit of 120 bounds a seek
// to 24 presses.
int browser_amount_param(const Json& data) {
  auto v = integer_param(data, "amount");
  if (!v || *v < 0) return 10;
  return static_cast<int>(std::min<std::int64_t>(*v, 120));
}

// Divides by five and rounds up, with at least one press: 10 gives 14 / 5 = 2, 11 gives 15 / 5 =
// 3, and 0 gives 1.
int seek_presses(int amount) { return amount == 0 ? 1 : (amount + 4) / 5; }

std::string typed_preview(std::string_view text) {
  // Cuts at 20 bytes, then steps back while the cut would fall inside a UTF-8 character. With 19
  // ASCII letters and an "é", byte 20 is a continuation byte, so the cut moves to 19 and drops the
  // whole letter.
  std::size_t cut = std::min<std::size_t>(text.size(), 20);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return utf8_lossy(text.substr(0, cut));
}

// Splits text such as "Ctrl + Shift + T" into key names and maps each to a keysym, in the order in
// which chord() will press them.
Result<std::vector<std::uint32_t>> combo_keysyms(std::string_view keys) {
  const std::string lowered = to_lower_unicode(trim_unicode(keys));
  std::vector<std::string> names;
  std::string cur;
  // A plus ends the name collected so far. With nothing collected, it is the plus key if it is
  // last or another plus follows: "ctrl++" stores "ctrl" at the first plus and "+" at the second.
  // Any other stray plus is skipped, so "+a" gives just "a".
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (lowered[i] == '+' && !cur.empty()) {
      names.push_back(std::string(trim_unicode(cur)));
      cur.clear();
    } else if (lowered[i] == '+' && (i + 1 == lowered.size() || lowered[i + 1] == '+')) {
      cur = "+";  // the plus key itself ("ctrl++")
    } else if (lowered[i] != '+') {
      cur += lowered[i];
    }
  }
  // The last name has no plus after it, so it is stored once the loop has ended.
  if (!trim_unicode(cur).empty()) names.push_back(std::string(trim_unicode(cur)));
  std::vector<std::uint32_t> out;
  for (const auto& n : names) {
    auto sym = named_combo_key(n);
    // A single unknown name rejects the whole combination before any key is pressed; sending only
    // the known part could trigger a different shortcut.
    if (!sym) return fail("Unknown key in the combination: {}", n);
    out.push_back(*sym);
  }
  if (out.empty()) return fail("Keys required");
  return out;
}

// For a player the second value is the MPRIS method to call; for sound it is a word that
// media_key_action() interprets itself.
std::optional<MediaKey> media_key(std::string_view key) {
  using V = MediaKey::Via;
  if (key == "next") return MediaKey{V::kPlayer, "Next"};
  if (key == "prev") return MediaKey{V::kPlayer, "Previous"};
  if (key == "stop") return MediaKey{V::kPlayer, "Stop"};
  if (key == "play_pause") return MediaKey{V::kPlayer, "PlayPause"};
  if (key == "mute") return MediaKey{V::kSound, "mute"};
  if (key == "vol_up") return MediaKey{V::kSound, "up"};
  if (key == "vol_down") return MediaKey{V::kSound, "down"};
  return std::nullopt;
}

// Restart and shutdown use "+1", a delay of one minute, which leaves time for "cancel" to run
// shutdown -c.
std::optional<PowerCommand> power_command(std::string_view action) {
  if (action == "lock") return PowerCommand{"loginctl", {"lock-session"}};
  if (action == "cancel") return PowerCommand{"shutdown", {"-c"}};
  if (action == "restart")
    return PowerCommand{"shutdown",
                        {"-r", "+1", "ELVY Voice: Computer will restart in 60s. Run shutdown -c to cancel."}};
  if (action == "shutdown")
    return PowerCommand{"shutdown",
                        {"-h", "+1", "ELVY Voice: Computer will shut down in 60s. Run shutdown -c to cancel."}};
  if (action == "sleep") return PowerCommand{"systemctl", {"suspend"}};
  return std::nullopt;
}

// Only the two seek commands use the amount; the others send their chord once.
std::optional<BrowserKeys> browser_keys(std::string_view command, int amount) {
  if (command == "back") return BrowserKeys{{ks::kAltL, ks::kLeft}, 1};
  if (command == "forward") return BrowserKeys{{ks::kAltL, ks::kRight}, 1};
  if (command == "page_up") return BrowserKeys{{kPrior}, 1};
  if (command == "page_down") return BrowserKeys{{kNext}, 1};
  if (command == "scroll_up") return BrowserKeys{{ks::kUp}, 1};
  if (command == "scroll_down") return BrowserKeys{{ks::kDown}, 1};
  if (command == "play_pause") return BrowserKeys{{ks::kSpace}, 1};
  if (command == "seek_forward") return BrowserKeys{{ks::kRight}, seek_presses(amount)};
  if (command == "seek_backward") return BrowserKeys{{ks::kLeft}, seek_presses(amount)};
  return std::nullopt;
}

// Names are compared exactly. Failures from helpers leave through ZEM_TRY or ZEM_CHECK, so a
// success text is built only after those calls have succeeded.
Result<std::string> execute_action(const ExecutorEnv& env, std::string_view action, std::string_view raw) {
  const Json data = parse_action_data(raw);
  // The caller must have checked the requesting window already, as elvy_execute does; only the
  // command text and the limits arrive here.
  if (action == "shell:run") return run_executor_shell(env.programs, text_param(data, "cmd").value_or(""), env.shell_limits);
  if (action == "system:screenshot") return screenshot(env);
  if (action == "system:lock") {
    ZEM_TRY(start_found(env, "loginctl", {"lock-session"}));
    return std::string("Lock requested");
  }
  if (action == "system:getInfo") {
    JsonMap info;  // sorted keys: arch, hostname, os
    info["os"] = "linux";
    info["arch"] = env.arch.empty() ? "unknown" : env.arch;
    info["hostname"] = env.hostname.empty() ? "unknown" : env.hostname;
    return to_json_text(info);
  }
  if (action == "system:openApp") {
    // The target is settled first, so a name that cannot be resolved opens nothing.
    auto target = ZEM_TRY(resolve_launch_target(env.opening, text_param(data, "app").value_or("")));
    ZEM_CHECK(open_launch_target(env.opening, target));
    return fmt::format("Open requested: {}", target.label);
  }
  if (action == "system:mediaKey") return media_key_action(env, data);
  if (action == "system:typeText") {
    const std::string text = text_param(data, "text").value_or("");
    if (text.empty()) return fail("Text required");
    auto* input = ZEM_TRY(input_of(env));
    // This has to precede the typing: once the characters are sent, a refusal would come too late.
    ZEM_CHECK(refuse_password_focus(env.windows, env.fields));
    // The text is typed as the characters it holds: no key-macro syntax.
    ZEM_CHECK(input->run([&](InputSteps& s) { return type_text(s, text); }));
    return fmt::format("Typed: {}", typed_preview(text));
  }
  if (action == "system:keyCombo") {
    const std::string keys(trim_unicode(text_param(data, "keys").value_or("")));
    // The combination is parsed before input is requested, so a misspelt key is reported as such
    // even on a desktop without synthetic input.
    auto syms = ZEM_TRY(combo_keysyms(keys));
    auto* input = ZEM_TRY(input_of(env));
    ZEM_CHECK(input->run([&](InputSteps& s) { return chord(s, syms); }));
    return fmt::format("Key combo: {}", keys);
  }
  if (action == "system:focusApp") {
    const std::string app(trim_unicode(text_param(data, "app").value_or("")));
    // The inner test covers both a failed search and a search without a match; in either case no
    // window is activated.
    if (env.windows)
      if (auto w = find_window_by_title(window_env(env), app); w && *w) (void)env.windows->activate((*w)->id);
    return fmt::format("Focus: {}", app);
  }
  if (action == "system:listApps") return list_apps(env);
  if (action == "system:setVolume") {
    const int level = level_param(data);
    ZEM_CHECK(control_set(env.controls, "volume", level));
    return fmt::format("Volume: {}%", level);
  }
  if (action == "system:clipboard") return clipboard(env, data);
  if (action == "system:mouseClick") {
    const std::string button = text_param(data, "button").value_or("left");
    const bool twice = bool_param(data, "double").value_or(false);
    auto* input = ZEM_TRY(input_of(env));
    ZEM_CHECK(input->run([&](InputSteps& s) -> Status {
      // Any word other than "right" means the left button, and "double" has no effect on a right
      // click.
      if (button == "right") return click(s, pb::kRight, milliseconds(20));
      ZEM_CHECK(click(s, pb::kLeft, milliseconds(twice ? 15 : 20)));
      if (!twice) return {};
      // The second press comes 75 ms after the first (15 ms held, 60 ms apart), close enough to
      // count as a double click under usual desktop settings.
      s.wait(milliseconds(60));
      return click(s, pb::kLeft, milliseconds(15));
    }));
    return fmt::format("Mouse click: {}", button);
  }
  if (action == "system:brightness") {
    const int level = level_param(data);
    ZEM_CHECK(control_set(env.controls, "brightness", level));
    return fmt::format("Brightness: {}%", level);
  }
  if (action == "system:closeWindow") return alias(env, "close");
  if (action == "system:mouseScroll") {
    const std::string direction = text_param(data, "direction").value_or("down");
    const int amount = scroll_amount_param(data);
    auto* input = ZEM_TRY(input_of(env));
    // The sign carries the direction: "up" with 4 scrolls by +4, while "down" or any other word
    // scrolls by -4.
    ZEM_CHECK(input->run([&](InputSteps& s) { return scroll_wheel(s, direction == "up" ? amount : -amount); }));
    return fmt::format("Mouse scroll: {} {}", direction, amount);
  }
  if (action == "system:switchWindow") return alias(env, "switchApp");
  if (action == "system:powerControl") {
    // A missing action means sleep, but a word that is present and unknown is refused below.
    const std::string what = text_param(data, "action").value_or("sleep");
    auto cmd = power_command(what);
    // Sleeping for a word we do not know would be a guess with the user's
    // open work at stake.
    if (!cmd) return fail("Unknown power action: {} (lock, cancel, restart, shutdown or sleep)", what);
    ZEM_TRY(start_found(env, cmd->program, cmd->args));
    return fmt::format("Power control {} initiated", what);
  }
  if (action == "system:windowControl") return window_control(env, text_param(data, "action").value_or("minimize"));
  if (action == "system:browserControl") return browser_control(env, data);
  if (action == "system:minimizeWindow") return alias(env, "minimize");
  if (action == "system:maximizeWindow") return alias(env, "maximize");
  return fail("Unknown ELVY action: {}", action);
}

}  // namespace zem::automation
