// Synthetic input and the keyboard watch on a real X desktop: text typed
// through XTest arrives in a GTK entry exactly as sent, and keys pressed by
// xdotool (another program's synthetic input, as good as the user's) drive
// the hold-to-talk machine while our own injected keys do not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

#include "automation/input_executor.hpp"
#include "automation/keyboard_gesture.hpp"
#include "automation/synthetic_input_commands.hpp"
#include "automation/text_insertion.hpp"
#include "platform/x11_input/atspi_fields.hpp"
#include "desktop_harness.hpp"
#include "platform/x11_input/x11_keyboard_watch.hpp"
#include "platform/x11_input/x11_synthetic_input.hpp"

namespace input_desktop_test {
namespace fs = std::filesystem;
using namespace zem;
using namespace zem::automation;
using namespace std::chrono_literals;

namespace {

// Overwrites variables of the test process itself, because code running inside it, such as the
// XOpenDisplay(nullptr) in FixtureWindows, looks for its display there. The child programs get the
// same values through their own environment maps.
void use_test_desktop() {
  for (const auto& [k, v] : test::desktop_env()) ::setenv(k.c_str(), v.c_str(), 1);
}

// The GTK fixture window and the lines it writes.
class EntryWindow {
 public:
  // The child's arguments are the script, the file it reports to, the file it takes commands from
  // and the window title. Calling env() here is possible because dir_, the one member it uses, is
  // already constructed.
  explicit EntryWindow(const std::string& title)
      : out_(dir_ / "events.jsonl"),
        control_(dir_ / "control"),
        child_({"/usr/bin/python3", (test::test_source_dir() / "desktop_automation/fixtures/entry_window.py").string(),
                out_.string(), control_.string(), title},
               env()) {}

  // The desktop's variables are laid over the isolated ones, so where both name the same key the
  // desktop's value wins.
  std::map<std::string, std::string> env() {
    auto e = test::isolated_env(dir_.path());
    for (const auto& [k, v] : test::desktop_env()) e[k] = v;
    return e;
  }

  // Reads the whole file again on each call. A line that does not parse, such as one the fixture
  // is still writing, is skipped without an exception and is picked up by a later call once it is
  // complete.
  std::vector<Json> lines() {
    std::ifstream in(out_);
    std::vector<Json> all;
    for (std::string line; std::getline(in, line);)
      if (auto j = Json::parse(line, nullptr, false); !j.is_discarded()) all.push_back(j);
    return all;
  }

  // Returns the first match counted from the start of the file, so a line written before the call
  // matches too: a predicate has to name something that tells the awaited event from earlier ones.
  // The file is read at least once, even with a limit of zero, and nullopt means the time ran out.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      for (const auto& j : lines())
        if (pred(j)) return j;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }

  // Waits until the window is mapped and has the input focus.
  bool ready() {
    // The ready line also carries the window's X id, which the activation below and xid() both
    // depend on.
    auto r = wait_for([](const Json& j) { return j.contains("ready"); });
    if (!r) return false;
    xid_ = std::to_string((*r)["xid"].get<std::uint64_t>());
    // With --sync, xdotool returns only once the window is active. Keys sent earlier would go to
    // whatever had the focus before.
    test::xdotool({"windowactivate", "--sync", xid_});
    std::this_thread::sleep_for(100ms);
    return true;
  }

  // Later lines overwrite earlier ones, so this is the newest text reported for the normal entry,
  // or an empty string if no change was reported yet.
  std::string normal_text() {
    std::string text;
    for (const auto& j : lines())
      if (j.value("changed", "") == "normal") text = j["text"];
    return text;
  }

  pid_t pid() const { return child_.pid(); }
  // Call only after ready() has succeeded: before that xid_ is empty and std::stoull throws.
  std::uint64_t xid() const { return std::stoull(xid_); }

  // The temporary stream is closed at the end of the statement, which flushes the command to the
  // file at once. Append mode keeps the earlier commands in place.
  void send(const std::string& command) {
    std::ofstream(control_, std::ios::app) << command << "\n";
  }

 private:
  // The order of these members matters. The directory has to exist before the paths built from it
  // and before the child that uses them, and in destruction the child goes first, while its
  // directory is still there.
  test::TempDir dir_;
  fs::path out_, control_;
  test::Child child_;
  std::string xid_;
};

class DesktopInput : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the environment is set before any backend
  // opens a display.
  static void SetUpTestSuite() { use_test_desktop(); }
};

TEST_F(DesktopInput, TypedTextArrivesExactlyAsSent) {
  EntryWindow window("Zem Typing Fixture");
  ASSERT_TRUE(window.ready());
  auto input = std::make_shared<platform::x11::X11SyntheticInput>();
  InputExecutor executor(input);
  // The samples hold characters that some key-sending notations read as commands (+, %, braces),
  // letters outside ASCII, and a control character. Each has to arrive as plain text.
  for (const std::string text : {"2+2", "%{F4}", "a.b", "héllo €ß", "Tab\there"}) {
    // Select all and Backspace empty the entry. Without them each sample would be added to the
    // last one and the exact comparison below would fail.
    ASSERT_TRUE(executor.run([](InputSteps& s) { return press_hotkey(s, "ctrl+a"); }));
    ASSERT_TRUE(executor.run([](InputSteps& s) { return press_hotkey(s, "backspace"); }));
    // In the first round the entry is empty already, so Backspace may cause no change report; the
    // wait then runs out and the empty text is accepted instead.
    ASSERT_TRUE(window.wait_for([&](const Json& j) { return j.value("changed", "") == "normal"; }, 1s) ||
                window.normal_text().empty());
    ASSERT_TRUE(executor.run([&](InputSteps& s) { return type_text(s, text); }));
    const std::string expected = text == "Tab\there" ? "Tab" : text;  // the Tab moves the focus on
    EXPECT_TRUE(window.wait_for([&](const Json& j) {
      return j.value("changed", "") == "normal" && j.value("text", "") == expected;
    }, 3s)) << "typed " << text << ", the entry holds " << window.normal_text();
    // Undoes the focus move made by the Tab, so that a sample added after this one would not be
    // typed into another widget.
    if (text == "Tab\there") window.send("focus normal");
  }
}

TEST_F(DesktopInput, HotkeyPressesInOrder) {
  EntryWindow window("Zem Hotkey Fixture");
  ASSERT_TRUE(window.ready());
  InputExecutor executor(std::make_shared<platform::x11::X11SyntheticInput>());
  // The spaces and capitals are deliberate: the hotkey text has to be understood regardless of
  // both.
  ASSERT_TRUE(executor.run([](InputSteps& s) { return press_hotkey(s, " Ctrl + Shift + S "); }));
  // S is the last key pressed, and the fixture's lines keep their order, so once it shows up the
  // lines for the modifiers are in the file as well.
  ASSERT_TRUE(window.wait_for([](const Json& j) { return j.value("key", "") == "S"; }, 3s));
  std::vector<std::string> keys;
  for (const auto& j : window.lines())
    if (j.contains("key")) keys.push_back(j["key"]);
  // The whole list is compared, so an extra or repeated key press fails as surely as a wrong
  // order. The last name is a capital S because Shift is held by then.
  EXPECT_EQ(keys, (std::vector<std::string>{"Control_L", "Shift_L", "S"}));
}

// Events are added from the watcher thread while the test thread reads them, so every access to
// the list goes through the mutex.
struct GestureRecorder {
  std::mutex mu;
  std::vector<std::string> events;
  // The payload is stored as JSON text, which is why a string payload keeps its quotes in the
  // expected values below, as in \"ctrl_shift_release\".
  void add(std::string_view name, const Json& payload) {
    std::lock_guard lock(mu);
    events.push_back(std::string(name) + " " + payload.dump());
  }
  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return events;
  }
  // True as soon as at least n events are there; more than n also passes, so exact counts need a
  // check of their own. The last look after the deadline catches an event that came during the
  // final sleep.
  bool wait_count(std::size_t n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (snapshot().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return snapshot().size() >= n;
  }
};

TEST_F(DesktopInput, KeyboardWatchDrivesGesturesButNotOurOwnKeys) {
  auto state = std::make_shared<platform::x11::X11KeyboardState>();
  auto recorder = std::make_shared<GestureRecorder>();
  GestureEnv env;
  // An empty answer means the state is unknown, not that no key is down. It is given both when our
  // own injected keys may still show in the keyboard's state and when that state cannot be read.
  env.physical = [state]() -> std::optional<PhysicalKeys> {
    if (own_synthetic_input_recent()) return std::nullopt;
    auto held = state->read();
    if (!held) return std::nullopt;
    return PhysicalKeys{held->ctrl, held->shift, held->escape};
  };
  env.queue = [recorder](std::string_view name, Json payload) { recorder->add(name, payload); };
  auto machine = std::make_shared<GestureMachine>(env);
  // The machine is driven from two threads, by key reports on the watcher and by on_poll_timeout()
  // further down, so both take this lock.
  auto machine_mu = std::make_shared<std::mutex>();

  // The watch runs for the life of the process, as in the app.
  auto listening = std::make_shared<std::promise<void>>();
  platform::x11::X11KeyboardWatch watch;
  // The promise is fulfilled when the watch reports that it is listening. Keys sent before that
  // moment could be missed.
  std::thread watcher([&watch, machine, machine_mu, listening] {
    auto ended = watch.run([&] { listening->set_value(); },
                           [&](const platform::KeyReport& r) {
                             if (auto ev = gesture_report(r, own_synthetic_input_recent())) {
                               std::lock_guard lock(*machine_mu);
                               machine->on_key_event(*ev);
                             }
                           });
    EXPECT_TRUE(ended) << ended.message();
  });
  // Declared after the thread, so it is destroyed first, also when a failed ASSERT leaves the test
  // early. Destroying a thread that was not joined would end the whole process.
  struct StopWatch {
    platform::x11::X11KeyboardWatch& w;
    std::thread& t;
    ~StopWatch() {
      w.stop();
      t.join();
    }
  } stop_watch{watch, watcher};
  ASSERT_EQ(listening->get_future().wait_for(5s), std::future_status::ready);
  // xdotool's keys come through the same synthetic device as ours: they
  // count as another program's once our own last keys are surely through.
  while (own_synthetic_input_recent()) std::this_thread::sleep_for(10ms);

  // Separate keydown commands leave both keys held, so only the start of the hold is expected
  // until the keyup below.
  test::xdotool({"keydown", "ctrl", "keydown", "shift"});
  ASSERT_TRUE(recorder->wait_count(1, 2s));
  test::xdotool({"keyup", "shift", "keyup", "ctrl"});
  // The release adds three events to the one start: the release itself, the shortcut and the
  // submit, which makes four.
  ASSERT_TRUE(recorder->wait_count(4, 2s));
  EXPECT_EQ(recorder->snapshot(),
            (std::vector<std::string>{"elvy:hold-it:voice-start {\"sessionId\":1}",
                                      "elvy:hold-it:release {\"sessionId\":1}",
                                      "zem:shortcut:voice-submit \"ctrl_shift_release\"",
                                      "elvy:hold-it:voice-submit {\"sessionId\":1}"}));

  // Our own Ctrl+Shift (a hotkey command) starts nothing.
  InputExecutor executor(std::make_shared<platform::x11::X11SyntheticInput>());
  ASSERT_TRUE(executor.run([](InputSteps& s) { return press_hotkey(s, "ctrl+shift+a"); }));
  // Nothing can be waited for when nothing should happen, so an unwanted event is given time to
  // appear before the count is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder->snapshot().size(), 4u);

  test::xdotool({"key", "Escape"});
  // Escape brings the count from four to at least six; index 4 is the first event it caused.
  ASSERT_TRUE(recorder->wait_count(6, 2s));
  EXPECT_EQ(recorder->snapshot()[4], "elvy:screen-guide:close \"escape\"");

  // Without key reports the poller finds the hold in the keyboard's state.
  {
    std::lock_guard lock(*machine_mu);
    machine->on_poll_timeout();  // every key up: the cancel is lifted
  }
  // The recorder already holds the earlier events, so the check at the end counts from here and
  // not from zero.
  Json before = Json(recorder->snapshot().size());
  // This machine shares the recorder and the physical-key reader but is never given a key event.
  // It learns of the hold only from the two polls, one with the keys down and one after they are
  // up.
  GestureMachine fallback(env);
  test::xdotool({"keydown", "ctrl", "keydown", "shift"});
  std::this_thread::sleep_for(50ms);
  fallback.on_poll_timeout();
  test::xdotool({"keyup", "shift", "keyup", "ctrl"});
  std::this_thread::sleep_for(50ms);
  fallback.on_poll_timeout();
  auto all = recorder->snapshot();
  // The watch's machine saw those keys too; the fallback machine's own
  // start and release are among them.
  EXPECT_GE(all.size(), before.get<std::size_t>() + 4);
}

// The fixture's one window as the window manager would report it: the
// title read from the X server each time, so a retitled window shows.
class FixtureWindows : public platform::DesktopWindows {
 public:
  FixtureWindows(std::uint64_t xid, std::int64_t pid) : xid_(xid), pid_(pid) {}
  // list() and active() both answer with the fixture, so for the code under test it is at all
  // times the active window. The actions below report success and do nothing.
  Result<std::vector<platform::DesktopWindow>> list() override { return std::vector{window()}; }
  Result<std::optional<platform::DesktopWindow>> active() override {
    return std::optional<platform::DesktopWindow>(window());
  }
  Result<std::int64_t> current_desktop() override { return 0; }
  Status activate(std::uint64_t) override { return {}; }
  Status close(std::uint64_t) override { return {}; }
  Status minimize(std::uint64_t) override { return {}; }
  Status maximize(std::uint64_t) override { return {}; }

  // If the display cannot be opened or the property is missing, the window is returned with its id
  // and pid but an empty title.
  platform::DesktopWindow window() {
    platform::DesktopWindow w;
    w.id = xid_;
    w.pid = pid_;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return w;
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False), name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // The length 1024 counts units of 32 bits, so up to 4096 bytes of title are read. For UTF-8
    // text n is the number of bytes, and the buffer belongs to the caller, who frees it with
    // XFree.
    if (XGetWindowProperty(d, xid_, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
      w.title.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    XCloseDisplay(d);
    return w;
  }

 private:
  std::uint64_t xid_;
  std::int64_t pid_;
};

TEST_F(DesktopInput, PasteGoesOnlyIntoAnOrdinaryFieldOfTheExpectedWindow) {
  EntryWindow window("Zem Paste Fixture");
  ASSERT_TRUE(window.ready());
  FixtureWindows wm(window.xid(), window.pid());
  platform::x11::AtspiFields fields;
  // The fixture joins the accessibility bus a little after it maps.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    auto f = fields.focused_field(window.pid());
    if (f && *f) break;
    std::this_thread::sleep_for(100ms);
  }
  auto focused = fields.focused_field(window.pid());
  ASSERT_TRUE(focused && *focused) << "the fixture never showed a focused element on the accessibility bus";
  EXPECT_TRUE((*focused)->editable_text && !(*focused)->password);

  InputExecutor executor(std::make_shared<platform::x11::X11SyntheticInput>());
  // An empty hook for now. The staging function below captures it by reference, so replacing it
  // later lets the test act in the middle of an insertion.
  std::function<void()> while_staging = [] {};
  InsertionEnv env;
  env.executor = &executor;
  env.windows.windows = &wm;
  env.windows.self_pid = ::getpid();
  env.fields = &fields;
  env.stage_clipboard = [&](const std::string& text) {
    Status s = stage_with_xclip(text);
    while_staging();
    return s;
  };
  env.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };

  InsertionRequest r;
  r.text = "2+2 = vier, héllo €";
  // The key is taken from the window as it is now; the insertion compares against it later.
  r.expected_window = window_key(wm.window());
  ASSERT_TRUE(insert_text(env, r));
  EXPECT_TRUE(window.wait_for([&](const Json& j) { return j.value("changed", "") == "normal" && j.value("text", "") == r.text; }, 3s))
      << "the entry holds " << window.normal_text();

  // The password entry is refused and gets nothing.
  window.send("focus password");
  ASSERT_TRUE(window.wait_for([](const Json& j) { return j.value("focused", "") == "password"; }));
  // The fixture has reported the new focus, but the accessibility bus may follow a little later,
  // and the field check reads from there.
  std::this_thread::sleep_for(200ms);
  auto refused = insert_text(env, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), kFocusField);
  // Neither typed as key codes nor pasted into whatever is in front.
  for (const bool use_paste : {false, true}) {
    // No expected window is set here, so the refusal has to come from the kind of field that has
    // the focus.
    InsertionRequest plain;
    plain.text = "typed secret";
    plain.use_paste = use_paste;
    auto typed = insert_text(env, plain);
    ASSERT_FALSE(typed) << (use_paste ? "pasted" : "typed");
    EXPECT_EQ(typed.message(), kFocusField);
  }

  // A window retitled while the draft is staged is no longer the expected one.
  window.send("focus normal");
  ASSERT_TRUE(window.wait_for([](const Json& j) { return j.value("focused", "") == "normal"; }));
  std::this_thread::sleep_for(200ms);
  // Runs after the text is staged and before insert_text goes on. It waits until the fixture
  // confirms the new title, so the change is in place when the window is looked at again.
  while_staging = [&] {
    window.send("title Zem Paste Fixture (changed)");
    window.wait_for([](const Json& j) { return j.contains("title"); });
    std::this_thread::sleep_for(100ms);
  };
  // Taken while the old title still stands, because the hook renames the window only once
  // insert_text is under way.
  r.expected_window = window_key(wm.window());
  r.text = "second draft";
  auto changed = insert_text(env, r);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.message(), kWindowChanged);
  std::this_thread::sleep_for(200ms);
  // Goes through everything the fixture ever reported, not just the final text, so even a draft
  // that appeared briefly and was removed would be found.
  for (const auto& j : window.lines()) {
    EXPECT_NE(j.value("text", ""), "second draft");
    EXPECT_EQ(j.value("text", "").find("typed secret"), std::string::npos) << j.dump();
    if (j.value("changed", "") == "password") ADD_FAILURE() << "the password entry got " << j.dump();
  }
}

}  // namespace
}  // namespace input_desktop_test
