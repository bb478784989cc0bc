// Text insertion's guard, check, stage, guard sequence against a scripted
// window manager, accessibility tree and clipboard: what is refused, at
// which step, and that nothing is pasted after a refusal.
#include <gtest/gtest.h>

#include "automation/text_insertion.hpp"

namespace text_insertion_test {
using namespace zem;
using namespace zem::automation;
using platform::DesktopWindow;

namespace {

// Made-up process ids: kSelf is passed as our own, and kEditor owns the other window.
constexpr std::int64_t kSelf = 100, kEditor = 200;

// Writes each key event as a line into the list it is given; the other calls succeed without a
// trace. The list is held by reference, so it must outlive this object and stay in place.
class Log : public platform::SyntheticInput {
 public:
  explicit Log(std::vector<std::string>& out) : out_(out) {}
  Status key(std::uint32_t sym, bool down) override { return note(fmt::format("key {:x} {}", sym, down ? "down" : "up")); }
  Status character_key(std::uint32_t sym, bool down) override {
    return note(fmt::format("char {:x} {}", sym, down ? "down" : "up"));
  }
  Status move_pointer(std::int32_t, std::int32_t) override { return {}; }
  Status button(unsigned, bool) override { return {}; }
  Status flush() override { return {}; }
  Status show_desktop() override { return {}; }

 private:
  Status note(std::string s) {
    out_.push_back(std::move(s));
    return {};
  }
  std::vector<std::string>& out_;
};

// activate() changes what active() returns, so code that brings the target forward finds it in
// front at its next check. If no window has active_id, the result is empty, not an error.
class Windows : public platform::DesktopWindows {
 public:
  std::vector<DesktopWindow> stacked;
  std::uint64_t active_id = 0;
  std::vector<std::string>* out = nullptr;
  Result<std::vector<DesktopWindow>> list() override { return stacked; }
  Result<std::vector<DesktopWindow>> list_stacked() override { return stacked; }
  Result<std::optional<DesktopWindow>> active() override {
    for (const auto& w : stacked)
      if (w.id == active_id) return std::optional<DesktopWindow>(w);
    return std::optional<DesktopWindow>();
  }
  Result<std::int64_t> current_desktop() override { return 0; }
  Status activate(std::uint64_t id) override {
    out->push_back(fmt::format("activate 0x{:x}", id));
    active_id = id;
    return {};
  }
  Status close(std::uint64_t) override { return {}; }
  Status minimize(std::uint64_t) override { return {}; }
  Status maximize(std::uint64_t) override { return {}; }
};

// The default focus is a field that the check accepts, so a case needs to change just one fact to
// get a refusal. Queries are logged even when the answer is empty.
class Fields : public platform::AccessibleFields {
 public:
  platform::FieldFacts focused{true, false, true, true, false, kEditor};
  bool has_focus = true;
  std::optional<AtPoint> at_point;
  std::vector<std::string>* out = nullptr;
  Result<std::optional<platform::FieldFacts>> focused_field(std::int64_t pid) override {
    out->push_back(fmt::format("focused field of {}", pid));
    if (!has_focus) return std::optional<platform::FieldFacts>();
    return std::optional<platform::FieldFacts>(focused);
  }
  Result<std::optional<AtPoint>> field_at(std::int64_t pid, std::int32_t x, std::int32_t y, bool focus) override {
    // " focusing" marks a lookup that also asks for the focus. In the marked cases the check
    // before staging does so and the one after it does not.
    out->push_back(fmt::format("field at {},{} of {}{}", x, y, pid, focus ? " focusing" : ""));
    return at_point;
  }
};

DesktopWindow win(std::uint64_t id, std::string title, std::int64_t pid) {
  DesktopWindow w;
  w.id = id;
  w.title = std::move(title);
  w.pid = pid;
  return w;
}

// Keys, pauses, window and field calls and staging all go into the one list out, so a test can
// compare their order; pauses are noted, not slept. out is declared first because input takes a
// reference to it. The lambdas hold this, so a Rig must not be copied or moved.
struct Rig {
  std::vector<std::string> out;
  std::shared_ptr<Log> input = std::make_shared<Log>(out);
  InputExecutor executor{input, [this](std::chrono::milliseconds ms) { out.push_back(fmt::format("wait {}", ms.count())); }};
  Windows wm;
  Fields fields;
  std::function<void()> while_staging = [] {};
  bool stage_fails = false;

  Rig() {
    wm.out = &out;
    fields.out = &out;
    // The editor is stacked[1], an index that a case below uses to change its title. It is the
    // active window although ours comes first in the list.
    wm.stacked = {win(0x1, "Zemora", kSelf), win(0x2a, "notes.txt - Editor", kEditor)};
    wm.active_id = 0x2a;
  }
  // The result points into this Rig and is valid only while the Rig lives.
  InsertionEnv env() {
    InsertionEnv e;
    e.executor = &executor;
    e.windows.windows = &wm;
    e.windows.self_pid = kSelf;
    e.fields = &fields;
    e.stage_clipboard = [this](const std::string& text) -> Status {
      // The order matters: the step is logged first, then while_staging plays a change of window
      // or field between the two guards, and only then can staging fail. A failed staging
      // therefore still leaves its line in out.
      out.push_back("stage " + text);
      while_staging();
      if (stage_fails) return fail(kClipboardFailed);
      return {};
    };
    e.sleep = [this](std::chrono::milliseconds ms) { out.push_back(fmt::format("wait {}", ms.count())); };
    return e;
  }
};

// What a full paste logs: Ctrl goes down before the letter and up after it, with 25 ms after each
// of the first three events and 50 ms after the last.
const std::vector<std::string> kPaste = {"key ffe3 down", "wait 25", "key 76 down", "wait 25", "key 76 up",
                                         "wait 25",       "key ffe3 up", "wait 50"};

std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// use_paste keeps its default here, which is the paste path; the typing test has to switch it off.
InsertionRequest request(std::optional<std::string> expected, std::optional<std::pair<int, int>> mark = {}) {
  InsertionRequest r;
  r.text = "2+2 héllo";
  r.expected_window = std::move(expected);
  r.mark_center = mark;
  return r;
}

TEST(TextInsertion, GuardCheckStageGuard) {
  // The id in hex, a bar and the title. Both parts have to match: "0x2a|other title" is refused
  // though its id is right.
  const std::string key = "0x2a|notes.txt - Editor";
  // out is the complete list of steps, so a refused row that went on to paste would fail by its
  // extra lines. A null error means that the insertion must succeed. Without an expected window
  // the editor is activated even if it is already in front, and a missing focus is let through;
  // with one, a missing focus is refused.
  struct Case {
    const char* name;
    InsertionRequest req;
    std::function<void(Rig&)> setup;
    std::vector<std::string> out;
    const char* error = nullptr;
  } cases[] = {
      {"expected window with a focused text field: checked twice, pasted",
       request(key), [](Rig&) {},
       cat({{"focused field of 200", "stage 2+2 héllo", "wait 60", "focused field of 200"}, kPaste})},
      {"no expected window: the target is brought forward first",
       request(std::nullopt), [](Rig& r) { r.wm.active_id = 0x1; },
       cat({{"activate 0x2a", "wait 90", "focused field of 200", "stage 2+2 héllo", "wait 60", "focused field of 200"},
            kPaste})},
      {"no expected window: the target's password field is refused",
       request(std::nullopt), [](Rig& r) {
         // With our own window in front, the target is the next one that is not ours.
         r.wm.active_id = 0x1;
         r.fields.focused.password = true;
       },
       {"activate 0x2a", "wait 90", "focused field of 200"}, kFocusField},
      {"no expected window: the focus moves to a password field while staging",
       request(std::nullopt), [](Rig& r) { r.while_staging = [&r] { r.fields.focused.password = true; }; },
       {"activate 0x2a", "wait 90", "focused field of 200", "stage 2+2 héllo", "wait 60", "focused field of 200"},
       kFocusField},
      {"no expected window and nothing that describes its focus: pasted",
       request(std::nullopt), [](Rig& r) { r.fields.has_focus = false; },
       cat({{"activate 0x2a", "wait 90", "focused field of 200", "stage 2+2 héllo", "wait 60", "focused field of 200"},
            kPaste})},
      {"a mark without the window",
       request(std::nullopt, std::make_pair(5, 5)), [](Rig&) {}, {}, kMarkNeedsWindow},
      {"another window in front from the start",
       request("0x2a|other title"), [](Rig&) {}, {}, kWindowChanged},
      {"the title changes while the clipboard is staged: no Ctrl+V",
       request(key), [](Rig& r) { r.while_staging = [&r] { r.wm.stacked[1].title = "notes.txt * - Editor"; }; },
       {"focused field of 200", "stage 2+2 héllo", "wait 60"}, kWindowChanged},
      {"a password field is refused",
       request(key), [](Rig& r) { r.fields.focused.password = true; }, {"focused field of 200"}, kFocusField},
      {"a read-only field is refused",
       request(key), [](Rig& r) { r.fields.focused.read_only = true; }, {"focused field of 200"}, kFocusField},
      {"a focused element of another program is refused",
       request(key), [](Rig& r) { r.fields.focused.pid = 999; }, {"focused field of 200"}, kFocusField},
      {"nothing focused",
       request(key), [](Rig& r) { r.fields.has_focus = false; }, {"focused field of 200"}, kFocusField},
      {"the field turns into a password field between the checks",
       request(key), [](Rig& r) { r.while_staging = [&r] { r.fields.focused.password = true; }; },
       {"focused field of 200", "stage 2+2 héllo", "wait 60", "focused field of 200"}, kFocusField},
      {"a marked text field that takes the focus",
       request(key, std::make_pair(40, 50)),
       [](Rig& r) { r.fields.at_point = platform::AccessibleFields::AtPoint{r.fields.focused, true}; },
       cat({{"field at 40,50 of 200 focusing", "stage 2+2 héllo", "wait 60", "field at 40,50 of 200"}, kPaste})},
      {"a marked password field",
       request(key, std::make_pair(40, 50)),
       [](Rig& r) {
         // A copy, so the focused field stays an ordinary one and the refusal can come only from
         // the element at the mark.
         auto f = r.fields.focused;
         f.password = true;
         r.fields.at_point = platform::AccessibleFields::AtPoint{f, true};
       },
       {"field at 40,50 of 200 focusing"}, kMarkNotField},
      {"a marked field that did not take the focus",
       request(key, std::make_pair(40, 50)),
       [](Rig& r) { r.fields.at_point = platform::AccessibleFields::AtPoint{r.fields.focused, false}; },
       {"field at 40,50 of 200 focusing"}, kMarkNotField},
      {"no field at the mark",
       request(key, std::make_pair(40, 50)), [](Rig&) {}, {"field at 40,50 of 200 focusing"}, kMarkNotField},
      {"the clipboard cannot be staged",
       request(key), [](Rig& r) { r.stage_fails = true; }, {"focused field of 200", "stage 2+2 héllo"},
       kClipboardFailed},
  };
  for (auto& c : cases) {
    // A fresh Rig for each row, since setup changes it and the while_staging lambdas keep a
    // reference to it.
    Rig rig;
    c.setup(rig);
    Status s = insert_text(rig.env(), c.req);
    EXPECT_EQ(rig.out, c.out) << c.name;
    if (c.error) {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.message(), c.error) << c.name;
    } else {
      EXPECT_TRUE(s) << c.name << ": " << (s ? "" : s.message());
    }
  }
}

TEST(TextInsertion, TypingPathNeedsNoWindowButNeverTypesIntoAPasswordField) {
  // é is code point e9 and the full stop is 2e. Each press and each release is followed by 15 ms,
  // and nothing is staged on this path.
  const std::vector<std::string> typed = {"char e9 down", "wait 15", "char e9 up", "wait 15", "char 2e down",
                                          "wait 15",      "char 2e up", "wait 15"};
  InsertionRequest r;
  r.text = "é.";
  r.use_paste = false;
  // A mark without an expected window, which the paste path refuses with kMarkNeedsWindow, does
  // not stop typing.
  r.mark_center = std::make_pair(1, 1);
  Rig none;
  // With no windows there is no program to ask for its focus, so the list holds the keys alone.
  none.wm.stacked.clear();
  ASSERT_TRUE(insert_text(none.env(), r));
  EXPECT_EQ(none.out, typed);

  Rig field;
  ASSERT_TRUE(insert_text(field.env(), r));
  EXPECT_EQ(field.out, cat({{"focused field of 200"}, typed}));

  Rig secret;
  secret.fields.focused.password = true;
  Status refused = insert_text(secret.env(), r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), kFocusField);
  EXPECT_EQ(secret.out, std::vector<std::string>{"focused field of 200"}) << "not one key was sent";
  // Comes after the check of secret.out, because this call asks for the focused field too and so
  // adds a line to that list.
  EXPECT_EQ(refuse_password_focus(&secret.wm, &secret.fields).message(), kFocusField);
  EXPECT_TRUE(refuse_password_focus(&secret.wm, nullptr)) << "nothing describes the focus";
}

TEST(TextInsertion, AutoTypeCountsBytesAndPressesEnterWhenAsked) {
  Rig rig;
  auto plain = auto_type_text(rig.env(), "héllo", false, std::chrono::milliseconds(20));
  ASSERT_TRUE(plain);
  // é takes two bytes in UTF-8, so the five letters count as 6.
  EXPECT_EQ(plain->dump(), R"({"status":"ok","typed_chars":6,"pressed_enter":false})");
  EXPECT_EQ(rig.out.front(), "wait 20");
  EXPECT_EQ(rig.out.back(), "wait 50");  // the paste's last pause: no Enter

  Rig enter;
  auto with_enter = auto_type_text(enter.env(), "ok", true, std::chrono::milliseconds(0));
  ASSERT_TRUE(with_enter);
  // end() - 4 needs at least four entries, and the paste before Enter leaves more than that. The
  // 100 ms come on top of the paste's own last pause.
  const std::vector<std::string> tail(enter.out.end() - 4, enter.out.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"wait 100", "key ff0d down", "wait 30", "key ff0d up"}));
}

}  // namespace
}  // namespace text_insertion_test
