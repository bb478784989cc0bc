// The action executor over recorded input, windows, sound and programs:
// each action's parameters, what it asks of the desktop and its sentence;
// and the shell action against a real bash.
#include <gtest/gtest.h>

#include <map>

#include "automation/action_executor.hpp"

namespace action_executor_test {
using namespace zem;
using namespace zem::automation;
using platform::DesktopWindow;
namespace ks = platform::keysym;

namespace {

// Turns each input call into one line of text, such as "key ffe3 down", so tests can compare order
// and count. Flushes and show_desktop succeed without leaving a line.
class Recorder : public platform::SyntheticInput {
 public:
  std::vector<std::string> events;
  Status key(std::uint32_t sym, bool down) override { return note("key", sym, down); }
  Status character_key(std::uint32_t sym, bool down) override { return note("char", sym, down); }
  Status move_pointer(std::int32_t x, std::int32_t y) override {
    events.push_back(fmt::format("move {} {}", x, y));
    return {};
  }
  Status button(unsigned b, bool down) override { return note("button", b, down); }
  Status flush() override { return {}; }
  Status show_desktop() override { return {}; }
  // The characters typed, in order.
  std::string typed() const {
    // Takes only the presses, since each character also has a release. In "char 32 down" the
    // number starts at index 5 and is hexadecimal, so it yields 0x32, the digit 2. The cast to
    // char limits this to single-byte characters.
    std::string out;
    for (const auto& e : events)
      if (e.starts_with("char ") && e.ends_with(" down")) out += static_cast<char>(std::stoul(e.substr(5), nullptr, 16));
    return out;
  }

 private:
  Status note(const char* what, std::uint32_t v, bool down) {
    // Values are written in hexadecimal without a prefix, so the expected strings use ffe3 and not
    // 0xffe3.
    events.push_back(fmt::format("{} {:x} {}", what, v, down ? "down" : "up"));
    return {};
  }
};

// Serves a window list set by the test and logs what is asked of it. Requests do not change the
// list or active_id; only the show-desktop state follows them.
class FakeWindows : public platform::DesktopWindows {
 public:
  std::vector<DesktopWindow> mapped;  // oldest first
  std::optional<std::uint64_t> active_id;
  bool showing = false;
  std::vector<std::string> requests;
  Result<std::vector<DesktopWindow>> list() override { return mapped; }
  Result<std::vector<DesktopWindow>> list_stacked() override {
    // The reverse of mapped, so the newest window comes first.
    return std::vector<DesktopWindow>(mapped.rbegin(), mapped.rend());
  }
  Result<std::optional<DesktopWindow>> active() override {
    for (const auto& w : mapped)
      if (active_id && w.id == *active_id) return std::optional<DesktopWindow>(w);
    // No active window is a success with an empty value, also when active_id names a window that
    // is not in the list.
    return std::optional<DesktopWindow>();
  }
  Result<std::int64_t> current_desktop() override { return 0; }
  Status activate(std::uint64_t id) override { return note("activate", id); }
  Status close(std::uint64_t id) override { return note("close", id); }
  Status minimize(std::uint64_t id) override { return note("minimize", id); }
  Status maximize(std::uint64_t id) override { return note("maximize", id); }
  Status restore(std::uint64_t id) override { return note("restore", id); }
  Status snap(std::uint64_t id, Side s) override { return note(s == Side::kLeft ? "snap-left" : "snap-right", id); }
  Result<bool> showing_desktop() override { return showing; }
  Status set_showing_desktop(bool show) override {
    requests.push_back(show ? "show-desktop" : "show-windows");
    showing = show;
    return {};
  }

 private:
  Status note(const char* what, std::uint64_t id) {
    requests.push_back(fmt::format("{} {:x}", what, id));
    return {};
  }
};

// Keeps the level and mute state it is given, so a later read sees the earlier change. Toggling
// mute and stepping the volume depend on that.
class FakeAudio : public platform::AudioOutput {
 public:
  platform::OutputVolume now{0.3, false};
  std::vector<std::string> calls;
  Result<platform::OutputVolume> read_default_output() override { return now; }
  Status set_default_volume(double level) override {
    calls.push_back(fmt::format("volume {:.2f}", level));
    now.level = level;
    return {};
  }
  Status set_default_mute(bool muted) override {
    calls.push_back(muted ? "mute" : "unmute");
    now.muted = muted;
    return {};
  }
};

DesktopWindow win(std::uint64_t id, std::string title, std::int64_t pid, std::string cls = "") {
  DesktopWindow w;
  w.id = id;
  w.title = std::move(title);
  w.pid = pid;
  w.wm_class = std::move(cls);
  return w;
}

// Used as the executor's own process id; a window with this pid stands for our own, which the
// window actions must pass over.
constexpr std::int64_t kSelf = 42;

// The focused element of a program, as its accessibility tree tells it.
class FakeFields : public platform::AccessibleFields {
 public:
  // Empty unless a test sets it, and text is still typed when no focused field is reported.
  std::optional<platform::FieldFacts> focused;
  Result<std::optional<platform::FieldFacts>> focused_field(std::int64_t) override { return focused; }
  Result<std::optional<AtPoint>> field_at(std::int64_t, std::int32_t, std::int32_t, bool) override {
    return std::optional<AtPoint>();
  }
};

// Holds the fakes and everything they recorded for one scenario. The environment made by env()
// points into this object, so the rig must outlive each action and stay where it is in memory.
struct Rig {
  std::shared_ptr<Recorder> input = std::make_shared<Recorder>();
  // Needs input to be built first, so the order of these two members matters. The empty wait
  // function lets key presses run without real pauses.
  InputExecutor executor{input, [](std::chrono::milliseconds) {}};
  FakeWindows windows;
  FakeFields fields;
  FakeAudio audio;
  std::map<std::string, std::string> installed;  // name -> path
  std::vector<std::vector<std::string>> started;
  ExecutorEnv env() {
    ExecutorEnv e;
    e.input = &executor;
    e.audio = &audio;
    e.windows = &windows;
    e.fields = &fields;
    e.self_pid = kSelf;
    e.controls.audio = &audio;
    // This path does not exist, so brightness has no display to control and the real one is never
    // touched.
    e.controls.backlight_root = "/nonexistent-backlight";
    // Looks only in the installed map, so a program counts as missing until the test lists it,
    // whatever the machine has.
    e.programs.find = [this](std::string_view n) -> std::optional<std::string> {
      auto it = installed.find(std::string(n));
      if (it == installed.end()) return std::nullopt;
      return it->second;
    };
    // Records the command and reports a made-up process id; nothing is launched.
    e.programs.start = [this](const std::vector<std::string>& argv) -> Result<std::uint32_t> {
      started.push_back(argv);
      return 4242u;
    };
    // Unlike start, this really runs the program, under the caller's time limit and output cap.
    // The shell test depends on it.
    e.programs.run = [](const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                        std::size_t cap) -> Result<CapturedRun> {
      SpawnOptions o;
      o.argv = argv;
      o.env = environment_with({});
      return run_captured(o, limit, cap);
    };
    e.sleep = [](std::chrono::milliseconds) {};
    e.hostname = "desk";
    e.arch = "x86_64";
    return e;
  }
  // Builds a new environment for each action, while the fakes behind it keep their state from one
  // call to the next.
  Result<std::string> run(std::string_view action, std::string_view data) {
    return execute_action(env(), action, data);
  }
};

// Folds success and failure into one string, so a table can hold either; a failure is told apart
// by its "error: " prefix.
std::string text_of(const Result<std::string>& r) { return r ? *r : "error: " + r.message(); }

}  // namespace

// A level must be a non-negative whole number and is capped at 100; anything else gives 50, so -5
// becomes 50 and not 0. Scroll amounts are held between 1 and 30, with 4 when the value is not a
// whole number. Browser amounts are capped at 120 and fall back to 10 for negative or fractional
// values, but 0 stays 0.
TEST(ActionParams, LevelsAmountsAndPreviews) {
  struct Case {
    const char* data;
    int level, scroll, browser;
  } cases[] = {
      {"{\"level\":250,\"amount\":100}", 100, 30, 100},
      {"{\"level\":-5,\"amount\":-3}", 50, 1, 10},
      {"{\"level\":12.5,\"amount\":2.5}", 50, 4, 10},
      {"{\"level\":\"70\",\"amount\":0}", 50, 1, 0},
      {"not json", 50, 4, 10},
      {"{\"level\":7} trailing", 50, 4, 10},
      {"[1,2]", 50, 4, 10},
      {"{\"level\":18446744073709551615,\"amount\":1000}", 100, 30, 120},
      {"{\"level\":1e20}", 50, 4, 10},
  };
  for (const auto& c : cases) {
    // Text that is not one complete JSON object gives all the defaults: with {"level":7} and
    // trailing words the 7 is not used.
    const Json d = parse_action_data(c.data);
    EXPECT_EQ(level_param(d), c.level) << c.data;
    EXPECT_EQ(scroll_amount_param(d), c.scroll) << c.data;
    EXPECT_EQ(browser_amount_param(d), c.browser) << c.data;
  }
  struct Seek {
    int amount, presses;
  } seeks[] = {{7, 2}, {0, 1}, {10, 2}, {120, 24}, {5, 1}, {6, 2}};
  // Each press covers five seconds, rounded up and at least one: 7 needs 2 presses, 0 still sends
  // 1 and 120 needs 24.
  for (const auto& s : seeks) EXPECT_EQ(seek_presses(s.amount), s.presses) << s.amount;
  // The preview is limited to 20 bytes, which here cuts 30 letters down to the first 20.
  EXPECT_EQ(typed_preview("abcdefghijklmnopqrstuvwxyzabcd"), "abcdefghijklmnopqrst");
  EXPECT_EQ(typed_preview("short"), "short");
  // The 20th byte falls inside "€" (3 bytes from byte 18).
  EXPECT_EQ(typed_preview("abcdefghijklmnopqr€xyz"), "abcdefghijklmnopqr");
}

// The combination is split at plus signs and each part must be a whole known key, so "switch" is
// refused as one unknown word. In "ctrl++" the second plus is the key itself. Case and spaces
// around the parts do not matter, and a capital T gives the plain letter because Shift is named
// separately.
TEST(ActionParams, KeyCombinationsAreTokens) {
  struct Case {
    const char* keys;
    std::vector<std::uint32_t> syms;
    const char* error = nullptr;
  } cases[] = {
      {"Ctrl+Shift+T", {ks::kControlL, ks::kShiftL, 't'}},
      {"alt+tab", {ks::kAltL, ks::kTab}},
      {"win", {ks::kSuperL}},
      {"escape", {ks::kEscape}},  // a word, not "esc" followed by "ape"
      {" ctrl + enter ", {ks::kControlL, ks::kReturn}},
      {"ctrl++", {ks::kControlL, '+'}},
      {"shift+f10", {ks::kShiftL, 0xffc7}},
      {"ctrl+alt+delete", {ks::kControlL, ks::kAltL, ks::kDelete}},
      {"switch", {}, "Unknown key in the combination: switch"},
      {"ctrl+bogus", {}, "Unknown key in the combination: bogus"},
      {"", {}, "Keys required"},
  };
  for (const auto& c : cases) {
    auto r = combo_keysyms(c.keys);
    if (c.error) {
      ASSERT_FALSE(r) << c.keys;
      // The message names just the part that failed, as in "bogus" for "ctrl+bogus", not the whole
      // combination.
      EXPECT_EQ(r.message(), c.error);
    } else {
      ASSERT_TRUE(r) << c.keys << ": " << r.message();
      EXPECT_EQ(*r, c.syms) << c.keys;
    }
  }
}

TEST(ActionExecutor, InputActionsSendWhatTheySay) {
  {
    Rig rig;
    EXPECT_EQ(text_of(rig.run("system:typeText", R"({"text":"2+2 {ENTER} it's"})")), "Typed: 2+2 {ENTER} it's");
    EXPECT_EQ(rig.input->typed(), "2+2 {ENTER} it's");  // literally, no key macros
  }
  {
    // Typed text never goes into a password field, as pasted text does not.
    Rig rig;
    // The active window carries the same 777 as the field facts set below.
    DesktopWindow login;
    login.id = 0x51;
    login.pid = 777;
    login.title = "Sign in";
    rig.windows.mapped = {login};
    rig.windows.active_id = 0x51;
    rig.fields.focused = platform::FieldFacts{true, true, true, true, false, 777};
    EXPECT_EQ(text_of(rig.run("system:typeText", R"({"text":"hunter2"})")),
              "error: Focus an editable text field before dictating.");
    // The refusal has to come before the first key, so not even part of the text is sent.
    EXPECT_TRUE(rig.input->events.empty());
    // Clearing this one flag is enough to let the same field in the same window accept text.
    rig.fields.focused->password = false;
    EXPECT_EQ(text_of(rig.run("system:typeText", R"({"text":"hello"})")), "Typed: hello");
  }
  {
    Rig rig;
    EXPECT_EQ(text_of(rig.run("system:typeText", R"({"text":""})")), "error: Text required");
    // A number is not turned into text; it is treated like an empty string and nothing is typed.
    EXPECT_EQ(text_of(rig.run("system:typeText", R"({"text":5})")), "error: Text required");
    EXPECT_TRUE(rig.input->events.empty());
  }
  {
    Rig rig;
    EXPECT_EQ(text_of(rig.run("system:keyCombo", R"({"keys":" Ctrl+Shift+T "})")), "Key combo: Ctrl+Shift+T");
    // Keys go down in the order written and come up in reverse, so both modifiers are held while
    // the letter (74) is pressed. The sentence above keeps the user's capitals and loses only the
    // outer spaces.
    EXPECT_EQ(rig.input->events, (std::vector<std::string>{"key ffe3 down", "key ffe1 down", "key 74 down",
                                                           "key 74 up", "key ffe1 up", "key ffe3 up"}));
  }
  {
    Rig rig;
    EXPECT_EQ(text_of(rig.run("system:mouseScroll", R"({"direction":"up","amount":100})")), "Mouse scroll: up 30");
    // Button 4 is one wheel step up in X11 and 5 is one step down. The requested 100 is capped at
    // 30, and the sentence reports the capped number.
    EXPECT_EQ(std::count(rig.input->events.begin(), rig.input->events.end(), "button 4 down"), 30);
  }
  {
    Rig rig;
    EXPECT_EQ(text_of(rig.run("system:mouseScroll", R"({"direction":"Up"})")), "Mouse scroll: Up 4");
    // The direction is compared with its exact case: "Up" is not "up", so it scrolls down, by the
    // default of 4, while the sentence repeats the word as given.
    EXPECT_EQ(std::count(rig.input->events.begin(), rig.input->events.end(), "button 5 down"), 4);
  }
  // A double click is made only with the left button; for the right one the flag is ignored.
  // "Right" with a capital is not recognised and clicks left, though the sentence still says
  // "Right".
  struct Click {
    const char* data;
    const char* sentence;
    int left, right;
  } clicks[] = {{"{}", "Mouse click: left", 1, 0},
                {R"({"double":true})", "Mouse click: left", 2, 0},
                {R"({"button":"right","double":true})", "Mouse click: right", 0, 1},
                {R"({"button":"Right"})", "Mouse click: Right", 1, 0}};
  for (const auto& c : clicks) {
    Rig rig;
    EXPECT_EQ(text_of(rig.run("system:mouseClick", c.data)), c.sentence) << c.data;
    EXPECT_EQ(std::count(rig.input->events.begin(), rig.input->events.end(), "button 1 down"), c.left) << c.data;
    EXPECT_EQ(std::count(rig.input->events.begin(), rig.input->events.end(), "button 3 down"), c.right) << c.data;
  }
}

// Requests go to the active window, 0x20 here, and the log shows ids in hexadecimal. A missing or
// unknown action such as "wiggle" minimizes, with the unknown word kept in the sentence. Switching
// activates 0x10, the one window that is neither active nor our own.
TEST(ActionExecutor, WindowControlAndItsAliases) {
  struct Case {
    const char* action;
    const char* data;
    const char* sentence;
    std::vector<std::string> requests;
  } cases[] = {
      {"system:closeWindow", "{}", "Window close done", {"close 20"}},
      {"system:minimizeWindow", "{}", "Window minimize done", {"minimize 20"}},
      {"system:maximizeWindow", "{}", "Window maximize done", {"maximize 20"}},
      {"system:windowControl", R"({"action":"restore"})", "Window restore done", {"restore 20"}},
      {"system:windowControl", R"({"action":"snapLeft"})", "Window snapLeft done", {"snap-left 20"}},
      {"system:windowControl", R"({"action":"snapRight"})", "Window snapRight done", {"snap-right 20"}},
      {"system:windowControl", R"({"action":"wiggle"})", "Window wiggle done", {"minimize 20"}},
      {"system:windowControl", "{}", "Window minimize done", {"minimize 20"}},
      {"system:windowControl", R"({"action":"minimizeAll"})", "Window minimizeAll done", {"show-desktop"}},
      {"system:switchWindow", "{}", "Window switchApp done", {"activate 10"}},
  };
  for (const auto& c : cases) {
    // A new rig for each case, so the request log holds only what that action asked for.
    Rig rig;
    rig.windows.mapped = {win(0x10, "Mail", 7), win(0x20, "Editor", 8), win(0x30, "Zemora", kSelf)};
    rig.windows.active_id = 0x20;
    EXPECT_EQ(text_of(rig.run(c.action, c.data)), c.sentence) << c.action << " " << c.data;
    EXPECT_EQ(rig.windows.requests, c.requests) << c.action << " " << c.data;
  }
  Rig rig;
  // With the desktop already showing, the same action brings the windows back, so minimizeAll
  // works as a toggle.
  rig.windows.showing = true;
  EXPECT_EQ(text_of(rig.run("system:windowControl", R"({"action":"minimizeAll"})")), "Window minimizeAll done");
  EXPECT_EQ(rig.windows.requests, std::vector<std::string>{"show-windows"});
  rig.windows.requests.clear();
  // Only our own window: nothing to close, and the answer says so.
  rig.windows.mapped = {win(0x30, "Zemora", kSelf)};
  EXPECT_EQ(text_of(rig.run("system:closeWindow", "{}")), "error: No window found to close");
}

// Among the windows whose class is a browser the newest wins: 0x30 is chosen over the older 0x10,
// and 0x20 is no browser. The class is matched without regard to case, as "Chromium" shows.
TEST(ActionExecutor, BrowserKeysGoToTheNewestBrowser) {
  Rig rig;
  rig.windows.mapped = {win(0x10, "Old", 7, "firefox"), win(0x20, "Doc", 8, "libreoffice"),
                        win(0x30, "Video", 9, "Chromium")};
  EXPECT_EQ(text_of(rig.run("system:browserControl", R"({"command":" seek_forward ","amount":7})")),
            "Browser control seek_forward sent");
  EXPECT_EQ(rig.windows.requests, std::vector<std::string>{"activate 30"});
  // ff53 is the Right arrow. Seeking 7 seconds takes two presses of five seconds each, by the rule
  // tested in seek_presses.
  EXPECT_EQ(std::count(rig.input->events.begin(), rig.input->events.end(), "key ff53 down"), 2);
  EXPECT_EQ(text_of(rig.run("system:browserControl", R"({"command":"reload"})")),
            "error: Unknown browser control: reload");
  // Drops the seek presses so that the full comparison below sees only the keys for "back", which
  // are Alt (ffe9) held around Left (ff51).
  rig.input->events.clear();
  EXPECT_EQ(text_of(rig.run("system:browserControl", R"({"command":"back"})")), "Browser control back sent");
  EXPECT_EQ(rig.input->events, (std::vector<std::string>{"key ffe9 down", "key ff51 down", "key ff51 up",
                                                         "key ffe9 up"}));
}

TEST(ActionExecutor, SoundAndMediaKeys) {
  Rig rig;
  // Unreadable data is no error here; the volume is set to the default of 50.
  EXPECT_EQ(text_of(rig.run("system:setVolume", "not json")), "Volume: 50%");
  EXPECT_EQ(text_of(rig.run("system:setVolume", R"({"level":80})")), "Volume: 80%");
  EXPECT_EQ(rig.audio.calls, (std::vector<std::string>{"volume 0.50", "volume 0.80"}));
  // Clears the log but not the fake's state, so the level is still 0.80 for the steps below.
  rig.audio.calls.clear();
  EXPECT_EQ(text_of(rig.run("system:mediaKey", R"({"key":" mute "})")), "Media key mute sent");
  EXPECT_EQ(text_of(rig.run("system:mediaKey", R"({"key":"mute"})")), "Media key mute sent");
  EXPECT_EQ(text_of(rig.run("system:mediaKey", R"({"key":"vol_down"})")), "Media key vol_down sent");
  // The mute key reads the current state and flips it, so two presses mute and then unmute. Volume
  // down takes 0.06 off the 0.80 set earlier, giving 0.74.
  EXPECT_EQ(rig.audio.calls, (std::vector<std::string>{"mute", "unmute", "volume 0.74"}));
  EXPECT_EQ(text_of(rig.run("system:mediaKey", R"({"key":"rewind"})")), "error: Unknown media key: rewind");
  // No player to send the key to.
  EXPECT_EQ(text_of(rig.run("system:mediaKey", R"({"key":"next"})")),
            "error: No media app is playing or paused right now");
  // A level of 250 is no error in itself; the failure comes from the missing backlight folder.
  EXPECT_EQ(text_of(rig.run("system:brightness", R"({"level":250})")),
            "error: Brightness is not supported by this display");
}

// Restart and shutdown are scheduled one minute ahead ("+1"), which leaves time for the cancel
// action to call them off. Without an action the computer is put to sleep, but an action that is
// present must match exactly, so "Sleep" is refused.
TEST(ActionExecutor, PowerScreenshotLockAndInfo) {
  struct Case {
    const char* data;
    const char* sentence;
    std::vector<std::string> argv;
  } cases[] = {
      {R"({"action":"lock"})", "Power control lock initiated", {"/s/loginctl", "lock-session"}},
      {R"({"action":"cancel"})", "Power control cancel initiated", {"/s/shutdown", "-c"}},
      {R"({"action":"restart"})", "Power control restart initiated",
       {"/s/shutdown", "-r", "+1", "ELVY Voice: Computer will restart in 60s. Run shutdown -c to cancel."}},
      {R"({"action":"shutdown"})", "Power control shutdown initiated",
       {"/s/shutdown", "-h", "+1", "ELVY Voice: Computer will shut down in 60s. Run shutdown -c to cancel."}},
      {"{}", "Power control sleep initiated", {"/s/systemctl", "suspend"}},
      {R"({"action":"hibernate"})", "error: Unknown power action: hibernate (lock, cancel, restart, shutdown or sleep)",
       {}},
      {R"({"action":"Sleep"})", "error: Unknown power action: Sleep (lock, cancel, restart, shutdown or sleep)", {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    // The made-up /s paths show that the path found by the lookup is what gets started, not the
    // bare name.
    rig.installed = {{"loginctl", "/s/loginctl"}, {"shutdown", "/s/shutdown"}, {"systemctl", "/s/systemctl"}};
    EXPECT_EQ(text_of(rig.run("system:powerControl", c.data)), c.sentence) << c.data;
    // An empty argv in the table means that the action was refused and must not have started
    // anything.
    if (c.argv.empty()) EXPECT_TRUE(rig.started.empty()) << c.data;
    else EXPECT_EQ(rig.started, std::vector<std::vector<std::string>>{c.argv}) << c.data;
  }
  Rig rig;
  EXPECT_EQ(text_of(rig.run("system:lock", "")), "error: loginctl is not installed");
  EXPECT_EQ(text_of(rig.run("system:screenshot", "")),
            "error: No screenshot tool is installed (gnome-screenshot, spectacle, xfce4-screenshooter, flameshot or ksnip)");
  // Both tools are present, so this also checks the preference: flameshot comes before ksnip, in
  // the order the error above lists them.
  rig.installed = {{"loginctl", "/s/loginctl"}, {"flameshot", "/s/flameshot"}, {"ksnip", "/s/ksnip"}};
  EXPECT_EQ(text_of(rig.run("system:screenshot", "")), "Screenshot initiated");
  EXPECT_EQ(text_of(rig.run("system:lock", "")), "Lock requested");
  EXPECT_EQ(rig.started, (std::vector<std::vector<std::string>>{{"/s/flameshot", "gui"}, {"/s/loginctl", "lock-session"}}));
  // The host name and architecture come from the rig's environment, so the answer is the same on
  // each machine.
  EXPECT_EQ(text_of(rig.run("system:getInfo", "")), R"({"arch":"x86_64","hostname":"desk","os":"linux"})");
  // Action names are matched with their exact case.
  EXPECT_EQ(text_of(rig.run("System:Lock", "")), "error: Unknown ELVY action: System:Lock");
}

TEST(ActionExecutor, FocusAndListUseTheWindowList) {
  Rig rig;
  rig.windows.mapped = {win(0x10, "Inbox - Mail", 7), win(0x20, "", 8), win(0x30, "Notes", 9)};
  // The name is trimmed and found anywhere in the title without regard to case, so " mail "
  // reaches "Inbox - Mail".
  EXPECT_EQ(text_of(rig.run("system:focusApp", R"({"app":" mail "})")), "Focus: mail");
  EXPECT_EQ(text_of(rig.run("system:focusApp", R"({"app":"nothing"})")), "Focus: nothing");
  // The second call also answered with a "Focus" sentence, but only the first asked for a window.
  // The sentence alone does not tell whether a match was found.
  EXPECT_EQ(rig.windows.requests, std::vector<std::string>{"activate 10"});
  // The window 0x20 has no title and is left out of the list.
  EXPECT_EQ(text_of(rig.run("system:listApps", "")), "Inbox - Mail\nNotes");
  for (int i = 0; i < 30; ++i) rig.windows.mapped.push_back(win(0x100 + i, fmt::format("w{}", i), 5));
  auto listed = rig.run("system:listApps", "");
  ASSERT_TRUE(listed);
  // There are now 32 titled windows, and 19 line breaks mean 20 names, so the list is cut at 20.
  EXPECT_EQ(std::count(listed->begin(), listed->end(), '\n'), 19);
}

// A command that fails is not an error of the action: the message from ls comes back as a normal
// answer, without the "error: " prefix. Blocked commands are recognised in any letter case, after
// a semicolon with or without a space, and inside backquotes. A blank or non-text command is
// refused before that.
TEST(ActionExecutor, ShellRunThroughBash) {
  Rig rig;
  // The shell is looked up like the other programs, so it has to be listed here with its real
  // path.
  rig.installed = {{"bash", "/bin/bash"}};
  struct Case {
    const char* data;
    const char* answer;
  } cases[] = {
      {R"({"cmd":"   echo hi   "})", "hi"},
      {R"({"cmd":"ls /zem-missing-folder"})", "ls: cannot access '/zem-missing-folder': No such file or directory"},
      {R"({"cmd":"echo x; DEL /Q notes"})", "error: ELVY: destructive command blocked"},
      {R"({"cmd":"echo `reboot`"})", "error: ELVY: destructive command blocked"},
      {R"({"cmd":"ls ;rm -rf ~"})", "error: ELVY: destructive command blocked"},
      {R"({"cmd":"  "})", "error: Command required"},
      {R"({"cmd":7})", "error: Command required"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(rig.run("shell:run", c.data)), c.answer) << c.data;
}
}  // namespace action_executor_test
