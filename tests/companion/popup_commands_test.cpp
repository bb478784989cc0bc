// The companion-window commands as the web views call them, through the
// app's own registry, over a window host that keeps windows in memory.
#include <gtest/gtest.h>

#include "app/all_commands.hpp"
#include "ipc/dispatcher.hpp"
#include "recording_window_host.hpp"

namespace zem {
namespace popup_commands_test {
namespace {

using ipc::Reply;

// Runs commands by name through the catalogue and the registered handlers, then compares the JSON
// text of each reply. Windows live in a recording host and events in a list, so both can be read
// afterwards. The tables are scripts and not independent cases: each runs from top to bottom on
// one app, and later rows rely on windows and choices left by earlier ones. The app starts without
// a window host, and a test provides one when it wants a desktop.
struct RecordingEvents final : ipc::EventSink {
  std::vector<std::string> sent;
  // The payload text follows the name after a space, so an event without data ends in " null".
  void emit(std::string_view event, const Json& payload) override {
    sent.push_back(std::string(event) + " " + to_json_text(payload));
  }
  // Events for one window are kept as label, colon and name; their payload is dropped.
  void emit_to(std::string_view label, std::string_view event, const Json&) override {
    sent.push_back(std::string(label) + ":" + std::string(event));
  }
};

class CompanionCommands : public ::testing::Test {
 protected:
  // Settings come from an empty map and an empty fixed environment, so the results do not depend
  // on the machine running the test.
  void SetUp() override {
    app_ = std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), events_,
                                            std::make_shared<const Settings>(Settings::from(JsonMap::object(), fixed_env({}))),
                                            Folders{});
  }
  // Looks up the entry, fills in the call and returns what the handler answered. A null window
  // leaves the caller unset, as for the commands that are tested without one.
  Reply call(const std::string& name, const char* json = "{}", const char* window = nullptr) {
    const ipc::CatalogueEntry* entry = ipc::find_command(name);
    EXPECT_NE(entry, nullptr) << name;
    Reply reply;
    ipc::CommandCall c;
    c.name = name;
    c.payload = parse_json(json).value();
    c.app = app_;
    if (window) c.webview = std::make_shared<const ipc::CallerWebview>(ipc::CallerWebview{window, true});
    // The callback writes to a local variable, so the command must answer before run_entry
    // returns.
    c.answer = ipc::AnswerChannel([&](Reply r) { reply = std::move(r); }, name);
    ipc::run_entry(*entry, app::all_commands().handler(*entry), c);
    return reply;
  }
  // Shared with the app, so the test can read the events after the commands have run.
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  // Not connected to the app until a test provides it as a service.
  std::shared_ptr<test::RecordingHost> host_ = std::make_shared<test::RecordingHost>();
  std::shared_ptr<ipc::AppHandle> app_;
};

TEST_F(CompanionCommands, AnswersWithoutADesktopAndWithOne) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* json;
  };
  // Without a desktop, questions about windows answer false and do not fail; only the command that
  // must create a window reports an error.
  const Case headless[] = {
      {"elvy_popup_is_open", "{}", true, "false"},
      {"elvy_pin_window_is_open", "{}", true, "false"},
      {"elvy_popup_set_stealth_mode", R"({"stealth":true})", true, "false"},
      {"elvy_popup_open", "{}", false, R"("this program has no desktop windows")"},
  };
  for (const auto& c : headless) {
    Reply r = call(c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command;
    EXPECT_EQ(r.json, c.json) << c.command;
  }

  // Provided after the headless rows have run, because from here on every command finds a desktop.
  app_->services().provide<platform::WindowHost>(host_);
  // A null json marks a row whose arguments must be refused; only "invalid args" is looked for in
  // its text. One such row leaves out y, which has no default, and the other gives the width as
  // text.
  const Case desktop[] = {
      {"elvy_popup_toggle", "{}", true, "true"},
      {"elvy_popup_is_open", "{}", true, "true"},
      {"elvy_popup_toggle", "{}", true, "true"},
      {"elvy_popup_set_size_and_position", R"({"width":600,"height":500,"y":0})", true, "null"},
      {"elvy_popup_set_size_and_position", R"({"width":600,"height":500})", false, nullptr},
      {"elvy_popup_set_size_and_position", R"({"width":"wide","height":500,"y":0})", false, nullptr},
      {"elvy_popup_set_stealth_mode", R"({"stealth":true})", true, "false"},
      {"elvy_popup_close", "{}", true, "null"},
      {"elvy_popup_is_open", "{}", true, "false"},
      {"elvy_pin_window_open", "{}", true, "null"},
      {"elvy_pin_window_is_open", "{}", true, "true"},
      {"elvy_pin_window_close", "{}", true, "null"},
      {"elvy_pin_window_is_open", "{}", true, "false"},
      {"elvy_timer_close", "{}", true, "null"},
  };
  for (const auto& c : desktop) {
    Reply r = call(c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args << " -> " << r.json;
    if (c.json) EXPECT_EQ(r.json, c.json) << c.command << " " << c.args;
    else EXPECT_NE(r.json.find("invalid args"), std::string::npos) << r.json;
  }
  // The popup was closed several rows earlier, yet its window is still found here with its last
  // height: closing does not remove it from the host.
  EXPECT_EQ(host_->windows.at("elvy-companion-popup").height, 500)
      << "a placement refused for its arguments changes nothing";
  // The whole list is compared, so opening, closing, placing and stealth mode must not send events
  // of their own.
  EXPECT_EQ(events_->sent, std::vector<std::string>{"elvy:bottom-companion:toggle null"})
      << "the first toggle only creates the popup; the second tells every view";
}

TEST_F(CompanionCommands, CallerChecksComeAfterTheArgumentsAndNameTheWindow) {
  app_->services().provide<platform::WindowHost>(host_);
  struct Case {
    const char* command;
    const char* args;
    const char* window;
    const char* json;
  };
  // The region rows show three checks in order. From main the caller is refused; from the popup a
  // width of -1 is refused although no popup exists yet; a valid null then fails on the missing
  // window. After elvy_popup_open the same null succeeds.
  const Case cases[] = {
      {"elvy_taskbar_windows", "{}", "main", R"("Taskbar command requires the floating taskbar")"},
      {"elvy_taskbar_focus", R"({"id":1,"pid":2})", "elvy-screen-guide", R"("Taskbar command requires the floating taskbar")"},
      {"elvy_taskbar_apps", "{}", "main", R"("Open the bottom dock first")"},
      {"elvy_taskbar_launch_installed", R"({"id":"x.desktop"})", "elvy-focus-timer", R"("Open the bottom dock first")"},
      {"elvy_overlay_set_input_regions", R"({"regions":[]})", "main", R"("This window cannot register input regions")"},
      {"elvy_overlay_set_input_regions", R"({"regions":[[0,0,-1,1]]})", "elvy-companion-popup", R"("Invalid overlay input regions")"},
      {"elvy_overlay_set_input_regions", R"({"regions":null})", "elvy-companion-popup", R"("window elvy-companion-popup not found")"},
      {"elvy_popup_open", "{}", "main", "null"},
      {"elvy_overlay_set_input_regions", R"({"regions":null})", "elvy-companion-popup", "null"},
      {"elvy_overlay_set_input_regions", R"({"regions":[{"x":0,"y":0,"width":480,"height":52}]})", "elvy-companion-popup", "null"},
      {"elvy_overlay_set_visual_bounds", R"({"visual":true})", "elvy-screen-guide", "null"},
      {"set_full_control_enabled", R"({"enabled":true})", "elvy-companion-popup",
       R"("Full control can only be changed in the main Zemora window")"},
      {"set_full_control_enabled", R"({"enabled":false})", "main", "false"},
      {"companion_feature_open", R"({"widgetId":"Controls"})", "main", R"("Unknown Companion widget")"},
      {"companion_feature_open", R"({"widgetId":""})", "main", R"("Unknown Companion widget")"},
      {"companion_feature_current", "{}", "main", "null"},
      {"companion_feature_open", R"({"widgetId":"controls"})", "main", "null"},
      {"companion_feature_open", R"({"widgetId":"chat"})", "main", "null"},
      {"companion_feature_open", R"({"widgetId":"Chat"})", "main", R"("Unknown Companion widget")"},
      {"companion_feature_current", "{}", "elvy-companion-popup", R"("chat")"},
      {"companion_feature_current", "{}", "elvy-companion-popup", "null"},
      {"companion_feature_open", R"({"widgetId":"studio"})", "main", "null"},
      {"companion_feature_hide", "{}", "main", "null"},
      {"companion_feature_current", "{}", "main", "null"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args, c.window);
    // Only the JSON is compared; errors are told from results by their text.
    EXPECT_EQ(r.json, c.json) << c.command << " " << c.args << " from " << c.window;
  }
  // One region remains from the last accepted list; the guide and feature commands after it leave
  // the popup's shape alone.
  EXPECT_EQ(host_->shapes.at("elvy-companion-popup").size(), 1u);
  std::vector<std::string> opens;
  // A find from the end limited to position 0 is a test for the beginning of the text; other
  // events are left out of the comparison.
  for (const auto& e : events_->sent)
    if (e.rfind("elvy:bottom-companion:open", 0) == 0 || e.rfind("companion:feature:select", 0) == 0) opens.push_back(e);
  // Each accepted widget sends open and then select, six events for three widgets. Names are
  // matched by case, so "Controls" and "Chat" send nothing, nor does an empty name. The rows above
  // also show that a newer choice replaces an unread one and that reading clears it: "chat" is
  // answered once, then null.
  EXPECT_EQ(opens, (std::vector<std::string>{"elvy:bottom-companion:open null", "companion:feature:select \"controls\"",
                                             "elvy:bottom-companion:open null", "companion:feature:select \"chat\"",
                                             "elvy:bottom-companion:open null", "companion:feature:select \"studio\""}));
}

}  // namespace
}  // namespace popup_commands_test
}  // namespace zem
